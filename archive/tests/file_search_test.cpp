/*
 * Checks wildcard name matching on its own through a table of names and masks, then runs file
 * searches over packages that the fixture builds. The package tests share one helper that walks a
 * search from its first match to its close and gathers the results in a map keyed by name, so they
 * compare counts and sizes without depending on the order of matches. One test searches a single
 * package and also passes bad arguments; the other attaches a patch to a base package and checks
 * which names and sizes the pair reports.
 */
#include "file_search.h"

#include <gtest/gtest.h>

// A star may stand for nothing, but a question mark must take exactly one character. So "a*?c"
// matches "abc", while in "ac" the question mark would use up the c and leave nothing for the last
// letter of the mask.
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
        // One row has a null mask, and streaming a null char pointer is undefined, so the failure
        // message prints a text in its place.
        EXPECT_EQ(MatchWildcardMask(c.name, c.mask), c.match)
            << (c.name ? c.name : "(null)") << " / " << (c.mask ? c.mask : "(null)");
    }
}

// ---- searching a package chain -----------------------------------------------------------------

#include <map>

#include "file_ops.h"
#include "package_header.h"
#include "patch_chain.h"
#include "platform/last_error.h"
#include "support/stored_file_fixture.h"

using namespace stored_fixture::flags;

namespace {

class PackageSearch : public stored_fixture::StoredFileTest {
  protected:
    // name -> (size, stored size) of every match.
    std::map<std::string, std::pair<uint32_t, uint32_t>> Find(TNZPKArchive* ha, const char* mask) {
        std::map<std::string, std::pair<uint32_t, uint32_t>> found;
        ZPK_FIND_DATA fd;
        TZPKSearch* s = SFileFindFirstFile(ha, mask, &fd, nullptr);
        // A null search is accepted as an empty result only with this error code, so a search that
        // failed for another reason is not taken for one without matches.
        if (s == nullptr) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
            return found;
        }
        // The first call has already filled fd, so the body must run once before the next match is
        // asked for.
        do {
            EXPECT_EQ(found.count(fd.cFileName), 0u) << fd.cFileName;  // each name once
            found[fd.cFileName] = {fd.dwFileSize, fd.dwCompSize};
            std::string name = fd.cFileName;
            // Either slash ends the directory part: "dir\c.txt" is cut at index 3, which leaves
            // "c.txt" as the plain name.
            size_t cut = name.find_last_of("\\/");
            EXPECT_EQ(std::string(fd.szPlainName),
                      cut == std::string::npos ? name : name.substr(cut + 1));
        } while (SFileFindNextFile(s, &fd));
        // The error is read before the search is closed, so the close cannot change the value
        // under test.
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
        EXPECT_TRUE(SFileFindClose(s));
        return found;
    }
};

}  // namespace

TEST_F(PackageSearch, MasksOverOnePackage) {
    Build("one.zpk", {{"a.txt", "aaaaaaaa", E, 0},
                      {"b", "b", E, 0},
                      {"dir\\c.txt", "cccc", E, 0},
                      {"dir\\c.txt.bak", "old", E, 0}});
    TNZPKArchive* ha = Open("one.zpk");
    ASSERT_NE(ha, nullptr);
    auto all = Find(ha, "*");
    EXPECT_EQ(all.size(), 5u);  // four files and the list file; directories are left out
    EXPECT_EQ(all.count("(listfile)"), 1u);
    EXPECT_EQ(all.count("dir"), 0u);
    auto txt = Find(ha, "*.txt");
    // The size is compared before the lookups below because operator[] would add a missing name to
    // the map. The .bak file stays out since the mask has to reach the end of the name.
    EXPECT_EQ(txt.size(), 2u);
    EXPECT_EQ(txt["a.txt"].first, 8u);
    EXPECT_EQ(txt["dir\\c.txt"].first, 4u);
    EXPECT_EQ(Find(ha, "?").size(), 1u);
    EXPECT_TRUE(Find(ha, "").empty());

    ZPK_FIND_DATA fd;
    EXPECT_EQ(SFileFindFirstFile(ha, nullptr, &fd, nullptr), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SFileFindFirstFile(nullptr, "*", &fd, nullptr), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SFileFindClose(nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
}

TEST_F(PackageSearch, APatchThatReplacesAFileReportsItOnceWithThePatchSizes) {
    Build("base.zpk", {{"x.txt", "base version", E, 0},
                       {"y.txt", "only in base", E, 0},
                       {"gone.txt", "deleted by the patch", E, 0}});
    Build("patch.zpk", {{"x.txt", "the patch's longer version", E, 0}, {"z.txt", "new", E, 0}});
    // The patch records the deletion with a deleted row of that name.
    {
        TNZPKArchive* p = nullptr;
        ASSERT_TRUE(SFileOpenArchive(Path("patch.zpk").c_str(), 0, &p, 0));
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(SFileCreateFile(p, "gone.txt", 0, 4, E, &hf));
        ASSERT_TRUE(SFileWriteFile(hf, "gone", 4, 0));
        ASSERT_TRUE(SFileFinishFile(hf));
        ASSERT_TRUE(SFileDeleteFile(p, "gone.txt"));
        // The package is closed here, before the same file is opened again as a patch of the base.
        ASSERT_TRUE(SFileCloseArchive(p, true));
    }
    TNZPKArchive* ha = Open("base.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileOpenPatchArchive(ha, Path("patch.zpk").c_str(), nullptr, 0, true));
    auto txt = Find(ha, "*.txt");
    EXPECT_EQ(txt.size(), 3u);
    // The patch's text has 26 characters and the base's has 12, so this size shows which version
    // was reported.
    EXPECT_EQ(txt["x.txt"].first, 26u);
    EXPECT_EQ(txt.count("y.txt"), 1u);
    EXPECT_EQ(txt.count("z.txt"), 1u);
    EXPECT_EQ(txt.count("gone.txt"), 0u);
}
