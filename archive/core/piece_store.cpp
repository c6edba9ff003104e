// Piece digests, the bitmap, verification of pieces (one, a row's, all) and the raw-chunk
// check behind stored data.
#include "piece_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_stream.h"
#include "package_header.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "try_resize.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

using zpk::Fail;

struct Geometry {
    uint64_t count = 0;
    uint32_t size = 0;
    uint32_t last = 0;
};

bool GetGeometry(TNZPKArchive* ha, Geometry* g) {
    const ZPKPackageHeader& h = ha->Header;
    if (!ZPKPieceCount(h.ArchieveSize, h.dwMD5PieceSize, &g->count)) return false;
    if (g->count > 0xFFFFFFFFull) return Fail(zpk::ERROR_FILE_CORRUPT);
    g->size = h.dwMD5PieceSize;
    g->last = ZPKLastPieceLength(h.ArchieveSize, h.dwMD5PieceSize);
    return true;
}

// Index and length checks shared by the piece operations: 5 out of range, 1392 wrong last
// piece length, 1006 wrong length of another piece.
bool CheckPieceArgs(TNZPKArchive* ha, uint32_t index, uint32_t length, Geometry* g) {
    if (!GetGeometry(ha, g)) return false;
    if (index >= g->count) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (index + 1 == g->count) {
        if (length != g->last) return Fail(zpk::ERROR_FILE_CORRUPT);
    } else if (length != g->size) {
        return Fail(zpk::ERROR_FILE_INVALID);
    }
    return true;
}

// Compares the digest of `data` with the loaded table; the table must be loaded. Not analysed:
// SFileLoadMd5 installs the table once under the package lock and nothing replaces it while
// the package is shared, so a caller that loaded it reads it without the lock.
bool DigestMatches(TNZPKArchive* ha, uint32_t index, const void* data,
                   uint32_t length) ZPK_NO_THREAD_SAFETY_ANALYSIS {
    uint8_t digest[MD5_DIGEST_SIZE];
    if (!CalculateMD5(data, length, digest)) return false;
    const uint64_t at = uint64_t(index) * MD5_DIGEST_SIZE;
    if (at + MD5_DIGEST_SIZE > ha->PieceMD5Table.size()) return Fail(zpk::ERROR_FILE_CORRUPT);
    if (std::memcmp(digest, ha->PieceMD5Table.data() + at, MD5_DIGEST_SIZE) != 0) {
        return Fail(zpk::ERROR_SUCCESS);
    }
    return true;
}

void Report(sfile_verify_piece_callback* progress, uint32_t total, uint32_t index) {
    if (progress != nullptr) progress->OnProgress(total, index);
}

}  // namespace

// ---- geometry and digests ------------------------------------------------------------------

bool SFileGetPieceCount(TNZPKArchive* ha, uint32_t* piece_count, uint32_t* piece_size,
                        uint32_t* last_piece_size) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    Geometry g;
    if (!GetGeometry(ha, &g)) return false;
    if (piece_count != nullptr) *piece_count = static_cast<uint32_t>(g.count);
    if (piece_size != nullptr) *piece_size = g.size;
    if (last_piece_size != nullptr) *last_piece_size = g.last;
    return true;
}

