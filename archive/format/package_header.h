#pragma once
// The package header: its 172-byte little-endian layout, where it lies in a package file and
// how it is checked before anything it says is used; plus the entry-flag bits, the reserved
// and pseudo names and the piece geometry that every module of the library shares.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "name_hash.h"
#include "zpk/flags.h"

// ---- layout constants -------------------------------------------------------------------

constexpr uint32_t ZPK_HEADER_SIZE = 172;
// The header digest covers bytes [0, 156) and is stored at 156.
constexpr uint32_t ZPK_HEADER_DIGEST_OFFSET = 156;
// "nzpk" read as a little-endian 32-bit number: bytes 6e 7a 70 6b on disk.
constexpr uint32_t ZPK_SIGNATURE = 0x6B707A6Eu;
constexpr uint16_t ZPK_FORMAT_VERSION_0 = 0;
// The header is looked for at every multiple of this step below the file size.
constexpr uint32_t ZPK_HEADER_SEARCH_STEP = 512;
constexpr uint32_t ZPK_DEFAULT_PIECE_SIZE = 0x4000;
constexpr uint32_t ZPK_DEFAULT_RAW_CHUNK_SIZE = 0x4000;
// Stored file data starts at a multiple of this (fixed, independent of the piece size).
constexpr uint32_t ZPK_FILE_DATA_ALIGNMENT = 16384;
// A sector is 512 << shift bytes; the writer never goes beyond 16 MiB sectors.
constexpr uint32_t ZPK_MIN_SECTOR_SIZE = 512;
constexpr uint16_t ZPK_MAX_SECTOR_SHIFT = 15;

// Field offsets inside the stored header.
enum ZPKHeaderOffset : uint32_t {
    ZPK_OFS_MAGIC = 0,
    ZPK_OFS_HEADER_SIZE = 4,
    ZPK_OFS_FORMAT_VERSION = 8,
    ZPK_OFS_SECTOR_SIZE = 10,
    ZPK_OFS_ARCHIVE_SIZE = 12,
    ZPK_OFS_BET_POS = 20,
    ZPK_OFS_HET_POS = 28,
    ZPK_OFS_MD5_TABLE_POS = 36,
    ZPK_OFS_BITMAP_POS = 44,
    ZPK_OFS_HET_SIZE = 52,
    ZPK_OFS_BET_SIZE = 60,
    ZPK_OFS_MD5_TABLE_SIZE = 68,
    ZPK_OFS_BITMAP_SIZE = 76,
    ZPK_OFS_PIECE_SIZE = 84,
    ZPK_OFS_RAW_CHUNK_SIZE = 88,
    ZPK_OFS_PATCH_BASE_TAG = 92,
    ZPK_OFS_PATCHED_TAG = 108,
    ZPK_OFS_MD5_BET = 124,
    ZPK_OFS_MD5_HET = 140,
    ZPK_OFS_MD5_HEADER = 156,
};

// The flags the writer stores "(listfile)" with: exists, encrypted, compressed.
constexpr uint32_t NZPK_LISTFILE_FLAGS =
    NZPK_FILE_EXISTS | NZPK_FILE_ENCRYPTED | NZPK_FILE_COMPRESS;

// ---- reserved and pseudo names --------------------------------------------------------------

constexpr const char* LISTFILE_NAME = "(listfile)";

// True for "(listfile)" in any letter case (the test of IsInternalZPKFileName, name_hash.h).
bool IsListFileName(const char* name);

// Pseudo names (".File<digits>." in any case, digits = the row's name hash) are recognised
// by IsPseudoFileName, which lives with the name hashes since a pseudo name hashes to its
// own number.
// ".File<hash>." in decimal.
std::string FormatPseudoFileName(uint64_t hash);

// ---- the header ---------------------------------------------------------------------------

struct ZPKPackageHeader {
    uint32_t dwMagic = 0;
    uint32_t HeaderSize = 0;
    uint16_t wFormatVersion = 0;
    uint16_t wSectorSize = 0;  // sector-size shift n: a sector is 512 << n bytes
    uint64_t ArchieveSize = 0;
    uint64_t BetTablePos64 = 0;  // relative to the header offset
    uint64_t HetTablePos64 = 0;  // relative to the header offset
    uint64_t MD5TablePos64 = 0;  // absolute
    uint64_t BitmapPos64 = 0;    // absolute
    uint64_t HetTableSize64 = 0;
    uint64_t BetTableSize64 = 0;
    uint64_t MD5TableSize64 = 0;
    uint64_t BitmapSize64 = 0;
    uint32_t dwMD5PieceSize = 0;
    uint32_t dwRawChunkSize = 0;
    uint8_t MD5_PatchBaseTag[16] = {};
    uint8_t MD5_PatchedTag[16] = {};
    uint8_t MD5_BetTable[16] = {};
    uint8_t MD5_HetTable[16] = {};
    uint8_t MD5_ZPKHeader[16] = {};
};

