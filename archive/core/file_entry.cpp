/*
 * Finds, reserves, renames and frees rows of a package's file table, and searches a chain of
 * packages for them. A name is hashed and masked, the hash table turns the result into a row
 * number, and the row remembers its slot in dwHetIndex, so both sides must change together. The
 * package also keeps an unused-row hint, a queue of delete markers and a data end, which save
 * rescans as long as row changes go through these functions. Chain walks stop at the first match,
 * starting from the newest package for rows and the oldest for package paths.
 */
#include "file_entry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file_stream.h"
#include "het_bet_tables.h"
#include "name_hash.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// Calls fn(package) for each package of the chain `ha` heads, newest first, until fn answers
// true; answers that package (null when none did). A package whose list is empty (an attached
// patch) stands for itself.
template <class Fn>
TNZPKArchive* WalkChainNewestFirst(TNZPKArchive* ha, Fn fn) {
    if (ha == nullptr) return nullptr;
    if (TListIsEmpty(&ha->ArchiveChain)) return fn(ha) ? ha : nullptr;
    // The list is circular and ArchiveChain is its head, not a package, so coming back to it ends
    // the walk. The step to n->next happens after fn returns, so fn must not unlink the current
    // node.
    for (TLISTNODE* n = ha->ArchiveChain.next; n != &ha->ArchiveChain; n = n->next) {
        TNZPKArchive* pkg = static_cast<list_TNZPKArchive*>(n)->ha;
        if (pkg != nullptr && fn(pkg)) return pkg;
    }
    return nullptr;
}

// The same walk through prev, so the package opened first is asked first and wins when several
// would match.
template <class Fn>
TNZPKArchive* WalkChainOldestFirst(TNZPKArchive* ha, Fn fn) {
    if (ha == nullptr) return nullptr;
    if (TListIsEmpty(&ha->ArchiveChain)) return fn(ha) ? ha : nullptr;
    for (TLISTNODE* n = ha->ArchiveChain.prev; n != &ha->ArchiveChain; n = n->prev) {
        TNZPKArchive* pkg = static_cast<list_TNZPKArchive*>(n)->ha;
        if (pkg != nullptr && fn(pkg)) return pkg;
    }
    return nullptr;
}

// Lookup statistics, written once at exit. Only the count is kept; the other two figures
// stay 0.
std::atomic<long long> g_hash_lookups{0};
std::once_flag g_stats_once;

// Three counted lookups print "max 0 total 0 count 3", with no newline after it.
void PrintLookupStats() {
    // Exit handlers run before the streams are flushed: a program's own buffered output (to a
    // pipe or file) goes out first, so the line comes after it when both streams are merged.
    std::fflush(stdout);
    std::fprintf(stderr, "max %lld total %lld count %lld", 0LL, 0LL, g_hash_lookups.load());
}

// The exit handler is registered by the first counted lookup, so a process that makes none prints
// nothing. Relaxed order is enough because no other data depends on the counter.
void CountHashLookup() {
    std::call_once(g_stats_once, [] { std::atexit(PrintLookupStats); });
    g_hash_lookups.fetch_add(1, std::memory_order_relaxed);
}

// The lookups and slot changes below dereference both tables without further checks, so they go
// through this test first.
bool Ok(TNZPKArchive* ha) { return ha != nullptr && ha->pHetTable && ha->pFileTable; }

// A row can be handed out: the package has its tables (else 1003) and may be written (else 5).
bool CanReserveRow(TNZPKArchive* ha) {
    if (!Ok(ha)) return zpk::Fail(zpk::ERROR_CAN_NOT_COMPLETE);
    if (ha->IsReadOnly()) return zpk::Fail(zpk::ERROR_ACCESS_DENIED);
    return true;
}

