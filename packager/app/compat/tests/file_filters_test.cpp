// The file filters of filter and group: sizes with units, attribute names, the three kinds of
// filter on real files, and the lists built from a command line.
#include "file_filters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace zpk::packager {
namespace {

// Checks which paths the filters pick out, a true answer from Match meaning that the file is to be
// left out. The first tests pass text to the size and attribute parsers through tables and need no
// files. The fixture tests build filters from such text and ask them about real files in a
// temporary folder, which is filled anew for each test. The last test joins the parts: a parsed
// command line goes through the list builders, and the resulting filters are checked by type, by
// position and by their combined answer.
TEST(ParseSizeWithUnitTest, NumbersAndUnits) {
    struct Case {
        const char* text;
        uint64_t size;
    };
    const Case cases[] = {
        {"", kUnsetSize},
        {"abc", kUnsetSize},
        {"MB", kUnsetSize},  // a unit without a number
        {"100", 100},
        {" 7k", 7168},
        {"1b", 1},
        {"1k", 1024},
        {"1K", 1024},
        {"1KB", 1024},
        {"2m", 2097152},
        {"10MB", 10485760},  // B gives 10 first, MB replaces it
        {"5g", 5368709120ULL},
        {"1p", 1125899906842624ULL},
        {"010k", 8192},  // octal
        {"0x10k", 16384},
        {"1.5g", 1073741824ULL},  // the fraction is not read
        {"2147483647", 2147483647},
        {"2147483648", kUnsetSize},  // outside the signed 32-bit range
        {"99999999999k", kUnsetSize},
        {"8191p", 8191ULL << 50},
        {"8192p", kUnsetSize},  // 2^63 does not fit
        {"-1", kUnsetSize},     // -1 widened is all ones
    };
    // Number and unit are read separately: "1.5g" stops at the point with 1 and still finds the g,
    // giving 1 * 2^30 = 1073741824. The top of the range is 8191p, as 8192p would be 2^13 * 2^50 =
    // 2^63.
    for (const Case& c : cases) EXPECT_EQ(ParseSizeWithUnit(c.text), c.size) << c.text;
}

TEST(ParseAttributesTest, NamesAnywhereInAnyCase) {
    struct Case {
        const char* text;
        uint32_t mask;
    };
    const Case cases[] = {
        {"_HIDDEN_", 0x2},
        {"_hidden_", 0x2},
        {"hidden,system", 0x6},
        {"DIRECTORY", 0x10},
        {"readonly normal", 0x81},
        {"archive device temporary", 0x160},
        {"ENCRYPTEDCOMPRESSEDOFFLINE", 0x5800},
        {"nothing", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // The mask is the OR of every name found, so "hidden,system" gives 0x2 | 0x4 = 0x6. The
        // constructor has to agree with the static parser on each row.
        EXPECT_EQ(AttributeFilter::ParseAttributes(c.text), c.mask) << c.text;
        EXPECT_EQ(AttributeFilter(c.text).Mask(), c.mask) << c.text;
    }
}

class FilterFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so no test works on a
        // half-made folder.
        ASSERT_FALSE(dir_.Path().empty());
        for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
                 {"empty", 0}, {"f1023", 1023}, {"f1024", 1024}, {"f1025", 1025}, {".hidden", 5}})
            ASSERT_TRUE(test_support::WriteFileText(File(name), std::string(size, 'x')));
        ASSERT_TRUE(test_support::WriteFileText(File("readonly"), "r"));
        // The mode changes only after the text is written, because an ordinary user could not open
        // a 0444 file for writing.
        ASSERT_EQ(chmod(File("readonly").c_str(), 0444), 0);
        ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
        // The link points at a folder on purpose: a filter that followed it would report
        // DIRECTORY, which the attribute table rules out.
        ASSERT_EQ(symlink(File("sub").c_str(), File("link").c_str()), 0);
    }
    std::string File(const std::string& name) const { return dir_.File(name); }

    test_support::TempDir dir_{"zpk_filters_"};
};

// Both bounds belong to the accepted range: with a minimum of 1k, 1023 bytes match and 1024 do
// not; with a maximum of 1k, 1024 bytes stay and 1025 match.
TEST_F(FilterFilesTest, SizeFilterBounds) {
    const SizeFilter minimum("1k", "", "");
    EXPECT_EQ(minimum.Minimum(), 1024u);
    EXPECT_EQ(minimum.Maximum(), kUnsetSize);
    EXPECT_TRUE(minimum.SkipEmpty());
    EXPECT_TRUE(minimum.Match(File("f1023")));
    EXPECT_FALSE(minimum.Match(File("f1024")));
    EXPECT_TRUE(minimum.Match(File("empty")));
    EXPECT_FALSE(minimum.Match(File("sub")));      // a folder never
    EXPECT_FALSE(minimum.Match(File("missing")));  // nothing to ask
    const SizeFilter maximum("", "1k", "false");
    EXPECT_FALSE(maximum.SkipEmpty());
    // With skipping turned off and no minimum set, zero bytes is a size like any other and breaks
    // no bound.
    EXPECT_FALSE(maximum.Match(File("empty")));
    EXPECT_FALSE(maximum.Match(File("f1024")));
    EXPECT_TRUE(maximum.Match(File("f1025")));
    EXPECT_TRUE(SizeFilter("", "", "TRUE").Match(File("empty")));
    EXPECT_FALSE(SizeFilter("", "", "yes").Match(File("empty")));
}

