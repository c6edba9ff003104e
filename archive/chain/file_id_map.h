#pragma once
// File ids number every row of every package of a chain, the package opened first first;
// the chain's file-id table maps an id to its row.
#include <cstdint>

#include "file_transfer.h"
#include "zpk/package_api.h"

class TNZPKArchive;
class TFileEntry;

// Fills `record` for the newest row of `hash` in the chain. False with 2 when no package
// holds the hash, 2000000006 when the parents form a cycle or run deeper than the record
// holds, 6 for an invalid chain, 87 for a null record.
bool TNZPKOpenPatchedFileByHash(TNZPKArchive* chain, uint64_t hash, TFileTransferRecord* record);

// The row of a file id; null when the table is not built, the id is out of range or its slot
// is empty.
TFileEntry* SFileGetFileEntryById(TNZPKArchive* chain, uint32_t file_id);