// The row's slot, when that slot really names this row.
bool RowOwnsSlot(TNZPKArchive* ha, const TFileEntry* entry) {
    const HetTable& het = *ha->pHetTable;
    // dwHetIndex may be stale: FreeFileEntry sets it to 0, and slot 0 can belong to another row.
    // That is why the range, the tag and the row number stored in the slot are all compared before
    // the slot counts as this row's.
    const uint32_t slot = entry->dwHetIndex;
    if (slot >= het.dwHashTableSize) return false;
    if (het.Tags[slot] == HASH_ENTRY_FREE) return false;
    return het.GetSlotIndex(slot) == GetFileEntryIndex(ha, entry);
}

void RemoveRowSlot(TNZPKArchive* ha, TFileEntry* entry) {
    // Without the ownership test, a row with a stale slot number would delete another row's slot
    // and make that row impossible to find.
    if (Ok(ha) && RowOwnsSlot(ha, entry)) HetDeleteSlot(*ha->pHetTable, entry->dwHetIndex);
}

// Before a row's extent goes away: the kept data end is rescanned when this row ended it.
void ForgetRowEnd(TNZPKArchive* ha, const TFileEntry* entry) {
    // This reads the row's flags and extent, so it must run before they are cleared. With a kept
    // end of 5000, losing a row that ends at 5000 forces a rescan, since the next lower end is not
    // known; losing one that ends at 3000 changes nothing.
    if (ha->bDataEndValid && (entry->dwFlags & NZPK_FILE_EXISTS) &&
        entry->DataEnd() >= ha->ullDataEnd) {
        ha->bDataEndValid = false;
    }
}

// Offset, sizes, flags and MD5 to zero; the name, hash, slot and tree links stay.
void ResetRowData(TNZPKArchive* ha, TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    ForgetRowEnd(ha, entry);
    entry->ByteOffset = 0;
    entry->dwFileSize = 0;
    entry->dwCmpSize = 0;
    // This clears NZPK_FILE_EXISTS too, so the row does not count as in use until the caller sets
    // its flags, as CreateDirectoryEntries does right after reserving.
    entry->dwFlags = 0;
    std::memset(entry->md5, 0, sizeof(entry->md5));
    entry->dwFileKey = 0;
    entry->SectorCache.Clear();
}

// Lookups and inserts must hash names the same way, so both PutHetSlot and GetFileIndexByName come
// through here.
uint64_t MaskedNameHash(const HetTable& het, const char* name) {
    return het.MaskHash(HashName64(name));
}

}  // namespace

// ---- names -------------------------------------------------------------------------------------

const char* GetFileEntryName(TFileEntry* entry) {
    return entry != nullptr ? entry->GetFileName() : nullptr;
}

bool SetFileEntryName(TFileEntry* row, const char* name) {
    if (row == nullptr || name == nullptr) return false;
    // The lock covers both the look at the current name and the store, so the name cannot change
    // in between under the same lock.
    ZPKScopedLock guard(row->PackageLock());
    const char* current = row->StoredName();
    // A real name is kept and still reported as success, even when it differs from the one passed
    // in; just a missing or pseudo name is replaced.
    if (current != nullptr && !IsPseudoFileName(current)) return true;
    return row->SetStoredName(name);
}

bool ListFileCanCarry(const char* name) {
    if (name == nullptr) return false;
    // The cast keeps bytes of 128 and above from looking negative and being refused as control
    // characters. The empty name passes this test.
    if (static_cast<unsigned char>(name[0]) < 32 && name[0] != 0) return false;
    if (std::strpbrk(name, "\r\n") != nullptr) return false;
    // The reader cuts a line at its last "~" when a "P" follows.
    const char* tilde = std::strrchr(name, '~');
    // "a~b" passes and "a~P1" does not, while "a~P1~b" passes because its last "~" is followed by
    // "b". A "~" at the very end is fine too, as tilde[1] is then the terminating zero.
    return tilde == nullptr || tilde[1] != 'P';
}

