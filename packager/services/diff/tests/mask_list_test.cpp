/*
 * Checks the text form of mask lists and the form of diff entry names. Lists are written with
 * AppendMaskLine and looked up again through Parse and Find, and hand-written texts show which
 * lines Parse takes as records. Entry names are built by MakeDiffEntryName and split by
 * ParseDiffEntryName. The tests share no state.
 */
#include "diff/mask_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diff/diff_entry_name.h"

namespace {

using zpk::services::AppendMaskLine;
using zpk::services::MakeDiffEntryName;
using zpk::services::MaskList;
using zpk::services::ParseDiffEntryName;

TEST(MaskList, LinesAreDecimalBlankNameCrLf) {
    std::string list;
    AppendMaskLine(&list, 2, "a\\b.txt");
    // The largest 32-bit value must survive the round trip, and only the first blank separates:
    // the second one belongs to the name.
    AppendMaskLine(&list, 4294967295u, "c d.bin");
    EXPECT_EQ(list, "2 a\\b.txt\r\n4294967295 c d.bin\r\n");
    const MaskList parsed = MaskList::Parse(list);
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.Find("a\\b.txt"), 2u);
    EXPECT_EQ(parsed.Find("c d.bin"), 4294967295u);
}

// Only "<decimal below 2^32> <non-empty name>" lines count; names are found without case.
TEST(MaskList, ReadingSkipsWhatIsNoRecord) {
    // Where a name occurs twice the first record wins, so 2 is found and not 32. The byte order
    // mark is a literal of its own because a hex escape takes all hex digits that follow and would
    // swallow the "2".
    struct Case {
        const char* text;
        const char* name;
        std::optional<uint32_t> methods;
    } cases[] = {
        {"18 a.txt\n", "a.txt", 18},
        {"\xEF\xBB\xBF"
         "2 a.txt\r\n",
         "a.txt", 2},
        {"2 A.TXT\r\n", "a.txt", 2},
        {"2 a.txt\r\n32 a.txt\r\n", "a.txt", 2},
        {"2 two words.txt", "two words.txt", 2},
        {"\r\n\n2 a.txt", "a.txt", 2},
        {"2a.txt\r\n", "a.txt", std::nullopt},
        {"2\r\n", "", std::nullopt},
        {"2 \r\n", "", std::nullopt},
        {" a.txt\r\n", "a.txt", std::nullopt},
        {"-2 a.txt\r\n", "a.txt", std::nullopt},
        {"0x2 a.txt\r\n", "a.txt", std::nullopt},
        {"4294967296 a.txt\r\n", "a.txt", std::nullopt},
        {"99999999999999999999999 a.txt\r\n", "a.txt", std::nullopt},
        {"", "a.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskList::Parse(c.text).Find(c.name), c.methods) << c.text;
    }
}

TEST(DiffEntryName, SplitsDiffTypeAndName) {
    EXPECT_EQ(MakeDiffEntryName("jojoDiff", "data\\a.txt"), "diff\\jojoDiff\\data\\a.txt");
    // The type ends at the second backslash and the name keeps any later ones. An empty type or
    // name is refused.
    struct Case {
        const char* entry;
        bool ok;
        const char* type;
        const char* name;
    } cases[] = {
        {"diff\\jojoDiff\\data\\a.txt", true, "jojoDiff", "data\\a.txt"},
        {"DIFF\\t\\a", true, "t", "a"},
        {"diff\\x", false, "", ""},
        {"diff\\x\\", false, "", ""},
        {"diff\\\\a.txt", false, "", ""},
        {"diff\\", false, "", ""},
        {"diff", false, "", ""},
        {"", false, "", ""},
        {"other\\t\\a", false, "", ""},
        {"diffs\\t\\a", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string type = "unset", name = "unset";
        EXPECT_EQ(ParseDiffEntryName(c.entry, &type, &name), c.ok) << c.entry;
        if (c.ok) {
            EXPECT_EQ(type, c.type) << c.entry;
            EXPECT_EQ(name, c.name) << c.entry;
        }
    }
}

}  // namespace
