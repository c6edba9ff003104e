#include "archive/file_search.h"

#include <gtest/gtest.h>

TEST(MatchWildcardMask, TableOfMasks) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.txt", "*", true},
        {"", "*", true},
        {"anything\\at\\all.bin", "*", true},
        {"a.txt", "", false},
        {"a.txt", nullptr, false},
        {"a", "?", true},
        {"ab", "?", false},
        {"", "?", false},
        {"a.txt", "*.txt", true},
        {"A.TXT", "*.txt", true},      // case does not matter
        {"a.txt.txt", "*.txt", true},  // the star retries a later occurrence
        {"a.txt.bak", "*.txt", false},
        {"data\\sub\\file.dat", "data\\*\\*.dat", true},
        {"data\\file.dat", "data\\*\\*.dat", false},
        {"abcabd", "*abd", true},
        {"abc", "a*?c", true},
        {"ac", "a*?c", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"abc", "a**c", true},
        {"abc", "*?*", true},
        {"x.t", "*.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcardMask(c.name, c.mask), c.match)
            << (c.name ? c.name : "(null)") << " / " << (c.mask ? c.mask : "(null)");
    }
}
