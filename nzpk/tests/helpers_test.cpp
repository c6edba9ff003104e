// Path, output and directory-walk helpers of nzpk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "nzpk_helpers.h"
#include "support/test_files.h"

namespace {

// Covers a separator on neither side, on one side and on both; in the last case one of the two
// must go. An empty dir adds none, so a bare name stays relative.
TEST(NzpkHelpers, JoinPathPutsExactlyOneBackslashAtTheSeam) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } const cases[] = {
        {"out", "a\\b.txt", "out\\a\\b.txt"},
        {"out\\", "\\a.txt", "out\\a.txt"},
        {"", "a.txt", "a.txt"},
        {"out\\", "a.txt", "out\\a.txt"},
        {"out", "\\a.txt", "out\\a.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.joined);
}

// Both slash kinds count as separators and runs at either end vanish, so a text made of separators
// alone gives the empty string, and that is still a success.
TEST(NzpkHelpers, NormalizePathCollapsesSeparatorRuns) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"//a//b///c/", "a\\b\\c"}, {"/\\//\\", ""},    {"", ""},
        {"a/b\\c", "a\\b\\c"},      {"plain", "plain"},
    };
    for (const Case& c : cases) {
        char buf[64];
        ASSERT_TRUE(normalize_path(buf, sizeof(buf), c.in)) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(NzpkHelpers, NormalizePathNeverWritesPastItsBuffer) {
    char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_TRUE(normalize_path(buf, 6, "/ab//cd/"));  // "ab\cd" + NUL fits exactly
    EXPECT_STREQ(buf, "ab\\cd");
    // The array is one byte longer than the size passed, which makes small[4] a guard: "abcd"
    // needs five bytes with its NUL, four are offered, and the call must fail without touching the
    // fifth.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_FALSE(normalize_path(small, 4, "abcd"));
    EXPECT_EQ(small[4], 'x');
}

// Each control byte becomes one "?", DEL and newline included, while bytes above 0x7f pass
// through, so UTF-8 names stay readable.
TEST(NzpkHelpers, PrintedNamesHideControlBytes) {
    EXPECT_EQ(printable_name("a\x1b[2Jb\x7f\n"), "a?[2Jb??");
    EXPECT_EQ(printable_name("d\xc3\xa9j\xc3\xa0"), "d\xc3\xa9j\xc3\xa0");
}

class ListDirTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = test_support::MakeScratchDir("nzpk_list_dir_");
        // A fatal failure here keeps the test body from running, so no test builds paths on an
        // empty root.
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { ASSERT_TRUE(test_support::RemoveScratchDir(root_)); }
    // The temporary stream closes at the end of the statement, so the content is written out
    // before list_dir runs. The parent must exist already, as ofstream creates no directories.
    void File(const std::string& rel) { std::ofstream(root_ + "/" + rel) << rel; }
    // mkdir makes one level at a time, so tests create parents before children.
    void Dir(const std::string& rel) { ASSERT_EQ(::mkdir((root_ + "/" + rel).c_str(), 0755), 0); }
    std::string root_;
};

// Entries are created out of order on purpose, so the expected order can't come from creation
// order.
TEST_F(ListDirTest, SortedDepthFirstWithFilesOfADirectoryFirst) {
    Dir("b");
    Dir("a");
    Dir("a/z");
    File("z.txt");
    File("m.txt");
    File("a/2");
    File("a/1");
    File("a/z/x");
    File("b/y");
    local_dir_list l;
    list_dir(root_, &l);
    const std::vector<std::string> want = {"m.txt", "z.txt", "a/1", "a/2", "a/z/x", "b/y"};
    EXPECT_EQ(l.files, want);
    // Counts a, a/z and b; the root itself is not included.
    EXPECT_EQ(l.dir_count, 3u);
    EXPECT_TRUE(l.skipped.empty());
}

