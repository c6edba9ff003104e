#pragma once
// Clearing a package's file data (the header, tables, piece table and optionally the list
// file are kept; every piece becomes "missing") and clearing single files or directories.
#include <cstdint>

class TNZPKArchive;

// Clear progress: (user value, total bytes, bytes done before the block just written).
using SFILE_CLEAR_PROGRESS = void (*)(void* user_value, uint64_t total, uint64_t done);

// Sets the process-wide clear-progress callback and its value. Always true.
bool SFileSetClearCallback(SFILE_CLEAR_PROGRESS callback, void* user_value);

// Writes `length` zero bytes at the absolute `position` in blocks of 65536, reporting after
// each whole block (user value, total, start + bytes of the blocks before it). A failed write
// ends the fill with false (its error as last error).
bool ZeroFillRange(TNZPKArchive* ha, uint64_t position, uint64_t length, uint64_t total,
                   uint64_t start);

// Zero-fills everything between the header and the tables except, unless `clear_listfile`
// (or the package has none), the stored "(listfile)"; zero-fills the bitmap region and sets
// every bitmap byte to 0 in memory. The clear-progress callback is reset at the end.
// 6 invalid package, 5 read-only, write errors.
bool ClearPackageData(TNZPKArchive* ha, bool clear_listfile);

// Zero-fills the stored extent of one file (or of every file below a directory), marks its
// pieces missing and writes the bitmap. Rows stay. Errors: 87 null name or "(listfile)";
// 6; 5 read-only; open errors; 2 a child without a row; false without a bitmap.
bool SFileClearFileData(TNZPKArchive* ha, const char* name);
