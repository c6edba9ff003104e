/*
 * Exercises the platform layer with real files, threads and child processes: error codes and their
 * reason texts, the lock, positioned file access, replacing renames and directory listing. The
 * file tests work inside a TempDir that is removed when the test ends. A failing call is judged by
 * its false result and then by GetLastError, read before another call can change it. Cases that
 * need a lowered resource limit or a fresh read of the debug switch run in a child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/critical_section.h"
#include "platform/dir_list.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"

using namespace zpk;

namespace {
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array rather
        // than a literal.
        char tmpl[] = "/tmp/zpk_platform_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};
}  // namespace

TEST(LastError, IsPerThreadAndMapsErrno) {
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {{ENOENT, 2}, {EACCES, 5},   {EPERM, 5},    {EROFS, 5},  {EBADF, 6},
                 {ENOMEM, 8}, {EEXIST, 183}, {ENOSPC, 112}, {EINVAL, 87}};
    // Several errno values may share one code: EACCES, EPERM and EROFS all give 5.
    for (auto c : cases) EXPECT_EQ(ErrnoToError(c.err), c.code) << c.err;
    SetLastError(1392);
    // The new thread must start at 0 although this one has just set 1392, and its own 5 must not
    // show up here after the join.
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(5);
    }).join();
    EXPECT_EQ(GetLastError(), 1392u);
}

// A write past RLIMIT_FSIZE (SIGXFSZ ignored) fails with EFBIG: no room for the file, as on a
// full disk, and the run remembers that it was the limit, for the texts of that code.
TEST(LastError, FileSizeLimitIsAFullDiskThatSaysWhy) {
    // A real write past a real limit, in a child, so this process keeps its limit and signal.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With the default action SIGXFSZ would end the child before write could return an error.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        // The flag must still be false here, or finding it true later would prove nothing. Exit
        // codes 1, 2 and 3 tell the failing stages apart.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || FileSizeLimitReached()) _exit(2);
        char name[] = "/tmp/zpk_fsize_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) _exit(3);
        // The open descriptor keeps the file usable without its name, so nothing stays behind in
        // /tmp however the child ends.
        unlink(name);
        static const char block[8192] = {};
        // With a limit of 4096 bytes the 8192-byte write is cut to 4096; the next single byte
        // finds no room and fails, which leaves the errno that SetLastErrorFromErrno reads.
        const bool failed = write(fd, block, sizeof block) == 4096 && write(fd, block, 1) < 0;
        const bool mapped =
            failed && SetLastErrorFromErrno() == ERROR_DISK_FULL &&
            std::string(GetLastErrorReason()).find("file size limit") != std::string::npos &&
            FileSizeLimitReached();
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run and be flushed in both processes.
        _exit(mapped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LastError, ReasonExplainsOnlyItsOwnErrorInItsOwnThread) {
    const char* het = "HET table: hash bits other than 64";
    SetLastError(0);
    EXPECT_STREQ(GetLastErrorReason(), "");
    // Fail returns false, so a failing function can set code and reason and return in one
    // statement.
    EXPECT_FALSE(Fail(ERROR_FILE_CORRUPT, het));
    EXPECT_EQ(GetLastError(), 1392u);
    EXPECT_STREQ(GetLastErrorReason(), het);
    std::thread([] {
        EXPECT_STREQ(GetLastErrorReason(), "");
        Fail(ERROR_BAD_FORMAT, "another thread's reason");
    }).join();
    EXPECT_STREQ(GetLastErrorReason(), het);

    // Passed on with the same code the precise reason stays; another code gets its own.
    EXPECT_FALSE(FailKeepingReason(ERROR_FILE_CORRUPT, "fallback"));
    EXPECT_STREQ(GetLastErrorReason(), het);
    // The code changes from 1392 to 11 here, so the old text would explain the wrong error and the
    // fallback takes its place.
    EXPECT_FALSE(FailKeepingReason(ERROR_BAD_FORMAT, "fallback"));
    EXPECT_EQ(GetLastError(), 11u);
    EXPECT_STREQ(GetLastErrorReason(), "fallback");

    // Every later error without a reason clears it, the same code included.
    Fail(ERROR_FILE_CORRUPT, het);
    SetLastError(ERROR_FILE_CORRUPT);
    EXPECT_STREQ(GetLastErrorReason(), "");
    Fail(ERROR_FILE_CORRUPT, het);
    Fail(ERROR_FILE_CORRUPT);
    EXPECT_STREQ(GetLastErrorReason(), "");
    Fail(ERROR_FILE_CORRUPT, het);
    errno = ENOENT;
    SetLastErrorFromErrno();
    EXPECT_STREQ(GetLastErrorReason(), "");

    // Code and reason are put back together, as after cleanup that may have overwritten both.
    RestoreLastError(ERROR_FILE_CORRUPT, het);
    EXPECT_EQ(GetLastError(), 1392u);
    EXPECT_STREQ(GetLastErrorReason(), het);
    EXPECT_EQ(FormatErrorReasonLine(1392, het), "error 1392: HET table: hash bits other than 64\n");
    SetLastError(0);
}

// The switch is read once per process, so each setting is tried in a freshly started child;
// stderr must hold exactly the markers and the line.
TEST(LastErrorDeathTest, ReasonPrintedOnlyWithDebugOutputOn) {
    // This style runs the test binary anew for each death test instead of only forking, so a
    // switch value already read in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto fail_twice = [] {
        std::fputs("[", stderr);
        Fail(ERROR_FILE_CORRUPT, "BET table: more rows than the HET maximum");
        Fail(ERROR_FILE_CORRUPT);  // no reason, no line
        std::fputs("]", stderr);
        std::fflush(stderr);
        std::_Exit(0);
    };
    setenv("ZPK_DEBUG_OUTPUT", "1", 1);
    EXPECT_EXIT(fail_twice(), ::testing::ExitedWithCode(0),
                "^\\[error 1392: BET table: more rows than the HET maximum\n\\]$");
    // The value "0" counts as off even though the variable is set.
    setenv("ZPK_DEBUG_OUTPUT", "0", 1);
    EXPECT_EXIT(fail_twice(), ::testing::ExitedWithCode(0), "^\\[\\]$");
    unsetenv("ZPK_DEBUG_OUTPUT");
}

TEST(CriticalSection, IsRecursive) {
    CriticalSection cs;
    CriticalSectionGuard a(cs);
    CriticalSectionGuard b(cs);  // re-entry from the same thread must not deadlock
    SUCCEED();
}

TEST(PosixFile, CreateNewIsExclusiveAndReadsWritesAtOffsets) {
    TempDir dir;
    std::string p = dir.path + "/f.bin";
    PosixFile f;
    ASSERT_TRUE(f.Open(p, FileOpenMode::CreateNew));
    // Writing at offset 1000 of an empty file leaves a gap before the data, so the size becomes
    // 1000 + 3 = 1003.
    ASSERT_TRUE(f.WriteAt(1000, "abc", 3));
    uint64_t size = 0;
    ASSERT_TRUE(f.Size(&size));
    EXPECT_EQ(size, 1003u);
    // Filled with ones, so the zero expected in buf[0] can only come from the read.
    char buf[4] = {1, 1, 1, 1};
    ASSERT_TRUE(f.ReadAt(999, buf, 4));
    EXPECT_EQ(buf[0], 0);  // the gap reads as zeros
    EXPECT_EQ(std::string(buf + 1, 3), "abc");
    // Four bytes from 1001 would end at 1005, past the size of 1003: a read that cannot be filled
    // fails, although two bytes are there.
    EXPECT_FALSE(f.ReadAt(1001, buf, 4));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

    PosixFile again;
    EXPECT_FALSE(again.Open(p, FileOpenMode::CreateNew));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    PosixFile ro;
    ASSERT_TRUE(ro.Open(p, FileOpenMode::ReadOnly));
    EXPECT_FALSE(ro.IsWritable());
    EXPECT_FALSE(ro.WriteAt(0, "x", 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    PosixFile missing;
    EXPECT_FALSE(missing.Open(dir.path + "/nope", FileOpenMode::ReadOnly));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PosixFile, NoFollowRefusesSymlinks) {
    TempDir dir;
    std::ofstream(dir.path + "/target") << "x";
    ASSERT_EQ(symlink((dir.path + "/target").c_str(), (dir.path + "/link").c_str()), 0);
    PosixFile f;
    EXPECT_FALSE(f.Open(dir.path + "/link", FileOpenMode::ReadWrite, /*no_follow=*/true));
    // The same object can be opened after a failed Open, and now the link is followed to its
    // target.
    EXPECT_TRUE(f.Open(dir.path + "/link", FileOpenMode::ReadWrite, /*no_follow=*/false));
}

