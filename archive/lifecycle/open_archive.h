#pragma once
// The life cycle of a package: opening (header search and checks, tables, rows, names, tree,
// bitmap, piece table), flushing (list file, tables, layout of the file's tail) and closing
// (with every package chained to it), plus the header dump of the head command.
#include <cstdint>

#include "archive_internal.h"
#include "zpk/package_api.h"

// Frees every package of the chain `ha` heads, from the list's tail (the package opened
// first) to its head, and clears the handle. A package in no chain list at all is freed too;
// a patch attached to another package's chain holds an empty list and is freed with that
// chain, not through its own handle.
void FreeArchiveChain(TNZPKArchive*& ha);
// Frees one package: closes and destroys its stream, releases the mapped bitmap.
void FreeArchive(TNZPKArchive* ha);

// The MD5 of `size` bytes at the header-relative `position` equals `expected`. False when the
// package has no stream, the read fails or the digests differ.
bool CheckTableDigest(TNZPKArchive* ha, uint64_t position, uint64_t size,
                      const uint8_t expected[16]);
// Both stored tables match their header digests; false when the header is missing.
bool CheckTableDigests(TNZPKArchive* ha);

// Reads the MD5 piece table (at least 32 bytes, a multiple of 16) and checks its final
// digest; keeps it in the package. False with 1392.
bool verify_file_md5(TNZPKArchive* ha);

// Prints the header and every row in use to standard output. True.
bool DumpHeader(TNZPKArchive* ha);