// The stored form, field by field, little-endian.
void ZPKHeaderToBytes(const ZPKPackageHeader& header, uint8_t out[ZPK_HEADER_SIZE]);
// Reads the fields back from 172 stored bytes; no check is made here.
void ZPKHeaderFromBytes(const uint8_t in[ZPK_HEADER_SIZE], ZPKPackageHeader* header);

// A fresh header as the writer starts a package: signature, size 172, version 0, the sector
// shift for `sector_size_bytes` (halvings while above 512: 16384 gives 5, 512 or less 0),
// piece and raw-chunk size 16384, everything else zero.
ZPKPackageHeader ZPKMakeNewHeader(uint32_t sector_size_bytes);
uint16_t ZPKSectorShiftForSize(uint32_t sector_size_bytes);

// The MD5 of stored bytes 0..155 of this header.
bool ZPKComputeHeaderDigest(const ZPKPackageHeader& header, uint8_t out[16]);
// Sets MD5_ZPKHeader from the other fields.
bool ZPKUpdateHeaderDigest(ZPKPackageHeader* header);

// The version tag: MD5_PatchedTag when it holds a non-zero byte, else MD5_ZPKHeader.
const uint8_t* ZPKVersionTag(const ZPKPackageHeader& header);

// ---- piece geometry ------------------------------------------------------------------------

// ceil(archive_size / piece_size). False (last error 1392) for a piece size of 0.
bool ZPKPieceCount(uint64_t archive_size, uint32_t piece_size, uint64_t* count);
// Length of piece `index`: a whole piece, or the remainder for the last one. 0 for an index
// past the last piece or a piece size of 0.
uint32_t ZPKPieceLength(uint64_t archive_size, uint32_t piece_size, uint64_t index);
// Length of the last piece: archive_size % piece_size, or a whole piece when that is 0.
uint32_t ZPKLastPieceLength(uint64_t archive_size, uint32_t piece_size);

// ---- finding and checking the header -------------------------------------------------------

// Reads exactly `length` bytes at `offset`; false leaves the reader's error as last error.
using ZPKReadAtFunction = std::function<bool(uint64_t offset, void* buffer, uint32_t length)>;

// Looks for the signature at offsets 0, 512, 1024, ... below `file_size`. A header found
// closer than 172 bytes to the end is read short and the missing bytes stay zero.
// False with 11 when there is none; false with the reader's error when a read fails.
// `next_data`, when given, answers the lowest offset at or after its argument where the stream
// holds bytes (everything between reads as zeros, so no signature can lie there): the search
// skips such holes instead of reading them.
using ZPKNextDataFunction = std::function<uint64_t(uint64_t offset)>;
bool ZPKFindHeader(const ZPKReadAtFunction& read_at, uint64_t file_size, ZPKPackageHeader* header,
                   uint64_t* header_offset, const ZPKNextDataFunction& next_data = nullptr);

// Header digest: for version 0 (or when `force_version0`), MD5 of bytes 0..155 must equal
// MD5_ZPKHeader; an all-zero stored digest passes. Other versions are not digest-checked.
// False with 1392.
bool ZPKCheckHeaderDigest(const ZPKPackageHeader& header, bool force_version0);

// A non-zero HET or BET position must lie within the file (header offset + position <= file
// size, overflow-safe). False with 11.
bool ZPKCheckHeaderTablePositions(const ZPKPackageHeader& header, uint64_t header_offset,
                                  uint64_t file_size);

// The values the writer never produces and the regions a reader would touch, checked against
// each other and the file size before any of them is used (overflow-safe). False with 1392:
// a piece size of 0; a sector shift above 15; a HET or BET table, MD5 piece table or bitmap
// that reaches past the end of the file; a piece region (ArchieveSize) past the end of the
// file; an MD5 piece table whose size is not a multiple of 16, below 32, or not (pieces + 1)
// x 16; a bitmap that does not hold one byte per piece. Empty regions (size 0) are not
// located, since a package that was never flushed has none.
bool ZPKCheckHeaderGeometry(const ZPKPackageHeader& header, uint64_t header_offset,
                            uint64_t file_size);

// All header checks in the order open applies them: digest (1392), table positions (11),
// geometry (1392).
bool ZPKCheckHeader(const ZPKPackageHeader& header, uint64_t header_offset, uint64_t file_size,
                    bool force_version0);

// The sector size in bytes for a checked header (shift <= 15).
// Bytes of raw-chunk digests behind `stored_size` stored bytes (0 without a chunk size).
inline uint64_t RawChunkDigestBytes(uint64_t stored_size, uint32_t chunk_size) {
    return chunk_size == 0 ? 0 : ((stored_size + chunk_size - 1) / chunk_size) * 16;
}

inline uint32_t ZPKSectorSizeBytes(const ZPKPackageHeader& header) {
    return ZPK_MIN_SECTOR_SIZE << header.wSectorSize;
}

// Overflow-safe test that [base + pos, base + pos + size) lies within [0, limit).
bool ZPKRegionFits(uint64_t base, uint64_t pos, uint64_t size, uint64_t limit);
