/*
 * Checks that AsciiLower folds capitals at both ends of A to Z and returns the characters
 * bordering the letter ranges, and all bytes from 0x80, unchanged.
 */
#include "ascii_case.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCase, OnlyAsciiCapitalsFold) {
    EXPECT_EQ(AsciiLower('A'), 'a');
    EXPECT_EQ(AsciiLower('Z'), 'z');
    EXPECT_EQ(AsciiLower('a'), 'a');
    for (char c : {'@', '[', '`', '{', '0', '\\', '/', '\0'}) {
        EXPECT_EQ(AsciiLower(c), c) << int(c);
    }
    for (int c = 0x80; c <= 0xFF; ++c) {  // UTF-8 and Latin-1 bytes stay as they are
        EXPECT_EQ(AsciiLower(static_cast<char>(c)), static_cast<char>(c)) << c;
    }
}

}  // namespace
