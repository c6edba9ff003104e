#include "archive/listfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads every name of a list text through the line cache, with a given line buffer size.
std::vector<std::string> NamesOf(const std::string& text, uint32_t buffer_size = 260) {
    TListFileCache* cache = CreateListFileCacheFromReader(
        [&text](uint64_t pos, void* buf, uint32_t len, uint32_t* got) {
            size_t n = std::min<size_t>(len, text.size() - pos);
            memcpy(buf, text.data() + pos, n);
            *got = static_cast<uint32_t>(n);
            return n == len;
        },
        text.size());
    std::vector<std::string> names;
    if (cache == nullptr) return names;
    std::vector<char> line(buffer_size);
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t n = ReadCachedLine(cache, line.data(), buffer_size);
        if (n == 0) {
            // An empty name is what a "~P" line cut to nothing gives; the text has ended
            // only when nothing is left to read.
            if (cache->block_pos + cache->cursor >= cache->file_size) break;
            continue;
        }
        EXPECT_EQ(strlen(line.data()), n);
        names.emplace_back(line.data(), n);
    }
    FreeListFileCache(cache);
    return names;
}

}  // namespace

TEST(ListFileLines, LineEndsAndBlankLinesGiveTheSameNames) {
    std::vector<std::string> expected = {"a\\b.txt", "c.dat", "d e.bin"};
    const char* texts[] = {
        "a\\b.txt\r\nc.dat\r\nd e.bin\r\n",
        "a\\b.txt\nc.dat\nd e.bin",
        "\r\n\r\na\\b.txt\n\n\nc.dat\r\r\nd e.bin\n\n",
        "\xEF\xBB\xBF"
        "a\\b.txt\r\nc.dat\r\nd e.bin\r\n",
        "\ta\\b.txt\n\x1f\x02"
        "c.dat\n\x01"
        "d e.bin",  // bytes below 32 before a name vanish
    };
    for (const char* text : texts) EXPECT_EQ(NamesOf(text), expected) << text;
}

TEST(ListFileLines, TildePCutsTheLineAtTheLastTilde) {
    EXPECT_EQ(NamesOf("name.txt~P\r\n"), std::vector<std::string>{"name.txt"});
    EXPECT_EQ(NamesOf("a~b~Pxyz\n"), std::vector<std::string>{"a~b"});
    EXPECT_EQ(NamesOf("name.txt~Q\n"), std::vector<std::string>{"name.txt~Q"});
    EXPECT_EQ(NamesOf("a~Pb~c\n"), std::vector<std::string>{"a~Pb~c"});  // the last one counts
}

TEST(ListFileLines, NamesAcrossBlockBordersAndLongLines) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 900; ++i) {
        std::string name = "dir\\file_" + std::to_string(i) + ".dat";
        expected.push_back(name);
        text += name + "\r\n";
    }
    ASSERT_GT(text.size(), 3 * LISTFILE_BLOCK_SIZE);
    EXPECT_EQ(NamesOf(text), expected);

    // A line longer than the buffer continues as the next name.
    EXPECT_EQ(NamesOf("abcdefgh\n", 4), (std::vector<std::string>{"abc", "def", "gh"}));
}

TEST(ListFileLines, EmptyTextHasNoNames) { EXPECT_TRUE(NamesOf("").empty()); }

TEST(ListFileText, SortedWithoutCaseOnceEachWithCrLf) {
    EXPECT_EQ(BuildListFileText({"b.txt", "A.txt", "a.TXT", "c\\d", "B.TXT"}),
              "A.txt\r\nB.TXT\r\nc\\d\r\n");  // of equal names, the byte-smallest stays
    EXPECT_EQ(BuildListFileText({}), "(listfile)\r\n");
    EXPECT_EQ(BuildListFileText({"dir", "dir\\sub"}), "dir\r\ndir\\sub\r\n");
}
