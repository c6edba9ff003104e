// Removing and renaming files, and recording a deleted file in a patch package.
#include "file_ops.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_stream.h"
#include "file_transfer.h"
#include "het_bet_tables.h"
#include "name_hash.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_tables.h"
#include "table_cipher.h"
#include "try_resize.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint32_t kDeletedPatchRowFlags = NZPK_FILE_EXISTS | NZPK_FILE_MARKED;  // 0xC0000000
constexpr uint32_t kDirectoryRowFlags = NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY;  // 0x88000000

using zpk::Fail;

bool IsDeleted(const TFileEntry* e) { return (e->dwFlags & NZPK_FILE_DELETE_MARKER) != 0; }

// Rows a package can still hand out: the untouched rows first; only when they do not suffice
// are the unused and deleted rows below the table size counted (one scan, rare).
bool HasFreeRows(TNZPKArchive* ha, uint32_t needed, bool count_reusable) {
    const uint32_t fresh =
        ha->dwMaxFileCount > ha->dwFileTableSize ? ha->dwMaxFileCount - ha->dwFileTableSize : 0;
    if (needed <= fresh) return true;
    if (!count_reusable) return false;
    uint32_t reusable = 0;
    for (uint32_t i = 0; i < ha->dwFileTableSize && fresh + reusable < needed; ++i) {
        const TFileEntry& e = ha->pFileTable[i];
        if (!e.IsInUse() || IsDeleted(&e)) ++reusable;
    }
    return fresh + reusable >= needed;
}

// ---- re-encryption -------------------------------------------------------------------------

// The stored pieces of a file that carry their own key: the sectors (key + index) and, for a
// compressed multi-sector file, the sector offset table (key - 1).
struct StoredLayout {
    std::vector<uint64_t> sector_start;  // offsets from the file's raw position
    std::vector<uint32_t> sector_length;
    uint32_t table_bytes = 0;  // 0 when the file has no offset table
};

bool LoadStoredLayout(TNZPKArchive* ha, TFileEntry* row, uint64_t raw_pos, uint32_t old_key,
                      StoredLayout* layout) {
    const uint32_t flags = row->dwFlags;
    const uint32_t s = ha->dwSectorSize;
    if (s == 0) return Fail(zpk::ERROR_FILE_CORRUPT);
    const uint32_t stored = row->dwCmpSize;
    if (flags & NZPK_FILE_SINGLE_UNIT) {
        if (stored != 0) {
            layout->sector_start.push_back(0);
            layout->sector_length.push_back(stored);
        }
        return true;
    }
    if (!(flags & NZPK_FILE_COMPRESSED)) {
        for (uint64_t at = 0; at < stored; at += s) {
            layout->sector_start.push_back(at);
            layout->sector_length.push_back(
                static_cast<uint32_t>(std::min<uint64_t>(s, stored - at)));
        }
        return true;
    }
    const uint32_t n = SectorCountOf(row->dwFileSize, s);
    if (n == 0) return true;
    uint32_t words = n + 1 + ((flags & NZPK_FILE_SECTOR_CRC) ? 1 : 0);
    if (uint64_t(words) * 4 > stored) return Fail(zpk::ERROR_FILE_CORRUPT);
    std::vector<uint32_t> table;
    if (!TryResize(table, words)) return false;
    if (!PackageReadAt(ha, raw_pos, table.data(), size_t(words) * 4)) return false;
    DecryptDataBlock(table.data(), size_t(words) * 4, old_key - 1);
    if (words == n + 2 && table[0] == uint64_t(n + 1) * 4) words = n + 1;
    if (!ValidateSectorOffsets(table.data(), words, row->dwFileSize, s, stored)) return false;
    layout->table_bytes = words * 4;
    for (uint32_t i = 0; i < n; ++i) {
        layout->sector_start.push_back(table[i]);
        layout->sector_length.push_back(table[i + 1] - table[i]);
    }
    return true;
}

