/*
 * Checks the pipe folder, the opening of FIFOs and the filling of closed standard descriptors
 * against the real file system. The fixture points XDG_RUNTIME_DIR at a fresh scratch folder, so
 * the expected paths follow from root_. Descriptors are closed in a forked child that reports
 * through a pipe, because closing them here would cut off the test program's own input and output.
 */
#include "platform/pipe_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/last_error.h"

using namespace zpk;

namespace {

// A scratch folder standing in for $XDG_RUNTIME_DIR, with the variables put back afterwards.
class PipeFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char tmpl[] = "/tmp/zpk_pipes_XXXXXX";
        root_ = mkdtemp(tmpl);
        Save("XDG_RUNTIME_DIR", &saved_xdg_);
        Save("TMPDIR", &saved_tmp_);
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    void TearDown() override {
        Restore("XDG_RUNTIME_DIR", saved_xdg_);
        Restore("TMPDIR", saved_tmp_);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // The leading '=' tells a variable that was set, even to nothing, from one that was not.
    // Restore unsets the variable when the saved text is empty, and otherwise skips the mark.
    static void Save(const char* name, std::string* out) {
        const char* v = std::getenv(name);
        *out = v != nullptr ? std::string(1, '=') + v : "";
    }
    static void Restore(const char* name, const std::string& saved) {
        if (saved.empty())
            unsetenv(name);
        else
            setenv(name, saved.c_str() + 1, 1);
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    std::string root_;
    std::string saved_xdg_, saved_tmp_;
};

TEST_F(PipeFolderTest, LauncherMakesAPrivateFolderThatTheChildOnlyFinds) {
    std::string folder;
    ASSERT_FALSE(GetPipeFolder(false, &folder)) << "the child side never makes the folder";
    const mode_t old_mask = umask(0);  // a lax umask must not loosen the folder
    const bool made = GetPipeFolder(true, &folder);
    // Put back before the assertion: a failing ASSERT leaves the test at once, and later tests
    // would run with the lax umask.
    umask(old_mask);
    ASSERT_TRUE(made);
    EXPECT_EQ(folder, root_ + "/zpk-pipes");
    EXPECT_EQ(ModeOf(folder), 0700u);
    std::string again;
    // Without `create`, success shows that the folder from the first call is found and passes the
    // check as it stands.
    ASSERT_TRUE(GetPipeFolder(false, &again));
    EXPECT_EQ(again, folder);
    EXPECT_EQ(PipePath(folder, 42, PipeStream::kOut), folder + "/42cout");
    EXPECT_EQ(PipePath(folder, 42, PipeStream::kIn), folder + "/42cin");
    EXPECT_EQ(PipePath(folder, 42, PipeStream::kErr), folder + "/42cerr");
}

TEST_F(PipeFolderTest, WithoutARuntimeFolderTheTempFolderHoldsAPerUserOne) {
    // GetPipeFolder wants a leading '/', which "relative/dir" lacks, so it turns to TMPDIR. The
    // second round finds the folder of the first and goes through the EEXIST branch.
    for (const char* xdg : {"", "relative/dir"}) {
        setenv("XDG_RUNTIME_DIR", xdg, 1);
        setenv("TMPDIR", root_.c_str(), 1);
        std::string folder;
        ASSERT_TRUE(GetPipeFolder(true, &folder)) << xdg;
        EXPECT_EQ(folder, root_ + "/zpk-pipes-" + std::to_string(geteuid()));
    }
}

TEST_F(PipeFolderTest, AFolderThatIsNotPrivateFailsClosed) {
    const std::string folder = root_ + "/zpk-pipes";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // chmod is not cut by the umask, so the mode is exactly 0755 here.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::string out;
    EXPECT_FALSE(GetPipeFolder(true, &out)) << "an open folder is refused, not repaired";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A link to a private folder is refused too: lstat sees the link.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    const std::string real = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), folder.c_str()), 0);
    // mkdir reports EEXIST for a link too, so the call gets as far as the lstat check.
    EXPECT_FALSE(GetPipeFolder(true, &out));
    EXPECT_FALSE(IsPrivateFolder(folder));
    // The target passes by itself, which leaves the link as the reason for the two refusals above.
    EXPECT_TRUE(IsPrivateFolder(real));
}

