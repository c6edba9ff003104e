#include "max_file_count.h"

#include <cstring>
#include <memory>
#include <new>
#include <queue>
#include <vector>

#include "archive_internal.h"
#include "callback_pair.h"
#include "file_entry.h"
#include "het_bet_tables.h"
#include "name_hash.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// Process-wide, set by SFileSetCompactProgressCallback for the operations that follow (on any
// thread), callback and value as one pair. Kept for callers that set it; nothing reports yet.
CallbackPair<SFILE_COMPACT_CALLBACK> g_compact_progress;

using zpk::Fail;

// The package whose chain list holds `ha`'s node: the holder of the chain's file-id table and
// name index. `ha` itself when it heads a chain; null for a package in no chain.
TNZPKArchive* ChainHeadOf(TNZPKArchive* ha) {
    if (!TListIsEmpty(&ha->ArchiveChain)) return ha;
    // An attached package: walk its node's ring to the list head, which is the only node that
    // is not a package node; the package opened first sits right before it.
    TLISTNODE* n = ha->ChainNode.next;
    for (size_t guard = 0; n != &ha->ChainNode && guard < (1u << 20); ++guard, n = n->next) {
        if (dynamic_cast<list_TNZPKArchive*>(n) == nullptr) {
            auto* first = dynamic_cast<list_TNZPKArchive*>(n->prev);
            if (first != nullptr && first->ha != nullptr && &first->ha->ArchiveChain == n) {
                return first->ha;
            }
            return nullptr;
        }
    }
    return nullptr;
}

// The parent row of every moved row: in the new table first (where the open linked it), else
// in another package of the chain, newest first. Every parent must exist, be a directory and
// lead to the top within the depth any stored name allows; else the tree is broken.
bool ResolveParents(TNZPKArchive* ha, TFileEntry* rows, uint32_t count, const HetTable* het,
                    std::vector<TFileEntry*>* parents) {
    constexpr uint32_t kMaxDepth = 512;
    parents->assign(count, nullptr);
    TNZPKArchive* head = ChainHeadOf(ha);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t parent_hash = rows[i].ParentHash;
        if (parent_hash == 0) continue;
        TFileEntry* parent = nullptr;
        if (het != nullptr) {
            const uint32_t r = HetFindRow(*het, rows, count, het->MaskHash(parent_hash));
            if (r != HET_ENTRY_NONE && r < count) parent = &rows[r];
        } else {
            for (uint32_t j = 0; j < count && parent == nullptr; ++j) {
                if (rows[j].FileNameHash == parent_hash) parent = &rows[j];
            }
        }
        if (parent == nullptr && head != nullptr) {
            for (TNZPKArchive* other : ChainPackagesNewestFirst(head)) {
                if (other == ha) continue;
                if ((parent = PackageFindEntryByHash(other, parent_hash)) != nullptr) break;
            }
        }
        if (parent == nullptr || parent == &rows[i] ||
            (parent->dwFlags & NZPK_FILE_DIRECTORY) == 0) {
            return false;
        }
        (*parents)[i] = parent;
    }
    // No cycle among the moved rows: every walk up ends within the bound.
    for (uint32_t i = 0; i < count; ++i) {
        TFileEntry* p = (*parents)[i];
        for (uint32_t depth = 0; p != nullptr; ++depth) {
            if (depth >= kMaxDepth) return false;
            if (p < rows || p >= rows + count) break;  // left this package: linked at its open
            p = (*parents)[static_cast<size_t>(p - rows)];
        }
    }
    return true;
}

}  // namespace

uint32_t GetMaxFileCount(TNZPKArchive* package) {
    return IsValidZPKHandle(package) ? package->dwMaxFileCount : 0;
}

bool SFileSetCompactProgressCallback(TNZPKArchive* /*package*/, SFILE_COMPACT_CALLBACK callback,
                                     void* user) {
    g_compact_progress.Set(callback, user);
    return true;
}

// A handle opened on any package of the chain that `ha` belongs to may hold one of its rows.
static bool ChainHasOpenHandles(TNZPKArchive* ha) {
    if (ha->Handles.dwOpenHandles != 0) return true;
    for (TLISTNODE* n = ha->ChainNode.next; n != &ha->ChainNode; n = n->next) {
        const auto* node = dynamic_cast<const list_TNZPKArchive*>(n);
        if (node != nullptr && node->ha != nullptr && node->ha->Handles.dwOpenHandles != 0)
            return true;
    }
    return false;
}