// The limits are exclusive: a name whose length reaches ZPK_MAX_VIRTUAL_PATH is already refused,
// and the scan stops there instead of reading on. The empty name is accepted, which
// CreateDirectoryEntries needs for the root row.
bool IsAcceptableVirtualName(const char* name) {
    if (name == nullptr) return false;
    size_t len = 0, separators = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (++len >= ZPK_MAX_VIRTUAL_PATH) return false;
        if (*p == '\\' || *p == '/') {
            if (++separators >= ZPK_MAX_PATH_SEPARATORS) return false;
        }
    }
    return true;
}

// ---- lookups -----------------------------------------------------------------------------------

uint32_t GetFileIndexByName(TNZPKArchive* ha, const char* name) {
    if (!Ok(ha) || name == nullptr) return HET_ENTRY_NONE;
    const HetTable& het = *ha->pHetTable;
    return HetFindRow(het, ha->pFileTable.get(), ha->dwFileTableSize, MaskedNameHash(het, name));
}

uint32_t GetFileIndexByHash(TNZPKArchive* ha, uint64_t hash) {
    if (!Ok(ha)) return HET_ENTRY_NONE;
    // Counted after the table check, so a call on a package without tables leaves the figure
    // alone. Lookups by plain name do not pass here and are not counted.
    CountHashLookup();
    const HetTable& het = *ha->pHetTable;
    return HetFindRow(het, ha->pFileTable.get(), ha->dwFileTableSize, het.MaskHash(hash));
}

TFileEntry* GetFileEntryByName(TNZPKArchive* ha, const char* name) {
    if (name == nullptr) return nullptr;
    uint64_t pseudo = 0;
    // A pseudo name carries the hash itself, so that hash is looked up; hashing the pseudo text
    // would search for a different row.
    if (IsPseudoFileName(name, &pseudo)) return GetFileEntryByHash(ha, pseudo);
    const uint32_t index = GetFileIndexByName(ha, name);
    return index == HET_ENTRY_NONE ? nullptr : &ha->pFileTable[index];
}

TFileEntry* GetFileEntryByHash(TNZPKArchive* ha, uint64_t hash) {
    const uint32_t index = GetFileIndexByHash(ha, hash);
    return index == HET_ENTRY_NONE ? nullptr : &ha->pFileTable[index];
}

// ---- row management ----------------------------------------------------------------------------

int64_t PutHetSlot(TNZPKArchive* ha, TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!Ok(ha) || entry == nullptr) return -1;
    HetTable& het = *ha->pHetTable;
    const char* name = entry->StoredName();
    // A real name decides the hash; a row with no name or a pseudo name keeps relying on its
    // FileNameHash, which must therefore be set before the call.
    const uint64_t h = (name != nullptr && !IsPseudoFileName(name, nullptr))
                           ? MaskedNameHash(het, name)
                           : het.MaskHash(entry->FileNameHash);
    const int64_t slot = HetInsert(het, h, GetFileEntryIndex(ha, entry));
    if (slot < 0) return -1;
    // The masked hash and slot are written back only after the insert succeeded, so a failure
    // leaves the row's old values. A previous slot is not released here; ChangeEntryName removes
    // it first.
    entry->FileNameHash = h;
    entry->dwHetIndex = static_cast<uint32_t>(slot);
    return slot;
}

