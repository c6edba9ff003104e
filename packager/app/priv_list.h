#pragma once
// The private file list the private-list command reads, and the range files it writes.
#include <cstdint>
#include <string>
#include <vector>

namespace zpk::packager {

// One line "<path>|<package digest>|<priority>".
struct PrivFileRecord {
    std::string path;
    std::string digest;     // lower case
    uint32_t priority = 0;  // 0 to 65533; smaller is more urgent
};

// The highest priority a private list may give; 65534 means "not listed".
inline constexpr uint32_t kMaxPrivPriority = 65533;

// Reads records up to the first empty line or the end. 0; 3 when the file cannot be read;
// 1392 for a line with a missing or empty field or a priority that is not a decimal number
// from 0 to 65533 (the records before it are kept).
uint32_t ReadPrivFileList(std::vector<PrivFileRecord>* records, const std::string& path);

// One byte range of a package file with its priority; `digest` names the range file.
struct RangeRecord {
    uint64_t start = 0;
    uint64_t end = 0;
    uint16_t priority = 0;
    std::string digest;
};

// For each run of records with one digest, (re)writes the file of that name in the working
// directory: the name as its first line, then "<start>|<end>|<priority>" per record, each line
// ended by CR LF. 0, or 1392 when a file cannot be written.
uint32_t WriteRangeFile(const std::vector<RangeRecord>& ranges);

}  // namespace zpk::packager
