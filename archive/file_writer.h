#pragma once
// Adding a file to a package in three steps: SFileCreateFile reserves the row (and the
// directory rows of its path) and places the file's data at the next 16384-byte boundary
// behind the stored data; SFileWriteFile cuts the data into sectors, compresses, checksums,
// encrypts and writes them; SFileFinishFile completes or drops the row. The tables, the list
// file and the bitmap are written when the package is flushed.
#include <cstdint>

class TNZPKArchive;
class TNZPKFile;

// Entry flags a caller may ask for when adding; everything else is cleared.
constexpr uint32_t ZPK_ADD_FILE_FLAGS_MASK = 0xC7130200;
// Files below these sizes are stored without encryption / without compression and checksums.
constexpr uint32_t ZPK_MIN_ENCRYPTED_FILE_SIZE = 4;
constexpr uint32_t ZPK_MIN_COMPRESSED_FILE_SIZE = 32;

// The add-file progress callback: (user value, bytes done, bytes total, finished 0 or 1).
// After the first data block of a file the user value is the file's name (a process-wide
// buffer), which is what the command-line face prints when a file completes.
using SFILE_ADD_PROGRESS = void (*)(void* user_value, uint32_t bytes_done, uint32_t bytes_total,
                                    uint32_t finished);

// Process-wide progress settings (set by SFileSetAddProgressCallback, reset after each file).
void SetAddProgress(SFILE_ADD_PROGRESS callback, void* user_value);

// Starts a file of `file_size` bytes under `name`. Errors, first that applies: 10003 "(listfile)";
// 87 pseudo name; 5 read-only package; 87 null out pointer, null or empty name, a name too long or
// with too many separators, or one the list file cannot give back (ListFileCanCarry); 6 invalid
// package; 32 another file is being added to the package; 183 name present (unless `flags` has
// NZPK_FILE_EXISTS or the row is a deleted row), a directory of that name, or a file where the path
// needs a directory; 112 not enough free rows for the file and its missing directories; 1 the gap
// before the data could not be written. On a failure after the checks a handle marked failed is
// still returned, so that SFileFinishFile releases it.
bool SFileCreateFile(TNZPKArchive* ha, const char* name, uint64_t file_time, uint32_t file_size,
                     uint32_t flags, TNZPKFile** out);

// Appends data. 6 for a handle that is not a write handle; 112 more data than announced;
// 50/87/8 from the compressor; stream errors. A failure marks the handle failed.
bool SFileWriteFile(TNZPKFile* hf, const void* data, uint32_t length, uint32_t compression);

// Completes the file (1003 when fewer bytes arrived than announced) or, after a failure,
// drops the new row (a replaced file keeps its old contents). Always releases the handle.
bool SFileFinishFile(TNZPKFile* hf);
