#include "patch_create.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "archive_internal.h"
#include "dir_walker.h"
#include "file_entry.h"
#include "file_id_map.h"
#include "file_ops.h"
#include "file_stream.h"
#include "name_hash.h"
#include "package_io.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_tables.h"

uint64_t StoredExtentOf(const TNZPKArchive* ha, const TFileEntry* entry) {
    return entry->dwCmpSize + RawChunkDigestBytes(entry->dwCmpSize, ha->Header.dwRawChunkSize);
}

bool PackagesCompatible(const TNZPKArchive* a, const TNZPKArchive* b) {
    if (a->Header.dwRawChunkSize != b->Header.dwRawChunkSize ||
        a->Header.wSectorSize != b->Header.wSectorSize ||
        a->Header.dwMD5PieceSize != b->Header.dwMD5PieceSize) {
        return zpk::Fail(zpk::ERROR_NOT_SUPPORTED);
    }
    return true;
}

bool EntryExtentInsideStream(TNZPKArchive* ha, const TFileEntry* entry) {
    uint64_t size = 0;
    if (!PackageGetSize(ha, &size)) return false;
    if (!ZPKRegionFits(ha->HeaderPos, entry->ByteOffset, StoredExtentOf(ha, entry), size))
        return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    return true;
}

bool WalkChainFiles(TNZPKArchive* chain, const ZPKChainFileVisitor& on_file) {
    const uint64_t root_hash = GetNameHash("");
    TNZPKArchive* holder = nullptr;
    TFileEntry* root = ChainFindEntryByHash(chain, root_hash, &holder);
    if (root == nullptr) return true;  // a package without rows has nothing to walk

    std::vector<uint64_t> stack{root->FileNameHash};
    std::unordered_set<uint64_t> seen{root->FileNameHash};
    while (!stack.empty()) {
        const uint64_t hash = stack.back();
        stack.pop_back();
        TFileEntry* entry = ChainFindEntryByHash(chain, hash, &holder);
        if (entry == nullptr) continue;
        if ((entry->dwFlags & NZPK_FILE_DIRECTORY) != 0) {
            for (uint64_t child : ChainChildHashes(chain, hash, false)) {
                // A hash met twice (a cycle, or a row claimed by two directories) is walked once.
                if (seen.insert(child).second) stack.push_back(child);
            }
            continue;
        }
        if (!on_file(hash, entry, holder)) return false;
    }
    return true;
}

namespace {

bool CheckWritable(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return zpk::Fail(zpk::ERROR_ACCESS_DENIED);
    // A file being added grows at the data end, where a copied file would also be placed.
    if (ha->Writer.pActiveWriter != nullptr) return zpk::Fail(zpk::ERROR_SHARING_VIOLATION);
    return true;
}

// The name a copied row takes: the source row's real name; none when only a pseudo name is
// known (the copy then gets its pseudo name from the hash as well).
const char* KnownNameOf(const TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    const char* name = entry != nullptr ? entry->StoredName() : nullptr;
    if (name == nullptr || IsPseudoFileName(name)) return nullptr;
    return name;
}

// Both rows carry known names that spell the file differently. Name hashes ignore letter case
// (and treat both separators alike), so a case-only rename finds the older row by hash; the newer
// spelling must still travel. A row without a known name says nothing about its spelling.
bool SpellingDiffers(const TFileEntry* older,
                     const TFileEntry* newer) ZPK_UNCHECKED_PACKAGE_CHANGE {
    const char* a = KnownNameOf(older);
    const char* b = KnownNameOf(newer);
    if (a == nullptr || b == nullptr) return false;
    auto same = [](char x, char y) {
        return x == y || ((x == '/' || x == '\\') && (y == '/' || y == '\\'));
    };
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (!same(*a, *b)) return true;
    }
    return *a != *b;
}

void LinkUnder(TFileEntry* parent, TFileEntry* child) {
    child->ParentHash = parent->FileNameHash;
    child->SiblingNode.pEntry = child;
    TListPushBack(&parent->Children, &child->SiblingNode);
}

