#pragma once
// The diff and merge actions: a base chain and a newer package become a diff package, and a
// diff package applied to the base chain rebuilds the newer package.
//
// A diff package holds
//   "zpk.res"             the backup container of the newer package (header, list file, tables,
//                         piece table; every piece missing);
//   "CMaskList.txt"       the compression methods of each diffed compressed file (mask_list.h);
//   "diff\<type>\<name>"  the diff data of each file that is new or changed against the base
//                         chain (diff_entry_name.h), made by the plug-in of the type.
// A new file is diffed against the newer package's list file, which the rebuilt package holds
// as well. Work files live in the process's private work folder and go when the action ends.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "diff/diff_loader_config.h"

class TNZPKArchive;

namespace zpk::services {

constexpr const char kBackupEntryName[] = "zpk.res";
constexpr const char kMaskListEntryName[] = "CMaskList.txt";

// Made by the command and handed to the actions, which report into it.
struct DiffActionContext {
    int32_t result = 0;  // left as it is
    // One line per failure: a file's name and why, and the actions' own summary texts
    // ("Failed to create compressed file", "Failed to add diff tag info").
    std::ostringstream error_text;
    // The lines of "CMaskList.txt" while diffing.
    std::string mask_list;
    std::string text;
    uint32_t counter = 0;
    // The files that failed: diff entry names when merging ("unknow" when none is known),
    // package names when diffing, the two fixed entry names when those failed.
    std::vector<std::string> failed_names;
};

// Writes the diff package of `newer` against the chain `base` into `output` (a package open
// for writing; the caller flushes and closes it). The output's maximum entry count grows ahead
// of the adds (by 1024 whenever fewer than 260 entries would stay free). False at the first
// failure, with the file named in the context.
bool CreateDiffPackage(ZPKDiffLoaderConfigInterface* config, DiffActionContext* context,
                       TNZPKArchive* base, TNZPKArchive* newer, TNZPKArchive* output);

// Rebuilds the newer package from `diff` and the chain `base` at `output_path`, which must not
// exist unless `replace_existing`: the package is rebuilt under a temporary name in the same
// folder and moved into place (over the old file when replacing) only when every file was
// merged, so a failed apply leaves nothing at `output_path`, or the old file as it was. Files
// whose pieces are not in the diff package stay missing (bitmap 0) until a merge from the base
// chain fills them. False when anything failed; every file that failed is named.
bool ApplyDiffPackage(ZPKDiffLoaderConfigInterface* config, TNZPKArchive* diff,
                      DiffActionContext* context, const std::string& output_path,
                      TNZPKArchive* base, bool replace_existing = false);

}  // namespace zpk::services