bool SFileLoadMd5(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    // Reads through different handles verify pieces at the same time: the table is loaded
    // once, under the package's lock, and never replaced while it is read.
    ZPKScopedLock guard(&ha->Lock);
    if (!ha->PieceMD5Table.empty()) return true;
    const ZPKPackageHeader& h = ha->Header;
    const uint64_t pos = h.MD5TablePos64;
    const uint64_t size = h.MD5TableSize64;
    if (pos == 0 || size == 0 || size % MD5_DIGEST_SIZE != 0 || size < 2 * MD5_DIGEST_SIZE) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    // One digest per piece and the digest of digests: anything else cannot be indexed safely.
    Geometry g;
    if (!GetGeometry(ha, &g)) return false;
    if (size != (g.count + 1) * MD5_DIGEST_SIZE) return Fail(zpk::ERROR_INVALID_PARAMETER);
    uint64_t file_size = 0;
    if (!ha->pStream || !ha->pStream->StreamGetSize(&file_size)) return false;
    // Read into memory only from bytes the stream really holds (an image may claim holes).
    const uint64_t data_end = std::min(file_size, ha->pStream->GetDataEnd());
    if (!ZPKRegionFits(0, pos, size, data_end)) return Fail(zpk::ERROR_FILE_CORRUPT);
    std::vector<uint8_t> table;
    if (!TryResize(table, static_cast<size_t>(size))) return false;
    if (!PackageReadAt(ha, pos, table.data(), size)) return false;
    uint8_t digest[MD5_DIGEST_SIZE];
    if (!CalculateMD5(table.data(), size - MD5_DIGEST_SIZE, digest)) return false;
    if (std::memcmp(digest, table.data() + size - MD5_DIGEST_SIZE, MD5_DIGEST_SIZE) != 0) {
        return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    ha->PieceMD5Table = std::move(table);
    return true;
}

void SetBitmapByte(TNZPKArchive* ha, uint64_t piece_index, uint8_t value) {
    if (ha == nullptr) return;
    // Verified reads of several handles mark pieces from several threads.
    ZPKScopedLock guard(&ha->Lock);
    if (ha->pbBitmap == nullptr || ha->bBitmapWritable == 0) return;
    if (piece_index >= ha->dwBitmapSize) return;
    ha->pbBitmap[piece_index] = value;
}

uint8_t GetBitmapByte(TNZPKArchive* ha, uint64_t piece_index, uint8_t absent) {
    if (ha == nullptr) return absent;
    ZPKScopedLock guard(&ha->Lock);
    if (ha->pbBitmap == nullptr || piece_index >= ha->dwBitmapSize) return absent;
    return ha->pbBitmap[piece_index];
}

bool SFileVerifyPiece(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    Geometry g;
    if (!CheckPieceArgs(ha, index, length, &g)) return false;
    if (data == nullptr && length != 0) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!SFileLoadMd5(ha)) return false;
    return DigestMatches(ha, index, data, length);
}

bool SFileReadPieceVerified(TNZPKArchive* ha, uint32_t index, void* buffer, uint32_t length) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    Geometry g;
    if (!CheckPieceArgs(ha, index, length, &g)) return false;
    if (buffer == nullptr && length != 0) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!PackageReadAt(ha, uint64_t(index) * g.size, buffer, length)) return false;
    if (!SFileLoadMd5(ha)) return false;
    if (DigestMatches(ha, index, buffer, length)) {
        SetBitmapByte(ha, index, ZPK_PIECE_VERIFIED);
        return true;
    }
    if (zpk::GetLastError() == zpk::ERROR_SUCCESS) SetBitmapByte(ha, index, ZPK_PIECE_FAILED);
    return false;
}

bool VerifyPieceRun(TNZPKArchive* ha, uint32_t first, uint32_t count, std::vector<uint8_t>* buffer,
                    uint8_t* good, MissingMarks missing) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    Geometry g;
    if (!GetGeometry(ha, &g)) return false;
    if (count == 0) return true;
    if (uint64_t(first) + count > g.count) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (!SFileLoadMd5(ha)) return false;
    const bool has_last = uint64_t(first) + count == g.count;
    const uint64_t length = uint64_t(count - (has_last ? 1 : 0)) * g.size + (has_last ? g.last : 0);
    if (!TryResize(*buffer, static_cast<size_t>(length))) return false;
    if (!PackageReadAt(ha, uint64_t(first) * g.size, buffer->data(), length)) {
        // Some of the run cannot be read: each piece on its own, so only those fail.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = has_last && i + 1 == count ? g.last : g.size;
            good[i] = (missing == MissingMarks::kKeep
                           ? SFileReadPieceChecked(ha, first + i, buffer->data(), n, nullptr)
                           : SFileReadPieceVerified(ha, first + i, buffer->data(), n))
                          ? 1
                          : 0;
        }
        return true;
    }
    // A piece whose digest cannot be compared (no digest engine, no entry) fails unmarked, as
    // SFileReadPieceVerified leaves it.
    std::vector<uint8_t> marks(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = has_last && i + 1 == count ? g.last : g.size;
        good[i] = DigestMatches(ha, first + i, buffer->data() + uint64_t(i) * g.size, n) ? 1 : 0;
        if (good[i]) {
            marks[i] = ZPK_PIECE_VERIFIED;
        } else if (zpk::GetLastError() == zpk::ERROR_SUCCESS) {
            marks[i] = ZPK_PIECE_FAILED;
        }
    }
    // The run's marks under one hold of the lock, as SFileReadPieceVerified sets them one by one.
    ZPKScopedLock guard(&ha->Lock);
    if (ha->pbBitmap == nullptr || ha->bBitmapWritable == 0) return true;
    for (uint32_t i = 0; i < count && uint64_t(first) + i < ha->dwBitmapSize; ++i) {
        if (marks[i] == 0) continue;
        uint8_t& mark = ha->pbBitmap[first + i];
        if (missing == MissingMarks::kKeep && marks[i] == ZPK_PIECE_FAILED &&
            mark == ZPK_PIECE_MISSING) {
            continue;
        }
        mark = marks[i];
    }
    return true;
}