bool SFileSetMaxFileCount(TNZPKArchive* ha, uint32_t new_max) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    // A file being added holds a row of the table that would be replaced.
    if (ha->Writer.pActiveWriter != nullptr) return Fail(zpk::ERROR_SHARING_VIOLATION);
    // Open handles point at rows of the table that would be replaced.
    if (ChainHasOpenHandles(ha)) return Fail(zpk::ERROR_SHARING_VIOLATION);
    TFileEntry* old_rows = ha->Rows();
    const uint32_t old_max = ha->dwMaxFileCount;
    const uint32_t old_size = std::min(ha->dwFileTableSize, old_max);

    // Rows in use (deleted rows included) all move, except the stored list file's (see below).
    // The next flush writes a new list file into a fresh row; a table that cannot hold all
    // that is refused before anything changes. (A package that was never flushed has no list
    // file row: a count equal to its rows in use would leave the flush without a row for the
    // list file.)
    const uint64_t list_hash = GetNameHash(LISTFILE_NAME);
    // A deleted list file row goes too: the next save makes its row anew either way.
    auto is_list_file = [&](const TFileEntry& row) {
        return (ha->pHetTable != nullptr ? row.FileNameHash == ha->pHetTable->MaskHash(list_hash)
                                         : row.FileNameHash == list_hash) &&
               (row.dwFlags & NZPK_FILE_DIRECTORY) == 0;
    };
    // The list file lies in the top directory, whose row a package without any file (an empty
    // patch) does not have yet: the save makes it as well.
    const uint64_t root_hash =
        ha->pHetTable != nullptr ? ha->pHetTable->MaskHash(GetNameHash("")) : GetNameHash("");
    uint32_t in_use = 0;
    uint32_t kept = 0;
    bool has_root = false;
    for (uint32_t i = 0; old_rows != nullptr && i < old_size; ++i) {
        const TFileEntry& row = old_rows[i];
        if (!row.IsInUse()) continue;
        ++in_use;
        if (is_list_file(row)) continue;
        ++kept;
        if (row.FileNameHash == root_hash && (row.dwFlags & NZPK_FILE_DIRECTORY) != 0) {
            has_root = true;
        }
    }
    if (new_max < in_use) return Fail(zpk::ERROR_DISK_FULL);
    // The HET has 4 slots for every 3 rows; the limit keeps every derived size in range.
    if (new_max == 0 || new_max > ZPK_MAX_FILE_COUNT_LIMIT)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint64_t needed = static_cast<uint64_t>(kept) + 1 + (has_root ? 0 : 1);
    if (new_max < needed) return Fail(zpk::ERROR_DISK_FULL);

    std::unique_ptr<HetTable> new_het;
    if (ha->pHetTable != nullptr) {
        new_het = CreateHetTable(new_max, ZPK_HET_HASH_BITS, true);
        if (new_het == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    std::unique_ptr<TFileEntry[]> new_rows(new (std::nothrow) TFileEntry[new_max]);
    if (new_rows == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);

    // old row index -> new row index, for the structures that point at rows.
    std::vector<uint32_t> moved_to;
    try {
        moved_to.assign(old_size, UINT32_MAX);
    } catch (const std::bad_alloc&) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    // The stored list file is rewritten at the next flush anyway; leaving its row behind here
    // (instead of keeping it as a deleted row) leaves the row that the new list file needs,
    // also when the new maximum equals the rows in use.
    uint32_t count = 0;
    for (uint32_t i = 0; i < old_size; ++i) {
        TFileEntry& from = old_rows[i];
        if (!from.IsInUse() || is_list_file(from)) continue;
        TFileEntry& to = new_rows[count];
        to.ByteOffset = from.ByteOffset;
        to.FileNameHash = from.FileNameHash;
        to.dwFileSize = from.dwFileSize;
        to.dwCmpSize = from.dwCmpSize;
        to.dwFlags = from.dwFlags;
        std::memcpy(to.md5, from.md5, sizeof(to.md5));
        if (from.HasName() && !to.SetStoredName(from.StoredName())) {
            return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
        to.dwNameState = from.dwNameState;
        to.ParentHash = from.ParentHash;
        to.ha = ha;
        to.dwFileId = from.dwFileId;
        if (new_het != nullptr) {
            const int64_t slot = HetInsert(*new_het, to.FileNameHash, count);
            if (slot < 0) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);
            to.dwHetIndex = static_cast<uint32_t>(slot);
        }
        moved_to[i] = count++;
    }
    std::vector<TFileEntry*> parents;
    try {
        if (!ResolveParents(ha, new_rows.get(), count, new_het.get(), &parents)) {
            return Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
        }
    } catch (const std::bad_alloc&) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }

    // From here on nothing can fail: the package takes the new tables.
    TNZPKArchive* head = ChainHeadOf(ha);
    // File ids stay valid: every slot that named a moved row names its new place; rows that
    // were never in use had no file to name. Both the chain's table and a table the package
    // built for itself alone (an attached patch walks as itself) point at these rows.
    for (TNZPKArchive* holder : {head, head != ha ? ha : nullptr}) {
        if (holder == nullptr) continue;
        for (TFileEntry*& slot : holder->FileIdTable) {
            if (slot >= old_rows && slot < old_rows + old_max) {
                const size_t index = static_cast<size_t>(slot - old_rows);
                slot = index < old_size && moved_to[index] != UINT32_MAX
                           ? &new_rows[moved_to[index]]
                           : nullptr;
            }
        }
    }
    // The name index points at rows; it is rebuilt on request.
    if (head != nullptr) head->pNameIndex.reset();
    ha->pNameIndex.reset();
    ha->pFileTable.swap(new_rows);
    if (new_het != nullptr) ha->pHetTable.swap(new_het);
    ha->dwMaxFileCount = new_max;
    ha->dwFileTableSize = count;
    // The writer's bookkeeping names row indexes; it starts again from the new table.
    ha->bDataEndValid = false;
    ha->dwUnusedRowHint = 0;
    ha->DeleteMarkerRows = {};
    for (uint32_t i = 0; i < count; ++i) {
        if ((ha->pFileTable[i].dwFlags & NZPK_FILE_DELETE_MARKER) != 0)
            ha->DeleteMarkerRows.push(i);
    }
    // The old rows (in new_rows / new_het after the swap) go now; their list nodes unlink
    // themselves. Then the tree is linked again in row order, as the open linked it.
    new_rows.reset();
    new_het.reset();
    TFileEntry* rows = ha->Rows();
    for (uint32_t i = 0; i < count; ++i) {
        TFileEntry* parent = parents[i];
        if (parent == nullptr || !rows[i].IsInUse()) continue;
        rows[i].SiblingNode.pEntry = &rows[i];
        TListPushBack(&parent->Children, &rows[i].SiblingNode);
    }
    // Tables of the new size and a new list file are written at the next flush.
    ha->dwFlags |= NZPK_FLAG_LISTFILE_CHANGED;
    MarkPackageChanged(ha);
    return true;
}
