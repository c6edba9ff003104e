#pragma once
// Row lookups that the file handles, the reader, the list file and the search share: the
// packages of a chain, the own table by hash, the chain's name index and the file-id table.
#include <cstdint>
#include <vector>

class TNZPKArchive;
class TFileEntry;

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
