#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zpk::console {

namespace {

constexpr char kLauncherTail[] = "Console";

// The child the signal handler passes signals to; 0 when there is none.
std::atomic<pid_t> g_forward_to{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

void ForwardSignal(int sig) {
    const int saved = errno;
    const pid_t pid = g_forward_to.load();
    if (pid > 0) kill(pid, sig);
    errno = saved;
}

bool MakePipe(UniqueFd* read_end, UniqueFd* write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end->Reset(fds[0]);
    write_end->Reset(fds[1]);
    return true;
}

ssize_t ReadRetrying(int fd, void* buf, size_t len) {
    ssize_t n;
    do n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

bool GetOwnProgramPath(std::string* out) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            *out = std::move(buf);
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

bool ChildPathFor(const std::string& launcher_path, std::string* out) {
    const size_t slash = launcher_path.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t tail = sizeof(kLauncherTail) - 1;
    if (launcher_path.size() - name_start <= tail ||
        launcher_path.compare(launcher_path.size() - tail, tail, kLauncherTail) != 0)
        return false;
    *out = launcher_path.substr(0, launcher_path.size() - tail);
    return true;
}

SuspendedChild::~SuspendedChild() { Kill(); }

bool SuspendedChild::Create(const std::string& path, const std::vector<std::string>& args) {
    if (access(path.c_str(), X_OK) != 0) return false;
    UniqueFd go_read, error_write;
    if (!MakePipe(&go_read, &go_) || !MakePipe(&exec_error_, &error_write)) return false;
    // Everything exec needs is built before the fork: the child may only make
    // async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(go_.Get());
        close(exec_error_.Get());
        // The launcher ignores SIGPIPE and SIGXFSZ; the program it runs starts with the default.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        char go = 0;
        if (ReadRetrying(go_read.Get(), &go, 1) != 1) _exit(127);  // the launcher gave up
        execv(argv[0], argv.data());
        const int err = errno;
        (void)!write(error_write.Get(), &err, sizeof err);
        _exit(127);
    }
    pid_ = pid;
    return true;
}

bool SuspendedChild::Resume() {
    const char go = 'g';
    ssize_t n;
    do n = write(go_.Get(), &go, 1);
    while (n < 0 && errno == EINTR);
    go_.Reset();
    if (n != 1) {
        Kill();
        return false;
    }
    int err = 0;
    const ssize_t got = ReadRetrying(exec_error_.Get(), &err, sizeof err);
    exec_error_.Reset();
    if (got != 0) {  // a report of a failed exec (or a read error: no way to know it ran)
        Kill();
        return false;
    }
    return true;
}

int SuspendedChild::Wait() {
    if (pid_ < 0) return 1;
    // The child's end is awaited without reaping it: until it is reaped its pid cannot be
    // given to another process, so a signal forwarded meanwhile reaches the ended child and
    // nobody else. Forwarding stops before the reap.
    siginfo_t info{};
    int r;
    do r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (forwarding_) {  // nothing to pass signals on to: they act on the launcher again
        g_forward_to.store(0);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        forwarding_ = false;
    }
    int status = 0;
    pid_t reaped;
    do reaped = waitpid(pid_, &status, 0);
    while (reaped < 0 && errno == EINTR);
    pid_ = -1;
    if (reaped < 0) return 1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void SuspendedChild::ForwardTerminationSignals() {
    g_forward_to.store(pid_);
    forwarding_ = true;
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void SuspendedChild::Kill() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    Wait();
}

}  // namespace zpk::console
