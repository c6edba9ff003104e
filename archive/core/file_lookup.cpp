/*
 * Wraps the row lookups so that a null package gives an empty result instead of being
 * dereferenced. A hash is looked up either in the chain's name index or in the package's own
 * table; neither path falls back to the other, so the caller has to choose.
 */
#include "file_lookup.h"

#include <algorithm>

#include "archive_internal.h"
#include "file_entry.h"
#include "het_bet_tables.h"
#include "name_hash.h"

std::vector<TNZPKArchive*> ChainPackagesNewestFirst(TNZPKArchive* ha) {
    if (ha == nullptr) return {};
    return GetChainPackages(ha);
}

uint32_t RowsToVisit(const TNZPKArchive* ha) {
    if (ha == nullptr || ha->pFileTable == nullptr) return 0;
    return std::min(ha->dwFileTableSize, ha->dwMaxFileCount);
}

bool ChainIndexBuilt(TNZPKArchive* ha) { return ha != nullptr && ha->pNameIndex != nullptr; }

TFileEntry* FindInNameIndex(TNZPKArchive* ha, uint64_t name_hash) {
    if (!ChainIndexBuilt(ha)) return nullptr;
    list_fileEntryInfo* node = ha->pNameIndex->Find(name_hash);
    return node != nullptr ? node->pEntry : nullptr;
}

TFileEntry* FindOwnRowByHash(TNZPKArchive* ha, uint64_t name_hash) {
    if (ha == nullptr) return nullptr;
    return GetFileEntryByHash(ha, name_hash);
}

TFileEntry* FileIdRow(TNZPKArchive* ha, uint32_t file_id) {
    if (ha == nullptr || file_id >= ha->dwFileIdCount || file_id >= ha->FileIdTable.size())
        return nullptr;
    return ha->FileIdTable[file_id];
}

bool SetFileEntryName(TFileEntry* row, const char* name) {
    if (row == nullptr || name == nullptr) return false;
    ZPKScopedLock guard(row->ha != nullptr ? &row->ha->Lock : nullptr);
    const char* current = row->StoredName();
    // An ordinary name already stored wins and still counts as success, so true does not mean that
    // the given name was taken.
    if (current != nullptr && !IsPseudoFileName(current)) return true;
    return row->SetStoredName(name);
}