// The directory rows of the record's parents in `target`, from the root down; missing ones
// are created with the name of the source chain's row of that hash. Answers the row the file
// goes under (null for a file at the top, which has no parent).
bool EnsureParentDirectories(const TFileTransferRecord* record, TNZPKArchive* target,
                             TFileEntry** parent_out) ZPK_UNCHECKED_PACKAGE_CHANGE {
    *parent_out = nullptr;
    TFileEntry* above = nullptr;
    for (uint32_t i = record->m_parentDirCount; i-- > 1;) {
        const uint64_t hash = record->m_parent_dir_hash[i];
        TFileEntry* dir = PackageFindEntryByHash(target, hash);
        // A deleted row of that name is taken over like a missing one.
        if (dir != nullptr && (dir->dwFlags & NZPK_FILE_DELETE_MARKER) != 0) dir = nullptr;
        if (dir != nullptr && (dir->dwFlags & NZPK_FILE_DIRECTORY) == 0) {
            // Linking the file under a row that is no directory would break the target's tree.
            return zpk::Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
        }
        if (dir == nullptr) {
            TFileEntry* source_dir = PackageFindEntryByHash(record->m_pSrcArchive, hash);
            if (source_dir == nullptr && record->m_pSrcChain != nullptr) {
                source_dir = ChainFindEntryByHash(record->m_pSrcChain, hash);
            }
            dir = ReserveFileEntryByHash(target, hash);
            if (dir == nullptr) return false;
            dir->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY;
            if (const char* name = KnownNameOf(source_dir)) {
                if (!dir->SetStoredName(name)) return false;
            }
        }
        if (above != nullptr) LinkUnder(above, dir);
        above = dir;
    }
    *parent_out = above;
    return true;
}

// Rows the copy or deletion record needs: one for every hash of the record (file and parent
// directories) that has no row in the target (a row of that hash, deleted or not, is taken
// over in place). They are counted, as the writer counts an add, against the fresh rows
// behind the table, so that a full table is refused before a directory is made or a byte is
// written. Deleted rows of other names are not counted: a new row may take the list file's
// deleted row, and the list's next save then needs a fresh row of its own. A package without
// a list file row (a new patch) keeps one fresh row back for the list its flush writes.
bool HasRowsForRecord(TNZPKArchive* target, const TFileTransferRecord* record) {
    std::vector<uint64_t> needed;
    for (uint32_t i = 0; i < record->m_parentDirCount; ++i) {
        const uint64_t hash = record->m_parent_dir_hash[i];
        if (GetFileIndexByHash(target, hash) != HET_ENTRY_NONE) continue;
        if (std::find(needed.begin(), needed.end(), hash) == needed.end()) needed.push_back(hash);
    }
    uint64_t free_rows = target->dwMaxFileCount > target->dwFileTableSize
                             ? target->dwMaxFileCount - target->dwFileTableSize
                             : 0;
    if (GetFileIndexByName(target, LISTFILE_NAME) == HET_ENTRY_NONE && free_rows > 0) --free_rows;
    return free_rows >= needed.size();
}

// The target has its tables (else 1003) and rows for the record (else 112).
bool CheckRowsForRecord(TNZPKArchive* target, const TFileTransferRecord* record) {
    if (!target->pFileTable || !target->pHetTable) return zpk::Fail(zpk::ERROR_CAN_NOT_COMPLETE);
    if (!HasRowsForRecord(target, record)) return zpk::Fail(zpk::ERROR_DISK_FULL);
    return true;
}

bool CopyBlocks(TNZPKArchive* source, uint64_t source_pos, TNZPKArchive* target,
                uint64_t target_pos, uint64_t length, const char* name,
                ZPKPatchProgress* progress) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[ZPK_COPY_BLOCK_SIZE]);
    if (!block) return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    uint64_t done = 0;
    while (done < length) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(ZPK_COPY_BLOCK_SIZE, length - done));
        if (!PackageReadAt(source, source_pos + done, block.get(), n)) return false;
        if (!PackageWriteAt(target, target_pos + done, block.get(), n)) return false;
        done += n;
        if (progress != nullptr) {
            progress->progress(static_cast<double>(length), static_cast<double>(done), name,
                               done == length);
        }
    }
    if (length == 0 && progress != nullptr) progress->progress(0.0, 0.0, name, true);
    return true;
}

}  // namespace

