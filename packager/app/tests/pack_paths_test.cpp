// The pack list reader and the priority file writer of new and add: list-file lines (byte-order
// mark, CR LF, priorities, "?" inside names, absolute lines, lines that climb), the bytes of
// a priority file, and which lists get one when packing fails part-way.
#include "pack_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "command_table.h"
#include "services/package_context.h"
#include "support/test_files.h"
#include "zpk/library_edition.h"

using namespace zpk::packager;
using test_support::RandomBytes;
using test_support::ReadFileText;
using test_support::TempDir;
using test_support::WriteFileText;

namespace {

struct Expected {
    int32_t priority;
    std::string package_path;
    std::string local_path;  // below the base folder ("" + path), or absolute when it starts "/"
};

struct ListCase {
    const char* name;
    std::string bytes;              // the list file
    std::vector<Expected> entries;  // when the list loads
    std::string refused_line;       // when it stops: the line its message names
};

// Each case is one list file in the temporary folder (the base folder, as no source folder is
// given); local paths of relative lines lie below it.
std::vector<ListCase> ListCases() {
    return {
        {"bom and crlf",
         "\xEF\xBB\xBF"
         "5?a\\b.txt\r\n0?sub\\c.bin\r\n",
         {{5, "a\\b.txt", "a/b.txt"}, {0, "sub\\c.bin", "sub/c.bin"}},
         ""},
        {"lf only, no final newline",
         "1?x.txt\n2?y.txt",
         {{1, "x.txt", "x.txt"}, {2, "y.txt", "y.txt"}},
         ""},
        {"no priority", "dir/file.txt\r\n", {{0, "dir\\file.txt", "dir/file.txt"}}, ""},
        {"both separators", "3?a/b\\c.txt\r\n", {{3, "a\\b\\c.txt", "a/b/c.txt"}}, ""},
        {"letter case kept",
         "Dir\\Sub\\File.TXT\r\n",
         {{0, "Dir\\Sub\\File.TXT", "Dir/Sub/File.TXT"}},
         ""},
        {"blank lines and blanks skipped",
         "\r\n  4? a.txt  \r\n\t\r\n\r\n",
         {{4, "a.txt", "a.txt"}},
         ""},
        {"negative and large priorities",
         "-3?a.txt\r\n99999999999?b.txt\r\n",
         {{-3, "a.txt", "a.txt"}, {INT32_MAX, "b.txt", "b.txt"}},
         ""},
        {"priority that is no number", "abc?a.txt\r\n", {{0, "a.txt", "a.txt"}}, ""},
        {"split at the first question mark",
         "7?what?.txt\r\n8?d?x\\e.bin\r\n",
         {{7, "what?.txt", "what?.txt"}, {8, "d?x\\e.bin", "d?x/e.bin"}},
         ""},
        {"question mark in a name without priority is the split",
         "what?.txt\r\n",
         {{0, ".txt", ".txt"}},
         ""},
        {"priority split before resolving", "5?sub\\..\\x\r\n", {{5, "x", "x"}}, ""},
        {"dot and dot-dot inside", "6?a/./b/../c.txt\r\n", {{6, "a\\c.txt", "a/c.txt"}}, ""},
        {"folder line", "2?sub\\\r\n", {{2, "sub\\", "sub/"}}, ""},
        {"climbing above the base",
         "1?ok.txt\r\n5?..\\..\\x\r\n9?after.txt\r\n",
         {},
         "5?..\\..\\x"},
        {"climbing one level", "a/../../x\r\n", {}, "a/../../x"},
        {"climbing after a priority split", "5?..\\x\r\n", {}, "5?..\\x"},
        {"priority without a path", "5?\r\n", {}, "5?"},
        {"a component of three dots", "a/.../b\r\n", {}, "a/.../b"},
    };
}

TEST(LoadPackList, LinesOfAList) {
    for (const ListCase& c : ListCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::string list = dir.File("files.lst");
        ASSERT_TRUE(WriteFileText(list, c.bytes));
        std::vector<PackListEntry> entries;
        testing::internal::CaptureStdout();
        const uint32_t result = LoadPackList(list, "", &entries);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (!c.refused_line.empty()) {
            EXPECT_EQ(result, kCmdFailed);
            EXPECT_EQ(printed,
                      "[ERROR]:Read list file fail: " + list + ": " + c.refused_line + "\n");
            continue;
        }
        EXPECT_EQ(result, kCmdDone);
        EXPECT_EQ(printed, "");
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i].priority, c.entries[i].priority);
            EXPECT_EQ(entries[i].package_path, c.entries[i].package_path);
            EXPECT_EQ(entries[i].local_path, dir.Path() + "/" + c.entries[i].local_path);
        }
    }
}

