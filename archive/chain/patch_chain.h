#pragma once
// Patch chains: a base package with patch packages attached; the newest package wins every
// lookup. Version tags tie a patch to the chain it applies to; whether they match is checked
// by the caller that attaches patches, which reads them here.
#include <cstdint>

class TNZPKArchive;

// target.MD5_PatchBaseTag = version tag of base_chain; target.MD5_PatchedTag = version tag of
// new_chain (in memory; written at the next flush). False (no error set) for an invalid
// package.
bool SFileAppendPatchInfo(TNZPKArchive* target, TNZPKArchive* base_chain, TNZPKArchive* new_chain);

// ---- lookups along a chain ----------------------------------------------------------------
// A chain is walked newest package first; a package whose chain list is empty (an attached
// patch reached through its own handle) walks as itself alone. Only rows in use
// (NZPK_FILE_EXISTS) are found.

#include <vector>

#include "zpk/package_api.h"

class TFileEntry;

// (ChainPackagesNewestFirst is in archive/file_lookup.h.)
std::vector<TNZPKArchive*> ChainPackagesOldestFirst(TNZPKArchive* chain);
// The package's own row of a 64-bit name hash; null when none.
TFileEntry* PackageFindEntryByHash(TNZPKArchive* ha, uint64_t name_hash);
// The newest row of the hash in the chain, and the package that holds it.
TFileEntry* ChainFindEntryByHash(TNZPKArchive* chain, uint64_t name_hash,
                                 TNZPKArchive** holder = nullptr);
// The same by name (a pseudo name stands for its hash).
TFileEntry* ChainFindEntryByName(TNZPKArchive* chain, const char* name,
                                 TNZPKArchive** holder = nullptr);
