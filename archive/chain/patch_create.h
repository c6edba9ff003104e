#pragma once
// Building patch packages and copying chains: whole files move between packages as their
// stored bytes (compression, encryption, sector tables and raw-chunk digests travel
// unchanged). The target package is created empty and flushed and closed by the caller.
#include <cstdint>
#include <functional>

#include "zpk/package_api.h"
#include "zpk/patch_progress.h"

class TNZPKArchive;
struct TFileTransferRecord;

// Writes the file that the record names into `target`, with its missing parent directories.
// The source and target must agree on raw-chunk size and piece geometry, and the source's
// stored extent must lie inside its stream; on any failure the target holds no row that
// claims the file's data.
bool WritePatchInfo(const TFileTransferRecord* record, TNZPKArchive* target,
                    ZPKPatchProgress* progress);

// Every file of the source chain's merged view goes into `target`.
bool CopyAllFiles(TNZPKArchive* source_chain, TNZPKArchive* target, ZPKPatchProgress* progress);

// ---- steps shared with chain copying and merging ----

// Size of the blocks in which stored bytes move between packages.
constexpr uint32_t ZPK_COPY_BLOCK_SIZE = 16384;

// Stored size plus the raw-chunk digests behind it, by the package's raw-chunk size.
uint64_t StoredExtentOf(const TNZPKArchive* ha, const TFileEntry* entry);

// Stored bytes of one package can only stand in another when both cut them the same way:
// equal raw-chunk size (the digests behind the data), sector size (the sector tables) and
// piece size. False with 50 otherwise.
bool PackagesCompatible(const TNZPKArchive* a, const TNZPKArchive* b);

// The row's stored extent lies inside its package's stream (overflow-safe). False with 1392.
bool EntryExtentInsideStream(TNZPKArchive* ha, const TFileEntry* entry);

// Visits every file (not directory) of the chain's merged tree depth-first from the root:
// on_file(name hash, newest row, the package that holds it). Each hash is visited once, so a
// damaged tree cannot make the walk loop. False when on_file answers false (its error stays).
using ZPKChainFileVisitor =
    std::function<bool(uint64_t hash, TFileEntry* entry, TNZPKArchive* holder)>;
bool WalkChainFiles(TNZPKArchive* chain, const ZPKChainFileVisitor& on_file);
