#pragma once
// The pack list of new and add ("@name.lst"): one file to pack a line, each with a priority.
// Read here, apart from the packing, so that the reader can be tried on its own.
#include <cstdint>
#include <string>
#include <vector>

namespace zpk::packager {

// One line of a pack list.
struct PackListEntry {
    int32_t priority = 0;
    std::string package_path;  // '\' separated, letter case as listed; ends with '\' for a folder
    std::string local_path;    // absolute, '/' separated; ends with '/' for a folder
};

// Reads a pack list: per line "[<priority>?]<path>", the priority split off at the first "?"
// before anything else. A relative path (either separator) lies below `source_dir` (the list's
// folder when empty) and is also the package path; an absolute one (leading "/") keeps its
// place below `source_dir` as the package path, else only its file name. A line that climbs
// above its base or cannot be made canonical stops the list with
// "[ERROR]:Read list file fail: <list>: <line>\n". kCmdDone or kCmdFailed.
uint32_t LoadPackList(const std::string& list_path, const std::string& source_dir,
                      std::vector<PackListEntry>* entries);

}  // namespace zpk::packager
