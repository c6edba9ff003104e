#pragma once
// Runs the current test once more in a new process of this test binary, for what a process
// does only once: an environment variable read and cached on first use, objects made on first
// use and kept until exit, exit handlers. A test calls RunThisTestInFreshProcess() and checks
// what the run left; the run itself sees InFreshProcess() and does the work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace services_test {

inline constexpr char kFreshProcessVariable[] = "ZPK_SERVICES_TEST_FRESH_PROCESS";

inline bool InFreshProcess() { return std::getenv(kFreshProcessVariable) != nullptr; }

struct FreshRun {
    bool exited = false;  // the process ended by exit, not by a signal
    int code = -1;        // its exit code
    std::string out;      // its standard output (gtest's report)
    std::string err;      // its standard error
    // The test ran in that process, once, and passed.
    bool Passed() const {
        return exited && code == 0 && out.find("[  PASSED  ] 1 test.") != std::string::npos;
    }
};

namespace detail {

inline std::string ReadAndRemove(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
        close(fd);
    }
    unlink(path.c_str());
    return text;
}

inline int MakeCaptureFile(std::string* path) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zpk_fresh_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    *path = buf.data();
    return fd;
}

}  // namespace detail

// The current test in a new process of this binary, in the current working directory, with
// `extra_env` ("NAME=value" entries) added to the environment. Output files of gtest and its
// sharding are left out, so the run neither overwrites the caller's report nor skips the test.
inline FreshRun RunThisTestInFreshProcess(const std::vector<std::string>& extra_env = {}) {
    FreshRun run;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> left_out = {"GTEST_OUTPUT", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
                                         "GTEST_SHARD_STATUS_FILE", kFreshProcessVariable};
    for (const std::string& extra : extra_env) left_out.push_back(name_of(extra));
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const std::string& name : left_out) keep = keep && name_of(entry) != name;
        if (keep) env_text.push_back(entry);
    }
    for (const std::string& extra : extra_env) env_text.push_back(extra);
    env_text.push_back(std::string(kFreshProcessVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};

    std::string out_path, err_path;
    const int out_fd = detail::MakeCaptureFile(&out_path);
    const int err_fd = detail::MakeCaptureFile(&err_path);
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot make the files for the new process's output";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        run.exited = WIFEXITED(status);
        run.code = run.exited ? WEXITSTATUS(status) : -1;
    } else {
        ADD_FAILURE() << "cannot run the test in a new process";
    }
    run.out = detail::ReadAndRemove(out_path);
    run.err = detail::ReadAndRemove(err_path);
    return run;
}

}  // namespace services_test
