#include "local_stream.h"

#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk_lock.h"

namespace {

using zpk::Fail;

}  // namespace

bool TLocalFileStream::Open(const char* path, bool writable) {
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock lock(&lock_);
    position_ = 0;
    return file_.Open(path, writable ? zpk::FileOpenMode::ReadWrite : zpk::FileOpenMode::ReadOnly);
}

bool TLocalFileStream::Create(const char* path) {
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock lock(&lock_);
    position_ = 0;
    return file_.Open(path, zpk::FileOpenMode::CreateNew);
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
    return file_.Size(size);
}

bool TLocalFileStream::Read(uint64_t* position, void* buffer, uint32_t length) {
    ZPKScopedLock lock(&lock_);
    uint64_t pos = position != nullptr ? *position : position_;
    uint64_t size = 0;
    if (!file_.Size(&size)) return false;
    if (pos >= size) return Fail(zpk::ERROR_INVALID_PARAMETER);
    position_ = pos;
    if (length == 0) return true;
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    size_t got = 0;
    bool ok = file_.ReadSomeAt(pos, buffer, length, &got);
    position_ = pos + got;
    if (!ok) return false;
    if (got < length) return Fail(zpk::ERROR_HANDLE_EOF);
    return true;
}

bool TLocalFileStream::Write(uint64_t* position, const void* buffer, uint32_t length) {
    ZPKScopedLock lock(&lock_);
    uint64_t pos = position != nullptr ? *position : position_;
    position_ = pos;
    if (length == 0) return true;
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!file_.WriteAt(pos, buffer, length)) {
        // A write that made no progress is reported as a full disk, as callers expect.
        if (zpk::GetLastError() == zpk::ERROR_WRITE_FAULT) zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return false;
    }
    position_ = pos + length;
    return true;
}

bool TLocalFileStream::SetSize(uint64_t size) {
    ZPKScopedLock lock(&lock_);
    return file_.Truncate(size);
}