bool SFileReadPieceChecked(TNZPKArchive* ha, uint32_t index, void* buffer, uint32_t length,
                           bool* missing) {
    if (missing != nullptr) *missing = false;
    // Whatever keeps the piece from verifying, a piece whose data was never there (cleared, not
    // yet fetched) stays marked missing, so that it is not mistaken for damage later.
    const bool was_missing = GetBitmapByte(ha, index, ZPK_PIECE_VERIFIED) == ZPK_PIECE_MISSING;
    if (SFileReadPieceVerified(ha, index, buffer, length)) return true;
    if (!was_missing) return false;
    const uint32_t err = zpk::GetLastError();
    const char* reason = zpk::GetLastErrorReason();
    SetBitmapByte(ha, index, ZPK_PIECE_MISSING);
    if (missing != nullptr) *missing = true;
    zpk::RestoreLastError(err, reason);
    return false;
}

bool SFileWritePieceVerified(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (!SFileVerifyPiece(ha, index, data, length)) {
        // Only a piece that was actually checked is marked; an index out of range has no byte.
        const uint32_t err = zpk::GetLastError();
        if (err == zpk::ERROR_SUCCESS) SetBitmapByte(ha, index, ZPK_PIECE_FAILED);
        zpk::SetLastError(err);
        return false;
    }
    const uint64_t pos = uint64_t(index) * ha->Header.dwMD5PieceSize;
    if (!PackageWriteUnsaved(ha, pos, data, length)) {
        const uint32_t err = zpk::GetLastError();
        SetBitmapByte(ha, index, ZPK_PIECE_FAILED);
        zpk::SetLastError(err);
        return false;
    }
    SetBitmapByte(ha, index, ZPK_PIECE_VERIFIED);
    return true;
}

// ---- file and package walks ----------------------------------------------------------------

bool VerifyEntryPieces(TFileEntry* entry, sfile_verify_piece_callback* progress,
                       bool stop_at_first_failure) {
    TNZPKArchive* owner = entry->ha;
    if (!IsValidZPKHandle(owner)) return Fail(zpk::ERROR_INVALID_HANDLE);
    const uint32_t count = entry->GetPieceCount();
    if (count == 0) return true;
    const uint32_t first = entry->GetFirstPieceIndex();
    const uint32_t piece_size = entry->GetPieceSize();
    const uint32_t last_size = entry->GetLastPieceSize();
    std::vector<uint8_t> buffer;
    if (!TryResize(buffer, piece_size)) return false;
    bool ok = true;
    uint32_t first_error = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = (i + 1 == count) ? last_size : piece_size;
        if (length > buffer.size()) {
            ok = false;
            first_error = first_error ? first_error : zpk::ERROR_FILE_CORRUPT;
        } else if (!SFileReadPieceVerified(owner, first + i, buffer.data(), length)) {
            if (ok) first_error = zpk::GetLastError();
            ok = false;
        }
        Report(progress, count, i);
        if (!ok && stop_at_first_failure) break;
    }
    if (!ok) zpk::SetLastError(first_error);
    return ok;
}

bool SFileVerifyFilePieceMD5FromFileTable(TNZPKArchive* ha, uint32_t file_id,
                                          sfile_verify_piece_callback* progress) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* entry = FileIdRow(ha, file_id);
    if (entry == nullptr || !entry->IsInUse()) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    if (entry->dwFlags & NZPK_FILE_DIRECTORY) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return VerifyEntryPieces(entry, progress, false);
}

