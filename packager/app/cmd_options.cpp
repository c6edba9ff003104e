/*
 * Turns the zip, include and skip values collected by the parser into a compression code and two
 * pattern lists for packing. The lists are only appended to, so whatever the caller already put in
 * them stays in front.
 */
#include "cmd_options.h"

#include "console_print.h"
#include "pack_options.h"
#include "zpk/flags.h"

namespace zpk::packager {

namespace {

std::string LocalPattern(std::string pattern) {
    for (char& c : pattern)
        if (c == '\\') c = '/';
    return pattern;
}

// The values of "<name>01", "<name>02", ... up to the first absent number, as local patterns
// (lower case, as the parser keeps patterns).
void AppendPatterns(const CCmdLineParser& parser, const char* name,
                    std::vector<std::string>* patterns) {
    // A gap ends the list: with 01 and 03 given, only 01 is taken.
    for (int n = 1; n <= kMaxOptionNumber && !parser.IsOptionFree(name, n); ++n)
        patterns->push_back(LocalPattern(parser.GetOption(name, n)));
}

}  // namespace

void GetZipOption(const CCmdLineParser& parser, int32_t* compression) {
    if (parser.IsOptionFree("zip", 1)) return;
    const std::string value = parser.GetOption("zip", 1);
    if (value == "zlib") {
        *compression = ZPK_COMPRESSION_ZLIB;
    } else if (value == "bzip2") {
        *compression = ZPK_COMPRESSION_BZIP2;
    } else if (value == "lzma") {
        *compression = ZPK_COMPRESSION_LZMA;
    } else if (value == "unzip") {
        *compression = kZipStore;
    } else {
        // Nothing is thrown: the caller has to test for kZipInvalid before it packs.
        ConsolePrint("[ERROR]:zip parameter error!\n");
        *compression = kZipInvalid;
    }
}

void GetIncludeList(const CCmdLineParser& parser, std::vector<std::string>* patterns) {
    // Measured against the size on entry, so "*" is added even when the caller's list was not
    // empty.
    const size_t before = patterns->size();
    AppendPatterns(parser, "include", patterns);
    if (patterns->size() == before) patterns->push_back("*");
}

void GetSkipList(const CCmdLineParser& parser, std::vector<std::string>* patterns) {
    AppendPatterns(parser, "skip", patterns);
    patterns->push_back(kDefaultFilter);
}

}  // namespace zpk::packager
