#pragma once
// Patch chains: a base package with patch packages attached; the newest package wins every
// lookup. Version tags tie a patch to the chain it applies to; whether they match is checked
// by the caller that attaches patches, which reads them here.
#include <cstdint>

class TNZPKArchive;

// Opens `path` as a package and attaches it to `base`'s chain as the newest package.
// `unused` is not looked at. 6 invalid base, 17 file ids exist already (or base is itself an
// attached patch), 87 null or empty path, else the open's error.
bool SFileOpenPatchArchive(TNZPKArchive* base, const char* path, const char* unused,
                           uint32_t user_value, bool read_only);

// True for a valid package whose chain list is not empty (a package opened or created on its
// own, with or without patches); false for an attached patch and an invalid handle.
bool SFileIsPatchedArchive(TNZPKArchive* package);

// target.MD5_PatchBaseTag = version tag of base_chain; target.MD5_PatchedTag = version tag of
// new_chain (in memory; written at the next flush). False (no error set) for an invalid
// package.
bool SFileAppendPatchInfo(TNZPKArchive* target, TNZPKArchive* base_chain, TNZPKArchive* new_chain);

// The version tag of one package: MD5_PatchedTag when not all zero, else MD5_ZPKHeader.
const uint8_t* SFileGetPackageVersionTag(TNZPKArchive* package);
// The version tag of the chain: that of its newest package (the package itself when its chain
// is empty).
const uint8_t* SFileGetChainVersionTag(TNZPKArchive* chain);
// The patch's MD5_PatchBaseTag (what a later layer compares with the chain's version tag).
const uint8_t* SFileGetPatchBaseTag(TNZPKArchive* package);
void SFileSetPatchBaseTag(TNZPKArchive* package, const uint8_t tag[16]);
bool SFileIsSameTag(const uint8_t a[16], const uint8_t b[16]);

// Number of packages in the chain list.
uint32_t SFileGetArchiveCount(TNZPKArchive* chain);

// ---- lookups along a chain ----------------------------------------------------------------
// A chain is walked newest package first; a package whose chain list is empty (an attached
// patch reached through its own handle) walks as itself alone. Only rows in use
// (NZPK_FILE_EXISTS) are found.

#include <vector>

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
