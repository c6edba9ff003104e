#include "services/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using zpk::services::CompareFileType;
using zpk::services::CompareNatural;
using zpk::services::FileTypeOf;

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, PairsCompareByTheRules) {
    struct Case {
        const char* a;
        const char* b;
        int want;  // sign of CompareNatural(a, b)
    } cases[] = {
        {"file2", "file10", -1},  // digit runs compare as numbers
        {"file10", "file9", 1},
        {"1.9", "1.10", -1},
        {"v1.2", "v1.10", -1},
        {"a", "B", -1},  // ASCII letters without case
        {"B", "a", 1},
        {"x007y", "x7z", -1},  // leading zeros do not count, the text goes on after the run
        {"n999999999999999999999999999999", "n1000000000000000000000000000000", -1},  // any length
        {"a", "a1", -1},  // the name that runs out first comes first
        {"a1b", "a1", 1},
        {"1abc", "abc", -1},  // a digit against a letter compares as characters
        {"_x", "a", -1},      // letters fold to lower case, so '_' comes before every letter
        {"_x", "A", -1},
        {"(listfile)", "0", -1},
        {"z", "\xC3\xA9", -1},         // non-ASCII text in code point order, after ASCII
        {"\xC3\x89", "\xC3\xA9", -1},  // and without folding: É before é
        {"", "a", -1},
        // Equal by the rules: byte order decides, so no two names tie.
        {"abc", "ABC", 1},
        {"README", "readme", -1},
        {"a01", "a1", -1},
        {"0", "00", -1},
        {"same", "same", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareNatural(c.a, c.b)), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareNatural(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(NaturalOrder, SortsAFolderTheSameWayFromAnyStart) {
    const std::vector<std::string> want = {"(listfile)", "01", "1",   "2", "10",  "_x", "a",
                                           "A1",         "a2", "a10", "B", "b01", "b1", "\xC3\xA9"};
    std::vector<std::string> names = want;
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return CompareNatural(a, b) < 0;
        });
        ASSERT_EQ(names, want);
    }
}

TEST(NaturalOrder, TypeColumnSortsByExtensionThenName) {
    struct TypeCase {
        const char* name;
        const char* type;
    } types[] = {
        {"a.TXT", "TXT"},      {"dir.d\\file", ""}, {"x\\y.tar.gz", "gz"},
        {".hidden", "hidden"}, {"noext", ""},       {"trailing.", ""},
    };
    for (const TypeCase& c : types) EXPECT_EQ(FileTypeOf(c.name), c.type) << c.name;

    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"z.dat", "a.txt", -1},     // the extension first
        {"b.TXT", "a.txt", 1},      // extensions without case, then the name
        {"f2.txt", "f10.TXT", -1},  // the name in natural order
        {"README", "a.dat", -1},    // no extension before any
        {"a.txt", "a.txt", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sign(CompareFileType(c.a, c.b)), c.want) << c.a << " vs " << c.b;
}

}  // namespace
