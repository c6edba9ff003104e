// Zero-filling a package's data or single files, with progress.
#include "clear_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "callback_pair.h"
#include "file_entry.h"
#include "file_handle.h"
#include "name_hash.h"
#include "package_io.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_tables.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint64_t kZeroBlock = 65536;
// Bytes given back per hole punched (whole zero blocks).
constexpr uint64_t kPunchSpan = 256 * kZeroBlock;
constexpr uint64_t kAbsentPosition = ~uint64_t(0);
// Directories nest at most this deep (the path limit of the writer allows fewer levels).
constexpr int kMaxClearDepth = 512;

// Process-wide, set by SFileSetClearCallback and read by the clears that follow (on any
// thread), callback and value as one pair.
CallbackPair<SFILE_CLEAR_PROGRESS> g_clear_progress;

using zpk::Fail;

// Clears punch holes unless ZPK_PUNCH_HOLES is "0" (zeros written, every block kept).
bool HolePunchingWanted() {
    const char* text = std::getenv("ZPK_PUNCH_HOLES");
    return text == nullptr || std::strcmp(text, "0") != 0;
}

const std::vector<uint8_t>& ZeroBlock() {
    static const std::vector<uint8_t> zeros(kZeroBlock, 0);
    return zeros;
}

}  // namespace

bool SFileSetClearCallback(SFILE_CLEAR_PROGRESS callback, void* user_value) {
    g_clear_progress.Set(callback, user_value);
    return true;
}

bool ZeroFillRange(TNZPKArchive* ha, uint64_t position, uint64_t length, uint64_t total,
                   uint64_t start, bool marks) {
    const std::vector<uint8_t>& zeros = ZeroBlock();
    auto report = [&](uint64_t blocks) {
        const auto [callback, user_value] = g_clear_progress.Get();
        if (callback != nullptr) callback(user_value, total, start + blocks * kZeroBlock);
    };
    // Data goes as holes where the file system can punch them: the package keeps its size and
    // reads the same zeros, but gives the blocks back (a cleared package no longer takes the
    // room of its data). Where it cannot, or ZPK_PUNCH_HOLES=0 asks for it, zeros are written.
    // Data is zeroed only after its pieces were marked missing: nothing to keep of it, unless a
    // change is in progress, whose rollback must then bring back the data with the marks.
    const bool journaled = !marks && ha->Journal.IsActive();
    uint64_t blocks = 0;
    if (!marks && HolePunchingWanted()) {
        // A span of whole blocks per call (a call per block costs more than writing the zeros),
        // then the progress of each block in it, as the zeros report it.
        while (length != 0) {
            const uint64_t span = length >= kPunchSpan ? kPunchSpan : length;
            bool punched = false;
            if (!PackagePunchHole(ha, position, span, journaled, &punched)) return false;
            if (!punched) break;  // the file system cannot: zeros for the rest
            for (uint64_t n = span / kZeroBlock; n != 0; --n) report(blocks++);
            position += span;
            length -= span;
        }
    }
    auto write = [&](uint64_t at, uint64_t n) {
        if (marks) return PackageWriteMarks(ha, at, zeros.data(), n);
        if (journaled) return PackageWriteAt(ha, at, zeros.data(), n);
        return PackageWriteUnsaved(ha, at, zeros.data(), n);
    };
    while (length >= kZeroBlock) {
        if (!write(position, kZeroBlock)) return false;
        report(blocks++);
        position += kZeroBlock;
        length -= kZeroBlock;
    }
    if (length > 0 && !write(position, length)) return false;
    return true;
}