// Tries a free row inside the table, then the row of a delete marker, then the row just past the
// end. Null means that the table is full.
TFileEntry* FindUnusedFileEntry(TNZPKArchive* ha) {
    if (ha == nullptr || !ha->pFileTable) return nullptr;
    TFileEntry* rows = ha->pFileTable.get();
    // Rows below the hint are all in use; the hint only moves back when a row is freed.
    while (ha->dwUnusedRowHint < ha->dwFileTableSize) {
        TFileEntry* e = &rows[ha->dwUnusedRowHint];
        // The hint stays on the returned row, so asking again before the row is put to use gives
        // the same row.
        if (!(e->dwFlags & NZPK_FILE_EXISTS)) return e;
        ++ha->dwUnusedRowHint;
    }
    while (!ha->DeleteMarkerRows.empty()) {
        const uint32_t index = ha->DeleteMarkerRows.top();
        ha->DeleteMarkerRows.pop();
        // The queue holds notes, not guarantees: an index may be out of range or queued twice, so
        // range and flags are checked when it is taken out.
        if (index >= ha->dwFileTableSize) continue;
        TFileEntry* e = &rows[index];
        const uint32_t marker = NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER;
        if ((e->dwFlags & marker) != marker) continue;  // taken over since it was noted
        // Freeing the marker releases its hash slot, so its old name is no longer found in this
        // package.
        FreeFileEntry(ha, e);
        return e;
    }
    // The count is not raised here; the caller does it once the row is really taken. With 10 rows
    // used of 12, this returns row 10 and ReserveFileEntryByHash then sets the count to 11.
    if (ha->dwFileTableSize < ha->dwMaxFileCount) return &rows[ha->dwFileTableSize];
    return nullptr;
}

TFileEntry* ReserveFileEntry(TNZPKArchive* ha, const char* name) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!IsAcceptableVirtualName(name)) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!CanReserveRow(ha)) return nullptr;
    const uint32_t found = GetFileIndexByName(ha, name);
    if (found != HET_ENTRY_NONE) {
        TFileEntry* e = &ha->pFileTable[found];
        // The name hashes to the same slot, so the row keeps its slot and hash and needs no new
        // insert. Because this comes before the check for a full table, an existing name can be
        // reserved again even when no row is left.
        ResetRowData(ha, e);
        if (!e->SetStoredName(name)) return nullptr;
        e->dwNameState = ZPK_NAME_CONFIRMED;
        return e;
    }
    if (ha->dwFileTableSize >= ha->dwMaxFileCount) {
        zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return nullptr;
    }
    TFileEntry* e = &ha->pFileTable[ha->dwFileTableSize];
    e->ResetContents();
    e->ha = ha;
    if (!e->SetStoredName(name)) return nullptr;
    if (PutHetSlot(ha, e) < 0) {
        e->ResetContents();
        zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return nullptr;
    }
    e->dwNameState = ZPK_NAME_CONFIRMED;
    // Raised last, so a row whose name or slot could not be stored stays outside the table. New
    // names are appended here; holes left by freed rows are filled by ReserveFileEntryByHash
    // instead.
    ++ha->dwFileTableSize;
    return e;
}

TFileEntry* ReserveFileEntryByHash(TNZPKArchive* ha, uint64_t hash) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!CanReserveRow(ha)) return nullptr;
    const uint32_t found = GetFileIndexByHash(ha, hash);
    if (found != HET_ENTRY_NONE) {
        TFileEntry* e = &ha->pFileTable[found];
        ResetRowData(ha, e);
        return e;
    }
    TFileEntry* e = FindUnusedFileEntry(ha);
    if (e == nullptr) {
        zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return nullptr;
    }
    e->ResetContents();
    e->ha = ha;
    // PutHetSlot takes the hash from this field because the fresh row has no real name yet.
    e->FileNameHash = hash;
    if (PutHetSlot(ha, e) < 0) {
        e->ResetContents();
        zpk::SetLastError(zpk::ERROR_DISK_FULL);
        return nullptr;
    }
    const uint32_t index = GetFileEntryIndex(ha, e);
    // A reused row inside the table leaves the count alone; the row just past the end extends it
    // by one.
    if (index >= ha->dwFileTableSize) ha->dwFileTableSize = index + 1;
    return e;
}

