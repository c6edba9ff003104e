#pragma once
// A file's sector tables in their stored form, and the raw-chunk digests behind stored
// data. The reader loads and checks the tables here; the writer builds and writes them
// through the same helpers, so both sides agree on one layout:
//   sector offset table: n + 1 little-endian words (n + 2 with NZPK_FILE_SECTOR_CRC),
//     word i the offset of sector i from the start of the file's data, word n the end of
//     the last sector, word n + 1 the end of the checksum table; word 0 is the table's
//     own size. Encrypted with the file key - 1 for an encrypted file.
//   checksum table: n adler32 values (start 0) between words n and n + 1, zlib-compressed
//     when that gains; empty (word n + 1 = word n) in packages with a raw-chunk size.
#include <cstdint>
#include <vector>

class TNZPKFile;
class TFileStream;
class TNZPKArchive;

// Number of sectors of a file of `file_size` bytes.
inline uint32_t SectorCountOf(uint32_t file_size, uint32_t sector_size) {
    return sector_size == 0
               ? 0
               : static_cast<uint32_t>((uint64_t(file_size) + sector_size - 1) / sector_size);
}

// Checks a decrypted sector offset table of `words` words (n + 1, or n + 2 with checksums)
// for a file of `file_size` bytes and `stored_size` stored bytes: word 0 is the table's own
// size, every sector has a positive stored length not above its own length, the sectors
// and the checksum table lie inside the stored size, and the checksum table is no longer
// than its n plain words. False with 1392 otherwise.
bool ValidateSectorOffsets(const uint32_t* table, uint32_t words, uint32_t file_size,
                           uint32_t sector_size, uint32_t stored_size);

// Writes the offset table (encrypted with key - 1 for an encrypted file) at the raw
// position; the table in memory stays plain.
bool WriteSectorOffsets(TNZPKFile* hf);
// With a raw-chunk size: writes nothing and leaves the table empty (word n + 1 = word n).
// Else stores the table (zlib when that gains) at raw position + word n, sets word n + 1
// and adds the stored length to the row's stored size.
bool WriteSectorChecksums(TNZPKFile* hf);
// Reads `stored_size` bytes of stored data at the absolute `raw_position` back from the
// stream in `chunk_size` chunks and writes one MD5 per chunk right behind them.
bool WriteZPKDataMD5(TFileStream* stream, uint64_t raw_position, uint32_t stored_size,
                     uint32_t chunk_size);
// The same for the package's own stream, noting the written digests for the next flush.
bool WritePackageDataMD5(TNZPKArchive* ha, uint64_t raw_position, uint32_t stored_size,
                         uint32_t chunk_size);
// The raw-chunk digests (one MD5 per `chunk_size` bytes) of stored data held in memory; empty
// when the chunk size or the size is 0.
bool ChunkDigestsOf(const void* data, uint32_t size, uint32_t chunk_size,
                    std::vector<uint8_t>* digests);
// The same for data held in memory: the digests go to `position + size`; `*total`
// receives size + digest bytes.
bool WriteMemoryDataMD5(TFileStream* stream, uint64_t position, const void* data, uint32_t size,
                        uint32_t chunk_size, uint64_t* total);
