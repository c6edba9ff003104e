#pragma once
// Rows of a package's file table: names (lazy pseudo names), lookups through the HET table,
// row management (reserving, renaming, freeing and dropping rows), the change mark of a
// package, the incremental data end and the lookups along a package chain.
#include <cstdint>
#include <utility>
#include <vector>

#include "archive_internal.h"

// ---- names -------------------------------------------------------------------------------------

// The row's name, made lazily: a row without one gets the pseudo name ".File<hash>." (kept in
// the row). Taken under the package's lock.
const char* GetFileEntryName(TFileEntry* entry) ZPK_EXCLUDES(entry->PackageLock());
// Gives a row a name under its package's lock: a pseudo name already there is dropped first;
// an ordinary name already there stays. False (8) when memory runs out. (Defined with the
// shared row lookups in archive/file_lookup.cpp.) Callers that hold the lock re-enter it, so
// this is not annotated ZPK_EXCLUDES.
bool SetFileEntryName(TFileEntry* entry, const char* name);

// True for a virtual name that rows may be made for: not null, shorter than 512 bytes and with
// fewer than 255 separators ('\' or '/'). Longer names are refused with 87 by the writer.
bool IsAcceptableVirtualName(const char* name);

// True when a line of the list file gives the name back as it is: no CR or LF in it (a line
// would end there), no control character (below 32) at its start (skipped between lines), and
// no "P" behind its last "~" (the reader cuts the line there).
// The writer refuses other names (87): they would come back as pseudo names after a reopen.
bool ListFileCanCarry(const char* name);

// ---- lookups in one package's own table ------------------------------------------------------

// Row index of a name (hashed with HashName64) or of a 64-bit hash; HET_ENTRY_NONE when absent
// or when the package has no HET table.
uint32_t GetFileIndexByName(TNZPKArchive* ha, const char* name);
uint32_t GetFileIndexByHash(TNZPKArchive* ha, uint64_t hash);
// The row of a name (a pseudo name is looked up by its hash) or of a hash; null when absent.
TFileEntry* GetFileEntryByName(TNZPKArchive* ha, const char* name);
TFileEntry* GetFileEntryByHash(TNZPKArchive* ha, uint64_t hash);
// Index of a row of this package's table (the row must belong to it).
inline uint32_t GetFileEntryIndex(const TNZPKArchive* ha, const TFileEntry* entry) {
    return static_cast<uint32_t>(entry - ha->pFileTable.get());
}

// ---- row management ----------------------------------------------------------------------------

// Inserts the row into the HET (hash from its name, or its stored hash when it has none or a
// pseudo name); sets the row's masked hash and slot. The slot, or -1 when the table is full.
int64_t PutHetSlot(TNZPKArchive* ha, TFileEntry* entry);
// The first row below dwFileTableSize that is not in use; else the last row with
// NZPK_FILE_DELETE_MARKER (freed first); else the row at dwFileTableSize when below the
// maximum (dwFileTableSize is not changed); else null. Amortised O(1).
TFileEntry* FindUnusedFileEntry(TNZPKArchive* ha);
// The row the HET finds for the name, or the row at dwFileTableSize (which then grows); the
// row is reset (offset, sizes, flags, MD5 zero), named and, when new, inserted into the HET.
// Null with 87 for an unacceptable name, 112 when no row or slot is free, 1003 without a HET,
// 5 on a read-only package (as for every row change below).
TFileEntry* ReserveFileEntry(TNZPKArchive* ha, const char* name);
// The same for a row known only by its hash: found by hash, or taken from FindUnusedFileEntry.
TFileEntry* ReserveFileEntryByHash(TNZPKArchive* ha, uint64_t hash);
// New name for a row: out of the HET, renamed, in again (a full table gives 1392), then
// MarkPackageChanged. 87 for an unacceptable name.
bool ChangeEntryName(TNZPKArchive* ha, TFileEntry* entry, const char* new_name);
// Removes the row's HET slot, frees its name and zeroes it.
void FreeFileEntry(TNZPKArchive* ha, TFileEntry* entry);
// With a HET: the row keeps its slot and becomes a deleted row (contents released, flags
// NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER). Without: FreeFileEntry, then dwFileTableSize
// shrinks to end at the last row in use.
void DropFileEntry(TNZPKArchive* ha, TFileEntry* entry);
// Unless the list file is already marked changed: the "(listfile)" row is dropped and
// NZPK_FLAG_LISTFILE_CHANGED set; in any case NZPK_FLAG_CHANGED is set.
void MarkPackageChanged(TNZPKArchive* ha);

