#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/last_error.h"

namespace zpk {

PosixFile::~PosixFile() { Close(); }

PosixFile::PosixFile(PosixFile&& other) noexcept
    : fd_(other.fd_), writable_(other.writable_), size_at_open_(other.size_at_open_) {
    other.fd_ = -1;
    other.writable_ = false;
}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        writable_ = other.writable_;
        size_at_open_ = other.size_at_open_;
        other.fd_ = -1;
        other.writable_ = false;
    }
    return *this;
}

bool PosixFile::Open(const std::string& path, FileOpenMode mode, bool no_follow, unsigned perms) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileOpenMode::ReadOnly:
            flags |= O_RDONLY;
            break;
        case FileOpenMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case FileOpenMode::CreateNew:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
        case FileOpenMode::CreateAlways:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case FileOpenMode::OpenAlways:
            flags |= O_RDWR | O_CREAT;
            break;
    }
    if (no_follow) flags |= O_NOFOLLOW;
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    fd_ = fd;
    writable_ = mode != FileOpenMode::ReadOnly;
    size_at_open_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void PosixFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    writable_ = false;
}

bool PosixFile::ReadSomeAt(uint64_t offset, void* buf, size_t len, size_t* got) const {
    *got = 0;
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (offset > static_cast<uint64_t>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* p = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            *got = done;
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    *got = done;
    return true;
}

bool PosixFile::ReadAt(uint64_t offset, void* buf, size_t len) const {
    size_t got = 0;
    if (!ReadSomeAt(offset, buf, len, &got)) return false;
    if (got != len) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

bool PosixFile::WriteAt(uint64_t offset, const void* buf, size_t len) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!writable_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (offset > static_cast<uint64_t>(LLONG_MAX) ||
        len > static_cast<uint64_t>(LLONG_MAX) - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            return false;
        }
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PosixFile::Size(uint64_t* size) const {
    struct stat st;
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (fstat(fd_, &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool PosixFile::Truncate(uint64_t size) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!writable_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (size > static_cast<uint64_t>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool PosixFile::Preallocate(uint64_t size) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (size == 0) return true;
    if (size > static_cast<uint64_t>(LLONG_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
    if (rc != 0) {
        SetLastError(ErrnoToError(rc));
        return false;
    }
    return true;
}

bool PosixFile::PunchHole(uint64_t offset, uint64_t length) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (length == 0) return true;
    if (offset > static_cast<uint64_t>(LLONG_MAX) ||
        length > static_cast<uint64_t>(LLONG_MAX) - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (;;) {
        if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(length)) == 0)
            return true;
        if (errno == EINTR) continue;
        // No hole punching on this file system (or for this kind of file).
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        SetLastErrorFromErrno();
        return false;
    }
}

bool PosixFile::Sync() {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool PosixFile::TryLockExclusive() {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) {
        SetLastError(ERROR_SHARING_VIOLATION);
    } else {
        SetLastErrorFromErrno();
    }
    return false;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileSizeByPath(const std::string& path, uint64_t* size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: a hard link fails the same way when `to` exists.
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    SetLastErrorFromErrno();
    return false;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    // Only a file, or a link (replaced itself), is replaced: never a device node, pipe or
    // socket that the path names (as root, /dev/null itself).
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode) &&
        !S_ISDIR(there.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // A file that a writer holds locked is not replaced under it: the writer would go on
    // changing a file no longer at the path, and its changes would go with it. The lock taken
    // here is kept across the rename, so that no writer takes the old file meanwhile.
    const int held = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (held >= 0) {
        struct stat st {};
        if (::fstat(held, &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(held);
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    const bool moved = ::rename(from.c_str(), to.c_str()) == 0;
    if (!moved) SetLastErrorFromErrno();
    if (held >= 0) ::close(held);
    return moved;
}

bool SyncParentDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (!ok) SetLastErrorFromErrno();
    ::close(fd);
    return ok;
}

namespace {

constexpr size_t kTempSuffixDigits = 16;

// True when `rest` is what CreateTempFileBeside puts behind the tag (16 hex digits), possibly
// followed by further "<tag><16 hex digits>" (a temporary of a temporary), so that a user's
// own file that merely starts like one is never taken for it.
bool IsTempSuffix(const char* rest, const std::string& tag) {
    for (;;) {
        for (size_t i = 0; i < kTempSuffixDigits; ++i) {
            if (std::strchr("0123456789abcdef", rest[i]) == nullptr || rest[i] == '\0')
                return false;
        }
        rest += kTempSuffixDigits;
        if (*rest == '\0') return true;
        if (std::strncmp(rest, tag.c_str(), tag.size()) != 0) return false;
        rest += tag.size();
    }
}

// True when `path` (not followed) names the file open on `fd`.
bool SameFileAtPath(int fd, const std::string& path) {
    struct stat open_st {};
    struct stat path_st {};
    return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

bool CreateTempFileBeside(const std::string& target, const char* tag, PosixFile* file,
                          std::string* path) {
    // Random suffixes until a free name is found; O_EXCL makes the choice safe.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        static_assert(sizeof(suffix) == kTempSuffixDigits + 1);
        std::snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(rng()));
        const std::string candidate = target + tag + suffix;
        if (file->Open(candidate, FileOpenMode::CreateNew, true, 0644)) {
            // Locked at once. A cleaner that tested the lock in the instant before took the name
            // away (it removes only what it holds locked), so the name must still be this file.
            if (!file->TryLockExclusive()) {
                // A file system without flock: the file cannot be told stale, so no cleaner
                // removes it.
                if (GetLastError() != ERROR_SHARING_VIOLATION) {
                    *path = candidate;
                    return true;
                }
            } else if (SameFileAtPath(file->Fd(), candidate)) {
                *path = candidate;
                return true;
            }
            file->Close();
            continue;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool IsTempFileNameOf(const std::string& name, const std::string& target_name, const char* tag) {
    const std::string prefix = target_name + tag;
    return name.compare(0, prefix.size(), prefix) == 0 &&
           IsTempSuffix(name.c_str() + prefix.size(), tag);
}

bool RemoveStaleTempFiles(const std::string& target, const char* tag,
                          std::vector<std::string>* removed, const char* companion) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string own = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        SetLastErrorFromErrno();
        return false;
    }
    const std::string prefix = own + tag;
    const std::string follower = companion != nullptr ? companion : "";
    std::vector<std::string> names;
    std::vector<std::string> followers;  // "<temporary><companion>", kept by name of temporary
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string name = entry->d_name;
        if (IsTempFileNameOf(name, own, tag)) {
            names.push_back(name);
        } else if (!follower.empty() && name.size() > prefix.size() + follower.size() &&
                   name.compare(name.size() - follower.size(), follower.size(), follower) == 0) {
            const std::string owner = name.substr(0, name.size() - follower.size());
            if (IsTempSuffix(owner.c_str() + prefix.size(), tag)) followers.push_back(owner);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string path = slash == std::string::npos ? name : dir + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Removed only while this descriptor holds the lock, so a writer that locks its new
        // temporary afterwards finds its name gone and takes another.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            SameFileAtPath(fd, path) && ::unlink(path.c_str()) == 0) {
            removed->push_back(path);
        }
        ::close(fd);
    }
    // A companion of a temporary that is gone (removed above, or by a run that failed without
    // removing its companion) has no writer left: the temporary's writer, whose lock kept it,
    // would still have its temporary there.
    for (const std::string& owner : followers) {
        const std::string path = slash == std::string::npos ? owner : dir + owner;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
            ::unlink((path + follower).c_str()) == 0) {
            removed->push_back(path + follower);
        }
    }
    return true;
}

}  // namespace zpk
