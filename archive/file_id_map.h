#pragma once
// File ids number every row of every package of a chain, the package opened first first;
// the chain's file-id table maps an id to its row. The transfer record names one file of a
// chain together with the name hashes of its parent directories up to the root.
#include <cstdint>

class TNZPKArchive;
class TFileEntry;

// The deepest parent path a record holds. Stored names are at most 260 characters, so a
// sound tree never comes near it; a deeper (or cyclic) tree is corrupt.
constexpr uint32_t ZPK_TRANSFER_MAX_DEPTH = 512;

struct TFileTransferRecord {
    uint32_t m_parentDirCount = 0;
    // The file's own hash first, then its parent's, up to the top.
    uint64_t m_parent_dir_hash[ZPK_TRANSFER_MAX_DEPTH] = {};
    TFileEntry* m_pSrcEntry = nullptr;      // not owned
    TNZPKArchive* m_pSrcArchive = nullptr;  // the package that holds the entry; not owned
    // The chain the record was taken from (parents and names are looked up there when the
    // source package does not hold them itself); not owned.
    TNZPKArchive* m_pSrcChain = nullptr;
};

// Fills `record` for the newest row of `hash` in the chain. False with 2 when no package
// holds the hash, 2000000006 when the parents form a cycle or run deeper than the record
// holds, 6 for an invalid chain, 87 for a null record.
bool TNZPKOpenPatchedFileByHash(TNZPKArchive* chain, uint64_t hash, TFileTransferRecord* record);

// Builds the chain's file-id table (archive slot 47). 2000000007 when a package of the chain
// numbers its rows already (the chain's table exists, or an attached patch built its own).
bool SFileInitFileIdMap(TNZPKArchive* chain);
// Size of the chain's file-id table; 0 while it is not built.
uint32_t SFileGetFileIdCount(TNZPKArchive* chain);
// The row of a file id; null when the table is not built, the id is out of range or its slot
// is empty.
TFileEntry* SFileGetFileEntryById(TNZPKArchive* chain, uint32_t file_id);
// The file id of the chain's row of `name`; 0xFFFFFFFF for null, a missing or a marked row,
// and while no ids exist.
uint32_t SFileGetFileIdByName(TNZPKArchive* chain, const char* name);
// The row's name, or "Failed To Get Name" when the id has no row.
const char* SFileGetFileNameById(TNZPKArchive* chain, uint32_t file_id);
// Drops the chain's file-id table (every package of the chain then counts as having none, and
// a table one of them built for itself alone goes as well). An attached package without a
// table of its own is left alone: its ids belong to its chain head's table.
void SFileFreeFileIdMap(TNZPKArchive* chain);
