#pragma once
// What one packing operation adds, decided before anything is written: local trees are walked
// (folders in byte order, depth first as the entries come), the include and exclude lists and
// the pack rules applied, and what a package cannot hold found.
//
// Inside a walked tree, symbolic links, sockets, FIFOs and devices are skipped and named, never
// followed or opened; an item named on its own that is neither a file (a link to one is followed,
// since it was named) nor a folder is named and left out as a failure. What a package cannot hold
// is named with the reason in words and left out, the rest of the operation goes on, and the
// operation ends as a failure: a local name that holds '\' or a line break (a folder's whole
// tree), a folder that cannot be listed, a name the library's rule refuses (CanStoreName), a file
// of 4 GB or more, a local path longer than the system takes. Case twins (package names are
// case-blind) are found over everything an operation packs, by the library's one helper: the first
// in byte order is packed, each later one named with the name it clashes with and left out. The
// package being written (its file, its temporary "<name>.partial-*" and its journal) is never
// packed into itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/event_sink.h"
#include "services/pack_rules.h"

namespace zpk::services {

// Why a local name that holds '\' or a line break is left out, in words: '\' separates the
// levels of a package name and the name list holds one name per line.
inline constexpr char kNotAPackageName[] =
    "its name holds a backslash or a line break, which a package name cannot hold: left out";

// Why a walk skips a symbolic link, and a socket, FIFO or device, in words: by rule, not as a
// failure.
inline constexpr char kSymbolicLinkSkipped[] = "a symbolic link: skipped, not followed";
inline constexpr char kSpecialFileSkipped[] = "not a regular file or folder: skipped";

// Why a folder that cannot be listed (error `code`) is left out with its files, in words.
std::string FolderNotListedReason(uint32_t code);

// One local file to add.
struct PackFile {
    std::string local_path;
    std::string name;            // in the package, '\' separated
    PackRule rule;               // the override already applied
    uint64_t size = UINT64_MAX;  // from the walk's listing or the file's status; or unknown
    bool left_out = false;
    // Why it was left out, as a code: 183 a later case twin or a name the package holds, 87 a name
    // or size a package cannot hold, the error of a file that cannot be read; 0 for the package
    // being written, which is left out by rule and not a failure.
    uint32_t left_out_code = 0;
};

// The files of one item (a local file, or a folder ending with '/'), in walk order.
struct PackPlan {
    std::vector<PackFile> files;
    // Non-zero when the walk met what ends it: the files before `stop_at` are packed, then the
    // item ends with this code.
    uint32_t stop_code = 0;
    size_t stop_at = 0;
    // Non-zero when the walk left out, as a failure, something that never became a file of the
    // plan (a folder that cannot be listed or named, an item that is not a file): the first code.
    uint32_t left_out_code = 0;
    // A file that turns out unreadable when it is added, or whose name the package already
    // holds, is named and left out, and the rest goes in (packing into a package); otherwise it
    // ends the pack (a patch, which must not lose a change without failing as a whole).
    bool leave_out_unreadable = false;
    // Set by the caller before planning when the user named the item (an operand, a list line,
    // a dropped file): a file left out by the include or skip list is then named, as a failure.
    bool named_explicitly = false;
    // Set by the caller before planning when the item is an entry of a folder packed without
    // its own level (the folder's entries stand for the folder, the user named none of them):
    // it is planned as the walk plans the entries below it. The include and skip lists
    // (_ZERO_ and _HIDDEN_ too) leave it out without a word, a link or a special file is named
    // and skipped, and one that is gone is named and left out as a failure.
    bool folder_entry = false;
};

struct PackChoice {
    const PatternList* exclude = nullptr;
    const PackRuleMap* rules = nullptr;
    uint32_t compression_override = 0;
    const PatternList* include = nullptr;  // null: every file
};

// The package path as a folder to pack into: '/' becomes '\', and a non-empty path ends with '\'.
std::string PackageFolder(const std::string& package_path);

// Plans one item under `package_path`. A local path ending with '/' is a folder: its own name
// becomes a level in the package (packing data/ into p\ stores p\data\...). Any other path is a
// file, stored under its own name when the package path is empty or ends with '\' (or '/'), and
// under the package path itself otherwise; a file that does not exist ends the item with 2.
// Each skipped link and each problem is named through `sink`.
void PlanPackItem(const std::string& package_path, const std::string& local_path,
                  const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan);

// Marks, without naming them, the files of the package `package_path` (without options) itself:
// the package, "<package>.partial-*" and "<package>-journal" in the package's folder (folders
// compared by device and inode). Answers how many were left out.
size_t LeaveOutPackageFiles(const std::vector<PackFile*>& files, const std::string& package_path);

// Marks every file (not yet left out) that a package cannot hold as left out (87) and names it
// with the reason: a local path longer than the system takes, a name CanStoreName refuses, a
// size of 4 GB or more. Answers how many were left out.
size_t LeaveOutUnstorable(const std::vector<PackFile*>& files, EventSinkHolder* sink);

// After an add of `file` failed: true when the file itself is the cause (it is gone, cannot be
// opened for reading, has grown to 4 GB or more, or its size is no longer the one planned: it
// changed while it was read), with the reason in words and the code to report; false when the
// failure lies elsewhere (the package, the disk).
bool LocalFileCannotBeAdded(const PackFile& file, std::string* reason, uint32_t* left_out_code);

// The first failure code of what `plans` left out (a plan's own, then its files'), 0 when none.
uint32_t FirstLeftOutCode(const std::vector<PackPlan>& plans);

// Marks every later case twin among `files` (those not yet left out) as left out (183) and names
// it with the name it clashes with. Answers how many were left out.
size_t LeaveOutCaseTwins(const std::vector<PackFile*>& files, EventSinkHolder* sink);

// For a patch from local files, planned from every file of its source (the newer state), not
// only the changed ones: the package being written (`package_path`), what no package can hold
// and every later case twin are left out and named (the last two as failures) over the whole
// source, since an unchanged file holds its name as much as a changed one and its twin must not
// replace it unnoticed; then each remaining file that `changed` answers false for is left out
// as no failure, so that only the changes are packed.
void LeaveOutOfPatch(std::vector<PackPlan>* plans, const std::string& package_path,
                     EventSinkHolder* sink, const std::function<bool(const PackFile&)>& changed);

}  // namespace zpk::services
