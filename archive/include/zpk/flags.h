#pragma once
// Flags and limits that callers of the library pass and read: entry flags, open flags,
// package flags, compression methods and the largest entry count of a package.
#include <cstdint>

// ---- entry flags (dwFlags of a file-table row) --------------------------------------------

constexpr uint32_t NZPK_FILE_EXISTS = 0x80000000u;
constexpr uint32_t NZPK_FILE_MARKED = 0x40000000u;
constexpr uint32_t NZPK_FILE_DIRECTORY = 0x08000000u;
constexpr uint32_t NZPK_FILE_SECTOR_CRC = 0x04000000u;
constexpr uint32_t NZPK_FILE_DELETE_MARKER = 0x02000000u;
constexpr uint32_t NZPK_FILE_SINGLE_UNIT = 0x01000000u;
constexpr uint32_t NZPK_FILE_FIX_KEY = 0x00020000u;
constexpr uint32_t NZPK_FILE_ENCRYPTED = 0x00010000u;
constexpr uint32_t NZPK_FILE_COMPRESSED = 0x0000FF00u;
constexpr uint32_t NZPK_FILE_COMPRESS = 0x00000200u;

// ---- open flags (argument of SFileOpenArchive) ---------------------------------------------

constexpr uint32_t NZPK_OPEN_NO_LISTFILE = 0x10;       // "(listfile)" not read; read-only
constexpr uint32_t NZPK_OPEN_FORCE_VERSION_0 = 0x40;   // checked as version 0; read-only
constexpr uint32_t NZPK_OPEN_CHECK_SECTOR_CRC = 0x80;  // reads test sector checksums
constexpr uint32_t NZPK_OPEN_READ_ONLY = 0x100;        // stream opened for reading only
// A private work package that is published only once complete (a diff apply's rebuilt
// package): its changes keep no rollback journal, since a failed or killed writer never leaves
// it in place of anything, and a journal would copy whatever its flush cuts off.
constexpr uint32_t NZPK_OPEN_WORK_PACKAGE = 0x200;

// ---- creation flags (argument of ZPKCreateArchive) -----------------------------------------

// The new package may replace a file at its path. It is still written beside the path under a
// temporary name; the old file stays as it is until the flush that publishes the new one moves
// it over the old in one rename, so a run that fails or is killed leaves the old file intact.
// A package that another writer holds is not replaced (32).
constexpr uint32_t ZPK_CREATE_REPLACE_EXISTING = 0x01000000;

// ---- package flags (TNZPKArchive::dwFlags) -------------------------------------------------

constexpr uint32_t NZPK_FLAG_READ_ONLY = 0x01;         // changes are refused with 5
constexpr uint32_t NZPK_FLAG_CHANGED = 0x02;           // tables must be written at flush
constexpr uint32_t NZPK_FLAG_CHECK_SECTOR_CRC = 0x08;  // sector checksums tested on reading
constexpr uint32_t NZPK_FLAG_LISTFILE_CHANGED = 0x20;  // "(listfile)" rewritten at flush

// ---- compression ---------------------------------------------------------------------------

// Method bits, in the mask given to CompressSectorData and in the stored method byte.
constexpr uint32_t ZPK_COMPRESSION_ZLIB = 0x02;
constexpr uint32_t ZPK_COMPRESSION_BZIP2 = 0x10;
constexpr uint32_t ZPK_COMPRESSION_LZMA = 0x20;

// Compression of every sector unless a caller names another: zlib.
constexpr uint32_t ZPK_DEFAULT_COMPRESSION = 0x02;
// Bits SFileSetDefaultCompression accepts (zlib, bzip2).
constexpr uint32_t ZPK_DEFAULT_COMPRESSION_ALLOWED = 0x12;
// "Same as the first block" for the compression of the following blocks.
constexpr uint32_t ZPK_COMPRESSION_NEXT_SAME = 0xFFFFFFFF;

// ---- limits --------------------------------------------------------------------------------

// Largest maximum file count a package may have. It bounds every allocation that a stored
// table can ask for (rows, tags, index bits), also for compressed tables whose stored size
// says nothing about their expanded size.
constexpr uint32_t ZPK_MAX_FILE_COUNT_LIMIT = 0x400000;
