#include "services/path_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/last_error.h"
#include "support/test_files.h"

namespace {

using namespace zpk::services;

bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PathHelpers, ProgramDirectoryHoldsThisProgram) {
    const std::string& dir = GetModuleDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_NE(dir.back(), '/');
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(std::string(self).rfind(dir + "/", 0), 0u) << self;
}

// Only a leading '/' makes a path absolute; the other systems' markers are ordinary text here.
TEST(PathHelpers, RelativeUnlessItBeginsWithASlash) {
    struct Case {
        const char* path;
        bool relative;
    } cases[] = {
        {"/a", false}, {"/", false},    {"//srv/x", false}, {"a/b", true},
        {"C:x", true}, {"\\\\x", true}, {"", true},         {"./a", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRelativePath(c.path), c.relative) << c.path;
}

// Relative paths resolve below the program directory, not the working directory.
TEST(PathHelpers, RelativePathsResolveInTheProgramDirectory) {
    const std::string& dir = GetModuleDirectory();
    std::string out;
    ASSERT_TRUE(MakeAbsolutePath("x/y.ini", &out));
    EXPECT_EQ(out, dir + "/x/y.ini");
    ASSERT_TRUE(MakeAbsolutePath("/etc/z.ini", &out));
    EXPECT_EQ(out, "/etc/z.ini");

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string name = std::string(self).substr(dir.size() + 1);
    test_support::TempDir elsewhere("zpk_cwd_");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
    EXPECT_TRUE(PathExists(name));  // found in the program directory, not in the working one
    EXPECT_FALSE(PathExists("no-such-file-here"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(chdir(old), 0);
}

TEST(PathHelpers, ParentDirectory) {
    const std::string& dir = GetModuleDirectory();
    struct Case {
        std::string path;
        bool ok;
        std::string parent;
    } cases[] = {
        // Cut before the last separator, as written; '\' is an ordinary character; the root
        // stands in for a drive; a relative path is below the program.
        {"/a/b", true, "/a"}, {"/a/b/", true, "/a/b"}, {"/d/a\\b", true, "/d"},   {"/a", true, "/"},
        {"/", false, ""},     {"x", true, dir},        {"x/y", true, dir + "/x"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(GetParentDirectory(c.path, &out), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(out, c.parent) << c.path;
        }
    }
}

TEST(PathHelpers, CreateDirectoryRecursive) {
    test_support::TempDir tmp("zpk_mkdir_");
    const std::string nested = tmp.File("new1/new2");
    ASSERT_TRUE(CreateDirectoryRecursive(nested));
    EXPECT_TRUE(IsDir(tmp.File("new1")));
    EXPECT_TRUE(IsDir(nested));
    // An existing directory, with or without a trailing separator, is success.
    EXPECT_TRUE(CreateDirectoryRecursive(nested));
    EXPECT_TRUE(CreateDirectoryRecursive(tmp.File("new1/new3/")));
    EXPECT_TRUE(IsDir(tmp.File("new1/new3")));
    // Below a regular file nothing can be made.
    ASSERT_TRUE(test_support::WriteFileText(tmp.File("file"), "x"));
    EXPECT_FALSE(CreateDirectoryRecursive(tmp.File("file/sub/deeper")));

    EXPECT_TRUE(EnsureFileDirectory(tmp.File("made/for/a.txt")));
    EXPECT_TRUE(IsDir(tmp.File("made/for")));
    EXPECT_FALSE(IsDir(tmp.File("made/for/a.txt")));
    EXPECT_FALSE(EnsureFileDirectory(tmp.File("bad?/a.txt")));
    EXPECT_FALSE(IsDir(tmp.File("bad?")));
    EXPECT_FALSE(EnsureFileDirectory(""));
}

TEST(PathHelpers, CharacterChecks) {
    struct Case {
        const char* text;
        bool path_ok;
        bool name_ok;
    } cases[] = {
        {"a.b", true, true},   {"a:b", true, false},  {"a\\b", true, false},  {"a/b", true, false},
        {"a'b", true, false},  {"a?b", false, false}, {"a*b", false, false},  {"a<b", false, false},
        {"a>b", false, false}, {"a|b", false, false}, {"a\"b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidPathChars(c.text), c.path_ok) << c.text;
        EXPECT_EQ(IsValidFileName(c.text), c.name_ok) << c.text;
    }
}

TEST(PathHelpers, NormalizeRelativePathMakesPackageNames) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"a/b/c", true, "a\\b\\c"}, {"a\\b", true, "a\\b"},
        {"a/b:c", false, "a\\b:c"},  // stops at the colon; what was turned stays turned
        {"a?/b", false, "a?/b"},    {"", true, ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(NormalizeRelativePath(&s), c.ok) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// The list readers' form: the same verdict and the same text as NormalizeRelativePath, written
// back also when it refuses (what was turned before the refused character stays turned).
TEST(PathHelpers, NormalizeRelativePathStringWritesBackWhateverTheVerdict) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"a/b/c", true, "a\\b\\c"},
        {"a\\b/c", true, "a\\b\\c"},
        {"dir/", true, "dir\\"},
        {"/lead", true, "\\lead"},
        {"x/\xC3\xBC/y z", true, "x\\\xC3\xBC\\y z"},
        {"", true, ""},
        {"dir/a:b/c", false, "dir\\a:b/c"},  // stops at the colon, the later '/' stays
        {"a/b'c/d", false, "a\\b'c/d"},
        {"\"q\"/x", false, "\"q\"/x"},
        {"a?/b", false, "a?/b"},
        {"s/*.txt", false, "s\\*.txt"},
        {"p/<x>", false, "p\\<x>"},
        {"p/a|b", false, "p\\a|b"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(NormalizeRelativePathString(s), c.ok) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
        std::string raw = c.in;
        EXPECT_EQ(NormalizeRelativePath(&raw), c.ok) << c.in;
        EXPECT_EQ(raw, s) << c.in;
    }
}

TEST(PathHelpers, StripQuotesNeedsBothEnds) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"\"x\"", true, "x"}, {"\"x", false, "\"x"}, {"x\"", false, "x\""},
        {"\"\"", true, ""},   {"\"", false, "\""},   {"'x'", false, "'x'"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(StripQuotes(&s), c.ok) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
}

}  // namespace