// NORMAL holds only when nothing else applies, so the hidden file, the read-only file and the
// folder all fail it.
TEST_F(FilterFilesTest, AttributeFilterOnLocalFiles) {
    struct Case {
        const char* attributes;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"_HIDDEN_", ".hidden", true}, {"_HIDDEN_", "f1023", false},
        {"DIRECTORY", "sub", true},    {"DIRECTORY", "link", false},  // not followed
        {"DIRECTORY", "f1023", false}, {"READONLY", "readonly", true},
        {"READONLY", "f1023", false},  {"NORMAL", "f1023", true},
        {"NORMAL", ".hidden", false},  {"NORMAL", "readonly", false},
        {"NORMAL", "sub", false},      {"SYSTEM ARCHIVE TEMPORARY", "f1023", false},
        {"hidden", "missing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttributeFilter(c.attributes).Match(File(c.name)), c.match)
            << c.attributes << " " << c.name;
    // The device row stands outside the table because it depends on the system's own /dev/null and
    // is passed over where that does not exist.
    if (access("/dev/null", F_OK) == 0) EXPECT_TRUE(AttributeFilter("device").Match("/dev/null"));
}

// Only the text of the path is compared, from its end and without regard to case, so none of these
// files has to exist. A '*' is an ordinary character here: "*.pdb" does not match "/a/b.pdb".
TEST(ExcludeFilterTest, PathEndsWithPattern) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {".PDB", "/a/b.pdb", true},
        {".PDB", "/A/X.Pdb", true},
        {".PDB", "/a/b.pdb.bak", false},
        {"/temp", "/data/Temp", true},
        {"/temp", "/data/temp/a.txt", false},
        {"*.pdb", "/a/b.pdb", false},
        {"", "/any/path", true},
        {"longer than the path", "/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExcludeFilter(c.pattern).Match(c.path), c.match) << c.pattern << " " << c.path;
    // The base class matches nothing, so a filter that does not override Match leaves every file
    // in.
    EXPECT_FALSE(FileFilter().Match("/a"));
}

TEST(FilterListTest, BuiltFromTheCommandLine) {
    test_support::TempDir dir("zpk_filter_opts_");
    const std::string source = dir.File("in");
    const std::string target = dir.File("out");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);

    CCmdLineParser filter;
    filter.Parse({"Packager", "filter", "-skipattr=_HIDDEN_", "-skipfile=.PDB", "-minsize=2k",
                  "-skipfile=.tmp", source, target});
    FileFilterList filters;
    BuildFilterCommandFilters(filter, &filters);
    // One size filter, one for each of the two skipfile options and one for the attributes. The
    // assertion also guards the indexing below.
    ASSERT_EQ(filters.size(), 4u);
    // The list has a fixed order of size, names, then attributes: minsize comes third among the
    // options yet its filter is first, and skipattr comes first yet its filter is last.
    const auto* size = dynamic_cast<const SizeFilter*>(filters[0].get());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->Minimum(), 2048u);
    EXPECT_EQ(size->Maximum(), kUnsetSize);
    EXPECT_TRUE(size->SkipEmpty());  // no skipzero text: empty files go too
    EXPECT_NE(dynamic_cast<const ExcludeFilter*>(filters[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const ExcludeFilter*>(filters[2].get()), nullptr);
    const auto* attributes = dynamic_cast<const AttributeFilter*>(filters[3].get());
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->Mask(), kAttrHidden);
    EXPECT_TRUE(AnyFilterMatches(filters, "/x/Y.pdb"));
    EXPECT_TRUE(AnyFilterMatches(filters, "/x/y.TMP"));
    // The file does not exist, so the size and attribute filters answer false and only the two
    // name patterns could have matched.
    EXPECT_FALSE(AnyFilterMatches(filters, "/x/missing.txt"));
    FreeFileFilters(&filters);
    EXPECT_TRUE(filters.empty());

    CCmdLineParser bare;
    bare.Parse({"Packager", "filter", source, target});
    BuildFilterCommandFilters(bare, &filters);
    EXPECT_TRUE(filters.empty());  // no size filter without a size

    CCmdLineParser group;
    group.Parse({"Packager", "group", "-maxfile=10", "-skipfile=.pdb", "-skipfile=.log", source,
                 dir.File("res.db")});
    BuildGroupCommandFilters(group, &filters);
    // The maxfile option adds no filter; the two entries come from the two skipfile options.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_NE(dynamic_cast<const ExcludeFilter*>(filters[0].get()), nullptr);
    EXPECT_TRUE(AnyFilterMatches(filters, "/g/a.LOG"));
}

}  // namespace
}  // namespace zpk::packager
