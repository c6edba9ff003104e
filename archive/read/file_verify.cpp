// Verification through file handles: a named file's pieces, a file's place in the pieces, and
// full-file verification with its result bits.
#include "file_verify.h"

#include <cstring>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_handle.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

// Answers two kinds of question about a packaged file, both through a read handle that a
// FileHandleGuard closes on every way out. The piece functions open by name along the chain, take
// the row from the handle, and either report its place in the pieces or pass it to
// VerifyEntryPieces; they fail with false and a last error. Full-file verification instead reads
// the whole file through SFileReadFile and returns a set of result bits, so its callers need not
// look at the last error.
constexpr uint32_t kVerifyReadBlock = 4096;  // block of the full-file verification

using zpk::Fail;

}  // namespace

namespace {

// With `break_mode` the pieces are verified only if the bitmap already marks each of them as
// verified; otherwise the call stops with false and last error 0, which sets this outcome apart
// from a real failure.
bool VerifyNamedFilePieces(TNZPKArchive* ha, const char* name,
                           sfile_verify_piece_callback* progress, bool break_mode) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    FileHandleGuard guard;
    if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &guard.hf)) return false;
    TFileEntry* entry = guard.hf->pFileEntry;
    if (entry == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (break_mode) {
        // The chain lookup may find the row in another package than `ha`, and piece indexes count
        // within the row's own package, so its bitmap and lock are the ones to use.
        TNZPKArchive* owner = entry->ha;
        const uint32_t count = entry->GetPieceCount();
        const uint64_t first = entry->GetFirstPieceIndex();
        if (count != 0) {
            ZPKScopedLock bitmap_guard(&owner->Lock);  // verified reads mark pieces meanwhile
            // `first` is 64-bit, so the sum cannot wrap. With first 10 and count 3 the loop reads
            // entries 10 to 12, which needs a bitmap of at least 13.
            if (owner->pbBitmap == nullptr || first + count > owner->dwBitmapSize) {
                return Fail(zpk::ERROR_SUCCESS);
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (owner->pbBitmap[first + i] != ZPK_PIECE_VERIFIED) {
                    return Fail(zpk::ERROR_SUCCESS);
                }
            }
        }
    }
    return VerifyEntryPieces(entry, progress, break_mode);
}

}  // namespace

bool SFileVerifyFilePieceMD5(TNZPKArchive* ha, const char* name,
                             sfile_verify_piece_callback* progress) {
    return VerifyNamedFilePieces(ha, name, progress, false);
}

bool SFileVerifyFilePieceMD5Break(TNZPKArchive* ha, const char* name,
                                  sfile_verify_piece_callback* progress) {
    return VerifyNamedFilePieces(ha, name, progress, true);
}

// The index written refers to the package that holds the row, which may not be `ha`. Either output
// may be null, and neither is written on failure.
bool SFilePathToPieceIndex(TNZPKArchive* ha, const char* name, uint32_t* first_piece,
                           uint32_t* piece_count) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (name == nullptr || *name == '\0') return Fail(zpk::ERROR_INVALID_PARAMETER);
    FileHandleGuard guard;
    if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &guard.hf)) return false;
    TFileEntry* entry = guard.hf->pFileEntry;
    if (entry == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (first_piece != nullptr) *first_piece = entry->GetFirstPieceIndex();
    if (piece_count != nullptr) *piece_count = entry->GetPieceCount();
    return true;
}

// ---- full-file verification ----------------------------------------------------------------

namespace {

uint32_t VerifyOpenFile(TNZPKFile* hf, uint8_t* digest, uint32_t options) {
    uint8_t computed[MD5_DIGEST_SIZE] = {};
    uint32_t result = 0;
    TFileEntry* entry = hf->pFileEntry;
    const uint32_t file_size = entry != nullptr ? entry->dwFileSize : 0;
    const bool with_md5 = (options & ZPK_VERIFY_OPTION_MD5) != 0;
    MD5Context md5;
    bool md5_ok = with_md5 && md5.Init();
    std::vector<uint8_t> block(kVerifyReadBlock);
    uint64_t total = 0;
    // Cleared so that a checksum error left by an earlier call is not taken for one of this file.
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    for (;;) {
        uint32_t got = 0;
        // The return value is not used: a read that delivers nothing ends the loop, and the total
        // shows whether data is missing.
        SFileReadFile(hf, block.data(), kVerifyReadBlock, &got, nullptr, false);
        if (got == 0) break;
        if (md5_ok) md5_ok = md5.Update(block.data(), got);
        total += got;
        // A 10000-byte file ends on its third read, of 1808 bytes. One of 8192 bytes fills both
        // blocks, so a third read returning 0 ends it.
        if (total >= file_size) {
            // Everything is in; one more read would only answer the end of the file.
            if (got < kVerifyReadBlock) break;
        }
    }
    // Taken before the digest is finished, so that no later call can replace the reader's error.
    const uint32_t err = zpk::GetLastError();
    if (total < file_size) result |= ZPK_VERIFY_READ_ERROR;
    if (err == zpk::ERROR_CHECKSUM_ERROR) result |= ZPK_VERIFY_SECTOR_CHECKSUM_ERROR;
    if (with_md5 && md5_ok) {
        md5_ok = md5.Final(computed);
        if (!md5_ok) std::memset(computed, 0, sizeof(computed));
    }
    // The comparison needs the complete contents and a stored digest that is not all zero. Without
    // them neither MD5 bit is set, so a missing error bit alone does not mean the contents
    // matched.
    if (total >= file_size && with_md5 && md5_ok && entry != nullptr &&
        !IsAllZero(entry->md5, MD5_DIGEST_SIZE)) {
        result |= ZPK_VERIFY_FILE_MD5_CHECKED;
        if (std::memcmp(entry->md5, computed, MD5_DIGEST_SIZE) != 0) {
            result |= ZPK_VERIFY_FILE_MD5_ERROR;
        }
    }
    // After a short read this is the digest of only the bytes received; it is all zero when MD5
    // was not requested or failed.
    if (digest != nullptr) std::memcpy(digest, computed, MD5_DIGEST_SIZE);
    return result;
}

}  // namespace

uint32_t VerifyFile(TNZPKArchive* ha, const char* name, uint32_t unused, uint8_t* digest,
                    uint32_t options) {
    (void)unused;
    // Cleared before the open, so a caller gets zeros rather than old bytes when the open fails.
    if (digest != nullptr) std::memset(digest, 0, MD5_DIGEST_SIZE);
    FileHandleGuard guard;
    if (!IsValidZPKHandle(ha) || !NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &guard.hf)) {
        return ZPK_VERIFY_OPEN_ERROR;
    }
    return VerifyOpenFile(guard.hf, digest, options);
}

// Opens without a name, so an encrypted file's key comes from the row or is found from the stored
// data.
uint32_t VerifyFileFromFileIdTable(TNZPKArchive* ha, uint32_t file_id, uint32_t unused,
                                   uint8_t* digest, uint32_t options) {
    (void)unused;
    if (digest != nullptr) std::memset(digest, 0, MD5_DIGEST_SIZE);
    FileHandleGuard guard;
    if (!IsValidZPKHandle(ha) || !NZPKOpenFileExById(ha, file_id, &guard.hf)) {
        return ZPK_VERIFY_OPEN_ERROR;
    }
    return VerifyOpenFile(guard.hf, digest, options);
}
