#pragma once
// Creating a new, empty package file.
#include <cstdint>

class TNZPKArchive;

// Format-version bits of the creation flags; the writer only makes version 0, so any of them
// set is refused.
constexpr uint32_t ZPK_CREATE_VERSION_MASK = 0x000F0000;
// Largest sector the format describes (shift 15).
constexpr uint32_t ZPK_MAX_SECTOR_SIZE = 512u << 15;

// Creates the package file at `path` (a local path; a "password=" option keys its tables)
// for `max_file_count` files (the package holds two rows more) with sectors of
// `sector_size` bytes (rounded down to 512 << n). The header is written at once; tables,
// list file, piece table and bitmap follow at the first flush.
// Errors: 87 version bits, null or empty path, null `out`, a count beyond the format's
// limit, a sector size above 16 MiB; 183 the file exists; the creation's error; 8 memory.
bool ZPKCreateArchive(const char* path, uint32_t flags, uint32_t max_file_count, TNZPKArchive** out,
                      uint32_t sector_size);