bool SFileVerifyAll(TNZPKArchive* ha, sfile_verify_piece_callback* progress) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    Geometry g;
    if (!GetGeometry(ha, &g)) return false;
    if (g.count == 0) return true;
    if (!SFileLoadMd5(ha)) return false;
    std::vector<uint8_t> buffer;
    if (!TryResize(buffer, g.size)) return false;
    const uint32_t total = static_cast<uint32_t>(g.count);
    bool ok = true;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t length = (i + 1 == total) ? g.last : g.size;
        if (!PackageReadAt(ha, uint64_t(i) * g.size, buffer.data(), length)) return false;
        if (DigestMatches(ha, i, buffer.data(), length)) {
            SetBitmapByte(ha, i, ZPK_PIECE_VERIFIED);
        } else {
            // A failed piece fails the walk whether or not the bitmap can record it.
            SetBitmapByte(ha, i, ZPK_PIECE_FAILED);
            ok = false;
        }
        Report(progress, total, i);
    }
    if (!ok) zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
    return ok;
}

// ---- bitmap --------------------------------------------------------------------------------

uint8_t* SFileGetBitmap(TNZPKArchive* ha, uint32_t* size) {
    if (!IsValidZPKHandle(ha)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ZPKScopedLock guard(&ha->Lock);  // loaded once while verified reads may mark pieces
    if (ha->pbBitmap != nullptr) {
        if (size != nullptr) *size = ha->dwBitmapSize;
        return ha->pbBitmap;
    }
    const ZPKPackageHeader& h = ha->Header;
    if (h.BitmapPos64 == 0 || h.BitmapSize64 == 0) return nullptr;
    uint64_t file_size = 0;
    if (!ha->pStream || !ha->pStream->StreamGetSize(&file_size)) return nullptr;
    // The bitmap is read into memory: it must lie in bytes the stream holds (a backup keeps
    // its place as a zero range), so an image claiming a huge size cannot ask for a huge buffer.
    const uint64_t data_end = std::min(file_size, ha->pStream->GetDataEnd());
    if (h.BitmapSize64 > 0xFFFFFFFFull ||
        !ZPKRegionFits(0, h.BitmapPos64, h.BitmapSize64, data_end) ||
        !ha->pStream->HoldsBytes(h.BitmapPos64, h.BitmapSize64)) {
        zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!TryResize(bytes, static_cast<size_t>(h.BitmapSize64))) return nullptr;
    if (!PackageReadAt(ha, h.BitmapPos64, bytes.data(), bytes.size())) return nullptr;
    ha->BitmapBuffer = std::move(bytes);
    ha->pbBitmap = ha->BitmapBuffer.data();
    ha->dwBitmapSize = static_cast<uint32_t>(ha->BitmapBuffer.size());
    if (size != nullptr) *size = ha->dwBitmapSize;
    return ha->pbBitmap;
}

bool SFileWriteBitmap(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    ZPKScopedLock guard(&ha->Lock);  // verified reads may load the bitmap or mark pieces meanwhile
    if (ha->pbBitmap == nullptr || ha->Header.BitmapPos64 == 0) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    return PackageWriteMarks(ha, ha->Header.BitmapPos64, ha->pbBitmap, ha->dwBitmapSize);
}

bool InitBitMapByFileMapping(TNZPKArchive* ha, bool writable) {
    (void)writable;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->pBitmapMapView != nullptr) return Fail(zpk::ERROR_ALREADY_EXISTS);
    if (!ha->pStream || ha->pStream->GetFileHandle() == nullptr) {
        return Fail(zpk::ERROR_NOT_SUPPORTED);
    }
    // A stream that offered a descriptor would be mapped here; none of ours does.
    return Fail(zpk::ERROR_NOT_SUPPORTED);
}

// ---- raw chunks ----------------------------------------------------------------------------

namespace {

// Stored bytes read per step by the raw-chunk check (whole chunks; a smaller file's data and
// digests come in one read).
constexpr uint64_t kRawCheckBlock = 256 << 10;

// The MD5 of each `chunk`-byte chunk of `size` bytes, written one after the other to `out`.
bool DigestChunks(const uint8_t* data, uint64_t size, uint32_t chunk, uint8_t* out) {
    MD5Context md5;
    for (uint64_t at = 0; at < size; at += chunk, out += MD5_DIGEST_SIZE) {
        if (!md5.Init() || !md5.Update(data + at, std::min<uint64_t>(chunk, size - at)) ||
            !md5.Final(out))
            return false;
    }
    return true;
}

}  // namespace

