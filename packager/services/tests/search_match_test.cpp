#include "services/search_match.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "zpk/flags.h"

namespace {

using zpk::services::kMatchCaseSensitive;
using zpk::services::kMatchWholeName;
using zpk::services::MatchSearchEntry;
using zpk::services::SearchCriteria;

SearchCriteria Criteria(const char* text, uint32_t match_flags = 0, uint32_t mask = 0,
                        uint32_t min_size = 0, uint32_t max_size = 0) {
    SearchCriteria c;
    c.text = text;
    c.match_flags = match_flags;
    c.flag_mask = mask;
    c.min_size = min_size;
    c.max_size = max_size;
    return c;
}

// The search dialog's "Compressed" adds 0xFF00 to the mask: any compression bit of an entry
// answers it, whatever the method that set it, so bzip2 and LZMA files are found as well.
TEST(MatchSearchEntry, CompressedMeansAnyCompressionBit) {
    struct Case {
        uint32_t flags;
        bool compressed;
    } cases[] = {
        {NZPK_FILE_EXISTS, false},
        {NZPK_FILE_EXISTS | 0x0100, true},
        {NZPK_FILE_EXISTS | 0x0200, true},
        {NZPK_FILE_EXISTS | 0x0400, true},
        {NZPK_FILE_EXISTS | 0x1000, true},
        {NZPK_FILE_EXISTS | 0x8000, true},
        {NZPK_FILE_EXISTS | 0xFF00, true},
        {NZPK_FILE_EXISTS | 0x00FF, false},  // the bits below are no compression
        {NZPK_FILE_EXISTS | NZPK_FILE_ENCRYPTED | NZPK_FILE_SINGLE_UNIT, false},
    };
    for (const Case& c : cases) {
        for (uint32_t mask : {NZPK_FILE_COMPRESSED, NZPK_FILE_COMPRESS, 0x0100u}) {
            EXPECT_EQ(MatchSearchEntry("f.bin", c.flags, 10, Criteria("*", 0, mask)), c.compressed)
                << std::hex << "flags 0x" << c.flags << " mask 0x" << mask;
        }
        EXPECT_TRUE(MatchSearchEntry("f.bin", c.flags, 10, Criteria("*"))) << "no mask";
    }
}

TEST(MatchSearchEntry, EveryFlagTheMaskNamesMustHold) {
    const uint32_t all =
        NZPK_FILE_EXISTS | 0x0200 | NZPK_FILE_ENCRYPTED | NZPK_FILE_MARKED | NZPK_FILE_SINGLE_UNIT;
    for (uint32_t bit : {NZPK_FILE_ENCRYPTED, NZPK_FILE_MARKED, NZPK_FILE_SINGLE_UNIT}) {
        EXPECT_TRUE(MatchSearchEntry("f", all, 1, Criteria("*", 0, bit)));
        EXPECT_FALSE(MatchSearchEntry("f", all & ~bit, 1, Criteria("*", 0, bit)));
        EXPECT_FALSE(MatchSearchEntry("f", all & ~bit, 1, Criteria("*", 0, 0xFF00 | bit)));
    }
    EXPECT_TRUE(MatchSearchEntry("f", all, 1, Criteria("*", 0, 0xFFFFFFFF)));
    // Bits the search has no criterion for are not looked at.
    EXPECT_TRUE(MatchSearchEntry("f", 0, 1, Criteria("*", 0, NZPK_FILE_EXISTS | 0x00FF)));
}

TEST(MatchSearchEntry, NamesBySearchRules) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t match_flags;
        bool want;
    } cases[] = {
        {"dir\\abcd.txt", "abc", 0, true},  // the last component begins with the text
        {"dir\\ABC.dat", "abc", 0, true},
        {"xabc", "abc", 0, false},
        {"abc\\x.txt", "abc", 0, false},  // folders do not count
        {"ABC.dat", "abc", kMatchCaseSensitive, false},
        {"ABC.dat", "ABC", kMatchCaseSensitive, true},
        {"abcd.txt", "abc", kMatchWholeName, false},  // the whole name
        {"d\\ABC", "abc", kMatchWholeName, true},
        {"ABC", "abc", kMatchWholeName | kMatchCaseSensitive, false},
        {"abc", "abc", kMatchWholeName | kMatchCaseSensitive, true},
        {"anything", "*", kMatchWholeName | kMatchCaseSensitive, true},
        {"ab", "abc", 0, false},
        {"x", "", 0, true},  // every name begins with nothing
        {"x", "", kMatchWholeName, false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9", 0, false},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchSearchEntry(c.name, NZPK_FILE_EXISTS, 5, Criteria(c.text, c.match_flags)),
                  c.want)
            << c.name << " / " << c.text << " / " << c.match_flags;
    }
}

TEST(MatchSearchEntry, SizeRangeOnlyWhenItIsOne) {
    struct Case {
        uint32_t size, min, max;
        bool want;
    } cases[] = {
        {150, 100, 200, true},  {100, 100, 200, true}, {200, 100, 200, true}, {99, 100, 200, false},
        {201, 100, 200, false}, {5, 100, 0, true},  // a maximum of 0 switches the test off
        {5, 200, 100, true},                        // so does a minimum above the maximum
        {0, 0, 0, true},        {7, 7, 7, true},       {8, 7, 7, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            MatchSearchEntry("f", NZPK_FILE_EXISTS, c.size, Criteria("*", 0, 0, c.min, c.max)),
            c.want)
            << c.size << " in " << c.min << ".." << c.max;
    }
}

}  // namespace
