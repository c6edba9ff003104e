// Listing the children of one directory over a whole chain.
#include "dir_walker.h"

#include "archive_internal.h"
#include "file_entry.h"
#include "name_hash.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

bool IsDirectoryRow(const TFileEntry* row) {
    return row != nullptr && (row->dwFlags & NZPK_FILE_EXISTS) != 0 &&
           (row->dwFlags & NZPK_FILE_DIRECTORY) != 0;
}

}  // namespace

void CollectChildHashes(TFileEntry* dir, bool skip_marked, std::set<uint64_t>* out) {
    // A sound children list holds at most every other row of its package once.
    const uint64_t limit = dir->ha != nullptr ? uint64_t{dir->ha->dwMaxFileCount} : 0;
    uint64_t steps = 0;
    for (TLISTNODE* n = dir->Children.next; n != &dir->Children; n = n->next) {
        if (++steps > limit) break;
        const TFileEntry* child = static_cast<list_TFileEntry*>(n)->pEntry;
        if (child == nullptr || (child->dwFlags & NZPK_FILE_EXISTS) == 0) continue;
        if (skip_marked && (child->dwFlags & NZPK_FILE_MARKED) != 0) continue;
        out->insert(child->FileNameHash);
    }
}

std::set<uint64_t> ChainChildHashes(TNZPKArchive* chain, uint64_t dir_hash, bool skip_marked) {
    std::set<uint64_t> children;
    for (TNZPKArchive* p : ChainPackagesNewestFirst(chain)) {
        TFileEntry* dir = FindOwnRowByHash(p, dir_hash);
        if (IsDirectoryRow(dir)) CollectChildHashes(dir, skip_marked, &children);
    }
    return children;
}

bool TNZPKDirWalker::OpenDir(const char* name) {
    if (name == nullptr || !IsValidZPKHandle(ha_)) {
        zpk::SetLastError(name == nullptr ? zpk::ERROR_INVALID_PARAMETER
                                          : zpk::ERROR_INVALID_HANDLE);
        return false;
    }
    if (!IsDirectoryRow(FindFileEntry_i(ha_, name))) return zpk::Fail(zpk::ERROR_FILE_NOT_FOUND);
    const std::set<uint64_t> children = ChainChildHashes(ha_, GetNameHash(name), false);
    result_.assign(children.begin(), children.end());
    return true;
}

uint32_t TNZPKDirWalker::GetChildCount() { return static_cast<uint32_t>(result_.size()); }

uint64_t TNZPKDirWalker::GetChildHash(uint32_t index) {
    return index < result_.size() ? result_[index] : 0;
}

bool TNZPKDirWalkerById::OpenDir(uint32_t dir_id) { return List(dir_id, false); }

bool TNZPKDirWalkerById::OpenDirUnfiltered(uint32_t dir_id) { return List(dir_id, true); }

bool TNZPKDirWalkerById::List(uint32_t dir_id, bool unfiltered) {
    if (!IsValidZPKHandle(ha_)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* dir_row = FileIdRow(ha_, dir_id);
    if (!IsDirectoryRow(dir_row)) return zpk::Fail(zpk::ERROR_FILE_NOT_FOUND);
    const std::set<uint64_t> children =
        ChainChildHashes(ha_, dir_row->FileNameHash, /*skip_marked=*/!unfiltered);
    result_.clear();
    result_.reserve(children.size());
    for (uint64_t hash : children) {
        // The chain's newest row of the name decides: a child that a newer patch marks as
        // deleted, or holds as a deleted row, is not listed, even when an older package still
        // holds it as a live file. Unfiltered, that newest row is listed whatever it carries.
        const TFileEntry* row = FindFileEntryByHash_i(ha_, hash);
        if (row == nullptr || row->dwFileId < 0) continue;
        if (!unfiltered && ((row->dwFlags & NZPK_FILE_EXISTS) == 0 ||
                            (row->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0))
            continue;
        result_.push_back(static_cast<uint32_t>(row->dwFileId));
    }
    return true;
}

uint32_t TNZPKDirWalkerById::GetChildCount() { return static_cast<uint32_t>(result_.size()); }

uint32_t TNZPKDirWalkerById::GetChildId(uint32_t index) {
    return index < result_.size() ? result_[index] : ZPK_INVALID_FILE_ID;
}
