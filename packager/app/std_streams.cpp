#include "std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/pipe_folder.h"

namespace zpk::packager {

namespace {

// Back to blocking I/O once opened: the opens must not wait, the reads and writes should.
bool MakeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool AttachToLauncher() {
    std::string folder;
    if (!GetPipeFolder(false, &folder)) return false;
    const long pid = static_cast<long>(getpid());
    const std::string out_name = PipePath(folder, pid, PipeStream::kOut);
    const std::string in_name = PipePath(folder, pid, PipeStream::kIn);
    const std::string err_name = PipePath(folder, pid, PipeStream::kErr);
    // Opening a FIFO for writing without waiting fails unless a reader holds it: only a live
    // launcher does.
    UniqueFd out = OpenPipeEnd(out_name, O_WRONLY | O_NONBLOCK);
    if (!out.IsValid()) return false;
    UniqueFd in = OpenPipeEnd(in_name, O_RDONLY | O_NONBLOCK);
    UniqueFd err = OpenPipeEnd(err_name, O_WRONLY | O_NONBLOCK);
    if (!in.IsValid() || !err.IsValid()) return false;
    if (!MakeBlocking(out.Get()) || !MakeBlocking(in.Get()) || !MakeBlocking(err.Get()))
        return false;
    std::fflush(stdout);
    std::fflush(stderr);
    // All three or none: the inherited streams are kept aside until the last one is in place.
    const int targets[] = {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO};
    const int sources[] = {out.Get(), in.Get(), err.Get()};
    UniqueFd saved[3];
    for (int i = 0; i < 3; ++i) saved[i].Reset(fcntl(targets[i], F_DUPFD_CLOEXEC, 3));
    for (int i = 0; i < 3; ++i) {
        if (dup2(sources[i], targets[i]) >= 0) continue;
        for (int k = 0; k < i; ++k) {
            if (saved[k].IsValid())
                dup2(saved[k].Get(), targets[k]);
            else
                close(targets[k]);
        }
        return false;
    }
    for (const std::string* name : {&out_name, &in_name, &err_name}) unlink(name->c_str());
    return true;
}

}  // namespace

bool AttachStdStreams(bool use_parent_console) {
    if (AttachToLauncher()) return true;
    return use_parent_console && fcntl(STDOUT_FILENO, F_GETFD) >= 0;
}

}  // namespace zpk::packager
