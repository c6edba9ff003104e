#include "file_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archive_internal.h"
#include "ascii_case.h"
#include "file_entry.h"
#include "listfile.h"
#include "name_hash.h"
#include "package_header.h"
#include "platform/fail.h"
#include "platform/last_error.h"

bool MatchWildcardMask(const char* name, const char* mask) {
    if (mask == nullptr || *mask == 0) return false;
    if (name == nullptr) name = "";
    if (mask[0] == '*' && mask[1] == 0) return true;

    // Greedy walk with one backtrack point: the most recent "*". On a mismatch the
    // star takes one more character of the name and the walk resumes behind it, so a
    // literal tail like ".txt" may match at a later occurrence than the first.
    const char* n = name;
    const char* m = mask;
    const char* star_mask = nullptr;
    const char* star_name = nullptr;
    while (*n != 0) {
        if (*m == '*') {
            while (*m == '*') ++m;
            if (*m == 0) return true;
            star_mask = m;
            star_name = n;
        } else if (*m == '?' || (*m != 0 && AsciiLower(*m) == AsciiLower(*n))) {
            ++m;
            ++n;
        } else if (star_mask != nullptr) {
            m = star_mask;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == 0;
}

// ---- the package search --------------------------------------------------------------------

namespace {

using zpk::Fail;

// Adds the row's name hash to the seen set; false when a row of that hash was met before.
bool RememberHash(TZPKSearch* search, TFileEntry* row) {
    try {
        return search->SeenHashes.insert(row->FileNameHash).second;
    } catch (const std::bad_alloc&) {
        return false;  // treated as seen: the row is not reported twice
    }
}

void FillFindData(ZPK_FIND_DATA* fd, TNZPKArchive* ha, TFileEntry* row, const std::string& name) {
    size_t n = std::min<size_t>(name.size(), ZPK_FIND_NAME_SIZE - 1);
    memcpy(fd->cFileName, name.data(), n);
    fd->cFileName[n] = 0;
    const char* plain = GetPlainName(fd->cFileName);
    fd->szPlainName = plain != nullptr ? plain : fd->cFileName;
    fd->dwFileIndex = GetFileEntryIndex(ha, row);
    fd->dwFileSize = row->dwFileSize;
    fd->dwFileFlags = row->dwFlags;
    fd->dwCompSize = row->dwCmpSize;
    fd->NameHash = row->FileNameHash;
}

}  // namespace

TZPKSearch* SFileFindFirstFile(TNZPKArchive* ha, const char* mask, ZPK_FIND_DATA* find_data,
                               const char* list_file) {
    if (!IsValidZPKHandle(ha)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (mask == nullptr || find_data == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (list_file != nullptr && *list_file != 0) {
        uint32_t error = SFileAddListFile(ha, list_file);
        if (error != zpk::ERROR_SUCCESS) {
            zpk::SetLastError(error);
            return nullptr;
        }
    }
    std::unique_ptr<TZPKSearch> search(new (std::nothrow) TZPKSearch());
    if (!search) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    search->ha = ha;
    search->szMask = mask;
    try {
        search->packages = ChainPackagesNewestFirst(ha);
    } catch (const std::bad_alloc&) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!SFileFindNextFile(search.get(), find_data)) return nullptr;
    return search.release();
}

bool SFileFindNextFile(TZPKSearch* search, ZPK_FIND_DATA* find_data) {
    if (search == nullptr || !IsValidZPKHandle(search->ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (find_data == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    while (search->dwPackageIndex < search->packages.size()) {
        TNZPKArchive* p = search->packages[search->dwPackageIndex];
        const uint32_t limit = RowsToVisit(p);
        while (search->dwNextIndex < limit) {
            TFileEntry* row = &p->Rows()[search->dwNextIndex++];
            if ((row->dwFlags & search->dwFlagMask) != NZPK_FILE_EXISTS) continue;
            // The newest package's row of a hash decides; older rows of it are passed over.
            // A directory is never reported, but it decides too: a patch that turned a file
            // into a folder hides the older package's file of that name.
            if (!RememberHash(search, row)) continue;
            if (row->dwFlags & NZPK_FILE_DIRECTORY) continue;
            // A deleted row, or a row a patch marks as deleted, hides the file.
            if (row->dwFlags & (NZPK_FILE_DELETE_MARKER | NZPK_FILE_MARKED)) continue;
            std::string name;
            {
                ZPKScopedLock guard(&p->Lock);
                RowLockHeldThroughPackage(p, row);
                const char* stored = row->StoredName();
                if (stored != nullptr) name = stored;
            }
            if (name.empty()) name = FormatPseudoFileName(row->FileNameHash) + "xxx";
            if (!MatchWildcardMask(name.c_str(), search->szMask.c_str())) continue;
            FillFindData(find_data, p, row, name);
            return true;
        }
        ++search->dwPackageIndex;
        search->dwNextIndex = 0;
    }
    return Fail(zpk::ERROR_NO_MORE_FILES);
}

bool SFileFindClose(TZPKSearch* search) {
    if (search == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    const bool valid = IsValidZPKHandle(search->ha);
    delete search;  // freed in any case: nothing else owns it
    return valid ? true : Fail(zpk::ERROR_INVALID_HANDLE);
}

// ---- searching a list file -----------------------------------------------------------------

bool ListFileFindNext(TListFileCache* cache, char* line) {
    if (cache == nullptr || line == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    while (!ListFileCacheAtEnd(cache)) {
        uint32_t n = ReadCachedLine(cache, line, ZPK_FIND_NAME_SIZE);
        if (n == 0) continue;
        if (!cache->has_mask || MatchWildcardMask(line, cache->mask.c_str())) return true;
    }
    line[0] = 0;
    return Fail(zpk::ERROR_NO_MORE_FILES);
}

TListFileCache* ListFileFindFirst(TNZPKArchive* ha, const char* list_file, const char* mask,
                                  char* line) {
    if (line == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TListFileCache* cache = CreateListFileCache(ha, list_file);
    if (cache == nullptr) return nullptr;
    if (mask != nullptr) {
        cache->mask = mask;
        cache->has_mask = true;
    }
    if (!ListFileFindNext(cache, line)) {
        FreeListFileCache(cache);
        return nullptr;
    }
    return cache;
}
