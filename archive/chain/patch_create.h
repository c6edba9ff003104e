#pragma once
// Building patch packages and copying chains: whole files move between packages as their
// stored bytes (compression, encryption, sector tables and raw-chunk digests travel
// unchanged). The target package is created empty and flushed and closed by the caller.
#include "zpk/patch_progress.h"

#include "zpk/package_api.h"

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
