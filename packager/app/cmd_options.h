#pragma once
// The compression, include and skip switches and the pack rules as the packing commands use
// them.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"
#include "pack_options.h"
#include "services/pack_rules.h"

namespace zpk::packager {

// "-zip=unzip": store without compression (no method, no compress flag).
inline constexpr int32_t kZipStore = 3;
// What GetZipOption answers for a value it does not know.
inline constexpr int32_t kZipInvalid = -1;

// With a "zip" switch: 2 zlib, 0x10 bzip2, 0x20 lzma, 3 unzip, or -1 after printing
// "[ERROR]:zip parameter error!\n". Without one `*compression` stays (0: the pack rules decide).
void GetZipOption(const CCmdLineParser& parser, int32_t* compression);

// The include patterns, "*" when there is none. Patterns meet local paths, so a "\" in them
// becomes "/".
void GetIncludeList(const CCmdLineParser& parser, std::vector<std::string>* patterns);

// The skip patterns ("\" made "/" likewise), then always "_ZERO_" (empty files are skipped).
void GetSkipList(const CCmdLineParser& parser, std::vector<std::string>* patterns);

// The program's pack rules as packing takes them. A rule whose flags hold bits no packed file
// can carry (a delete mark, say: its files would be packed as deleted) gets one
// "[WARN]:pack rule ..." line naming the rule and the bits; packing leaves those bits out.
services::PackRuleMap GetPackRulesForPacking(const PackRuleMap& rules);

}  // namespace zpk::packager