uint32_t VerifyRawData(TNZPKArchive* ha, uint64_t data_position, uint32_t stored_size) {
    if (!IsValidZPKHandle(ha)) return zpk::ERROR_INVALID_HANDLE;
    if (ha->Header.dwRawChunkSize == 0 || stored_size == 0) return zpk::ERROR_SUCCESS;
    uint64_t file_size = 0;
    if (!ha->pStream || !ha->pStream->StreamGetSize(&file_size)) return zpk::ERROR_FILE_CORRUPT;
    std::vector<uint8_t> buffer;
    return VerifyRawDataIn(ha, data_position, stored_size, file_size, &buffer);
}

uint32_t VerifyRawDataIn(TNZPKArchive* ha, uint64_t data_position, uint32_t stored_size,
                         uint64_t file_size, std::vector<uint8_t>* buffer) {
    if (!IsValidZPKHandle(ha)) return zpk::ERROR_INVALID_HANDLE;
    const uint32_t chunk = ha->Header.dwRawChunkSize;
    // A package without a raw-chunk size keeps no digests: there is nothing to compare.
    if (chunk == 0 || stored_size == 0) return zpk::ERROR_SUCCESS;
    const uint64_t chunks = (uint64_t(stored_size) + chunk - 1) / chunk;
    const uint64_t digest_bytes = chunks * MD5_DIGEST_SIZE;
    const uint64_t start = ha->HeaderPos + data_position;
    if (start < data_position) return zpk::ERROR_FILE_CORRUPT;
    if (!ZPKRegionFits(start, 0, uint64_t(stored_size) + digest_bytes, file_size)) {
        return zpk::ERROR_FILE_CORRUPT;
    }
    std::vector<uint8_t> computed;
    if (!TryResize(computed, static_cast<size_t>(digest_bytes)))
        return zpk::ERROR_NOT_ENOUGH_MEMORY;
    const uint64_t whole = uint64_t(stored_size) + digest_bytes;
    if (whole <= kRawCheckBlock) {
        // The data and the digests behind it in one read (most files).
        if (!TryResize(*buffer, static_cast<size_t>(whole))) return zpk::ERROR_NOT_ENOUGH_MEMORY;
        if (PackageReadAt(ha, start, buffer->data(), whole)) {
            if (!DigestChunks(buffer->data(), stored_size, chunk, computed.data()))
                return zpk::ERROR_NOT_ENOUGH_MEMORY;
            return std::memcmp(computed.data(), buffer->data() + stored_size, digest_bytes) == 0
                       ? zpk::ERROR_SUCCESS
                       : zpk::ERROR_FILE_CORRUPT;
        }
        // A read that fails is taken apart below, so that the error says which part failed.
    }
    const uint64_t step = std::max<uint64_t>(1, kRawCheckBlock / chunk) * chunk;
    if (!TryResize(*buffer, static_cast<size_t>(std::min<uint64_t>(step, stored_size))))
        return zpk::ERROR_NOT_ENOUGH_MEMORY;
    for (uint64_t done = 0; done < stored_size;) {
        const uint64_t n = std::min<uint64_t>(step, stored_size - done);
        if (!PackageReadAt(ha, start + done, buffer->data(), n)) return zpk::ERROR_FILE_CORRUPT;
        if (!DigestChunks(buffer->data(), n, chunk,
                          computed.data() + done / chunk * MD5_DIGEST_SIZE))
            return zpk::ERROR_NOT_ENOUGH_MEMORY;
        done += n;
    }
    std::vector<uint8_t> stored;
    if (!TryResize(stored, static_cast<size_t>(digest_bytes))) return zpk::ERROR_NOT_ENOUGH_MEMORY;
    if (!PackageReadAt(ha, start + stored_size, stored.data(), stored.size())) {
        const uint32_t err = zpk::GetLastError();
        return err != 0 ? err : zpk::ERROR_FILE_CORRUPT;
    }
    return computed == stored ? zpk::ERROR_SUCCESS : zpk::ERROR_FILE_CORRUPT;
}

bool SFileVerifyAllRawData(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* rows = ha->Rows();
    const uint32_t limit = RowsToVisit(ha);
    for (uint32_t i = 0; i < limit; ++i) {
        TFileEntry& e = rows[i];
        if (!e.IsInUse()) continue;
        const uint32_t code = VerifyRawData(ha, e.ByteOffset, e.dwCmpSize);
        if (code != zpk::ERROR_SUCCESS) return Fail(code);
    }
    return true;
}
