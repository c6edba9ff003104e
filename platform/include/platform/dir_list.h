#pragma once
// Sorted directory listing: entries come in byte order of their names, so
// every result that depends on listing order is deterministic.
#include <cstdint>
#include <string>
#include <vector>

namespace zpk {

struct DirEntry {
    std::string name;  // the entry's own name, no directory part
    bool is_dir = false;
    bool is_symlink = false;  // a symbolic link (never followed by the walkers)
    bool is_regular = false;
    uint64_t size = 0;
};

// Lists `dir` without "." and "..". Fails (last error set) when it cannot be opened.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out);

// Joins two local path pieces with '/', without doubling it.
std::string JoinLocalPath(const std::string& dir, const std::string& name);

}  // namespace zpk
