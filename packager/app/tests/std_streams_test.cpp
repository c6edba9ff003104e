/*
 * Tries AttachStdStreams across real processes: the test plays the parent that makes the FIFOs,
 * and a forked child attaches to them and answers through its output and exit code. A pipe called
 * go sets the order. The child's pid is part of the FIFO names, so a test forks first, makes the
 * FIFOs next and only then sends the byte that lets the child attach.
 */
#include "std_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pipe_folder.h"
#include "support/test_files.h"

using namespace zpk;
using namespace zpk::packager;

namespace {

// Plays the launcher for a forked child that attaches its streams and echoes a line of input.
class AttachTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // The leading '=' tells a variable set to an empty text (saved as "=") from one not set at
        // all (saved as empty), so TearDown can restore either.
        saved_ = old != nullptr ? std::string("=") + old : "";
        setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", saved_.c_str() + 1, 1);
    }

    // Forks a child that waits for a byte on `go`, then attaches (without fallback), writes
    // "out:<line read>" to standard output and "err" to standard error, and exits with 0 when
    // it attached, 9 when not.
    static pid_t StartChild(int go_read, int go_write) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        // Without this the child would hold the pipe's write end itself, and the read below would
        // never see end of file if the test ended before sending its byte.
        close(go_write);
        char c;
        if (read(go_read, &c, 1) != 1) _exit(8);
        if (!AttachStdStreams(false)) _exit(9);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
        std::printf("out:%s", line);
        std::fflush(stdout);
        std::fputs("err", stderr);
        std::fflush(stderr);
        // Leaves without running exit handlers or flushing stdio buffers copied from the test
        // process, hence the explicit flushes above.
        _exit(0);
    }

    // Reads to end of file, waiting at most 10 seconds for each piece of output. A timeout adds a
    // marker to the text, so a stuck child fails the comparison instead of hanging the test.
    static std::string ReadAll(int fd) {
        std::string text;
        char buf[256];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return text + "<timeout>";
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return text;
            text.append(buf, static_cast<size_t>(n));
        }
    }

    // A child ended by a signal gives -1, which differs from its own exit codes (0, 8, 9).
    static int WaitExit(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test_support::TempDir dir_;
    std::string saved_;
};

TEST_F(AttachTest, ConnectsAllThreeFifosAndRemovesTheirNames) {
    std::string folder;
    ASSERT_TRUE(GetPipeFolder(true, &folder));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = StartChild(go[0], go[1]);
    close(go[0]);
    const std::string out = PipePath(folder, child, PipeStream::kOut);
    const std::string in = PipePath(folder, child, PipeStream::kIn);
    const std::string err = PipePath(folder, child, PipeStream::kErr);
    for (const std::string* name : {&out, &in, &err}) ASSERT_EQ(mkfifo(name->c_str(), 0600), 0);
    UniqueFd out_read = OpenPipeEnd(out, O_RDONLY | O_NONBLOCK);
    UniqueFd err_read = OpenPipeEnd(err, O_RDONLY | O_NONBLOCK);
    // This read end lets the write-only open below return at once, and keeps the typed line in the
    // FIFO after the writer closes, until the child opens its own end.
    UniqueFd in_hold = OpenPipeEnd(in, O_RDONLY | O_NONBLOCK);
    UniqueFd in_write = OpenPipeEnd(in, O_WRONLY);
    ASSERT_TRUE(out_read.IsValid() && err_read.IsValid() && in_write.IsValid());
    ASSERT_EQ(write(in_write.Get(), "typed\n", 6), 6);
    in_write.Reset();
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(ReadAll(out_read.Get()), "out:typed\n");
    EXPECT_EQ(ReadAll(err_read.Get()), "err");
    EXPECT_EQ(WaitExit(child), 0);
    struct stat st {};
    for (const std::string* name : {&out, &in, &err})
        EXPECT_NE(lstat(name->c_str(), &st), 0) << *name << " still named";
}

TEST_F(AttachTest, WithoutALauncherTheInheritedStreamsStay) {
    int go[2];
    // No folder at all, then a folder whose FIFO has no reader, then a folder that is not
    // private: each leaves the streams alone.
    ASSERT_EQ(pipe(go), 0);
    pid_t child = StartChild(go[0], go[1]);
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(WaitExit(child), 9);

    std::string folder;
    ASSERT_TRUE(GetPipeFolder(true, &folder));
    ASSERT_EQ(pipe(go), 0);
    child = StartChild(go[0], go[1]);
    close(go[0]);
    for (PipeStream s : {PipeStream::kOut, PipeStream::kIn, PipeStream::kErr})
        ASSERT_EQ(mkfifo(PipePath(folder, child, s).c_str(), 0600), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(WaitExit(child), 9) << "a FIFO nobody reads is no launcher";

    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(pipe(go), 0);
    child = StartChild(go[0], go[1]);
    close(go[0]);
    for (PipeStream s : {PipeStream::kOut, PipeStream::kIn, PipeStream::kErr})
        ASSERT_EQ(mkfifo(PipePath(folder, child, s).c_str(), 0600), 0);
    // With a reader on the output FIFO, the reason for refusal in the case before is gone and the
    // folder's mode is what is tested.
    UniqueFd reader = OpenPipeEnd(PipePath(folder, child, PipeStream::kOut), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(WaitExit(child), 9) << "an open folder is not trusted";

    EXPECT_TRUE(AttachStdStreams(true)) << "the fallback keeps what was inherited";
}

}  // namespace
