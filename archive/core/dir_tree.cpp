#include "dir_tree.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

bool BrokenTree() { return zpk::Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE); }

}  // namespace

bool buildDirTree(TNZPKArchive* ha) {
    if (ha == nullptr || !ha->pFileTable) return BrokenTree();
    const uint32_t count = ha->dwMaxFileCount;
    TFileEntry* rows = ha->pFileTable.get();
    std::vector<TFileEntry*> parent_of;
    std::vector<uint8_t> state;
    try {
        parent_of.assign(count, nullptr);
        state.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }

    // Find every parent first; nothing is linked unless the whole tree is sound.
    for (uint32_t i = 0; i < count; ++i) {
        TFileEntry& e = rows[i];
        if (!(e.dwFlags & NZPK_FILE_EXISTS) || e.ParentHash == 0) continue;
        TFileEntry* parent = FindFileEntryByHash_i(ha, e.ParentHash);
        if (parent == nullptr || parent == &e || !(parent->dwFlags & NZPK_FILE_DIRECTORY)) {
            return BrokenTree();
        }
        parent_of[i] = parent;
    }

    // Cycles: follow parents inside this package; a row whose way up is already known to end
    // is not walked again, so the whole pass is linear in the number of rows.
    std::vector<uint32_t> path;
    for (uint32_t i = 0; i < count; ++i) {
        if (parent_of[i] == nullptr || state[i] == 2) continue;
        path.clear();
        uint32_t cur = i;
        for (;;) {
            if (state[cur] == 2) break;
            if (state[cur] == 1) return BrokenTree();
            state[cur] = 1;
            path.push_back(cur);
            TFileEntry* parent = parent_of[cur];
            if (parent == nullptr || parent->ha != ha) break;
            cur = GetFileEntryIndex(ha, parent);
            if (cur >= count) break;
        }
        for (uint32_t index : path) state[index] = 2;
    }

    for (uint32_t i = 0; i < count; ++i) TListRemove(&rows[i].SiblingNode);
    for (uint32_t i = 0; i < count; ++i) {
        if (parent_of[i] != nullptr) TListPushBack(&parent_of[i]->Children, &rows[i].SiblingNode);
    }
    return true;
}

std::vector<std::string> DirectoryPrefixes(const char* path) {
    // Every name inside a package separates with '\': folder rows must match how names are
    // split (the hash treats both separators alike, so rows older packages stored with '/'
    // are still found).
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    std::vector<std::string> prefixes;
    prefixes.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') prefixes.push_back(text.substr(0, i));
    }
    if (!text.empty()) prefixes.push_back(text);
    return prefixes;
}

bool CountMissingDirectoryRows(TNZPKArchive* ha, const std::vector<std::string>& prefixes,
                               uint32_t* missing) {
    *missing = 0;
    std::vector<const std::string*> counted;
    for (size_t i = 0; i + 1 < prefixes.size(); ++i) {
        const uint32_t index = GetFileIndexByName(ha, prefixes[i].c_str());
        if (index == HET_ENTRY_NONE) {
            // A repeated prefix (doubled separator) is made once.
            bool seen = false;
            for (const std::string* c : counted) seen = seen || *c == prefixes[i];
            if (!seen) {
                counted.push_back(&prefixes[i]);
                ++*missing;
            }
            continue;
        }
        const TFileEntry& row = ha->pFileTable[index];
        if (!(row.dwFlags & NZPK_FILE_DIRECTORY) && !(row.dwFlags & NZPK_FILE_DELETE_MARKER))
            return zpk::Fail(zpk::ERROR_ALREADY_EXISTS);
    }
    return true;
}

TFileEntry* CreateDirectoryEntries(TNZPKArchive* ha, const char* path) {
    if (ha == nullptr || !IsAcceptableVirtualName(path)) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ha->IsReadOnly()) {
        zpk::SetLastError(zpk::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::vector<std::string> prefixes = DirectoryPrefixes(path);
    TFileEntry* prev = nullptr;
    for (size_t k = 0; k < prefixes.size(); ++k) {
        const std::string& prefix = prefixes[k];
        const bool is_last = k + 1 == prefixes.size();
        // Always this package's own table: a package must hold its own parents, or it would
        // not reopen on its own.
        const uint32_t index = GetFileIndexByName(ha, prefix.c_str());
        TFileEntry* row = index != HET_ENTRY_NONE ? &ha->pFileTable[index] : nullptr;
        if (row == nullptr) {
            row = ReserveFileEntry(ha, prefix.c_str());
            if (row == nullptr) return nullptr;
            row->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY;
        } else if (!is_last && !(row->dwFlags & NZPK_FILE_DIRECTORY)) {
            if (!(row->dwFlags & NZPK_FILE_DELETE_MARKER)) {
                // A file stands where a directory is needed; linking under it would leave a
                // tree that no longer opens.
                zpk::SetLastError(zpk::ERROR_ALREADY_EXISTS);
                return nullptr;
            }
            // A deleted file's row becomes the directory.
            row = ReserveFileEntry(ha, prefix.c_str());
            if (row == nullptr) return nullptr;
            row->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY;
        }
        if (prev != nullptr && row != prev) {
            row->ParentHash = prev->FileNameHash;
            TListPushBack(&prev->Children, &row->SiblingNode);
        }
        prev = row;
    }
    return prev;
}

bool RebuildNameIndex(TNZPKArchive* ha) {
    if (ha == nullptr) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (!ha->pNameIndex) {
        try {
            ha->pNameIndex = std::make_unique<FileNameHashIndex>();
        } catch (const std::bad_alloc&) {
            return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    std::vector<TNZPKArchive*> packages = GetChainPackages(ha);  // newest first
    for (auto it = packages.rbegin(); it != packages.rend(); ++it) {
        TNZPKArchive* pkg = *it;
        if (!pkg->pFileTable) continue;
        for (uint32_t i = 0; i < pkg->dwFileTableSize; ++i) {
            TFileEntry* e = &pkg->pFileTable[i];
            if (!(e->dwFlags & NZPK_FILE_EXISTS)) continue;
            if (!ha->pNameIndex->Insert(e->FileNameHash, pkg, e)) return false;
        }
    }
    return true;
}
