#pragma once
// GetBlockSizeForFileSize: the block size the private-list command cuts a package file into,
// growing with the file (each bound inclusive).
#include <cstdint>

namespace zpk::packager {

uint32_t GetBlockSizeForFileSize(uint64_t file_size);

}  // namespace zpk::packager