TEST(RenameReplacing, LeavesAFileAWriterHoldsAndReplacesItOnceFree) {
    TempDir dir;
    const std::string old_file = dir.path + "/out.zpk";
    const std::string new_file = dir.path + "/out.zpk.partial-0123456789abcdef";
    std::ofstream(old_file) << "old";
    std::ofstream(new_file) << "new";
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        PosixFile writer;  // as the library holds a package it has open for writing
        ASSERT_TRUE(writer.Open(old_file, FileOpenMode::ReadWrite));
        ASSERT_TRUE(writer.TryLockExclusive());
        // The lock holder is in this same process, so the lock has to conflict between separate
        // opens; classic per-process fcntl locks would not.
        EXPECT_FALSE(RenameReplacing(new_file, old_file));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(text(old_file), "old");
        EXPECT_EQ(text(new_file), "new");
    }
    // Leaving the block destroyed writer and released its lock, so the same rename now goes
    // through.
    ASSERT_TRUE(RenameReplacing(new_file, old_file));
    EXPECT_EQ(text(old_file), "new");
    EXPECT_FALSE(FileExists(new_file));
}

TEST(RenameReplacing, ReplacesNoPipeOrDevice) {
    TempDir dir;
    const std::string pipe = dir.path + "/out.lst";
    const std::string new_file = dir.path + "/out.lst.partial-0123456789abcdef";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::ofstream(new_file) << "new";
    // Nobody holds the other end, so a blocking one-way open of the pipe inside this call would
    // hang the test.
    EXPECT_FALSE(RenameReplacing(new_file, pipe));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    struct stat st {};
    // lstat examines the name itself: the pipe must still be there, not a regular file put in its
    // place.
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(FileExists(new_file));
}

TEST(DirList, SortedByteOrderWithKinds) {
    TempDir dir;
    for (const char* n : {"b", "B", "a.txt", "_z"}) std::ofstream(dir.path + "/" + n) << "12";
    mkdir((dir.path + "/sub").c_str(), 0755);
    symlink("a.txt", (dir.path + "/lnk").c_str());
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir.path, &entries));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    // Byte values decide: 'B' (0x42) comes before '_' (0x5f), which comes before 'a' (0x61). A
    // locale's collation could order them differently.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "_z", "a.txt", "b", "lnk", "sub"}));
    EXPECT_TRUE(entries[5].is_dir);
    // The link is reported as a link although it points to the regular file a.txt.
    EXPECT_TRUE(entries[4].is_symlink);
    EXPECT_EQ(entries[2].size, 2u);
    EXPECT_FALSE(ListDirectory(dir.path + "/missing", &entries));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(JoinLocalPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinLocalPath("/a", "b"), "/a/b");
}
