#pragma once
// Building patch packages and copying chains: whole files move between packages as their
// stored bytes (compression, encryption, sector tables and raw-chunk digests travel
// unchanged). The target package is created empty and flushed and closed by the caller.
#include "archive/patch_progress.h"

class TNZPKArchive;
struct TFileTransferRecord;

// Writes the file that the record names into `target`, with its missing parent directories.
// The source and target must agree on raw-chunk size and piece geometry, and the source's
// stored extent must lie inside its stream; on any failure the target holds no row that
// claims the file's data.
bool WritePatchInfo(const TFileTransferRecord* record, TNZPKArchive* target,
                    ZPKPatchProgress* progress);

// The new and changed files of `new_chain` against `base_chain` go into `patch`; the patch
// is tagged with the base chain's and the new chain's version tags.
bool SFileCreatePatch(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                      ZPKPatchProgress* progress);
// The same, and every file of the base that the new chain lacks is recorded as an empty,
// marked row (a deletion).
bool SFileCreatePatchWithDel(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                             ZPKPatchProgress* progress);

// Every file of the source chain's merged view goes into `target`.
bool CopyAllFiles(TNZPKArchive* source_chain, TNZPKArchive* target, ZPKPatchProgress* progress);