// Re-keys one stored block in place: read, decrypt with `from`, encrypt with `to`, write.
// A failed write puts the original bytes back (best effort) so the block stays readable.
bool RekeyBlock(TNZPKArchive* ha, uint64_t position, uint32_t length, uint32_t from, uint32_t to,
                std::vector<uint8_t>* buffer, std::vector<uint8_t>* original) {
    if (!PackageReadAt(ha, position, buffer->data(), length)) return false;
    std::memcpy(original->data(), buffer->data(), length);
    DecryptDataBlock(buffer->data(), length, from);
    EncryptDataBlock(buffer->data(), length, to);
    if (!PackageWriteAt(ha, position, buffer->data(), length)) {
        const uint32_t err = zpk::GetLastError();
        PackageWriteAt(ha, position, original->data(), length);
        return Fail(err);
    }
    return true;
}

// Re-keys the first `sectors` sectors (and the table when `table` is set) from `from` to `to`.
bool RekeyRange(TNZPKArchive* ha, uint64_t raw_pos, const StoredLayout& layout, size_t sectors,
                bool table, uint32_t from, uint32_t to, size_t* done, std::vector<uint8_t>* buffer,
                std::vector<uint8_t>* original) {
    *done = 0;
    for (size_t i = 0; i < sectors; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        if (!RekeyBlock(ha, raw_pos + layout.sector_start[i], layout.sector_length[i], from + index,
                        to + index, buffer, original)) {
            return false;
        }
        *done = i + 1;
    }
    if (table && layout.table_bytes != 0) {
        if (!RekeyBlock(ha, raw_pos, layout.table_bytes, from - 1, to - 1, buffer, original)) {
            return false;
        }
    }
    return true;
}

// Re-encrypts the file's stored data from `old_key` to `new_key` and rewrites its raw-chunk
// digests. On failure everything already changed is changed back.
bool RecryptFileData(TNZPKArchive* ha, TFileEntry* row, uint32_t old_key, uint32_t new_key) {
    const uint64_t raw_pos = ha->HeaderPos + row->ByteOffset;
    StoredLayout layout;
    if (!LoadStoredLayout(ha, row, raw_pos, old_key, &layout)) return false;
    uint32_t largest = layout.table_bytes;
    for (uint32_t len : layout.sector_length) largest = std::max(largest, len);
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> original;
    if (!TryResize(buffer, largest) || !TryResize(original, largest)) return false;
    const size_t count = layout.sector_start.size();
    size_t done = 0;
    bool ok =
        RekeyRange(ha, raw_pos, layout, count, true, old_key, new_key, &done, &buffer, &original);
    const bool table_done = ok;
    const uint32_t chunk = ha->Header.dwRawChunkSize;
    if (ok && chunk != 0 && !WritePackageDataMD5(ha, raw_pos, row->dwCmpSize, chunk)) {
        ok = false;
    }
    if (ok) return true;
    const uint32_t err = zpk::GetLastError();
    size_t undone = 0;
    RekeyRange(ha, raw_pos, layout, table_done ? count : done, table_done, new_key, old_key,
               &undone, &buffer, &original);
    if (chunk != 0) WritePackageDataMD5(ha, raw_pos, row->dwCmpSize, chunk);
    return Fail(err != 0 ? err : zpk::ERROR_CAN_NOT_COMPLETE);
}

}  // namespace

// ---- removing ------------------------------------------------------------------------------

bool SFileDeleteFile(TNZPKArchive* ha, const char* name) {
    if (name == nullptr || *name == '\0') return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (IsInternalZPKFileName(name)) return Fail(zpk::ERROR_RESERVED_NAME);
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    uint64_t hash = 0;
    TFileEntry* row =
        IsPseudoFileName(name, &hash) ? GetFileEntryByHash(ha, hash) : GetFileEntryByName(ha, name);
    if (row == nullptr || !row->IsInUse() || IsDeleted(row)) {
        return Fail(zpk::ERROR_FILE_NOT_FOUND);
    }
    if ((row->dwFlags & NZPK_FILE_DIRECTORY) && !TListIsEmpty(&row->Children)) {
        return Fail(ZPK_ERROR_DIR_NOT_EMPTY);
    }
    if (ha->Writer.pActiveWriter != nullptr && ha->Writer.pActiveWriter->pFileEntry == row) {
        return Fail(zpk::ERROR_SHARING_VIOLATION);
    }
    MarkPackageChanged(ha);
    DropFileEntry(ha, row);
    return true;
}

