// The group list line: every path export writes comes back from gpack's reader as it was
// stored (blanks, tabs and quotes at its ends included), and lines written by hand keep the
// trimming they always had.
#include "group_list_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zpk::packager {
namespace {

TEST(GroupListLine, WhatExportWritesReadsBackAsStored) {
    struct Case {
        int32_t priority;
        std::string path;
        std::string line;  // as written, without its line end
    };
    const Case cases[] = {
        {0, "data\\maps\\city.bin", "0?data\\maps\\city.bin"},
        {5, "sub\\trail space ", "5?\"sub\\trail space \""},
        {-3, " lead", "-3?\" lead\""},
        {7, "  both  ", "7?\"  both  \""},
        {0, "   ", "0?\"   \""},
        {0, "tab\\end\t", "0?\"tab\\end\t\""},
        {0, "\"quoted\"", "0?\"\"quoted\"\""},
        {0, "\"\"", "0?\"\"\"\""},
        {0, "\"open", "0?\"open"},
        {0, "close\"", "0?close\""},
        {0, "\"", "0?\""},
        {0, "in \"the\" middle", "0?in \"the\" middle"},
        {0, "what?.txt", "0?what?.txt"},
        {0, "5?x", "0?5?x"},
        {2147483647, "max", "2147483647?max"},
        {-2147483647 - 1, "min", "-2147483648?min"},
        {0, "caf\xC3\xA9 \xE2\x80\x83", "0?caf\xC3\xA9 \xE2\x80\x83"},  // an em space is no blank
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(CanWriteListPath(c.path)) << c.path;
        const std::string line = FormatGroupListLine(c.priority, c.path);
        EXPECT_EQ(line, c.line);
        for (const char* end : {"", "\r\n", "\n"}) {
            GroupListLine read;
            ASSERT_TRUE(ParseGroupListLine(line + end, &read)) << line;
            EXPECT_EQ(read.path, c.path) << line;
            EXPECT_EQ(read.priority, c.priority) << line;
        }
    }
}

TEST(GroupListLine, LineBreaksCannotBeWritten) {
    for (const char* path : {"a\rb", "a\nb", "end\r\n", "\n"}) EXPECT_FALSE(CanWriteListPath(path));
    EXPECT_TRUE(CanWriteListPath(""));
    EXPECT_TRUE(CanWriteListPath("tab\tinside"));
}

TEST(GroupListLine, HandWrittenLinesAreTrimmed) {
    struct Case {
        std::string raw;
        bool read;
        int32_t priority;
        std::string path;
    };
    const Case cases[] = {
        {"  5?data\\a.bin  \r\n", true, 5, "data\\a.bin"},
        {"\tf1\t", true, 0, "f1"},
        {"2?sub\\\\g", true, 2, "sub\\\\g"},  // the doubled separator is the packer's to fold
        {"abc?x", true, 0, "x"},
        {"99999999999?big", true, 2147483647, "big"},
        {"?x", true, 0, "x"},
        {"5?", true, 5, ""},
        {"5? x", true, 5, " x"},  // only the line's ends are trimmed
        {"\"a b\"", true, 0, "a b"},
        {"3?\"q\"  ", true, 3, "q"},
        {"", false, 0, ""},
        {" \t \r\n", false, 0, ""},
    };
    for (const Case& c : cases) {
        GroupListLine read;
        EXPECT_EQ(ParseGroupListLine(c.raw, &read), c.read) << c.raw;
        if (!c.read) continue;
        EXPECT_EQ(read.priority, c.priority) << c.raw;
        EXPECT_EQ(read.path, c.path) << c.raw;
    }
}

}  // namespace
}  // namespace zpk::packager
