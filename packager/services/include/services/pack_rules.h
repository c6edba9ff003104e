#pragma once
// What packing takes of a local file and what it leaves out: the pack rules by extension (file
// flags and compression), the compression override, and the include and exclude pattern lists.
//
// A pattern matches the end of a full local path ("/.svn", ".pdb", "readme.txt"); the path is
// lowered (ASCII letters only) and the pattern taken as given, so a pattern with an upper-case
// letter matches nothing. An empty pattern matches nothing. "*" matches every path in an include
// list. In an exclude list, "_HIDDEN_" (a name that begins with ".") and "_ZERO_" (a file of
// size 0) are recognised without case.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zpk::services {

// How one kind of file is stored: NZPK_FILE_* flags (0x200 compress, 0x10000 encrypt,
// 0x01000000 single unit, 0x40000000 delete mark) and a compression mask (2 zlib, 0x10 bzip2,
// 0x20 LZMA).
struct PackRule {
    uint32_t flags = 0;
    uint32_t compression = 0;
};

// Rules by extension without its dot, compared with case ("txt" and "TXT" differ); "*" is the
// rule of every other file.
using PackRuleMap = std::map<std::string, PackRule>;
using PatternList = std::vector<std::string>;

// The compression override that stores files uncompressed (0 means no override).
inline constexpr uint32_t kCompressionStore = 3;

inline constexpr char kPatternHidden[] = "_HIDDEN_";
inline constexpr char kPatternZero[] = "_ZERO_";

// What the exclude list looks at of a local entry.
struct LocalAttributes {
    bool is_directory = false;
    bool hidden = false;  // its name begins with "."
    uint64_t size = 0;
};

// True at the first pattern the lowered path ends with, or that is "*".
bool MatchesSuffixList(const std::string& path, const PatternList& patterns);

// True when the path does not exist (lstat; reported on the debugger output) or a pattern
// excludes it. A trailing '/' is ignored.
bool IsExcludedFile(const std::string& path, const PatternList& patterns);
// The same with the entry's attributes already known (a walk has them from its listing).
bool IsExcludedEntry(const std::string& path, const LocalAttributes& attributes,
                     const PatternList& patterns);

// The extension of the path's last component from its last dot, without the dot ("" for none).
std::string PackRuleKey(const std::string& local_path);
// The rule of the path's extension, else the rule "*", else flags and compression 0.
PackRule LookupPackRule(const std::string& local_path, const PackRuleMap& rules);
// 0 keeps the rule; kCompressionStore stores (compression 0, the compress flag cleared); any
// other value replaces the compression mask.
PackRule ApplyCompressionOverride(PackRule rule, uint32_t compression_override);

}  // namespace zpk::services
