/*
 * Turns virtual paths into local ones below an output directory, and makes or opens the folders
 * they need. Names are checked component by component and refused with a reason instead of being
 * repaired. Folders can be made by path, or through OutputTree, which walks down from an open root
 * descriptor and remembers the outcome for each folder. OutputTree needs a successful Open before
 * Folder, and it owns the descriptors it hands out, so callers must not close them or use them
 * after the tree is closed or opened again.
 */
#include "zpk/safe_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/last_error.h"

namespace zpk {

namespace {

// PATH_MAX counts the terminating zero, hence one less for the text.
constexpr size_t kMaxLocalPath = PATH_MAX - 1;

bool Refuse(SafePathRefusal reason, SafePathRefusal* why) {
    if (why != nullptr) *why = reason;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// The backslash counts too, though POSIX allows it in file names; otherwise "a\..\b" would pass as
// one harmless-looking component.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const char* SafePathRefusalText(SafePathRefusal why) {
    switch (why) {
        case SafePathRefusal::None:
            return "";
        case SafePathRefusal::EmptyName:
            return "empty name";
        case SafePathRefusal::LeadingSeparator:
            return "name begins with a separator";
        case SafePathRefusal::DrivePrefix:
            return "name begins with a drive prefix";
        case SafePathRefusal::DotComponent:
            return "name has a \".\" component";
        case SafePathRefusal::DotDotComponent:
            return "name has a \"..\" component";
        case SafePathRefusal::EmptyComponent:
            return "name has an empty component";
        case SafePathRefusal::ControlCharacter:
            return "name holds a control character";
        case SafePathRefusal::TooLong:
            return "name is too long";
    }
    return "refused name";
}

// Checks the name and rewrites its separators as '/': "dir\sub\a.txt" gives "dir/sub/a.txt". The
// result is written only on success, while the reason, if asked for, is reset at the start.
bool VirtualToRelativeLocalPath(std::string_view virtual_path, std::string* relative,
                                SafePathRefusal* why) {
    if (why != nullptr) *why = SafePathRefusal::None;
    if (virtual_path.empty()) return Refuse(SafePathRefusal::EmptyName, why);
    if (IsSeparator(virtual_path.front())) return Refuse(SafePathRefusal::LeadingSeparator, why);
    if (virtual_path.size() >= 2 && IsAsciiLetter(virtual_path[0]) && virtual_path[1] == ':')
        return Refuse(SafePathRefusal::DrivePrefix, why);
    if (virtual_path.size() > kMaxLocalPath) return Refuse(SafePathRefusal::TooLong, why);

    std::string out;
    out.reserve(virtual_path.size());
    size_t start = 0;
    // The test is <= so that a trailing separator is seen: for "dir\" the last round starts at the
    // end, finds an empty part and refuses the name.
    while (start <= virtual_path.size()) {
        size_t end = start;
        while (end < virtual_path.size() && !IsSeparator(virtual_path[end])) ++end;
        std::string_view part = virtual_path.substr(start, end - start);
        if (part.empty()) return Refuse(SafePathRefusal::EmptyComponent, why);
        if (part == ".") return Refuse(SafePathRefusal::DotComponent, why);
        if (part == "..") return Refuse(SafePathRefusal::DotDotComponent, why);
        for (char c : part) {
            unsigned char u = static_cast<unsigned char>(c);
            // This also stops an embedded zero byte, which would cut the path short once it is
            // passed as a C string.
            if (u < 32 || u == 127) return Refuse(SafePathRefusal::ControlCharacter, why);
        }
        if (!out.empty()) out.push_back('/');
        out.append(part);
        if (end == virtual_path.size()) break;
        start = end + 1;
    }
    *relative = std::move(out);
    return true;
}

bool JoinVirtualPathUnder(std::string_view output_dir, std::string_view virtual_path,
                          std::string* local_path, SafePathRefusal* why) {
    std::string relative;
    if (!VirtualToRelativeLocalPath(virtual_path, &relative, why)) return false;
    std::string joined;
    if (!output_dir.empty()) {
        joined.assign(output_dir);
        if (joined.back() != '/') joined.push_back('/');
    }
    joined += relative;
    // The relative part passed its own length check, but the directory in front of it can still
    // push the whole over the limit.
    if (joined.size() > kMaxLocalPath) return Refuse(SafePathRefusal::TooLong, why);
    *local_path = std::move(joined);
    return true;
}

// Makes the folders of relative_dir one at a time below output_dir, which must already exist; an
// empty output_dir means the current directory. Folders made before a failure are left in place.
bool CreateDirectoriesUnder(const std::string& output_dir, std::string_view relative_dir) {
    std::string path = output_dir.empty() ? std::string(".") : output_dir;
    size_t start = 0;
    while (start < relative_dir.size()) {
        size_t end = relative_dir.find('/', start);
        if (end == std::string_view::npos) end = relative_dir.size();
        std::string_view part = relative_dir.substr(start, end - start);
        start = end + 1;
        // Doubled or trailing slashes are skipped here, unlike in VirtualToRelativeLocalPath,
        // which refuses them.
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (path.back() != '/') path.push_back('/');
        path.append(part);
        // lstat reports a link itself rather than its target, so the check below can refuse a link
        // even when it leads to a folder.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                SetLastErrorFromErrno();
                return false;
            }
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                SetLastErrorFromErrno();
                return false;
            }
            // Someone may have raced us with another kind of entry: look again.
            if (::lstat(path.c_str(), &st) != 0) {
                SetLastErrorFromErrno();
                return false;
            }
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    return true;
}

OutputTree::~OutputTree() {
    CloseFolders();
    if (root_ >= 0) ::close(root_);
}

// Can be called again for another directory: the old descriptors are closed first. On failure the
// root stays negative, and Folder then reports ERROR_INVALID_HANDLE.
bool OutputTree::Open(const std::string& output_dir) {
    CloseFolders();
    if (root_ >= 0) ::close(root_);
    root_ =
        ::open(output_dir.empty() ? "." : output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    open_count_ = root_ >= 0 ? 1 : 0;
    if (root_ < 0) SetLastErrorFromErrno();
    return root_ >= 0;
}

// Returns a descriptor for the folder, making missing levels on the way, or -1 with the last error
// set. Each call handles the last component and recurses for the rest: "a/b/c" asks for "a/b",
// which asks for "a", which starts from the root.
int OutputTree::Folder(std::string_view relative_dir) {
    if (root_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (relative_dir.empty()) return root_;
    if (auto known = folders_.find(relative_dir); known != folders_.end()) {
        // Failures are remembered as well, so asking again gives the same error without touching
        // the disk.
        if (known->second.fd < 0) SetLastError(known->second.code);
        return known->second.fd;
    }
    const size_t slash = relative_dir.rfind('/');
    const int parent =
        slash == std::string_view::npos ? root_ : Folder(relative_dir.substr(0, slash));
    const std::string leaf(slash == std::string_view::npos ? relative_dir
                                                           : relative_dir.substr(slash + 1));
    int fd = -1;
    uint32_t code = 0;
    if (parent < 0) {
        // The recursive call has just set this code, so a child reports why its parent failed.
        code = GetLastError();
    } else if (leaf.empty() || leaf == "." || leaf == "..") {
        code = ERROR_INVALID_PARAMETER;
    } else {
        // O_NOFOLLOW refuses a link as the last component, and opening relative to the parent's
        // descriptor means that the levels above are not looked up by path again.
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        fd = ::openat(parent, leaf.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            // Someone may make it at the same time: that is as good.
            if (::mkdirat(parent, leaf.c_str(), 0755) == 0 || errno == EEXIST)
                fd = ::openat(parent, leaf.c_str(), kFlags);
        }
        // If mkdirat failed for another reason than EEXIST, errno still holds that reason here.
        if (fd < 0) {
            // A link (ELOOP) or anything but a folder (ENOTDIR) is refused like a planted link.
            if (errno == ELOOP || errno == ENOTDIR) {
                code = ERROR_ACCESS_DENIED;
            } else {
                SetLastErrorFromErrno();
                code = GetLastError();
            }
        }
    }
    folders_.emplace(std::string(relative_dir), Entry{fd, code});
    if (fd >= 0) {
        ++open_count_;
    } else {
        SetLastError(code);
    }
    return fd;
}

// Suggests how many descriptors to hold open: half the process limit, so 1024 gives 512, but at
// least 16. Folder does not check it.
size_t OutputTree::Budget() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return std::max<size_t>(16, static_cast<size_t>(limit.rlim_cur / 2));
}

void OutputTree::CloseFolders() {
    for (auto& [name, entry] : folders_)
        if (entry.fd >= 0) ::close(entry.fd);
    // Forgets remembered failures too, so a folder refused earlier is tried afresh.
    folders_.clear();
    open_count_ = root_ >= 0 ? 1 : 0;
}

}  // namespace zpk
