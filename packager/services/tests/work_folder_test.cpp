#include "services/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fresh_process.h"
#include "platform/last_error.h"
#include "support/test_files.h"

namespace {

using namespace zpk::services;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// The folder belongs to the process that made it: private while it lives, gone once it exits,
// and left alone when a child of it exits. A child process plays the program here, so that
// its exit can be watched. The whole test runs in a fresh process of the test binary: a folder
// an earlier test made in this one would be inherited by the child.
TEST(WorkFolder, PrivateAndRemovedWhenTheProcessExits) {
    if (!services_test::InFreshProcess()) {
        const services_test::FreshRun run = services_test::RunThisTestInFreshProcess();
        EXPECT_TRUE(run.Passed()) << run.out << run.err;
        return;
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(fds[0]);
        std::string folder, again, file;
        zpk::PosixFile work_file;
        bool ok = GetWorkFolder(&folder) && GetWorkFolder(&again) && folder == again &&
                  CreateWorkFile(".lst", &work_file, &file) &&
                  file.compare(0, folder.size() + 1, folder + "/") == 0 && file.size() > 4 &&
                  file.compare(file.size() - 4, 4, ".lst") == 0;
        work_file.Close();
        // A child of the program that exits must not take the folder with it.
        const pid_t helper = fork();
        if (helper == 0) std::exit(0);
        int status = 0;
        ok = ok && helper > 0 && waitpid(helper, &status, 0) == helper && Exists(file);
        char line[4096];
        const int n = std::snprintf(line, sizeof(line), "%d %o %o %s\n", ok ? 1 : 0,
                                    static_cast<unsigned>(ModeOf(folder)),
                                    static_cast<unsigned>(ModeOf(file)), folder.c_str());
        (void)!write(fds[1], line, static_cast<size_t>(n));
        close(fds[1]);
        std::exit(0);
    }
    close(fds[1]);
    const std::string report = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int ok = 0;
    unsigned folder_mode = 0, file_mode = 0;
    char folder[4096] = {};
    ASSERT_EQ(std::sscanf(report.c_str(), "%d %o %o %4095s", &ok, &folder_mode, &file_mode, folder),
              4)
        << report;
    EXPECT_EQ(ok, 1) << report;
    EXPECT_EQ(folder_mode, 0700u);
    EXPECT_EQ(file_mode, 0600u);
    EXPECT_EQ(std::string(folder).find("/zpk-work-"), std::string(folder).rfind('/'));
    EXPECT_FALSE(Exists(folder)) << "the work folder outlived its process: " << folder;
}

// An exit handler registered before the folder was made runs after the folder's own exit
// work: it still gets the same path (no object of the work folder has been destroyed), while
// the folder is gone and a work file cannot be made in it.
void ReportAtExit() {
    std::string folder;
    const bool got = GetWorkFolder(&folder);
    zpk::PosixFile file;
    std::string path;
    const bool made = CreateWorkFile(".x", &file, &path);
    char line[4200];
    const int n = std::snprintf(line, sizeof(line), "at exit: %d %d %u %s\n", got ? 1 : 0,
                                made ? 1 : 0, zpk::GetLastError(), folder.c_str());
    (void)!write(1, line, static_cast<size_t>(n));
}

TEST(WorkFolder, ExitHandlersStillGetThePath) {
    if (!services_test::InFreshProcess()) {
        // The run works in a scratch folder, so that a relative path made from a broken work
        // folder lands nowhere that matters.
        test_support::TempDir scratch("zpk_work_exit_");
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
        ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
        const services_test::FreshRun run = services_test::RunThisTestInFreshProcess();
        ASSERT_EQ(chdir(old), 0);
        EXPECT_TRUE(run.Passed()) << run.out << run.err;
        const size_t made_at = run.out.find("made: ");
        const size_t exit_at = run.out.find("at exit: ");
        ASSERT_NE(made_at, std::string::npos) << run.out;
        ASSERT_NE(exit_at, std::string::npos) << run.out;
        const std::string folder =
            run.out.substr(made_at + 6, run.out.find('\n', made_at) - made_at - 6);
        const std::string report = run.out.substr(exit_at, run.out.find('\n', exit_at) - exit_at);
        EXPECT_EQ(report,
                  "at exit: 1 0 " + std::to_string(zpk::ERROR_FILE_NOT_FOUND) + " " + folder);
        EXPECT_FALSE(Exists(folder)) << "the work folder outlived its process: " << folder;
        return;
    }
    ASSERT_EQ(std::atexit(ReportAtExit), 0);
    std::string folder;
    ASSERT_TRUE(GetWorkFolder(&folder));
    std::printf("made: %s\n", folder.c_str());
    std::fflush(stdout);
}

}  // namespace