// ---- data end --------------------------------------------------------------------------------

// Header-relative end of the stored data over all rows in use (data offset + stored size +
// raw-chunk digests), at least 172. Kept incrementally: a full scan happens only after the
// row that ended the data was released.
uint64_t GetDataEnd(TNZPKArchive* ha);
// The same by a scan of all rows (the flush uses it; it also refreshes the kept value).
uint64_t ComputeDataEnd(TNZPKArchive* ha);
// The writer reports a row whose data was written (or grew): raises the kept data end.
// Every path that writes file data must report the row before the next GetDataEnd.
void NoteDataEnd(TNZPKArchive* ha, const TFileEntry* entry);
// A row that DropFileEntry or the writer turned into a deleted row outside this module.
void NoteDeleteMarker(TNZPKArchive* ha, const TFileEntry* entry);

// ---- lookups along a chain (newest package first) -------------------------------------------

// The packages of the chain that `ha` heads, newest first (just `ha` when its list is empty).
std::vector<TNZPKArchive*> GetChainPackages(TNZPKArchive* ha);
// Name index when built, else this package's own HET.
TFileEntry* FindFileEntryInOwnTable(TNZPKArchive* ha, const char* name);
// Name index when built, else each chain package newest first; first hit.
TFileEntry* FindFileEntry_i(TNZPKArchive* ha, const char* name);
// Each chain package newest first, by hash; first hit.
TFileEntry* FindFileEntryByHash_i(TNZPKArchive* ha, uint64_t hash);
// The newest package whose own table holds the name; null when none.
TNZPKArchive* FindArchiveOfFile(TNZPKArchive* ha, const char* name);
// Chain position (0 = newest) and row index of the first package whose own table holds the
// name.
bool GetFileLocation(TNZPKArchive* ha, const char* name, uint32_t* archive_index,
                     uint32_t* row_index);
// The chain package whose stream path equals `path` (exact: the file system is
// case-sensitive), the package opened first first; null when none.
TNZPKArchive* FindArchive(TNZPKArchive* ha, const char* path);
uint64_t GetArchiveFileSize(TNZPKArchive* ha, const char* path);
TFileStream* GetArchiveStream(TNZPKArchive* ha, const char* path);
// The package of the row that a file id names (file-id table of `ha`); null when none.
TNZPKArchive* GetFileArchive(TNZPKArchive* ha, uint32_t file_id);
bool IsDirectoryByName(TNZPKArchive* ha, const char* name);
bool IsDirectoryById(TNZPKArchive* ha, uint32_t file_id);
// Appends (maximum file count, package) for each chain package, newest first.
void GetMaxFileCounts(TNZPKArchive* ha, std::vector<std::pair<uint32_t, TNZPKArchive*>>* out);
// The version tag of the newest chain package (this package when its chain is empty).
const uint8_t* GetVersionTag_i(TNZPKArchive* ha);

// ---- chain lookups shared by the file handles, the reader, the list file and the search ----

// The packages of the chain that `ha` heads, newest first; `ha` alone when its chain list
// is empty (a package attached to another one's chain).
std::vector<TNZPKArchive*> ChainPackagesNewestFirst(TNZPKArchive* ha);
// True when the name index of the chain is built.
bool ChainIndexBuilt(TNZPKArchive* ha);
// The rows of the package's table that a walk over it visits: the table's size, never more than
// its maximum; 0 when the package has no table.
uint32_t RowsToVisit(const TNZPKArchive* ha);
// The row of a 64-bit name hash through the chain's name index; null when absent.
TFileEntry* FindInNameIndex(TNZPKArchive* ha, uint64_t name_hash);
// The row of a 64-bit name hash in the package's own HET table (masked as the table masks
// it); null when absent or when the package has no HET.
TFileEntry* FindOwnRowByHash(TNZPKArchive* ha, uint64_t name_hash);
// The row of a file id in the chain's file-id table; null when none.
TFileEntry* FileIdRow(TNZPKArchive* ha, uint32_t file_id);
