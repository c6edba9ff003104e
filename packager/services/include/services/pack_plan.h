#pragma once
// What one packing operation adds, decided before anything is written: local trees are walked
// (folders in byte order, depth first as the entries come), the include and exclude lists and
// the pack rules applied, and the names that cannot go into one package found.
//
// Inside a walked tree, symbolic links, sockets, FIFOs and devices are skipped and named, never
// followed or opened. A local name that holds '\' or a line break cannot be a package name: it
// is named and the walk ends there (87). A folder that cannot be listed ends the walk (2), named.
// Case twins (package names are case-blind) are found over everything an operation packs, by
// the library's one helper: the first in byte order is packed, each later one named with the name
// it clashes with and left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/event_sink.h"
#include "services/pack_rules.h"

namespace zpk::services {

// One local file to add.
struct PackFile {
    std::string local_path;
    std::string name;            // in the package, '\' separated
    PackRule rule;               // the override already applied
    uint64_t size = UINT64_MAX;  // from the walk's listing; unknown for a file named alone
    bool left_out = false;       // a later case twin
};

// The files of one item (a local file, or a folder ending with '/'), in walk order.
struct PackPlan {
    std::vector<PackFile> files;
    // Non-zero when the walk met what ends it: the files before `stop_at` are packed, then the
    // item ends with this code.
    uint32_t stop_code = 0;
    size_t stop_at = 0;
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

// Marks every later case twin among `files` (those not yet left out) as left out and names it
// with the name it clashes with. Answers how many were left out.
size_t LeaveOutCaseTwins(const std::vector<PackFile*>& files, EventSinkHolder* sink);

}  // namespace zpk::services
