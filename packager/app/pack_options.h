#pragma once
// Packager's options file, Packager.ini in the working directory: the pack rules
// ([PackOptions], one "<name>=<flags>:<compression>" line per rule), the exclusion filters
// ([FilterOptions], "FilterNN=<pattern>") and [UIOptions] MaxFileCount. Missing parts take
// their defaults; nothing about a missing or unreadable file is reported.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zpk::packager {

inline constexpr char kOptionsFileName[] = "Packager.ini";

// How files are packed, by extension without its dot ("txt") or "*" for every file.
struct PackRule {
    std::string name;          // equal to its key; kept whole, whatever its length
    uint32_t file_flags = 0;   // 0x200 compress, 0x10000 encrypt, 0x01000000 single unit, ...
    uint32_t compression = 0;  // 2 zlib, 0x10 bzip2, 0x20 LZMA
};

// Ordered by byte comparison of the names: "*" comes before every letter and digit, and names
// that differ only in case are different rules.
using PackRuleMap = std::map<std::string, PackRule>;
using FilterList = std::vector<std::string>;

struct PackagerOptions {
    PackRuleMap pack_rules;
    FilterList filters;
    uint32_t max_file_count = 0;
};

// The rule an empty [PackOptions] stands for: "*", compressed with zlib.
PackRule DefaultPackRule();
// The filter an empty [FilterOptions] stands for: empty files are left out.
inline constexpr char kDefaultFilter[] = "_ZERO_";
inline constexpr uint32_t kDefaultMaxFileCount = 1024;

// Replaces `options` with what the file says. In [PackOptions] a line without "=" is skipped;
// the flags and compression are the numbers before and after the first ":" behind the "=",
// and a line without ":" takes the values of the line before it; the first line of a name
// wins.
void LoadOptionsFile(const std::string& path, PackagerOptions* options);

// Rewrites the two sections in full (rules in map order, filters renumbered from 1) and
// MaxFileCount; every other line of the file stays. False when a write failed.
bool SaveOptionsFile(const std::string& path, const PackagerOptions& options);

}  // namespace zpk::packager