bool ChangeEntryName(TNZPKArchive* ha, TFileEntry* entry,
                     const char* new_name) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!IsAcceptableVirtualName(new_name)) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!Ok(ha) || entry == nullptr) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    if (ha->IsReadOnly()) return zpk::Fail(zpk::ERROR_ACCESS_DENIED);
    // The old slot must go while dwHetIndex still names it, since PutHetSlot overwrites that field
    // with the slot of the new name.
    RemoveRowSlot(ha, entry);
    if (!entry->SetStoredName(new_name)) return false;
    entry->dwNameState = ZPK_NAME_CONFIRMED;
    if (PutHetSlot(ha, entry) < 0) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    MarkPackageChanged(ha);
    return true;
}

void FreeFileEntry(TNZPKArchive* ha, TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (ha == nullptr || entry == nullptr) return;
    // Both calls read fields that ResetContents may wipe, the slot number and the extent, so they
    // come before it.
    RemoveRowSlot(ha, entry);
    ForgetRowEnd(ha, entry);
    entry->ResetContents();
    entry->dwHetIndex = 0;
    const uint32_t index = GetFileEntryIndex(ha, entry);
    // Keeps the rule that rows below the hint are in use: with the hint at 7, freeing row 3 moves
    // it to 3, while freeing row 9 leaves it.
    if (index < ha->dwUnusedRowHint) ha->dwUnusedRowHint = index;
}

void DropFileEntry(TNZPKArchive* ha, TFileEntry* entry) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (ha == nullptr || entry == nullptr) return;
    if (ha->pHetTable) {
        ForgetRowEnd(ha, entry);
        // Hash and slot are carried over the reset so that a lookup still finds the row as a
        // delete marker. In a chain that hides a file of the same name in older packages, because
        // the walk stops at the first row found.
        const uint64_t hash = entry->FileNameHash;
        const uint32_t slot = entry->dwHetIndex;
        entry->ResetContents();
        entry->FileNameHash = hash;
        entry->dwHetIndex = slot;
        entry->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER;
        ha->DeleteMarkerRows.push(GetFileEntryIndex(ha, entry));
        return;
    }
    FreeFileEntry(ha, entry);
    // Without a hash table no marker is kept, and the unused tail is cut off. If row 5 is freed,
    // row 4 was already unused and row 3 is in use, the count drops from 6 to 4.
    while (ha->dwFileTableSize > 0 &&
           !(ha->pFileTable[ha->dwFileTableSize - 1].dwFlags & NZPK_FILE_EXISTS)) {
        --ha->dwFileTableSize;
    }
}

void MarkPackageChanged(TNZPKArchive* ha) {
    if (ha == nullptr) return;
    // The list file's row is dropped at the first change, as its content no longer matches the
    // package; while the flag stays set, later changes do not look for it again.
    if (!(ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED)) {
        const uint32_t index = GetFileIndexByName(ha, LISTFILE_NAME);
        if (index != HET_ENTRY_NONE) DropFileEntry(ha, &ha->pFileTable[index]);
        ha->dwFlags |= NZPK_FLAG_LISTFILE_CHANGED;
    }
    ha->dwFlags |= NZPK_FLAG_CHANGED;
}

// ---- data end --------------------------------------------------------------------------------

uint64_t ComputeDataEnd(TNZPKArchive* ha) {
    // Starting at the header size means an empty package, or a null one, reports its data end
    // right after the header.
    uint64_t end = ZPK_HEADER_SIZE;
    if (ha != nullptr && ha->pFileTable) {
        for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
            const TFileEntry& e = ha->pFileTable[i];
            if (e.dwFlags & NZPK_FILE_EXISTS) end = std::max(end, e.DataEnd());
        }
    }
    if (ha != nullptr) {
        ha->ullDataEnd = end;
        ha->bDataEndValid = true;
    }
    return end;
}

uint64_t GetDataEnd(TNZPKArchive* ha) {
    if (ha != nullptr && ha->bDataEndValid) return ha->ullDataEnd;
    return ComputeDataEnd(ha);
}

