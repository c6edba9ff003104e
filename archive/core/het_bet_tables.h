#pragma once
// A package's HET and BET tables: finding rows through the HET, the table keys, and loading
// and writing the stored tables.
#include <cstdint>

#include "het_bet.h"

class TNZPKArchive;
class TFileEntry;

// Probes for `masked_hash`; a slot whose tag and row hash match gives the row. `row_limit` is
// the number of rows that may be named (rows at or past it are skipped). HET_ENTRY_NONE when
// the probe meets a free slot or comes back to its start.
uint32_t HetFindRow(const HetTable& het, const TFileEntry* rows, uint32_t row_limit,
                    uint64_t masked_hash);

// Table keys: the byte sum of the password digest text when the package has one, else the
// fixed defaults. 0 would mean "not encrypted".
uint32_t GetTableKeyHet(const TNZPKArchive* ha);
uint32_t GetTableKeyBet(const TNZPKArchive* ha);

// Reads a stored table (header-relative position and stored size), checks its prefix,
// decrypts it and expands it when compressed. The result is prefix + table data. False with
// 1392 for a missing, short, overlong or malformed table (8 for memory, the stream's error
// for a failed read is also reported as 1392 since the table is unusable).
bool LoadStoredTable(TNZPKArchive* ha, uint64_t position, uint64_t stored_size, uint32_t signature,
                     uint32_t key, std::vector<uint8_t>* image);

// Open steps: the HET table into ha->pHetTable and dwMaxFileCount; the rows from the BET table.
bool LoadHetTable(TNZPKArchive* ha);
bool CreateFileTable(TNZPKArchive* ha);
bool LoadFileTables(TNZPKArchive* ha);

// Flush step: stores the HET table at the header-relative `data_end` and the BET table behind
// it, each followed by its raw-chunk digests, and sets the header's positions, sizes and MD5s
// of both (in memory; the header is written by the caller). `tables_end` receives the
// header-relative end of the BET digests. Rows below dwFileTableSize that are not in use are
// stored as deleted rows.
bool WriteStoredTables(TNZPKArchive* ha, uint64_t data_end, uint64_t* tables_end);
