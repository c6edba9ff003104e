/*
 * Adapts package files, a work file and an entry rewrite to the stream interfaces that plug-ins
 * read and write. The differ's input seeks before each read, while the merger's inputs read on
 * from the file's position. The differ's output gathers small blocks and writes them at a running
 * offset, so its data is complete only after Close succeeds. The merger's output goes from Prepare
 * through Write to Finish, and commits the entry only when size and MD5 both agree.
 */
#include "diff/diff_streams.h"

#include <algorithm>
#include <cstring>

#include "diff/entry_rewrite.h"
#include "platform/errors.h"
#include "platform/last_error.h"

namespace zpk::services {

namespace {

constexpr size_t kGatherBytes = 256 * 1024;

// Reads at the file position; a read cut short by the end of the file still answers true.
bool ReadAtPosition(ZPKFileInterface* file, void* buffer, uint32_t length, uint32_t* bytes_read) {
    *bytes_read = 0;
    if (length == 0) return true;
    uint32_t got = 0;
    // A failed ReadFile can still have delivered bytes: 100 asked with 40 left may give false, 40
    // and ERROR_HANDLE_EOF, which counts as success. Other errors stay failures.
    const bool ok = file->ReadFile(buffer, length, &got, false);
    *bytes_read = std::min(got, length);
    return ok || (GetLastError() == ERROR_HANDLE_EOF && got < length);
}

}  // namespace

// ---- the differ's input ----------------------------------------------------------------------

uint64_t ZPKDiffInFileStreamImp::Size() noexcept { return file_->GetFileSize(); }

bool ZPKDiffInFileStreamImp::Read(uint32_t position, void* buffer, uint32_t length,
                                  uint32_t* bytes_read) noexcept {
    if (buffer == nullptr || bytes_read == nullptr) return false;
    *bytes_read = 0;
    return file_->SeekFile(position, ZPK_FILE_BEGIN) &&
           ReadAtPosition(file_, buffer, length, bytes_read);
}

// ---- the differ's output ---------------------------------------------------------------------

WZPKDiffOutDiffFileStreamImp::WZPKDiffOutDiffFileStreamImp(PosixFile file)
    : file_(std::move(file)) {}

// Closes without flushing, so bytes still gathered are lost unless Close was called.
WZPKDiffOutDiffFileStreamImp::~WZPKDiffOutDiffFileStreamImp() { file_.Close(); }

bool WZPKDiffOutDiffFileStreamImp::Flush() {
    if (gathered_.empty()) return !failed_;
    // After one failure nothing more is written and gathered bytes are dropped, since a later
    // block written past the failed one would leave a gap.
    if (!failed_ && !file_.WriteAt(offset_, gathered_.data(), gathered_.size())) failed_ = true;
    offset_ += gathered_.size();
    gathered_.clear();
    return !failed_;
}

bool WZPKDiffOutDiffFileStreamImp::Write(uint32_t length, const void* buffer) noexcept {
    if (failed_ || !file_.IsOpen() || (buffer == nullptr && length != 0)) return false;
    try {
        // Held bytes go out first to keep the order. With 262,000 held, 200 more would make
        // 262,200, past the limit of 262,144, so the 262,000 are written and the 200 start a new
        // batch.
        if (gathered_.size() + length > kGatherBytes && !Flush()) return false;
        if (length >= kGatherBytes) {  // a large block goes out as it is
            // gathered_ is empty here, because one held byte plus a block this large exceeds the
            // limit and was flushed above. So offset_ is exactly where the block belongs.
            failed_ = !file_.WriteAt(offset_, buffer, length);
            offset_ += length;
            return !failed_;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        gathered_.insert(gathered_.end(), bytes, bytes + length);
        return true;
    } catch (...) {  // memory; nothing may reach the plug-in
        failed_ = true;
        return false;
    }
}

bool WZPKDiffOutDiffFileStreamImp::PutByte(uint8_t byte) noexcept { return Write(1, &byte); }

bool WZPKDiffOutDiffFileStreamImp::Close() {
    // The last gathered bytes are written here, and an earlier write failure is reported again
    // through Flush.
    const bool ok = file_.IsOpen() && Flush();
    file_.Close();
    return ok;
}

// ---- the merger's inputs ---------------------------------------------------------------------

bool ZPKPatchInFileStreamImp::Seek(uint32_t position) noexcept {
    return file_->SeekFile(position, ZPK_FILE_BEGIN);
}

bool ZPKPatchInFileStreamImp::Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept {
    if (buffer == nullptr || bytes_read == nullptr) return false;
    return ReadAtPosition(file_, buffer, length, bytes_read);
}

uint32_t ZPKPatchInFileStreamImp::Size() noexcept { return file_->GetFileSize(); }

bool ZPKPatchInDiffStreamImp::Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept {
    if (buffer == nullptr || bytes_read == nullptr) return false;
    // The position never passes the end, so a read there answers 0 bytes and true.
    const uint32_t size = file_->GetFileSize();
    const uint32_t position = file_->GetFilePos();
    *bytes_read = 0;
    if (position >= size) return true;
    // The request is clipped to what is left: at position 900 of 1000 bytes, a read of 300 asks
    // the file for 100.
    return ReadAtPosition(file_, buffer, std::min(length, size - position), bytes_read);
}

// ---- the merger's output ---------------------------------------------------------------------

ZPKPatchOutFileStreamImp::ZPKPatchOutFileStreamImp() = default;
ZPKPatchOutFileStreamImp::~ZPKPatchOutFileStreamImp() = default;

// Keeps the first reason, since later failures may only follow from it, and drops the rewrite
// unfinished, which leaves the entry's old row in place. Without rewrite_, further Write and
// Finish calls answer false.
bool ZPKPatchOutFileStreamImp::Fail(const char* reason) {
    if (*reason_ == '\0') reason_ = reason;
    rewrite_.reset();
    return false;
}

bool ZPKPatchOutFileStreamImp::Prepare(TNZPKArchive* package, const std::string& name,
                                       uint32_t mask, uint32_t size,
                                       const uint8_t md5[MD5_DIGEST_SIZE]) {
    // Finish checks the bytes against these two; the MD5 is copied, so the caller's array need not
    // outlive this call.
    expected_size_ = size;
    std::memcpy(expected_md5_, md5, MD5_DIGEST_SIZE);
    written_ = 0;
    if (!digest_.Init()) return Fail("no digest engine");
    rewrite_ = EntryRewrite::Begin(package, name, mask);
    if (!rewrite_) {
        const char* why = GetLastErrorReason();
        return Fail(*why != '\0' ? why : "the entry cannot be rewritten");
    }
    return true;
}

bool ZPKPatchOutFileStreamImp::Write(const void* buffer, uint32_t length) noexcept {
    if (!rewrite_) return false;
    if (length == 0) return true;
    if (buffer == nullptr) return Fail("no bytes");
    // Checked before anything is passed on: with 10 bytes expected and 8 written, a block of 4 is
    // refused whole.
    if (written_ + length > expected_size_) return Fail("more bytes than the entry holds");
    written_ += length;
    if (!digest_.Update(buffer, length)) return Fail("no digest engine");
    if (!rewrite_->Write(buffer, length)) return Fail("the entry cannot be written");
    return true;
}

bool ZPKPatchOutFileStreamImp::Finish() {
    if (!rewrite_) return false;
    // Size and digest are checked before the rewrite is finished, because once it is finished the
    // old row can no longer be kept.
    if (written_ != expected_size_) return Fail("fewer bytes than the entry holds");
    uint8_t md5[MD5_DIGEST_SIZE];
    if (!digest_.Final(md5)) return Fail("no digest engine");
    if (std::memcmp(md5, expected_md5_, MD5_DIGEST_SIZE) != 0) {
        return Fail("the rebuilt bytes do not match the entry's MD5");
    }
    if (!rewrite_->Finish()) return Fail("the entry cannot be written");
    rewrite_.reset();
    return true;
}

}  // namespace zpk::services
