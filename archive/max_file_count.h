#pragma once
// Changing the maximum entry count of an open package: new HET and file tables of the new
// size, existing rows moved in (unused rows compacted away), package marked changed.
#include <cstdint>

class TNZPKArchive;

uint32_t GetMaxFileCount(TNZPKArchive* package);

// 6 invalid package, 5 read-only, 112 a count below the rows in use or one that leaves no row
// for the list file the next flush writes (a package without a list file row needs one row
// more, and one more again without a top directory row), 87 a count the tables cannot be
// sized for, 8 out of memory, 1003 a full HET, 2000000006 a broken tree. On failure the
// package is unchanged.
bool SFileSetMaxFileCount(TNZPKArchive* package, uint32_t new_max);

// Callback of a compaction; stored process-wide, nothing in the library calls it.
using SFILE_COMPACT_CALLBACK = void (*)(void* user, uint32_t work_type, uint64_t done,
                                        uint64_t total);
bool SFileSetCompactProgressCallback(TNZPKArchive* package, SFILE_COMPACT_CALLBACK callback,
                                     void* user);