TEST_F(ListDirTest, LinksAndSpecialFilesAreSkippedAndReported) {
    Dir("d");
    File("d/real");
    // This link leads to a directory: following it would list d/real a second time as loop/real
    // and raise dir_count to 2.
    ASSERT_EQ(::symlink((root_ + "/d").c_str(), (root_ + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/d/real").c_str(), (root_ + "/d/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
    local_dir_list l;
    list_dir(root_, &l);
    EXPECT_EQ(l.files, std::vector<std::string>{"d/real"});
    EXPECT_EQ(l.dir_count, 1u);
    // Skipped entries keep the order of the walk: those of the root, sorted, come before those of
    // d.
    const std::vector<std::string> skipped = {"fifo", "loop", "d/link"};
    EXPECT_EQ(l.skipped, skipped);
}

TEST_F(ListDirTest, MissingRootGivesAnEmptyListing) {
    local_dir_list l;
    list_dir(root_ + "/does-not-exist", &l);
    EXPECT_TRUE(l.files.empty());
    EXPECT_EQ(l.dir_count, 0u);
}

TEST_F(ListDirTest, DeepTreesStopAtTheDepthLimit) {
    std::string rel;
    // Five levels past the limit put the cut inside the chain, with the file at the bottom out of
    // reach.
    for (size_t i = 0; i < NZPK_MAX_DIR_DEPTH + 5; ++i) {
        rel += (i ? "/d" : "d");
        Dir(rel);
    }
    File(rel + "/deep");
    local_dir_list l;
    list_dir(root_, &l);
    EXPECT_TRUE(l.files.empty());
    EXPECT_EQ(l.dir_count, NZPK_MAX_DIR_DEPTH - 1);
    EXPECT_TRUE(l.skipped.empty());
    // The folder at the limit could be listed: it is too deep, not unreadable.
    EXPECT_TRUE(l.unreadable.empty());
    // One entry stands for the whole cut-off branch; the folders below it are not reported one by
    // one.
    ASSERT_EQ(l.too_deep.size(), 1u);
    EXPECT_EQ(std::count(l.too_deep[0].begin(), l.too_deep[0].end(), '/'),
              static_cast<std::ptrdiff_t>(NZPK_MAX_DIR_DEPTH));
}

TEST(NzpkHelpers, ListingReportNamesSkippedEntriesThenFailsOnUnreadableDirectories) {
    local_dir_list l;
    // The literal is split because a hex escape takes in every hex digit after it: the f of "fo"
    // would otherwise join \x1b.
    l.skipped = {
        "fi\x1b"
        "fo"};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(report_dir_listing(l));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Skipped (not a regular file or directory):fi?fo\n");
    // The skipped entry is still in the list, so its line is expected again; only the unreadable
    // directory turns the answer to false.
    l.unreadable = {"d/"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(report_dir_listing(l));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Skipped (not a regular file or directory):fi?fo\nFailed to read directory:d/\n");
    // With the listing's error, the line says why.
    l.unreadable_codes = {5};
    testing::internal::CaptureStdout();
    // Prints the unreadable part alone: l.skipped is still filled, yet its line is absent.
    EXPECT_FALSE(report_unreadable_dirs(l));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to read directory:d/ (error 5: access denied)\n");
}

TEST(NzpkHelpers, PackageCapacityCountsEveryRowAndTenMoreUpToTheLimit) {
    local_dir_list l;
    l.files = {"a", "b/c"};
    l.dir_count = 1;
    // Two files, one directory and ten spare rows make 13.
    EXPECT_EQ(package_capacity(l), 13u);
    l.dir_count = 0xFFFFFFF0u;
    // The sum would be 0xFFFFFFF0 + 2 + 10 = 0xFFFFFFFC, which still fits 32 bits, so this checks
    // the limit itself and not a wrapped addition.
    EXPECT_EQ(package_capacity(l), 0xFFFFFFF0u);
}

}  // namespace
