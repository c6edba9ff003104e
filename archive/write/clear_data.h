#pragma once
// Clearing a package's file data (the header, tables, piece table and optionally the list
// file are kept; every piece becomes "missing") and clearing single files or directories.
#include <cstdint>

#include "zpk/package_api.h"

class TNZPKArchive;

// Writes `length` zero bytes at the absolute `position` in blocks of 65536, reporting after
// each whole block (user value, total, start + bytes of the blocks before it). A failed write
// ends the fill with false (its error as last error). With `marks` the range is piece marks
// (the bitmap), written and synced at once outside a change (PackageWriteMarks).
bool ZeroFillRange(TNZPKArchive* ha, uint64_t position, uint64_t length, uint64_t total,
                   uint64_t start, bool marks = false);

// Zero-fills everything between the header and the tables except, unless `clear_listfile`
// (or the package has none), the stored "(listfile)"; zero-fills the bitmap region and sets
// every bitmap byte to 0 in memory. The clear-progress callback is reset at the end.
// 6 invalid package, 5 read-only, write errors.
bool ClearPackageData(TNZPKArchive* ha, bool clear_listfile);
