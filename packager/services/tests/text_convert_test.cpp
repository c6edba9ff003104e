#include "services/text_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace zpk::services;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Every converter of the services gives the same repaired text: valid UTF-8 passes unchanged,
// each malformed sequence becomes U+FFFD, and nothing fails.
TEST(TextConvert, EveryConverterRepairsMalformedInput) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"", ""},
        {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
        {"cut \xC3", "cut " + kReplacement},
        {"\xFFx", kReplacement + "x"},
        {"\xED\xA0\x80", kReplacement},  // an encoded surrogate
        {"\xC0\xAF", kReplacement},      // an overlong '/', which must not become a separator
        {"a\xE4\xB8(b", "a" + kReplacement + "(b"},
    };
    using Returning = std::function<std::string(const std::string&)>;
    using Filling = std::function<bool(std::string*, const std::string&)>;
    const Returning returning[] = {ToUtf8, FromUtf8, FromAnsi};
    const Filling filling[] = {WideToUtf8, Utf8ToWide, AnsiToWide};
    for (const Case& c : cases) {
        for (const auto& f : returning) EXPECT_EQ(f(c.in), c.want) << c.in;
        for (const auto& f : filling) {
            std::string out = "old";
            EXPECT_TRUE(f(&out, c.in));
            EXPECT_EQ(out, c.want) << c.in;
            EXPECT_FALSE(f(nullptr, c.in));
        }
    }
}

TEST(TextConvert, BytesToHexIsLowerCaseHighNibbleFirst) {
    const uint8_t bytes[] = {0x0F, 0xA0, 0x00, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "0fa0");
    EXPECT_EQ(BytesToHex(bytes, 4), "0fa000ff");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(nullptr, 4), "");
}

}  // namespace
