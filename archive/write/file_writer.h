#pragma once
// Adding a file to a package in three steps: SFileCreateFile reserves the row (and the
// directory rows of its path) and places the file's data at the next 16384-byte boundary
// behind the stored data; SFileWriteFile cuts the data into sectors, compresses, checksums,
// encrypts and writes them; SFileFinishFile completes or drops the row. The tables, the list
// file and the bitmap are written when the package is flushed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zpk/package_api.h"

class TNZPKArchive;
class TNZPKFile;
struct TPrecompressedSector;

// Entry flags a caller may ask for when adding; everything else is cleared.
constexpr uint32_t ZPK_ADD_FILE_FLAGS_MASK = 0xC7130200;
// Files below these sizes are stored without encryption / without compression and checksums.
constexpr uint32_t ZPK_MIN_ENCRYPTED_FILE_SIZE = 4;
constexpr uint32_t ZPK_MIN_COMPRESSED_FILE_SIZE = 32;

// Process-wide progress settings (set by SFileSetAddProgressCallback, reset after each file).
void SetAddProgress(SFILE_ADD_PROGRESS callback, void* user_value);

// Compresses `size` bytes sector by sector (`sector_size` each, the last one shorter) the way
// the writer compresses a multi-sector file's sectors with `mask`, for a packing worker. The
// writer uses such a sector only when it matches what it would compress itself.
bool PrecompressSectors(const uint8_t* data, size_t size, uint32_t sector_size, uint32_t mask,
                        std::vector<TPrecompressedSector>* out);
// One such sector (`length` plain bytes, at most `sector_size`).
bool PrecompressSector(const uint8_t* data, uint32_t length, uint32_t sector_size, uint32_t mask,
                       TPrecompressedSector* out);
