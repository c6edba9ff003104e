/*
 * Tests that clearing a record zeroes its fields and that names are cut by UTF-16 units, not
 * bytes.
 */
#include "services/file_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace zpk::services;

TEST(FileInfo, NameIsCutToTheRecordWithoutSplittingACharacter) {
    tagFileInfo info;
    // Nonzero filler, so a field that ClearFileInfo misses cannot pass as zero by chance.
    std::memset(&info, 0xAB, sizeof(info));
    ClearFileInfo(&info);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.spare, 0u);
    EXPECT_EQ(info.size, 0u);

    // The limit is 259 units: 258 + 2 = 260 drops the emoji, 257 + 2 = 259 keeps it.
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"dir\\f\xC3\xBCr.txt", "dir\\f\xC3\xBCr.txt"},
        {"", ""},
        {std::string(259, 'a'), std::string(259, 'a')},
        {std::string(300, 'b'), std::string(259, 'b')},
        // 258 units and a pair: the pair does not fit whole and is left out.
        {std::string(258, 'c') + emoji, std::string(258, 'c')},
        {std::string(257, 'd') + emoji, std::string(257, 'd') + emoji},
        {"bad \xFF", "bad \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SetFileInfoName(&info, c.in);
        EXPECT_EQ(GetFileInfoName(info), c.out);
    }
}

}  // namespace
