// filter: copies a folder tree into another folder, leaving out what the file filters match.
#include "cmd_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "platform/dir_list.h"
#include "platform/errors.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"
#include "services/file_report.h"
#include "services/pack_plan.h"

namespace zpk::packager {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with symbolic links resolved as far as it exists; the missing rest is appended as
// it stands (a full path has no "." or ".." left).
std::string ResolvedPath(const std::string& full) {
    std::string head = full;
    std::string rest;
    while (!head.empty()) {
        char buffer[PATH_MAX];
        if (realpath(head.c_str(), buffer) != nullptr) return JoinLocalPath(buffer, rest);
        const size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        rest = rest.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + rest;
        head.resize(slash);
    }
    return full;
}

bool IsSameOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// The folder a copy goes to: made with its missing parents. Something other than a real folder
// in its place (a file, a symbolic link) is not written through.
bool EnsureTargetFolder(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !EnsureTargetFolder(folder.substr(0, slash)))
        return false;
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return true;
    SetLastErrorFromErrno();
    return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies a regular file over whatever file `target` names: written under a temporary name in
// the target's folder and renamed into place when complete, so a failed copy leaves the old
// file as it was. The source is opened without following a link or blocking on a FIFO that
// took its place since the listing. Keeps the permission bits and the modification time.
bool CopyRegularFile(const std::string& source, const std::string& folder,
                     const std::string& target) {
    UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.IsValid() || fstat(in.Get(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::string temp = JoinLocalPath(folder, ".filter-copy-XXXXXX");
    UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.IsValid()) {
        SetLastErrorFromErrno();
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !WriteAll(out.Get(), buffer.data(), static_cast<size_t>(got)))) {
            ok = false;
            break;
        }
        if (got == 0) break;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && fchmod(out.Get(), st.st_mode & 07777) == 0 && futimens(out.Get(), times) == 0 &&
         close(out.Release()) == 0 && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        SetLastErrorFromErrno();
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace

uint32_t CopyFilteredTree(const std::string& source, const std::string& destination,
                          const FileFilterList& filters) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(source, &entries)) {
        services::ReportFileProblem(
            nullptr, source,
            "the folder cannot be listed (" + services::ErrorReason(GetLastError()) + ")");
        return kCmdFailed;
    }
    uint32_t result = kCmdDone;
    for (const DirEntry& entry : entries) {
        if (result == kCmdFailed) break;
        const std::string from = JoinLocalPath(source, entry.name);
        const std::string to = JoinLocalPath(destination, entry.name);
        if (AnyFilterMatches(filters, from)) continue;
        if (entry.is_symlink) {
            services::ReportFileSkipped(nullptr, from, services::kSymbolicLinkSkipped);
            continue;
        }
        if (!entry.is_dir && !entry.is_regular) {
            services::ReportFileSkipped(nullptr, from, services::kSpecialFileSkipped);
            continue;
        }
        if (entry.is_dir) {
            result = CopyFilteredTree(from, to, filters);
            continue;
        }
        // The folder is made for its first copied file, so one left empty is never made.
        if (!EnsureTargetFolder(destination)) {
            services::ReportFileProblem(
                nullptr, destination,
                "the folder cannot be made (" + services::ErrorReason(GetLastError()) + ")");
            result = kCmdFailed;
        } else if (!CopyRegularFile(from, destination, to)) {
            services::ReportFileProblem(
                nullptr, from,
                "cannot be copied to " + to + " (" + services::ErrorReason(GetLastError()) + ")");
            result = kCmdFailed;
        }
    }
    return result;
}

uint32_t Cmd_Filter(CCmdLineParser& parser) {
    const std::string source = FullPathOperand(parser, "location", 1);
    if (source.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    if (!IsFolder(source)) {
        ConsolePrint("game path not exist or not valid directory: %s\n", source.c_str());
        return kCmdFailed;
    }
    const std::string destination = FullPathOperand(parser, "location", 2);
    if (destination.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    // A target inside the source would be walked while it grows.
    if (IsSameOrBelow(destination, source) ||
        IsSameOrBelow(ResolvedPath(destination), ResolvedPath(source))) {
        ConsolePrint("target path is inside source path: %s\n", destination.c_str());
        return kCmdFailed;
    }
    FileFilterList filters;
    BuildFilterCommandFilters(parser, &filters);
    const uint32_t result = CopyFilteredTree(source, destination, filters);
    FreeFileFilters(&filters);
    return result;
}

}  // namespace zpk::packager
