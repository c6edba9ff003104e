#include "local_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk_lock.h"

namespace {

using zpk::Fail;

}  // namespace

TLocalFileStream::~TLocalFileStream() {
    if (!temp_path_.empty()) {
        file_.Close();
        ::unlink(temp_path_.c_str());
    }
}

bool TLocalFileStream::Open(const char* path, bool writable) {
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock lock(&lock_);
    position_ = 0;
    size_known_ = false;
    if (!file_.Open(path, writable ? zpk::FileOpenMode::ReadWrite : zpk::FileOpenMode::ReadOnly))
        return false;
    if (writable && !file_.TryLockExclusive()) {
        const uint32_t error = zpk::GetLastError();
        file_.Close();
        return Fail(error, "package: another writer has it open");
    }
    return true;
}

bool TLocalFileStream::Create(const char* path) {
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock lock(&lock_);
    position_ = 0;
    size_known_ = false;
    struct stat st {};
    if (!replace_ && ::lstat(path, &st) == 0) return Fail(zpk::ERROR_ALREADY_EXISTS);
    if (!zpk::CreateTempFileBeside(path, ".partial-", &file_, &temp_path_)) return false;
    target_ = path;
    return file_.TryLockExclusive();
}

bool TLocalFileStream::Sync() {
    ZPKScopedLock lock(&lock_);
    return file_.Sync();
}

bool TLocalFileStream::PunchHole(uint64_t offset, uint64_t length) {
    ZPKScopedLock lock(&lock_);
    if (!file_.IsWritable()) return Fail(zpk::ERROR_ACCESS_DENIED);
    uint64_t size = 0;
    if (size_known_) {
        size = size_;
    } else if (!file_.Size(&size)) {
        return false;
    }
    if (offset > size || length > size - offset) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return file_.PunchHole(offset, length);
}

bool TLocalFileStream::Publish() {
    ZPKScopedLock lock(&lock_);
    if (temp_path_.empty()) return true;
    if (!file_.Sync()) return false;
    if (!(replace_ ? zpk::RenameReplacing(temp_path_, target_)
                   : zpk::RenameNoReplace(temp_path_, target_))) {
        return false;
    }
    temp_path_.clear();
    return zpk::SyncParentDirectory(target_);
}

bool TLocalFileStream::FileIdentity(uint64_t identity[3]) {
    ZPKScopedLock lock(&lock_);
    struct statx st {};
    if (!file_.IsOpen() ||
        ::statx(file_.Fd(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
        return false;
    }
    identity[0] = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    identity[1] = st.stx_ino;
    // The birth time tells a file apart from a later one that got the same inode number.
    identity[2] =
        (st.stx_mask & STATX_BTIME)
            ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
            : 0;
    return true;
}

uint64_t TLocalFileStream::NextDataOffset(uint64_t offset) {
    ZPKScopedLock lock(&lock_);
    if (!file_.IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) return offset;
    // Every read and write names its offset (pread/pwrite): moving the descriptor's own
    // position here disturbs nothing.
    const int saved_errno = errno;
    const off_t next = ::lseek(file_.Fd(), static_cast<off_t>(offset), SEEK_DATA);
    const int error = errno;
    errno = saved_errno;
    if (next >= 0) return std::max(static_cast<uint64_t>(next), offset);
    uint64_t size = 0;
    // ENXIO: nothing but a hole from `offset` on (or `offset` at or past the end).
    if (error == ENXIO && file_.Size(&size)) return std::max(size, offset);
    return offset;  // a file system that tells nothing of holes: read on
}

bool TLocalFileStream::IsUnpublished() {
    ZPKScopedLock lock(&lock_);
    return !temp_path_.empty();
}

bool TLocalFileStream::IsReadOnly() {
    ZPKScopedLock lock(&lock_);
    return !file_.IsWritable();
}

uint64_t TLocalFileStream::CurrentPosition() {
    ZPKScopedLock lock(&lock_);
    return position_;
}

bool TLocalFileStream::GetSize(uint64_t* size) {
    if (size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock lock(&lock_);
    // A new file not yet in place is seen by nobody else: only its own writes change its size,
    // which is then kept here instead of being asked for every time.
    if (size_known_) {
        *size = size_;
        return true;
    }
    if (!file_.Size(size)) return false;
    if (!temp_path_.empty()) {
        size_ = *size;
        size_known_ = true;
    }
    return true;
}

bool TLocalFileStream::Read(uint64_t* position, void* buffer, uint32_t length) {
    // Positioned reads of one descriptor run side by side (the workers of a check do); only a
    // read at the current position takes the lock to read it.
    uint64_t pos = 0;
    if (position != nullptr) {
        pos = *position;
    } else {
        ZPKScopedLock lock(&lock_);
        pos = position_.load();
    }
    size_t got = 0;
    bool ok = true;
    if (length != 0) {
        if (buffer == nullptr) {
            position_.store(pos);
            return Fail(zpk::ERROR_INVALID_PARAMETER);
        }
        ok = file_.ReadSomeAt(pos, buffer, length, &got);
    }
    position_.store(pos + got);
    // The size is asked only when a read comes up short (or asks for nothing), not per read.
    if (ok && got < length + (length == 0 ? 1u : 0u)) {
        uint64_t size = 0;
        if (!file_.Size(&size)) return false;
        if (pos >= size) return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (!ok) return false;
    if (got < length) return Fail(zpk::ERROR_HANDLE_EOF);
    return true;
}

bool TLocalFileStream::Write(uint64_t* position, const void* buffer, uint32_t length) {
    ZPKScopedLock lock(&lock_);
    uint64_t pos = position != nullptr ? *position : position_.load();
    position_.store(pos);
    if (length == 0) return true;
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!file_.WriteAt(pos, buffer, length)) {
        size_known_ = false;  // a part may have landed
        // A write that made no progress is reported as a full disk, as callers expect.
        if (zpk::GetLastError() == zpk::ERROR_WRITE_FAULT) zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return false;
    }
    position_ = pos + length;
    if (size_known_) size_ = std::max(size_, pos + length);
    return true;
}

bool TLocalFileStream::SetSize(uint64_t size) {
    ZPKScopedLock lock(&lock_);
    size_known_ = false;
    if (!file_.Truncate(size)) return false;
    size_ = size;
    size_known_ = !temp_path_.empty();
    return true;
}
