#pragma once
// The compression, include and skip switches as the packing commands use them.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"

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

}  // namespace zpk::packager
