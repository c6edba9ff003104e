/*
 * Makes, opens and removes the three FIFOs that stand between the launcher and one child.
 * CreatePipes checks the folder, links the names, then opens the reading ends before the writing
 * ends, noting its progress in the ConsolePipes it is given. It undoes nothing itself on failure:
 * the destructor runs ClosePipes, which copes with a half-filled structure. After the child has
 * ended, RemovePipeNames and ReleaseOutputHolds come first and ClosePipes last, so output still in
 * the FIFOs can be read.
 */
#include "console_pipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/last_error.h"
#include "platform/pipe_folder.h"

namespace zpk::console {

namespace {

bool MakeFifo(const std::string& path, ConsolePipes* pipes) {
    // A name left by a launcher that was killed can only be ours (the folder is private).
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // Recorded only after mkfifo succeeded, so a failure halfway leaves exactly the names that
    // were made for removal.
    pipes->names.push_back(path);
    return true;
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace

ConsolePipes::~ConsolePipes() { ClosePipes(this); }

bool CreatePipes(const std::string& folder, long child_pid, ConsolePipes* pipes) {
    // Checked before any name is built, because MakeFifo unlinks whatever has that name in the
    // folder.
    if (!IsPrivateFolder(folder)) return false;
    const std::string out = PipePath(folder, child_pid, PipeStream::kOut);
    const std::string in = PipePath(folder, child_pid, PipeStream::kIn);
    const std::string err = PipePath(folder, child_pid, PipeStream::kErr);
    if (!MakeFifo(out, pipes) || !MakeFifo(in, pipes) || !MakeFifo(err, pipes)) return false;
    // Readers first: a non-blocking open for writing needs one.
    pipes->out_read = OpenPipeEnd(out, O_RDONLY | O_NONBLOCK);
    pipes->err_read = OpenPipeEnd(err, O_RDONLY | O_NONBLOCK);
    pipes->in_hold = OpenPipeEnd(in, O_RDONLY | O_NONBLOCK);
    if (!pipes->out_read.IsValid() || !pipes->err_read.IsValid() || !pipes->in_hold.IsValid())
        return false;
    pipes->out_hold = OpenPipeEnd(out, O_WRONLY | O_NONBLOCK);
    pipes->err_hold = OpenPipeEnd(err, O_WRONLY | O_NONBLOCK);
    pipes->in_write = OpenPipeEnd(in, O_WRONLY | O_NONBLOCK);
    return pipes->out_hold.IsValid() && pipes->err_hold.IsValid() && pipes->in_write.IsValid() &&
           SetNonBlocking(pipes->in_write.Get());
}

void ReleaseOutputHolds(ConsolePipes* pipes) {
    pipes->out_hold.Reset();
    pipes->err_hold.Reset();
}

void ClosePipes(ConsolePipes* pipes) {
    pipes->out_read.Reset();
    pipes->err_read.Reset();
    pipes->in_write.Reset();
    pipes->out_hold.Reset();
    pipes->err_hold.Reset();
    pipes->in_hold.Reset();
    RemovePipeNames(pipes);
}

void RemovePipeNames(ConsolePipes* pipes) {
    for (const std::string& name : pipes->names) unlink(name.c_str());
    // Cleared so that a second call, as from the destructor, unlinks nothing.
    pipes->names.clear();
}

}  // namespace zpk::console