// Can only raise the kept end: from 5000, a row ending at 6200 moves it to 6200 and one ending at
// 4000 changes nothing. When the kept end is not valid there is nothing to update, because
// GetDataEnd rescans anyway.
void NoteDataEnd(TNZPKArchive* ha, const TFileEntry* entry) {
    if (ha == nullptr || entry == nullptr || !ha->bDataEndValid) return;
    if (entry->dwFlags & NZPK_FILE_EXISTS)
        ha->ullDataEnd = std::max(ha->ullDataEnd, entry->DataEnd());
}

// Queues a row for reuse by FindUnusedFileEntry, which checks the flags itself, so noting a row
// twice does no harm.
void NoteDeleteMarker(TNZPKArchive* ha, const TFileEntry* entry) {
    if (ha == nullptr || entry == nullptr || !ha->pFileTable) return;
    ha->DeleteMarkerRows.push(GetFileEntryIndex(ha, entry));
}

// ---- chain lookups ---------------------------------------------------------------------------

std::vector<TNZPKArchive*> GetChainPackages(TNZPKArchive* ha) {
    std::vector<TNZPKArchive*> out;
    WalkChainNewestFirst(ha, [&out](TNZPKArchive* pkg) {
        out.push_back(pkg);
        // Answering false keeps the walk going to the last package.
        return false;
    });
    return out;
}

TFileEntry* FindFileEntryInOwnTable(TNZPKArchive* ha, const char* name) {
    if (ha == nullptr || name == nullptr) return nullptr;
    // Once an index exists it alone answers, and a miss there is not retried in the table. Without
    // one, just this package is searched, not the chain.
    if (ha->pNameIndex) {
        list_fileEntryInfo* info = ha->pNameIndex->Find(GetNameHash(name));
        return info != nullptr ? info->pEntry : nullptr;
    }
    return GetFileEntryByName(ha, name);
}

TFileEntry* FindFileEntry_i(TNZPKArchive* ha, const char* name) {
    if (ha == nullptr || name == nullptr) return nullptr;
    if (ha->pNameIndex) {
        list_fileEntryInfo* info = ha->pNameIndex->Find(GetNameHash(name));
        return info != nullptr ? info->pEntry : nullptr;
    }
    TFileEntry* found = nullptr;
    WalkChainNewestFirst(ha, [&](TNZPKArchive* pkg) {
        // A delete marker counts as found, so callers that need a live file must check the flags
        // of the returned row.
        found = GetFileEntryByName(pkg, name);
        return found != nullptr;
    });
    return found;
}

// Walks the chain even when a name index exists; buildDirTree uses it to find parent rows.
TFileEntry* FindFileEntryByHash_i(TNZPKArchive* ha, uint64_t hash) {
    TFileEntry* found = nullptr;
    WalkChainNewestFirst(ha, [&](TNZPKArchive* pkg) {
        found = GetFileEntryByHash(pkg, hash);
        return found != nullptr;
    });
    return found;
}

TNZPKArchive* FindArchiveOfFile(TNZPKArchive* ha, const char* name) {
    if (name == nullptr) return nullptr;
    return WalkChainNewestFirst(
        ha, [&](TNZPKArchive* pkg) { return GetFileEntryByName(pkg, name) != nullptr; });
}

bool GetFileLocation(TNZPKArchive* ha, const char* name, uint32_t* archive_index,
                     uint32_t* row_index) {
    if (name == nullptr) return false;
    uint32_t position = 0;
    TFileEntry* found = nullptr;
    TNZPKArchive* pkg = WalkChainNewestFirst(ha, [&](TNZPKArchive* p) {
        found = GetFileEntryByName(p, name);
        // Counts the packages passed over, so a file found in the third newest gives 2, which is
        // also that package's place in GetChainPackages. Both outputs are left untouched when
        // nothing is found.
        if (found == nullptr) ++position;
        return found != nullptr;
    });
    if (pkg == nullptr) return false;
    if (archive_index != nullptr) *archive_index = position;
    if (row_index != nullptr) *row_index = GetFileEntryIndex(pkg, found);
    return true;
}

