#pragma once
// Writing a changed package back (SFileFlushArchive, zpk/package_api.h, runs these steps).

class TNZPKArchive;

// The flush step behind NZPK_FLAG_CHANGED: tables at the data end, the file cut behind them
// and zero-filled to a whole piece, header, MD5 piece table and bitmap. Clears
// NZPK_FLAG_CHANGED on success.
bool SaveFileTables(TNZPKArchive* ha);