bool ClearPackageData(TNZPKArchive* ha, bool clear_listfile) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    const ZPKPackageHeader& h = ha->Header;
    // The tables start the tail that stays; a package never flushed has none, and then its
    // data ends where the rows say.
    uint64_t tables = kAbsentPosition;
    if (h.HetTablePos64 != 0 && h.HetTablePos64 != kAbsentPosition) tables = h.HetTablePos64;
    if (h.BetTablePos64 != 0 && h.BetTablePos64 != kAbsentPosition) {
        tables = std::min(tables, h.BetTablePos64);
    }
    if (tables == kAbsentPosition) tables = GetDataEnd(ha);
    uint64_t file_size = 0;
    if (!PackageGetSize(ha, &file_size)) return false;
    // Never past the end of the stream (a damaged header must not grow the file).
    if (ha->HeaderPos > file_size) return Fail(zpk::ERROR_FILE_CORRUPT);
    tables = std::min(tables, file_size - ha->HeaderPos);
    uint64_t bitmap_pos = h.BitmapPos64;
    uint64_t bitmap_size = h.BitmapSize64;
    if (bitmap_size == 0 || !ZPKRegionFits(0, bitmap_pos, bitmap_size, file_size)) {
        bitmap_pos = 0;
        bitmap_size = 0;
    }

    const uint64_t first = ZPK_HEADER_SIZE;
    uint64_t keep_start = 0;
    uint64_t keep_end = 0;
    FileHandleGuard listfile;
    if (!clear_listfile && NZPKOpenFileEx(ha, LISTFILE_NAME, 0, &listfile.hf)) {
        keep_start = listfile.hf->DataOffset;
        const TFileEntry* row = listfile.hf->pFileEntry;
        keep_end = keep_start + row->StoredSizeWithDigests();
    }
    // The pieces are marked missing (bitmap zeroed and synced) before any data is zeroed, so a
    // clear that is killed leaves a package that says which pieces it lost.
    bool ok = true;
    if (keep_end == 0) {
        const uint64_t length = tables > first ? tables - first : 0;
        const uint64_t total = length + bitmap_size;
        ok = ZeroFillRange(ha, bitmap_pos, bitmap_size, total, 0, true);
        if (ok) ok = ZeroFillRange(ha, ha->HeaderPos + first, length, total, bitmap_size, false);
    } else {
        const uint64_t tail = tables > keep_end ? tables - keep_end : 0;
        const uint64_t head = keep_start > first ? std::min(keep_start, tables) - first : 0;
        const uint64_t total = tail + head + bitmap_size;
        ok = ZeroFillRange(ha, bitmap_pos, bitmap_size, total, 0, true);
        if (ok) ok = ZeroFillRange(ha, ha->HeaderPos + keep_end, tail, total, bitmap_size, false);
        if (ok) {
            ok = ZeroFillRange(ha, ha->HeaderPos + first, head, total, bitmap_size + tail, false);
        }
    }
    const uint32_t err = zpk::GetLastError();
    g_clear_progress.Set(nullptr, nullptr);  // the callback serves one package clear
    if (!ok) return Fail(err != 0 ? err : zpk::ERROR_CAN_NOT_COMPLETE);
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    if (bitmap != nullptr) std::fill(bitmap, bitmap + size, ZPK_PIECE_MISSING);
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    return true;
}

namespace {

bool ClearOneFile(TNZPKArchive* ha, const char* name);

bool ClearNamed(TNZPKArchive* ha, const char* name, int depth) {
    if (name == nullptr || IsInternalZPKFileName(name)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (depth > kMaxClearDepth) return Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
    TFileEntry* dir = FindFileEntry_i(ha, name);
    if (dir == nullptr || !(dir->dwFlags & NZPK_FILE_DIRECTORY) || !dir->IsInUse()) {
        return ClearOneFile(ha, name);
    }
    // The children of the directory in every package of the chain, each once.
    std::vector<uint64_t> hashes;
    for (TNZPKArchive* pkg : GetChainPackages(ha)) {
        TFileEntry* row = GetFileEntryByHash(pkg, dir->FileNameHash);
        if (row == nullptr) continue;
        for (TLISTNODE* n = row->Children.next; n != &row->Children; n = n->next) {
            const uint64_t h = static_cast<list_TFileEntry*>(n)->pEntry->FileNameHash;
            if (std::find(hashes.begin(), hashes.end(), h) == hashes.end()) hashes.push_back(h);
        }
    }
    std::sort(hashes.begin(), hashes.end());
    for (uint64_t h : hashes) {
        TFileEntry* child = FindFileEntryByHash_i(ha, h);
        if (child == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);
        if (!child->IsInUse() || (child->dwFlags & NZPK_FILE_DELETE_MARKER)) continue;
        const char* child_name = GetFileEntryName(child);
        if (child_name == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        const std::string copy(child_name);
        if (IsInternalZPKFileName(copy.c_str())) continue;
        if (!ClearNamed(ha, copy.c_str(), depth + 1)) return false;
    }
    return true;
}

bool ClearOneFile(TNZPKArchive* ha, const char* name) ZPK_UNCHECKED_PACKAGE_CHANGE {
    FileHandleGuard guard;
    if (!NZPKOpenFileEx(ha, name, 1, &guard.hf)) return false;
    TNZPKArchive* owner = guard.hf->ha;
    TFileEntry* row = guard.hf->pFileEntry;
    if (owner->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    const uint64_t extent = row->StoredSizeWithDigests();
    uint64_t file_size = 0;
    if (!PackageGetSize(owner, &file_size)) return false;
    if (!ZPKRegionFits(guard.hf->RawFilePos, 0, extent, file_size)) {
        return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    // The pieces are marked missing (and the marks synced) before the data is zeroed.
    uint32_t bitmap_size = 0;
    uint8_t* bitmap = SFileGetBitmap(owner, &bitmap_size);
    if (bitmap == nullptr || owner->bBitmapWritable == 0) {
        return Fail(zpk::ERROR_CAN_NOT_COMPLETE);
    }
    const uint64_t first = row->GetFirstPieceIndex();
    const uint64_t count = row->GetPieceCount();
    for (uint64_t i = first; i < first + count && i < bitmap_size; ++i) {
        bitmap[i] = ZPK_PIECE_MISSING;
    }
    if (!SFileWriteBitmap(owner)) return false;
    return ZeroFillRange(owner, guard.hf->RawFilePos, extent, extent, 0, false);
}

}  // namespace

bool SFileClearFileData(TNZPKArchive* ha, const char* name) {
    if (name == nullptr || IsInternalZPKFileName(name)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    return ClearNamed(ha, name, 0);
}
