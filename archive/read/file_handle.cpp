// Opening files inside a package: finding the row by name, pseudo name, hash or file id,
// checking its flags and building the handle; the handle's interface slots and its piece
// values.
#include "file_handle.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_stream.h"
#include "het_bet_tables.h"
#include "name_hash.h"
#include "package_header.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "table_cipher.h"

namespace {

using zpk::Fail;

// The key of a row whose key the caller does not bring: the cached one, else one computed
// from the row's ordinary name. A row without a name, or named only by a pseudo name, keeps
// 0: its key is found from the stored data when it is first read.
uint32_t KeyFromRow(TFileEntry* row) {
    if ((row->dwFlags & NZPK_FILE_ENCRYPTED) == 0) return 0;
    ZPKScopedLock guard(row->PackageLock());
    if (row->dwFileKey != 0) return row->dwFileKey;
    const char* name = row->StoredName();
    if (name == nullptr || IsPseudoFileName(name)) return 0;
    return ComputeFileKey(name, row->ByteOffset & 0xFFFFFFFFu, row->dwFileSize, row->dwFlags);
}

// Builds the handle for a found row into `*out`; the name is given only when the file was
// opened by an ordinary name, otherwise the key comes from the row.
bool OpenRow(TFileEntry* row, const char* ordinary_name, bool name_pseudo, TNZPKFile** out) {
    if (!CheckRowOpenable(row)) return false;
    TNZPKArchive* ha = row->ha;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    // The data offset comes from the package's file table: a position past the 64-bit range
    // would wrap around to other bytes of the package.
    if (row->ByteOffset > UINT64_MAX - ha->HeaderPos) return Fail(zpk::ERROR_FILE_CORRUPT);
    TNZPKFile* hf = AllocateFileHandle(ha);
    if (hf == nullptr) return false;
    hf->pFileEntry = row;
    hf->DataOffset = row->ByteOffset;
    hf->RawFilePos = ha->HeaderPos + row->ByteOffset;
    hf->dwDataSize = row->dwFileSize;
    hf->bCheckSectorCRCs = (ha->dwFlags & NZPK_FLAG_CHECK_SECTOR_CRC) != 0;

    if (ordinary_name != nullptr) {
        SetFileEntryName(row, ordinary_name);
        if (row->dwFlags & NZPK_FILE_ENCRYPTED)
            hf->dwFileKey = ComputeFileKey(ordinary_name, row->ByteOffset & 0xFFFFFFFFu,
                                           row->dwFileSize, row->dwFlags);
    } else {
        hf->dwFileKey = KeyFromRow(row);
    }
    if (name_pseudo) {
        // Names the row ".File<hash>.xxx" when nothing better is known; the first bytes are
        // read on the way, which lets the key detection run. A failing read does not make
        // the open fail: the reader reports it when the caller reads.
        uint32_t saved = zpk::GetLastError();
        SFileGetFileName(hf, nullptr, 0);
        zpk::SetLastError(saved);
    }
    *out = hf;
    return true;
}

}  // namespace

// ---- opening -------------------------------------------------------------------------------

