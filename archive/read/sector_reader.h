#pragma once
// Reading a file's stored data back: sector offset and checksum tables, decryption by
// sector, decompression by method byte, single-unit files, partial sectors through the
// handle's one-sector cache, the MD5 piece checks of uncompressed reads, reads through a
// row alone, the file pointer and the file queries.
#include <cstdint>

#include "zpk/package_api.h"

class TNZPKArchive;
class TNZPKFile;
class TFileEntry;

// Info classes of SFileQueryFileInfo.
constexpr uint32_t SFILE_INFO_ARCHIVE_NAME = 1;    // package: stream path with terminator
constexpr uint32_t SFILE_INFO_MAX_FILE_COUNT = 3;  // package: 4 bytes
constexpr uint32_t SFILE_INFO_HASH_TABLE = 4;      // package: 4 bytes needed, nothing copied
constexpr uint32_t SFILE_INFO_SECTOR_SIZE = 6;     // package: 4 bytes
constexpr uint32_t SFILE_INFO_NUM_FILES = 9;       // package: CountFiles, 4 bytes
constexpr uint32_t SFILE_INFO_IS_READ_ONLY = 11;   // package: 0 or 1, 4 bytes
constexpr uint32_t SFILE_INFO_FILE_INDEX = 104;    // file: row index, 4 bytes
constexpr uint32_t SFILE_INFO_FILE_SIZE = 105;     // file: 4 bytes
constexpr uint32_t SFILE_INFO_STORED_SIZE = 106;   // file: 4 bytes
constexpr uint32_t SFILE_INFO_FLAGS = 107;         // file: 4 bytes
constexpr uint32_t SFILE_INFO_POSITION = 108;      // file: data offset, 8 bytes
constexpr uint32_t SFILE_INFO_KEY = 109;           // file: file key, 4 bytes
constexpr uint32_t SFILE_INFO_KEY_UNFIXED = 110;   // file: key before the fixed-key step

// `handle` is a TNZPKArchive* for classes below 100, a TNZPKFile* otherwise.
bool SFileQueryFileInfo(void* handle, uint32_t info_class, void* buffer, uint32_t buffer_size,
                        uint32_t* needed);

// Reads through a row alone, from `*position` (advanced by the bytes read); multi-sector
// files only (a single-unit row gives false without an error).
bool SFileReadFileFromEntry(TFileEntry* entry, void* buffer, uint32_t count, uint32_t* bytes_read,
                            uint32_t* position, bool verify);

// Checks the MD5 pieces that `length` bytes just read at absolute `position` touch.
bool VerifyReadRange(TNZPKArchive* ha, TFileEntry* entry, const void* data, uint32_t length,
                     uint64_t position);

// Rows below dwFileTableSize with NZPK_FILE_EXISTS and without 0x00100000.
uint32_t CountFiles(TNZPKArchive* ha);

// Reads the file's bytes from `offset`, a multiple of the sector size (87 otherwise), into
// `out`: at most `bytes` bytes are written, also when `bytes` ends inside a sector, and fewer
// only at the end of the file (which is no error). `*produced` receives the bytes produced.
bool ReadFileSectors(TNZPKFile* hf, void* out, uint32_t offset, uint32_t bytes, uint32_t* produced,
                     bool verify);

// Gives the handle a buffer of one sector (of the file size for a single-unit file) and
// marks no sector cached. 8 when memory runs out.
bool AllocateSectorBuffer(TNZPKFile* hf);
// With `load`: reads, decrypts (finding the key when unknown) and checks the stored table
// (10001 no key, 1392 a bad table). Without: a zeroed table of the right size whose first
// word is its own size. Files without a table succeed without one.
bool AllocateSectorOffsets(TNZPKFile* hf, bool load);
// With `load`: reads the stored checksum table when the offset table shows one (an empty
// or missing table leaves the file without checksums). Without: a zeroed table of n
// words when the file has checksums and the offset table leaves room for them.
bool AllocateSectorChecksums(TNZPKFile* hf, bool load);
