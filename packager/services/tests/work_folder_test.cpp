#include "services/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
// its exit can be watched.
TEST(WorkFolder, PrivateAndRemovedWhenTheProcessExits) {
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

}  // namespace