// A line beginning with "/" is a local path as it stands: below the base it keeps its place as
// the package path, elsewhere only its file name.
TEST(LoadPackList, AbsoluteLines) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string list = dir.File("abs.lst");
    ASSERT_TRUE(WriteFileText(list, "4?" + dir.Path() + "/in/Deep/f.txt\r\n/etc/hosts\r\n" +
                                        "1?/usr/lib/../share/x.dat\r\n"));
    std::vector<PackListEntry> entries;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPackList(list, "", &entries), kCmdDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].priority, 4);
    EXPECT_EQ(entries[0].package_path, "in\\Deep\\f.txt");
    EXPECT_EQ(entries[0].local_path, dir.Path() + "/in/Deep/f.txt");
    EXPECT_EQ(entries[1].priority, 0);
    EXPECT_EQ(entries[1].package_path, "hosts");
    EXPECT_EQ(entries[1].local_path, "/etc/hosts");
    EXPECT_EQ(entries[2].priority, 1);
    EXPECT_EQ(entries[2].package_path, "x.dat");
    EXPECT_EQ(entries[2].local_path, "/usr/share/x.dat");
}

// A source folder replaces the list's own folder as the base of relative lines.
TEST(LoadPackList, SourceFolderIsTheBase) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string list = dir.File("files.lst");
    ASSERT_TRUE(WriteFileText(list, "5?a\\b.txt\r\n"));
    const std::string source = dir.Path() + "/src/./tree";
    std::vector<PackListEntry> entries;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPackList(list, source, &entries), kCmdDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].package_path, "a\\b.txt");
    EXPECT_EQ(entries[0].local_path, dir.Path() + "/src/tree/a/b.txt");

    // Climbing is measured from the source folder, not from the root.
    ASSERT_TRUE(WriteFileText(list, "..\\x.txt\r\n"));
    entries.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPackList(list, source, &entries), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]:Read list file fail: " + list + ": ..\\x.txt\n");
}

TEST(LoadPackList, MissingListFile) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string list = dir.File("none.lst");
    std::vector<PackListEntry> entries;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPackList(list, "", &entries), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]:load list file fail: " + list + "\n");
    EXPECT_TRUE(entries.empty());
}

TEST(LoadPackList, EmptyListLoadsNothing) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string list = dir.File("empty.lst");
    ASSERT_TRUE(WriteFileText(list, "\xEF\xBB\xBF\r\n\r\n"));
    std::vector<PackListEntry> entries;
    EXPECT_EQ(LoadPackList(list, "", &entries), kCmdDone);
    EXPECT_TRUE(entries.empty());
}

struct PriorityCase {
    const char* name;
    std::vector<PriorityRange> ranges;
    std::string bytes;
};