TNZPKArchive* FindArchive(TNZPKArchive* ha, const char* path) {
    if (path == nullptr) return nullptr;
    return WalkChainOldestFirst(ha, [&](TNZPKArchive* pkg) {
        // The comparison is exact, including case and separators. Packages without a stream never
        // match, which lets GetArchiveFileSize and GetArchiveStream use pStream unchecked.
        return pkg->pStream && std::strcmp(pkg->pStream->GetFileName(), path) == 0;
    });
}

uint64_t GetArchiveFileSize(TNZPKArchive* ha, const char* path) {
    TNZPKArchive* pkg = FindArchive(ha, path);
    return pkg != nullptr ? pkg->pStream->GetSize() : 0;
}

TFileStream* GetArchiveStream(TNZPKArchive* ha, const char* path) {
    TNZPKArchive* pkg = FindArchive(ha, path);
    // The package keeps ownership of the stream, so the pointer must not be deleted or used after
    // the package lets it go.
    return pkg != nullptr ? pkg->pStream.get() : nullptr;
}

TNZPKArchive* GetFileArchive(TNZPKArchive* ha, uint32_t file_id) {
    TFileEntry* e = FileIdRow(ha, file_id);
    return e != nullptr ? e->ha : nullptr;
}

bool IsDirectoryByName(TNZPKArchive* ha, const char* name) {
    TFileEntry* e = FindFileEntry_i(ha, name);
    // DropFileEntry replaces a row's flags, so a directory dropped into a delete marker answers
    // false here.
    return e != nullptr && (e->dwFlags & NZPK_FILE_DIRECTORY) != 0;
}

bool IsDirectoryById(TNZPKArchive* ha, uint32_t file_id) {
    TFileEntry* e = FileIdRow(ha, file_id);
    return e != nullptr && (e->dwFlags & NZPK_FILE_DIRECTORY) != 0;
}

void GetMaxFileCounts(TNZPKArchive* ha, std::vector<std::pair<uint32_t, TNZPKArchive*>>* out) {
    if (out == nullptr) return;
    WalkChainNewestFirst(ha, [out](TNZPKArchive* pkg) {
        // Entries are appended; whatever the caller already had in the vector stays.
        out->emplace_back(pkg->dwMaxFileCount, pkg);
        return false;
    });
}

const uint8_t* GetVersionTag_i(TNZPKArchive* ha) {
    if (ha == nullptr) return nullptr;
    TNZPKArchive* newest = ha;
    if (!TListIsEmpty(&ha->ArchiveChain)) {
        // The head's next node is the newest package; with an empty list the package stands for
        // itself.
        newest = static_cast<list_TNZPKArchive*>(ha->ArchiveChain.next)->ha;
    }
    return ZPKVersionTag(newest->Header);
}

// ---- chain lookups ----

std::vector<TNZPKArchive*> ChainPackagesNewestFirst(TNZPKArchive* ha) {
    if (ha == nullptr) return {};
    return GetChainPackages(ha);
}

uint32_t RowsToVisit(const TNZPKArchive* ha) {
    if (ha == nullptr || ha->pFileTable == nullptr) return 0;
    // Takes the smaller bound so a loop stays within the table: a count of 12 with a maximum of 10
    // gives 10.
    return std::min(ha->dwFileTableSize, ha->dwMaxFileCount);
}

bool ChainIndexBuilt(TNZPKArchive* ha) { return ha != nullptr && ha->pNameIndex != nullptr; }

// Null means either no index or no such name; ChainIndexBuilt tells the two apart.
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
    // The id is checked against both the count and the real vector size, so a count larger than
    // the vector cannot lead to a read past its end.
    if (ha == nullptr || file_id >= ha->dwFileIdCount || file_id >= ha->FileIdTable.size())
        return nullptr;
    return ha->FileIdTable[file_id];
}