bool WritePatchInfo(const TFileTransferRecord* record, TNZPKArchive* target,
                    ZPKPatchProgress* progress) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (record == nullptr || record->m_pSrcEntry == nullptr || record->m_parentDirCount == 0 ||
        record->m_parentDirCount > ZPK_TRANSFER_MAX_DEPTH) {
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    TNZPKArchive* source = record->m_pSrcArchive;
    const TFileEntry* src = record->m_pSrcEntry;
    if (!IsValidZPKHandle(source)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (!CheckWritable(target)) return false;
    if (source == target || (src->dwFlags & NZPK_FILE_DIRECTORY) != 0 ||
        record->m_parent_dir_hash[0] != src->FileNameHash) {
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    // Nothing is written before the two packages are known to cut stored bytes alike and the
    // source's extent is known to lie inside its file.
    if (!PackagesCompatible(source, target) || !EntryExtentInsideStream(source, src)) return false;
    // A fixed-key file's key depends on its data offset: its bytes cannot move unchanged.
    const bool fixed_key = (src->dwFlags & (NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY)) ==
                           (NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY);
    if (TFileEntry* existing = PackageFindEntryByHash(target, src->FileNameHash)) {
        if ((existing->dwFlags & NZPK_FILE_DIRECTORY) != 0)
            return zpk::Fail(zpk::ERROR_ALREADY_EXISTS);
    }
    if (!CheckRowsForRecord(target, record)) return false;

    MarkPackageChanged(target);
    // A name index over the target's chain would not know the new rows (and packages newer
    // than the target may hold the same names): lookups walk the chain until it is rebuilt.
    target->pNameIndex.reset();

    const uint64_t extent = StoredExtentOf(source, src);
    const uint64_t data_end = GetDataEnd(target);
    // Data starts on the writer's 16384-byte grid; a file without stored bytes needs no gap.
    const uint64_t start = extent == 0 ? data_end
                                       : (data_end + ZPK_FILE_DATA_ALIGNMENT - 1) /
                                             ZPK_FILE_DATA_ALIGNMENT * ZPK_FILE_DATA_ALIGNMENT;
    if (fixed_key && static_cast<uint32_t>(start) != static_cast<uint32_t>(src->ByteOffset))
        return zpk::Fail(zpk::ERROR_NOT_SUPPORTED);
    // Directory rows hold no data, so making them does not move the start.
    TFileEntry* parent = nullptr;
    if (!EnsureParentDirectories(record, target, &parent)) return false;
    if (start > data_end &&
        !PackageWriteZeros(target, target->HeaderPos + data_end, start - data_end)) {
        return false;
    }
    const char* src_name = KnownNameOf(src);
    if (!CopyBlocks(source, source->HeaderPos + src->ByteOffset, target, target->HeaderPos + start,
                    extent, src_name != nullptr ? src_name : "", progress)) {
        return false;
    }

    // Only now, with every byte in place, does a row claim the data.
    TFileEntry* row = ReserveFileEntryByHash(target, src->FileNameHash);
    if (row == nullptr) return false;
    row->ByteOffset = start;
    row->dwFileSize = src->dwFileSize;
    row->dwCmpSize = src->dwCmpSize;
    row->dwFlags = src->dwFlags;
    std::memcpy(row->md5, src->md5, sizeof(row->md5));
    // The copy carries the source's spelling, also over a row that held the name in another
    // letter case (the hash is the same): the newer name replaces the older, as an add does.
    const bool rename =
        src_name != nullptr && (!row->HasName() || std::strcmp(row->StoredName(), src_name) != 0);
    if (rename && !row->SetStoredName(src_name)) {
        DropFileEntry(target, row);
        return false;
    }
    NoteDataEnd(target, row);
    if (parent != nullptr) LinkUnder(parent, row);
    target->dwFlags |= NZPK_FLAG_CHANGED;
    return true;
}

namespace {

bool IsListFileRow(TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    return entry->FileNameHash == GetNameHash(LISTFILE_NAME) ||
           (entry->StoredName() != nullptr && IsInternalZPKFileName(entry->StoredName()));
}

// Both chains valid and the patch writable: a patch that cannot take files must fail before
// the walk, also when no file changed (it would otherwise answer true and write nothing).
bool AllValid(TNZPKArchive* a, TNZPKArchive* b, TNZPKArchive* patch) {
    if (!IsValidZPKHandle(a) || !IsValidZPKHandle(b)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    return CheckWritable(patch);
}

// The changed files of the new chain go into the patch.
bool WriteChangedFiles(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                       ZPKPatchProgress* progress) {
    return WalkChainFiles(new_chain, [&](uint64_t hash, TFileEntry* entry, TNZPKArchive*) {
        // The patch writes its own list file when it is flushed.
        if (IsListFileRow(entry)) return true;
        // A row the new chain removed is no file of it (the deletion pass records it).
        if ((entry->dwFlags & NZPK_FILE_DELETE_MARKER) != 0) return true;
        TFileEntry* old = ChainFindEntryByHash(base_chain, hash);
        if (old != nullptr && (old->dwFlags & NZPK_FILE_DELETE_MARKER) != 0) old = nullptr;
        const bool changed = old == nullptr || std::memcmp(old->md5, entry->md5, 16) != 0 ||
                             ((old->dwFlags ^ entry->dwFlags) & NZPK_FILE_MARKED) != 0 ||
                             SpellingDiffers(old, entry);
        if (!changed) return true;
        TFileTransferRecord record;
        if (!TNZPKOpenPatchedFileByHash(new_chain, hash, &record)) return false;
        return WritePatchInfo(&record, patch, progress);
    });
}

}  // namespace

bool SFileCreatePatch(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                      ZPKPatchProgress* progress) {
    if (!AllValid(base_chain, new_chain, patch)) return false;
    if (!WriteChangedFiles(base_chain, new_chain, patch, progress)) return false;
    return SFileAppendPatchInfo(patch, base_chain, new_chain);
}

bool SFileCreatePatchWithDel(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                             ZPKPatchProgress* progress) {
    if (!AllValid(base_chain, new_chain, patch)) return false;
    if (!WriteChangedFiles(base_chain, new_chain, patch, progress)) return false;
    const bool deletions_ok =
        WalkChainFiles(base_chain, [&](uint64_t hash, TFileEntry* entry, TNZPKArchive*) {
            if (IsListFileRow(entry)) return true;
            // A file the base chain already deletes needs no second record.
            if ((entry->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0) return true;
            // A file the new chain marks is deleted there as well. The changed-files pass has
            // copied its marked row when the new chain's tree still reaches it; one it does not
            // reach (a file now stands where its folder was) still needs its record, or a
            // lookup by name would find the base's file again. So does a file where the new
            // chain has a folder that holds no file: no copied file made that folder in the
            // patch, and nothing else would hide the base's file.
            TFileEntry* now = ChainFindEntryByHash(new_chain, hash);
            const bool gone = now == nullptr ||
                              (now->dwFlags & (NZPK_FILE_DELETE_MARKER | NZPK_FILE_MARKED)) != 0;
            const bool folder_now = !gone && (now->dwFlags & NZPK_FILE_DIRECTORY) != 0;
            if (!gone && !folder_now) return true;
            if (PackageFindEntryByHash(patch, hash) != nullptr) return true;
            TFileTransferRecord record;
            if (!TNZPKOpenPatchedFileByHash(base_chain, hash, &record)) return false;
            // The record's rows are counted here as for a copied file, keeping back the row
            // of the patch's list file: a record that took it would leave the flush without
            // one (112) after the whole patch was built.
            return CheckRowsForRecord(patch, &record) && WriteDelPatchInfo(&record, patch);
        });
    if (!deletions_ok) return false;
    return SFileAppendPatchInfo(patch, base_chain, new_chain);
}

bool CopyAllFiles(TNZPKArchive* source_chain, TNZPKArchive* target, ZPKPatchProgress* progress) {
    if (!IsValidZPKHandle(source_chain)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (!CheckWritable(target)) return false;
    return WalkChainFiles(source_chain, [&](uint64_t hash, TFileEntry* entry, TNZPKArchive*) {
        if (IsListFileRow(entry)) return true;
        // Files the chain deletes are not part of its view.
        if ((entry->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0) return true;
        TFileTransferRecord record;
        if (!TNZPKOpenPatchedFileByHash(source_chain, hash, &record)) return false;
        return WritePatchInfo(&record, target, progress);
    });
}