TEST_F(PipeFolderTest, OnlyAFifoOfOursOpensAndNeverThroughALink) {
    const std::string fifo = root_ + "/1cout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer, and this test has none.
    UniqueFd reader = OpenPipeEnd(fifo, O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(reader.IsValid());
    // The flags passed in lack O_CLOEXEC, so OpenPipeEnd must have added it.
    EXPECT_TRUE(fcntl(reader.Get(), F_GETFD) & FD_CLOEXEC);

    const std::string link = root_ + "/2cout";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    EXPECT_FALSE(OpenPipeEnd(link, O_RDONLY | O_NONBLOCK).IsValid());

    const std::string plain = root_ + "/3cout";
    UniqueFd(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    // A plain file opens without trouble; the refusal comes from the type check on the descriptor.
    EXPECT_FALSE(OpenPipeEnd(plain, O_RDONLY | O_NONBLOCK).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_FALSE(OpenPipeEnd(root_ + "/missing", O_RDONLY | O_NONBLOCK).IsValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// In a child process: closes `closed`, fills the gaps, and says in a line what each standard
// descriptor is then ("null", "kept" or "shut") and where the next opened file lands ("above"
// the standard ones, or its number).
std::string StdDescriptorsAfterFilling(const std::vector<int>& closed) {
    // The write end must lie above 2 to outlive the closings, which holds when the test program
    // itself was started with all three standard descriptors open.
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    struct stat devnull {};
    stat("/dev/null", &devnull);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        struct stat before[3]{};
        // Taken before anything is closed: device and inode numbers show later whether a
        // descriptor still refers to the same file.
        for (int fd = 0; fd < 3; ++fd) fstat(fd, &before[fd]);
        for (int fd : closed) close(fd);
        // No expected text begins with "failed ", so a false return fails the comparison even if
        // the descriptors look right.
        std::string line = OpenMissingStdDescriptors() ? "" : "failed ";
        for (int fd = 0; fd < 3; ++fd) {
            struct stat st {};
            if (fstat(fd, &st) != 0)
                line += "shut ";
            else if (std::find(closed.begin(), closed.end(), fd) == closed.end())
                line += st.st_ino == before[fd].st_ino && st.st_dev == before[fd].st_dev ? "kept "
                                                                                         : "other ";
            else
                line += S_ISCHR(st.st_mode) && st.st_rdev == devnull.st_rdev ? "null " : "other ";
        }
        // open takes the lowest free number, so a gap that was left among 0 to 2 shows up here as
        // its number.
        const int next = open("/dev/null", O_RDONLY);
        line += next > STDERR_FILENO ? "above" : std::to_string(next);
        (void)!write(report[1], line.data(), line.size());
        // _exit skips the exit handlers and stream flushing inherited from the parent, which could
        // print its buffered output twice.
        _exit(0);
    }
    // While the parent keeps its own write end open, the read loop below would never see the end
    // of the data.
    close(report[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return line;
}

// For {0, 2} the child closes both, gets /dev/null back on each and keeps 1 as it was, so the line
// reads "null kept null above".
TEST(StdDescriptors, ClosedOnesGetDevNullSoNoFileTakesTheirNumber) {
    const struct {
        std::vector<int> closed;
        const char* after;
    } cases[] = {
        {{}, "kept kept kept above"},     {{0}, "null kept kept above"},
        {{1}, "kept null kept above"},    {{2}, "kept kept null above"},
        {{0, 2}, "null kept null above"}, {{0, 1, 2}, "null null null above"},
    };
    for (const auto& c : cases) {
        std::string which;
        for (int fd : c.closed) which += std::to_string(fd) + " ";
        EXPECT_EQ(StdDescriptorsAfterFilling(c.closed), c.after) << "closed: " << which;
    }
}

}  // namespace
