/*
 * Pins down the rules that decide, for a path on disk, whether it stays out of a package and which
 * flags and compression it gets. The calls are tested alone: suffix lists and exclude lists first,
 * then the rule lookup by extension, then the override that adjusts a rule already looked up.
 * Where a table drives a test, a failing row prints its path. One test works on the disk, since
 * IsExcludedFile takes just a path.
 */
#include "services/pack_rules.h"

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "zpk/flags.h"

namespace {

using namespace zpk::services;

TEST(PackRules, SuffixListsMatchTheLoweredPathEnd) {
    struct Case {
        const char* path;
        PatternList patterns;
        bool matches;
    };
    const Case cases[] = {
        {"/src/readme.TXT", {".txt"}, true},   // the path is lowered
        {"/src/readme.txt", {".TXT"}, false},  // the pattern is not
        {"/src/a.pdb", {".txt", ".pdb"}, true},
        {"/src/a.pdb.bak", {".pdb"}, false},
        {"/src/a.bin", {"*"}, true},
        {"/src/a.bin", {""}, false},  // an empty pattern matches nothing
        {"/src/A.txt", {}, false},
        {"/src/\xC3\x84.TXT", {"\xC3\x84.txt"}, true},  // ASCII letters alone fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesSuffixList(c.path, c.patterns), c.matches) << c.path;
}

TEST(PackRules, ExcludeListsKnowHiddenAndEmptyEntries) {
    struct Case {
        const char* path;
        LocalAttributes attributes;
        PatternList patterns;
        bool excluded;
    };
    // The three values are folder, hidden and size in bytes. Swapping the first two would turn the
    // hidden file into a folder.
    const LocalAttributes file{false, false, 10};
    const LocalAttributes empty_file{false, false, 0};
    const LocalAttributes empty_dir{true, false, 0};
    const LocalAttributes hidden{false, true, 10};
    const Case cases[] = {
        {"/t/.git", hidden, {"_HIDDEN_"}, true},
        {"/t/.git", hidden, {"_hidden_"}, true},  // the special patterns fold
        {"/t/a.txt", file, {"_HIDDEN_"}, false},
        {"/t/empty", empty_file, {"_ZERO_"}, true},
        {"/t/dir", empty_dir, {"_ZERO_"}, false},  // a folder is walked, however small
        {"/t/.svn", {true, true, 0}, {"/.svn"}, true},
        {"/t/a.txt", file, {"*"}, false},  // "*" is a plain pattern here
        {"/t/a.txt", file, {""}, false},
        {"/t/A.OBJ", file, {".obj"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExcludedEntry(c.path, c.attributes, c.patterns), c.excluded) << c.path;
}

TEST(PackRules, AMissingPathIsExcludedAndALongOneIsNot) {
    test_support::TempDir dir("zpk_rules_");
    EXPECT_TRUE(IsExcludedFile(dir.File("missing.txt"), {}));
    // No length limit: a file that exists is looked at, however long its path.
    const std::string deep = dir.Path() + "/" + std::string(200, 'd') + "/";
    // Names of 200 and 104 characters take the path past 300, while each stays below the 255 that
    // common file systems allow for one name.
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const std::string file = deep + std::string(100, 'f') + ".txt";
    ASSERT_TRUE(test_support::WriteFileText(file, "x"));
    // The file holds one byte, so _ZERO_ does not apply; a false answer proves the file was found
    // and not taken for missing.
    EXPECT_FALSE(IsExcludedFile(file, {"_ZERO_"}));
    EXPECT_TRUE(IsExcludedFile(file, {".txt"}));
}

TEST(PackRules, TheRuleComesFromTheExtensionThenTheStarRule) {
    // The "" key serves names without an extension, so "/a.d/noext" gets zeros and does not fall
    // through to "*".
    const PackRuleMap rules = {{"txt", {0x200, 2}}, {"*", {0x10200, 0x20}}, {"", {0, 0}}};
    struct Case {
        const char* path;
        uint32_t flags, compression;
    };
    const Case cases[] = {
        {"/a/b.txt", 0x200, 2},
        {"/a/b.TXT", 0x10200, 0x20},  // keys compare with case
        {"/a.d/noext", 0, 0},         // the dot of a folder is not an extension
        {"/a/b.tar.gz", 0x10200, 0x20},
    };
    for (const Case& c : cases) {
        const PackRule rule = LookupPackRule(c.path, rules);
        EXPECT_EQ(rule.flags, c.flags) << c.path;
        EXPECT_EQ(rule.compression, c.compression) << c.path;
    }
    // With neither a matching key nor "*", the flags come back zero.
    EXPECT_EQ(LookupPackRule("/a/b.bin", {}).flags, 0u);
}

TEST(PackRules, TheOverrideReplacesTheCompressionOrStores) {
    const PackRule rule{NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, ZPK_COMPRESSION_ZLIB};
    EXPECT_EQ(ApplyCompressionOverride(rule, 0).compression, ZPK_COMPRESSION_ZLIB);
    EXPECT_EQ(ApplyCompressionOverride(rule, ZPK_COMPRESSION_LZMA).compression,
              ZPK_COMPRESSION_LZMA);
    // Storing clears the compress flag along with the method and leaves the encryption flag alone.
    const PackRule stored = ApplyCompressionOverride(rule, kCompressionStore);
    EXPECT_EQ(stored.compression, 0u);
    EXPECT_EQ(stored.flags, NZPK_FILE_ENCRYPTED);
}

}  // namespace
