#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zpk::console {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Waits until `fd` is ready for `events` or `stop` is readable (or hung up); true for `fd`.
bool WaitFor(int fd, short events, int stop) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int n = poll(fds, stop >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stop >= 0 && fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

// Writes all of `data` to `fd`, waiting while it is full; stops early when `stop` fires.
bool WriteAllUnlessStopped(int fd, const char* data, size_t size, int stop) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd, POLLOUT, stop)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void RelayFromFifo(int from, int to, int stop) {
    char buf[kChunk];
    bool to_ok = true;
    for (;;) {
        // Before any writer came, poll reports nothing (a read would answer a false end);
        // afterwards data, or a hang-up once every writer is gone.
        if (!WaitFor(from, POLLIN, stop)) return;
        const ssize_t n = read(from, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (to_ok) to_ok = WriteAll(to, buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
    return WriteAllUnlessStopped(fd, data, size, -1);
}

void StdoutRelayThread(int from, int to, int stop) { RelayFromFifo(from, to, stop); }
void StderrRelayThread(int from, int to, int stop) { RelayFromFifo(from, to, stop); }

void StdinRelayThread(int from, UniqueFd to, int stop) {
    char buf[kChunk];
    for (;;) {
        if (!WaitFor(from, POLLIN, stop)) return;
        const ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;  // end of input: `to` closes, so the child reads an end too
        if (!WriteAllUnlessStopped(to.Get(), buf, static_cast<size_t>(n), stop)) return;
    }
}

RelayThreads::~RelayThreads() {
    stop_write_.Reset();
    for (std::thread* t : {&in_, &out_, &err_})
        if (t->joinable()) t->join();
}

bool RelayThreads::Start(ConsolePipes* pipes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    stop_read_.Reset(fds[0]);
    stop_write_.Reset(fds[1]);
    const int stop = stop_read_.Get();
    // A thread that cannot be started is a failed set-up, reported as a result.
    try {
        in_ = std::thread(StdinRelayThread, STDIN_FILENO, std::move(pipes->in_write), stop);
        out_ = std::thread(StdoutRelayThread, pipes->out_read.Get(), STDOUT_FILENO, stop);
        err_ = std::thread(StderrRelayThread, pipes->err_read.Get(), STDERR_FILENO, stop);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RelayThreads::JoinOutput() {
    if (out_.joinable()) out_.join();
    if (err_.joinable()) err_.join();
}

}  // namespace zpk::console