TEST(WritePriorityFile, Bytes) {
    const PriorityCase cases[] = {
        {"none", {}, ""},
        {"one range ends at its own end", {{5, 16384, 20000}}, "16384-20000:5\r\n"},
        {"each range ends where the next starts",
         {{5, 16384, 20000}, {0, 32768, 40000}, {3, 49152, 50001}},
         "16384-32768:5\r\n32768-49152:0\r\n49152-50001:3\r\n"},
        {"64-bit offsets and negative priorities",
         {{-1, 4294967296ull, 4294983680ull},
          {INT32_MAX, 18446744073709535232ull, 18446744073709551615ull}},
         "4294967296-18446744073709535232:-1\r\n"
         "18446744073709535232-18446744073709551615:2147483647\r\n"},
    };
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::string path = dir.File("t_priority.txt");
        // An older file of the same name is replaced, not appended to.
        ASSERT_TRUE(WriteFileText(path, "old contents that are longer than the new\r\n"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(WritePriorityFile(path, c.ranges), kCmdDone);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(ReadFileText(path), c.bytes);
    }
}

TEST(WritePriorityFile, FolderMissing) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.File("no/such/t_priority.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(WritePriorityFile(path, {{1, 16384, 20000}}), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "create package priority file fail: " + path + "\n");
}

// Keeps files of this process below `bytes` (writes past it fail with EFBIG instead of a
// signal) until the end of the scope.
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        old_signal_ = signal(SIGXFSZ, SIG_IGN);
        ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit() {
        if (ok_) setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_signal_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    sighandler_t old_signal_ = SIG_DFL;
    bool ok_ = false;
};

// Two list operands, the second of which cannot be packed (the disk "fills" under it): the
// first list was packed whole, so its priority file is written; the second gets none.
TEST(PackPaths, ListPackedBeforeAFailureGetsItsPriorityFile) {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(WriteFileText(dir.File("a.txt"), std::string(20000, 'a')));
    ASSERT_TRUE(WriteFileText(dir.File("b.txt"), std::string(20000, 'b')));
    ASSERT_TRUE(WriteFileText(dir.File("big.bin"), RandomBytes(4 << 20, 15)));
    ASSERT_TRUE(WriteFileText(dir.File("a.lst"), "5?a.txt\r\n0?b.txt\r\n"));
    ASSERT_TRUE(WriteFileText(dir.File("b.lst"), "1?big.bin\r\n"));
    const std::string package = dir.File("p.zpk");
    const CCmdLineParser parser =
        app_test::Parsed({"new", package, "@" + dir.File("a.lst"), "@" + dir.File("b.lst")});
    ASSERT_EQ(parser.GetTypedOption("location", 2), "@" + dir.File("b.lst"));

    zpk::services::CPackageContext context;
    ASSERT_EQ(context.Create(package, 16), 0u);
    testing::internal::CaptureStdout();
    uint32_t result = kCmdDone;
    {
        ScopedFileSizeLimit limit(1 << 20);
        ASSERT_TRUE(limit.ok());
        result = PackPaths(parser, context);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    context.Close(false);
    EXPECT_EQ(result, kCmdFailed);
    EXPECT_NE(out.find("[ERROR]:Pack file fail: " + dir.File("big.bin") + "\n"), std::string::npos)
        << out;
    // a.lst's two runs (priority 5, then 0), nothing of b.lst's priority 1.
    const std::string ranges = ReadFileText(dir.File("p_priority.txt"));
    EXPECT_TRUE(std::regex_match(ranges, std::regex("[0-9]+-[0-9]+:5\r\n[0-9]+-[0-9]+:0\r\n")))
        << ranges;
}

TEST(PriorityFilePath, BesideThePackage) {
    EXPECT_EQ(PriorityFilePath("/w/l.zpk"), "/w/l_priority.txt");
    EXPECT_EQ(PriorityFilePath("/w/a.b/Game.data.zpk"), "/w/a.b/Game.data_priority.txt");
    EXPECT_EQ(PriorityFilePath("/w/a.b/pack"), "/w/a.b/pack_priority.txt");
    EXPECT_EQ(PriorityFilePath("/w/.zpk"), "/w/.zpk_priority.txt");
}

}  // namespace
