#include "services/program_start.h"

#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "platform/last_error.h"

extern char** environ;

namespace zpk::services {

namespace {

constexpr char kDefaultOpener[] = "xdg-open";

}  // namespace

uint32_t StartProgramWithFile(const std::string& program, const std::string& file) {
    const std::string name = program.empty() ? kDefaultOpener : program;
    std::string arg0 = name;
    std::string arg1 = file;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return ErrnoToError(error);
    // The program outlives the call; its exit status is collected so it leaves no zombie.
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the finished child stays a zombie until the process ends.
    }
    return ERROR_SUCCESS;
}

}  // namespace zpk::services
