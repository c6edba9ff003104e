/*
 * Finds the folder that holds the named pipes of a launcher and its child, and opens pipes in it.
 * GetPipeFolder builds the path from the environment and hands it out once IsPrivateFolder accepts
 * it; PipePath adds a file name, and OpenPipeEnd checks the descriptor it got. Both processes must
 * see the same environment and user to arrive at the same folder. The FIFOs themselves are not
 * made here.
 */
#include "platform/pipe_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fail.h"
#include "platform/last_error.h"

namespace zpk {

namespace {

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over: it would name different folders in processes with
    // different working directories.
    if (tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

const char* StreamSuffix(PipeStream stream) {
    switch (stream) {
        case PipeStream::kOut:
            return "cout";
        case PipeStream::kIn:
            return "cin";
        case PipeStream::kErr:
            return "cerr";
    }
    return "";
}

}  // namespace

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits too, so 01700 is refused just as 0755
    // is.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700)
        return Fail(ERROR_ACCESS_DENIED, "pipe folder is not a private directory");
    return true;
}

bool GetPipeFolder(bool create, std::string* out) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && runtime[0] == '/'
                             ? std::string(runtime) + "/zpk-pipes"
                             : TempFolder() + "/zpk-pipes-" + std::to_string(geteuid());
    // mkdir's mode is cut by the umask; the check below refuses anything but 0700, so a folder
    // made under an unusual umask is set right before it is checked.
    if (create) {
        // Only a folder made by this very call gets the chmod: under umask 0277 mkdir gives 0500,
        // which becomes 0700. One that was there already goes to the check with its mode
        // unchanged.
        if (mkdir(folder.c_str(), 0700) == 0) {
            if (chmod(folder.c_str(), 0700) != 0) {
                SetLastErrorFromErrno();
                return false;
            }
        } else if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    if (!IsPrivateFolder(folder)) return false;
    *out = std::move(folder);
    return true;
}

std::string PipePath(const std::string& folder, long pid, PipeStream stream) {
    return folder + "/" + std::to_string(pid) + StreamSuffix(stream);
}

UniqueFd OpenPipeEnd(const std::string& path, int flags) {
    UniqueFd fd(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        SetLastErrorFromErrno();
        return fd;
    }
    struct stat st {};
    // Looks at the open descriptor, not the path, so the answer holds for the file that was opened
    // even if the name has since been given to another.
    if (fstat(fd.Get(), &st) != 0) {
        SetLastErrorFromErrno();
        return UniqueFd();
    }
    if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        Fail(ERROR_ACCESS_DENIED, "pipe is not a FIFO of ours");
        return UniqueFd();
    }
    return fd;
}

bool OpenMissingStdDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Going upwards matters, since open takes the lowest free number: with 0 and 2 closed, the
        // first pass fills 0, the second skips 1, the third fills 2.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Not close-on-exec: a child started from here inherits it as its standard stream.
        const int opened = open("/dev/null", O_RDWR);
        if (opened < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        // The lowest free number, so `fd` itself; moved there should anything differ.
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            // Read before close, which may change errno.
            if (!moved) SetLastErrorFromErrno();
            close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace zpk