// ---- renaming ------------------------------------------------------------------------------

bool SFileChangeFileName(TNZPKArchive* ha, const char* old_name,
                         const char* new_name) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (old_name == nullptr || *old_name == '\0' || new_name == nullptr || *new_name == '\0') {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (IsPseudoFileName(old_name) || IsPseudoFileName(new_name)) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (IsInternalZPKFileName(old_name) || IsInternalZPKFileName(new_name)) {
        return Fail(zpk::ERROR_RESERVED_NAME);
    }
    if (!IsAcceptableVirtualName(new_name) || !ListFileCanCarry(new_name)) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    TFileEntry* row = GetFileEntryByName(ha, old_name);
    if (row == nullptr || !row->IsInUse() || IsDeleted(row)) {
        return Fail(zpk::ERROR_FILE_NOT_FOUND);
    }
    // A directory's children carry its name in theirs; renaming it alone would orphan them.
    if (row->dwFlags & NZPK_FILE_DIRECTORY) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (ha->Writer.pActiveWriter != nullptr && ha->Writer.pActiveWriter->pFileEntry == row) {
        return Fail(zpk::ERROR_SHARING_VIOLATION);
    }
    TFileEntry* clash = GetFileEntryByName(ha, new_name);
    if (clash == row) clash = nullptr;
    // A deleted row of the new name stands for no file: it is freed and the renamed row takes
    // the name (as an add of that name would take the row over). Only a live entry refuses.
    if (clash != nullptr && !(clash->IsInUse() && IsDeleted(clash))) {
        return Fail(zpk::ERROR_ALREADY_EXISTS);
    }
    uint32_t missing = 0;
    if (!CountMissingDirectoryRows(ha, DirectoryPrefixes(new_name), &missing)) return false;
    if (!HasFreeRows(ha, missing, false)) return Fail(zpk::ERROR_DISK_FULL);

    const std::string previous_name = row->StoredName() != nullptr ? row->StoredName() : old_name;
    const uint64_t previous_hash = row->FileNameHash;
    const bool encrypted = (row->dwFlags & NZPK_FILE_ENCRYPTED) != 0;
    const uint32_t old_key =
        ComputeFileKey(old_name, row->ByteOffset, row->dwFileSize, row->dwFlags);
    const uint32_t new_key =
        ComputeFileKey(new_name, row->ByteOffset, row->dwFileSize, row->dwFlags);
    const bool rekey = encrypted && old_key != new_key;
    if (rekey && !RecryptFileData(ha, row, old_key, new_key)) return false;

    if (clash != nullptr) FreeFileEntry(ha, clash);
    if (!ChangeEntryName(ha, row, new_name)) {
        const uint32_t err = zpk::GetLastError();
        if (rekey) RecryptFileData(ha, row, new_key, old_key);
        return Fail(err);
    }
    if (CreateDirectoryEntries(ha, new_name) == nullptr) {
        const uint32_t err = zpk::GetLastError();
        if (rekey) RecryptFileData(ha, row, new_key, old_key);
        ChangeEntryName(ha, row, previous_name.c_str());
        CreateDirectoryEntries(ha, previous_name.c_str());
        return Fail(err);
    }
    row->dwFileKey = 0;  // the cached key belonged to the old name
    row->SectorCache.Clear();
    if (ha->pNameIndex) {
        // The old name no longer leads to this row.
        list_fileEntryInfo* stale = ha->pNameIndex->Find(previous_hash);
        if (stale != nullptr && stale->pEntry == row && previous_hash != row->FileNameHash) {
            delete stale;
        }
        ha->pNameIndex->Insert(row->FileNameHash, ha, row);
        for (const std::string& prefix : DirectoryPrefixes(new_name)) {
            const uint32_t index = GetFileIndexByName(ha, prefix.c_str());
            if (index != HET_ENTRY_NONE) {
                ha->pNameIndex->Insert(ha->pFileTable[index].FileNameHash, ha,
                                       &ha->pFileTable[index]);
            }
        }
    }
    return true;
}

// ---- deletions recorded by a patch ----------------------------------------------------------

