#pragma once
// The life cycle of a package: opening (header search and checks, tables, rows, names, tree,
// bitmap, piece table), flushing (list file, tables, layout of the file's tail) and closing
// (with every package chained to it), plus the header dump of the head command.
#include <cstdint>

#include "archive/archive_internal.h"

// Opens the package at `path` (UTF-8; options such as "password=" behind a '?'). `flags` are
// NZPK_OPEN_*; `user_data` is kept in the package. On failure `*out` is null and the thread's
// last error says why: 87 bad arguments, the stream's error, 8 memory, 11 no header or a
// table position past the end, 1392 a corrupt header, table, row or piece table,
// 2000000008 intact tables that do not parse with the given password, 2000000006 a broken
// directory tree.
bool SFileOpenArchive(const char* path, uint32_t flags, TNZPKArchive** out, uint32_t user_data);

// Writes back what changed: the list file when NZPK_FLAG_LISTFILE_CHANGED, the tables and the
// file's tail when NZPK_FLAG_CHANGED. The first error wins and fails the flush. 6 for an
// invalid package, 5 for changes on a read-only package. No change: nothing is written.
bool SFileFlushArchive(TNZPKArchive* ha);

// Optionally flushes (the package and every package of its chain that has changes; the
// first error wins), then frees the package with its whole chain. A null package gives true;
// otherwise the flush result (true without flushing).
bool SFileCloseArchive(TNZPKArchive* ha, bool flush);

// Frees every package of the chain `ha` heads, from the list's tail (the package opened
// first) to its head, and clears the handle. A package in no chain list at all is freed too;
// a patch attached to another package's chain holds an empty list and is freed with that
// chain, not through its own handle.
void FreeArchiveChain(TNZPKArchive*& ha);
// Frees one package: closes and destroys its stream, releases the mapped bitmap.
void FreeArchive(TNZPKArchive* ha);

// The flush step behind NZPK_FLAG_CHANGED: tables at the data end, the file cut behind them
// and zero-filled to a whole piece, header, MD5 piece table and bitmap. Clears
// NZPK_FLAG_CHANGED on success.
bool SaveFileTables(TNZPKArchive* ha);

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