bool NZPKOpenFileEx(TNZPKArchive* ha, const char* name, int32_t scope, TNZPKFile** out,
                    const uint64_t* name_hash) {
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    const bool has_name = name != nullptr && *name != 0;
    if (!has_name && name_hash == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);

    uint64_t pseudo_hash = 0;
    const bool pseudo = has_name && IsPseudoFileName(name, &pseudo_hash);
    // The hash the lookups use: the given one, else the name's (a pseudo name's number).
    const uint64_t hash = name_hash != nullptr ? *name_hash : GetNameHash(name);

    TFileEntry* row = nullptr;
    switch (scope) {
        case ZPK_OPEN_SCOPE_PACKAGE:
            row = ChainIndexBuilt(ha) ? FindInNameIndex(ha, hash) : FindOwnRowByHash(ha, hash);
            break;
        case ZPK_OPEN_SCOPE_CHAIN:
            if (ChainIndexBuilt(ha)) {
                row = name_hash != nullptr ? FindOwnRowByHash(ha, hash) : FindInNameIndex(ha, hash);
            } else {
                row = FindFileEntryByHash_i(ha, hash);
            }
            break;
        case ZPK_OPEN_SCOPE_OWN_TABLE:
            row = FindOwnRowByHash(ha, hash);
            break;
        default:
            return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (row == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);

    // A name that only stands for a hash (a pseudo name, or a bare hash) gives no key: the
    // key is found from the stored data.
    const char* ordinary = (has_name && !pseudo) ? name : nullptr;
    return OpenRow(row, ordinary, pseudo, out);
}

bool NZPKOpenFileExById(TNZPKArchive* ha, uint32_t file_id, TNZPKFile** out) {
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* row = FileIdRow(ha, file_id);
    if (row == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return OpenRow(row, nullptr, false, out);
}

bool NZPKOpenFileExByHash(TNZPKArchive* ha, uint64_t name_hash, TNZPKFile** out) {
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* row = FindOwnRowByHash(ha, name_hash);
    if (row == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    return OpenRow(row, nullptr, false, out);
}

bool CloseReadHandle(TNZPKFile* hf) {
    if (!IsFileHandleValid(hf) || hf->bIsWriteHandle) return Fail(zpk::ERROR_INVALID_HANDLE);
    FreeFileHandle(hf);
    return true;
}

bool CheckRowOpenable(const TFileEntry* row) {
    if ((row->dwFlags & NZPK_FILE_EXISTS) == 0) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    if ((row->dwFlags & ~ZPK_OPENABLE_FILE_FLAGS) != 0) return Fail(zpk::ERROR_NOT_SUPPORTED);
    return true;
}

TFileEntry* FindFileEntryChecked(TNZPKArchive* ha, const char* name) {
    if (name == nullptr || *name == 0) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsValidZPKHandle(ha)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    TFileEntry* row = FindOwnRowByHash(ha, GetNameHash(name));
    if (row == nullptr) zpk::SetLastError(zpk::ERROR_FILE_NOT_FOUND);
    return row;
}

TFileEntry* SFileHasFile(TNZPKArchive* ha, const char* name) {
    if (!IsValidZPKHandle(ha)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    for (TNZPKArchive* p : ChainPackagesNewestFirst(ha)) {
        TFileEntry* row = FindFileEntryChecked(p, name);
        if (row != nullptr) return row;
    }
    return nullptr;
}

TNZPKFile* AllocateFileHandle(TNZPKArchive* ha) {
    TNZPKFile* hf = new (std::nothrow) TNZPKFile();
    if (hf == nullptr) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    hf->ha = ha;
    hf->dwMagic = ZPK_FILE_HANDLE_TAG;
    if (ha != nullptr) ++ha->Handles.dwOpenHandles;
    return hf;
}

void FreeFileHandle(TNZPKFile*& hf) {
    if (hf == nullptr) return;
    if (hf->ha != nullptr) --hf->ha->Handles.dwOpenHandles;
    hf->dwMagic = 0;
    delete hf;
    hf = nullptr;
}

uint8_t* GetFileBitmapRange(TNZPKFile* hf, uint32_t* piece_count) {
    if (piece_count != nullptr) *piece_count = 0;
    if (!IsFileHandleValid(hf)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ZPKScopedLock guard(&hf->Lock);
    hf->EnsurePieceValues();
    TNZPKArchive* ha = hf->ha;
    ZPKScopedLock bitmap_guard(&ha->Lock);  // verified reads may load the bitmap meanwhile
    if (ha->pbBitmap == nullptr || hf->dwPieceCount == 0) return nullptr;
    if (uint64_t(hf->dwFirstPieceIndex) + hf->dwPieceCount > ha->dwBitmapSize) return nullptr;
    if (piece_count != nullptr) *piece_count = hf->dwPieceCount;
    return ha->pbBitmap + hf->dwFirstPieceIndex;
}

// ---- the handle's interface ------------------------------------------------------------------

void TNZPKFile::EnsurePieceValues() {
    ZPKScopedLock guard(&Lock);
    if (dwPieceCount != 0 || ha == nullptr || pFileEntry == nullptr) return;
    const uint32_t p = ha->Header.dwMD5PieceSize;
    if (p == 0) return;
    const uint64_t d = pFileEntry->StoredSizeWithDigests();
    const uint64_t a = RawFilePos;
    ullStoredSizeWithDigests = d;
    dwPieceSize = p;
    const uint64_t first = a / p;
    const uint64_t last = (d == 0) ? (a == 0 ? 0 : (a - 1) / p) : (a + d - 1) / p;
    dwFirstPieceIndex = static_cast<uint32_t>(first);
    dwPieceCount = last >= first ? static_cast<uint32_t>(last - first + 1) : 0;
    dwLastPieceSize =
        (last + 1 == ha->Header.BitmapSize64) ? ZPKLastPieceLength(ha->Header.ArchieveSize, p) : p;
}

uint32_t TNZPKFile::GetFilePos() {
    ZPKScopedLock guard(&Lock);  // reads of other threads move the position
    return dwFilePos;
}

bool TNZPKFile::Reserved3(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return false;
}

void TNZPKFile::Reserved4(uintptr_t) {}

bool TNZPKFile::Reserved5() { return false; }

uint64_t TNZPKFile::GetPieceRangeEnd() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    if (dwPieceCount == 0) return uint64_t(dwPieceSize) * dwFirstPieceIndex;
    return uint64_t(dwPieceSize) * (uint64_t(dwFirstPieceIndex) + dwPieceCount - 1) +
           dwLastPieceSize;
}

uint64_t TNZPKFile::GetPieceRangeStart() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    return uint64_t(dwFirstPieceIndex) * dwPieceSize;
}

ZPKFileEntryInterface* TNZPKFile::GetFileEntry() { return pFileEntry; }

uint32_t TNZPKFile::GetFirstPieceIndex() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    return dwFirstPieceIndex;
}

uint32_t TNZPKFile::GetPieceCount() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    return dwPieceCount;
}

uint32_t TNZPKFile::GetLastPieceSize() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    return dwLastPieceSize;
}

uint32_t TNZPKFile::GetPieceSize() {
    ZPKScopedLock guard(&Lock);
    EnsurePieceValues();
    return dwPieceSize;
}

const char* TNZPKFile::GetArchivePath() {
    if (ha == nullptr || ha->pStream == nullptr) return "";
    return ha->pStream->GetFileName();
}

uint64_t TNZPKFile::GetRawFilePos() { return RawFilePos; }

uint32_t TNZPKFile::GetLastError() { return 0; }

const char* TNZPKFile::GetErrorText() { return ""; }

ZPKArchiveInterface* TNZPKFile::GetArchive() { return AsArchiveInterface(ha); }

uint32_t TNZPKFile::GetFileSize() {
    ZPKScopedLock guard(&Lock);
    return pFileEntry != nullptr ? pFileEntry->dwFileSize : 0;
}

uint64_t TNZPKFile::GetStoredSize() {
    ZPKScopedLock guard(&Lock);
    return pFileEntry != nullptr ? pFileEntry->StoredSizeWithDigests() : 0;
}

uint32_t TNZPKFile::IsMarked() {
    if (pFileEntry == nullptr) return 3;
    return (pFileEntry->dwFlags & NZPK_FILE_MARKED) ? 1 : 0;
}
