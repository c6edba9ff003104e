#pragma once
// The "filter" command's copy: a folder tree copied into another, leaving out what a filter
// matches.
#include <cstdint>
#include <string>

#include "file_filters.h"

namespace zpk::packager {

// Copies the entries of `source` below `destination` in byte order of their names, folders
// recursively, files over any file of the same name. Entries a filter matches are left out
// with everything below them; symbolic links, FIFOs, sockets and devices are named and left
// out. Folders are made only to hold a copied file. kCmdDone, or kCmdFailed when a folder
// cannot be listed or a file cannot be copied (the walk stops there).
uint32_t CopyFilteredTree(const std::string& source, const std::string& destination,
                          const FileFilterList& filters);

}  // namespace zpk::packager
