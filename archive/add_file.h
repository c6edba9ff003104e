#pragma once
// Adding a local file to a package in one call, the process-wide default compression and the
// add-file progress callback.
#include <cstdint>

#include "archive/file_writer.h"

class TNZPKArchive;

// Compression of every sector unless a caller names another: zlib.
constexpr uint32_t ZPK_DEFAULT_COMPRESSION = 0x02;
// Bits SFileSetDefaultCompression accepts (zlib, bzip2).
constexpr uint32_t ZPK_DEFAULT_COMPRESSION_ALLOWED = 0x12;
// "Same as the first block" for the compression of the following blocks.
constexpr uint32_t ZPK_COMPRESSION_NEXT_SAME = 0xFFFFFFFF;
// Size of the blocks read from the local file and passed to SFileWriteFile.
constexpr uint32_t ZPK_ADD_FILE_BLOCK_SIZE = 4096;

// Adds the file at `local_path` (any stream path form) as `archived_name`. The first block
// is written with `compression`, the following ones with `compression_next`
// (ZPK_COMPRESSION_NEXT_SAME: the same). Errors: 87 empty local path; the stream's error;
// 112 a local file of 4 GiB or more; 8 memory; those of SFileCreateFile / SFileWriteFile /
// SFileFinishFile. A failed add leaves no file row behind (the file's row is dropped as
// deleted); folder rows it made for the path stay, empty.
bool SFileAddFileEx(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                    uint32_t flags, uint32_t compression, uint32_t compression_next);

// SFileAddFileEx with LZMA (0x20) for every block when `use_lzma`, else the default mask.
bool SFileAddLocalFile(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                       uint32_t flags, bool use_lzma);

// Accepted only without bits outside 0x12 (else 87).
bool SFileSetDefaultCompression(uint32_t mask);
uint32_t SFileGetDefaultCompression();

// Sets the process-wide add-file progress callback and its value; the package is not looked
// at. Both are reset when any file's adding finishes. Always true.
bool SFileSetAddProgressCallback(TNZPKArchive* ha, SFILE_ADD_PROGRESS callback, void* user_value);
