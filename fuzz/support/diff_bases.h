#pragma once
// The base packages of the diff-package target, written by the library's writer: the target
// makes them once at start-up and the seed writer makes the same ones to diff newer packages
// against, so that every seed applies to the base it was made from.
#include <cstdint>
#include <string>
#include <vector>

namespace zpkfuzz {

// One file of a package to write.
struct PackageFile {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t flags = 0;        // NZPK_FILE_* of the row
    uint32_t compression = 0;  // ZPK_COMPRESSION_* mask of its sectors
};

// Writes a new package at `path` (which must not exist) holding `files` in order, with sectors
// of `sector_size` bytes; false when any step fails.
bool WritePackage(const std::string& path, uint32_t sector_size,
                  const std::vector<PackageFile>& files);

// Text that compresses well, and deterministic noise that does not.
std::vector<uint8_t> Prose(size_t size, uint32_t seed = 0);
std::vector<uint8_t> Noise(size_t size, uint32_t seed);

// The base packages: 0 has a file of every stored form (zlib, bzip2 with sector checksums,
// LZMA, stored, single unit, encrypted, encrypted with a fixed key) in 512-byte sectors; 1 a
// few files in 4 KiB sectors.
constexpr int kDiffBaseCount = 2;
std::vector<PackageFile> DiffBaseFiles(int which);
uint32_t DiffBaseSectorSize(int which);

}  // namespace zpkfuzz