namespace {

// The name the source gives a hash: its own package first, then its chain.
const char* SourceName(const TFileTransferRecord* record,
                       uint64_t hash) ZPK_UNCHECKED_PACKAGE_CHANGE {
    TFileEntry* src = nullptr;
    if (record->m_pSrcArchive != nullptr) src = GetFileEntryByHash(record->m_pSrcArchive, hash);
    if (src == nullptr && record->m_pSrcChain != nullptr) {
        src = FindFileEntryByHash_i(record->m_pSrcChain, hash);
    }
    return src != nullptr ? src->StoredName() : nullptr;
}

void LinkUnder(TFileEntry* parent, TFileEntry* row) {
    if (parent == nullptr || parent == row) return;
    row->ParentHash = parent->FileNameHash;
    TListPushBack(&parent->Children, &row->SiblingNode);
}

}  // namespace

bool WriteDelPatchInfo(const TFileTransferRecord* record,
                       TNZPKArchive* target) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (record == nullptr || record->m_pSrcEntry == nullptr || record->m_parentDirCount == 0 ||
        record->m_parentDirCount > ZPK_TRANSFER_MAX_DEPTH) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (!IsValidZPKHandle(target)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (target->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (!target->pFileTable || !target->pHetTable) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);

    // Rows are counted before anything changes, so that no row is left without its parent.
    const uint32_t count = record->m_parentDirCount;
    const uint64_t entry_hash = record->m_pSrcEntry->FileNameHash;
    std::vector<uint64_t> missing;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = i == 0 ? entry_hash : record->m_parent_dir_hash[i];
        const TFileEntry* row = GetFileEntryByHash(target, h);
        // A live file where a parent directory belongs (a newer version made the folder a
        // file) would be turned into a directory and lose its data: refused instead.
        if (i != 0 && row != nullptr && row->IsInUse() &&
            (row->dwFlags & (NZPK_FILE_DIRECTORY | NZPK_FILE_DELETE_MARKER | NZPK_FILE_MARKED)) ==
                0) {
            return Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
        }
        if (row == nullptr && std::find(missing.begin(), missing.end(), h) == missing.end()) {
            missing.push_back(h);
        }
    }
    if (!HasFreeRows(target, static_cast<uint32_t>(missing.size()), true)) {
        return Fail(zpk::ERROR_DISK_FULL);
    }

    MarkPackageChanged(target);
    const uint64_t data_end = GetDataEnd(target);
    TFileEntry* entry = ReserveFileEntryByHash(target, entry_hash);
    if (entry == nullptr) return false;
    entry->ByteOffset = data_end;
    entry->dwFileSize = 0;
    entry->dwCmpSize = 0;
    entry->dwFlags = kDeletedPatchRowFlags;
    std::memset(entry->md5, 0, sizeof(entry->md5));
    if (!entry->HasName() && record->m_pSrcEntry->StoredName() != nullptr) {
        entry->SetStoredName(record->m_pSrcEntry->StoredName());
    }

    // From the root down to the entry.
    TFileEntry* previous = nullptr;
    for (uint32_t k = count; k-- > 0;) {
        const uint64_t h = k == 0 ? entry_hash : record->m_parent_dir_hash[k];
        TFileEntry* row = k == 0 ? entry : GetFileEntryByHash(target, h);
        if (row == nullptr ||
            (k != 0 && (!(row->dwFlags & NZPK_FILE_DIRECTORY) || IsDeleted(row)))) {
            // Missing, or a row that cannot hold children (a deleted file): it becomes the
            // directory the source has there.
            if (row == nullptr) row = ReserveFileEntryByHash(target, h);
            if (row == nullptr) return false;
            row->dwFlags = kDirectoryRowFlags;
            const char* name = SourceName(record, h);
            if (name != nullptr && (!row->HasName() || IsPseudoFileName(row->StoredName()))) {
                row->ClearName();
                row->SetStoredName(name);
            }
        }
        if (k + 1 < count) LinkUnder(previous, row);
        previous = row;
    }
    if (target->pNameIndex) target->pNameIndex->Insert(entry->FileNameHash, target, entry);
    return true;
}
