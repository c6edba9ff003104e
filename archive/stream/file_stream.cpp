/*
 * Forwards stream calls to an owned inner stream and turns a missing one into
 * ERROR_INVALID_HANDLE. The inner stream is absent until SetInner supplies it and again after
 * StreamClose, so the methods test for it before use.
 */
#include "file_stream.h"

#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/zpk_errors.h"

using zpk::Fail;

// ---- TFileStream_imp ---------------------------------------------------------------------

bool TFileStream_imp::Read(uint64_t offset, void* buffer, uint32_t* length) {
    if (length == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    // The inner stream gets the address of the local copy of `offset`, so an advance of the
    // position does not reach the caller; `*length` is passed by value and stays as it was.
    return inner_->Read(&offset, buffer, *length);
}

bool TFileStream_imp::Write(uint64_t offset, const void* buffer, uint32_t length) {
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    return inner_->Write(&offset, buffer, length);
}

uint64_t TFileStream_imp::GetSize() {
    uint64_t size = 0;
    if (!inner_) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0;
    }
    // Zero can mean an empty stream or a failure; StreamGetSize tells the two apart.
    return inner_->GetSize(&size) ? size : 0;
}

bool TFileStream_imp::StreamWrite(uint64_t* position, const void* buffer, uint32_t length) {
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    return inner_->Write(position, buffer, length);
}

bool TFileStream_imp::StreamGetSize(uint64_t* size) {
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    return inner_->GetSize(size);
}

bool TFileStream_imp::StreamSetSize(uint64_t size) {
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    return inner_->SetSize(size);
}

bool TFileStream_imp::StreamClose() {
    // Destroys the inner stream but keeps the path text, so GetFileName still answers; closing
    // twice is harmless.
    inner_.reset();
    return true;
}

bool TFileStream_imp::StreamRead(uint64_t* position, void* buffer, uint32_t length) {
    if (!inner_) return Fail(zpk::ERROR_INVALID_HANDLE);
    return inner_->Read(position, buffer, length);
}

// Without an inner stream the answer is read-only, since writes would fail.
bool TFileStream_imp::IsReadOnly() { return !inner_ || inner_->IsReadOnly(); }
