/*
 * Turns package headers into their stored bytes and back, and finds and checks them in a file. On
 * reading, ZPKFindHeader locates the signature and decodes the fields unchecked, and
 * ZPKCheckHeader must then pass before positions, sizes or the sector shift are used. On writing,
 * ZPKMakeNewHeader supplies the starting values and ZPKUpdateHeaderDigest seals them once the
 * other fields are final. Both directions share one byte layout, and the digest is computed over
 * that stored form, not over the struct in memory. No state is kept between calls.
 */
#include "package_header.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "name_hash.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

}  // namespace

bool IsListFileName(const char* name) { return IsInternalZPKFileName(name); }

std::string FormatPseudoFileName(uint64_t hash) {
    // The longest result is 26 characters (".File", 20 digits for the largest 64-bit hash, "."),
    // so 32 bytes hold it with its terminator.
    char text[32];
    std::snprintf(text, sizeof(text), ".File%" PRIu64 ".", hash);
    return std::string(text);
}

// The fields tile all 172 bytes without a gap and the digest comes last, so bytes 0..155 hold
// everything except the digest. A field added or moved here needs the same change in
// ZPKHeaderFromBytes.
void ZPKHeaderToBytes(const ZPKPackageHeader& h, uint8_t out[ZPK_HEADER_SIZE]) {
    std::memset(out, 0, ZPK_HEADER_SIZE);
    StoreLE32(out + ZPK_OFS_MAGIC, h.dwMagic);
    StoreLE32(out + ZPK_OFS_HEADER_SIZE, h.HeaderSize);
    StoreLE16(out + ZPK_OFS_FORMAT_VERSION, h.wFormatVersion);
    StoreLE16(out + ZPK_OFS_SECTOR_SIZE, h.wSectorSize);
    StoreLE64(out + ZPK_OFS_ARCHIVE_SIZE, h.ArchieveSize);
    StoreLE64(out + ZPK_OFS_BET_POS, h.BetTablePos64);
    StoreLE64(out + ZPK_OFS_HET_POS, h.HetTablePos64);
    StoreLE64(out + ZPK_OFS_MD5_TABLE_POS, h.MD5TablePos64);
    StoreLE64(out + ZPK_OFS_BITMAP_POS, h.BitmapPos64);
    StoreLE64(out + ZPK_OFS_HET_SIZE, h.HetTableSize64);
    StoreLE64(out + ZPK_OFS_BET_SIZE, h.BetTableSize64);
    StoreLE64(out + ZPK_OFS_MD5_TABLE_SIZE, h.MD5TableSize64);
    StoreLE64(out + ZPK_OFS_BITMAP_SIZE, h.BitmapSize64);
    StoreLE32(out + ZPK_OFS_PIECE_SIZE, h.dwMD5PieceSize);
    StoreLE32(out + ZPK_OFS_RAW_CHUNK_SIZE, h.dwRawChunkSize);
    std::memcpy(out + ZPK_OFS_PATCH_BASE_TAG, h.MD5_PatchBaseTag, 16);
    std::memcpy(out + ZPK_OFS_PATCHED_TAG, h.MD5_PatchedTag, 16);
    std::memcpy(out + ZPK_OFS_MD5_BET, h.MD5_BetTable, 16);
    std::memcpy(out + ZPK_OFS_MD5_HET, h.MD5_HetTable, 16);
    std::memcpy(out + ZPK_OFS_MD5_HEADER, h.MD5_ZPKHeader, 16);
}

// Reads all 172 bytes whatever HeaderSize says, so a caller with fewer must pad them first, as
// ZPKFindHeader does.
void ZPKHeaderFromBytes(const uint8_t in[ZPK_HEADER_SIZE], ZPKPackageHeader* h) {
    h->dwMagic = LoadLE32(in + ZPK_OFS_MAGIC);
    h->HeaderSize = LoadLE32(in + ZPK_OFS_HEADER_SIZE);
    h->wFormatVersion = LoadLE16(in + ZPK_OFS_FORMAT_VERSION);
    h->wSectorSize = LoadLE16(in + ZPK_OFS_SECTOR_SIZE);
    h->ArchieveSize = LoadLE64(in + ZPK_OFS_ARCHIVE_SIZE);
    h->BetTablePos64 = LoadLE64(in + ZPK_OFS_BET_POS);
    h->HetTablePos64 = LoadLE64(in + ZPK_OFS_HET_POS);
    h->MD5TablePos64 = LoadLE64(in + ZPK_OFS_MD5_TABLE_POS);
    h->BitmapPos64 = LoadLE64(in + ZPK_OFS_BITMAP_POS);
    h->HetTableSize64 = LoadLE64(in + ZPK_OFS_HET_SIZE);
    h->BetTableSize64 = LoadLE64(in + ZPK_OFS_BET_SIZE);
    h->MD5TableSize64 = LoadLE64(in + ZPK_OFS_MD5_TABLE_SIZE);
    h->BitmapSize64 = LoadLE64(in + ZPK_OFS_BITMAP_SIZE);
    h->dwMD5PieceSize = LoadLE32(in + ZPK_OFS_PIECE_SIZE);
    h->dwRawChunkSize = LoadLE32(in + ZPK_OFS_RAW_CHUNK_SIZE);
    std::memcpy(h->MD5_PatchBaseTag, in + ZPK_OFS_PATCH_BASE_TAG, 16);
    std::memcpy(h->MD5_PatchedTag, in + ZPK_OFS_PATCHED_TAG, 16);
    std::memcpy(h->MD5_BetTable, in + ZPK_OFS_MD5_BET, 16);
    std::memcpy(h->MD5_HetTable, in + ZPK_OFS_MD5_HET, 16);
    std::memcpy(h->MD5_ZPKHeader, in + ZPK_OFS_MD5_HEADER, 16);
}

uint16_t ZPKSectorShiftForSize(uint32_t sector_size_bytes) {
    uint16_t shift = 0;
    // A size that is not a power of two does not survive exactly: 1536 is halved to 768 and 384,
    // giving shift 2, which stands for sectors of 2048 bytes.
    while (sector_size_bytes > ZPK_MIN_SECTOR_SIZE) {
        sector_size_bytes >>= 1;
        ++shift;
    }
    return shift;
}

ZPKPackageHeader ZPKMakeNewHeader(uint32_t sector_size_bytes) {
    // The member initialisers zero the table positions, sizes and digests, which the checks below
    // read as "no such table" and "no digest yet".
    ZPKPackageHeader h;
    h.dwMagic = ZPK_SIGNATURE;
    h.HeaderSize = ZPK_HEADER_SIZE;
    h.wFormatVersion = ZPK_FORMAT_VERSION_0;
    h.wSectorSize = ZPKSectorShiftForSize(sector_size_bytes);
    h.dwMD5PieceSize = ZPK_DEFAULT_PIECE_SIZE;
    h.dwRawChunkSize = ZPK_DEFAULT_RAW_CHUNK_SIZE;
    return h;
}

bool ZPKComputeHeaderDigest(const ZPKPackageHeader& header, uint8_t out[16]) {
    uint8_t bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(header, bytes);
    return CalculateMD5(bytes, ZPK_HEADER_DIGEST_OFFSET, out);
}

bool ZPKUpdateHeaderDigest(ZPKPackageHeader* header) {
    // Writing into the header being hashed works because the fields are serialised to a local
    // array first, and the old digest lies outside the hashed bytes. Any later field change makes
    // the digest stale.
    return ZPKComputeHeaderDigest(*header, header->MD5_ZPKHeader);
}

const uint8_t* ZPKVersionTag(const ZPKPackageHeader& header) {
    // The result points into `header`, so it must not outlive it.
    return IsAllZero(header.MD5_PatchedTag, 16) ? header.MD5_ZPKHeader : header.MD5_PatchedTag;
}

bool ZPKPieceCount(uint64_t archive_size, uint32_t piece_size, uint64_t* count) {
    if (piece_size == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "header: piece size 0");
    *count = archive_size / piece_size + (archive_size % piece_size != 0 ? 1 : 0);
    return true;
}

uint32_t ZPKPieceLength(uint64_t archive_size, uint32_t piece_size, uint64_t index) {
    uint64_t count = 0;
    // An empty package has no pieces, so every index gives 0 here. Testing the index first also
    // keeps index + 1 below from wrapping.
    if (!ZPKPieceCount(archive_size, piece_size, &count) || index >= count) return 0;
    if (index + 1 < count) return piece_size;
    return ZPKLastPieceLength(archive_size, piece_size);
}

uint32_t ZPKLastPieceLength(uint64_t archive_size, uint32_t piece_size) {
    if (piece_size == 0) return 0;
    uint32_t rest = static_cast<uint32_t>(archive_size % piece_size);
    // 40000 bytes with pieces of 16384 leave 7232; 32768 leave 0, meaning a full last piece. An
    // archive size of 0 also yields a whole piece, unlike ZPKPieceLength.
    return rest == 0 ? piece_size : rest;
}

bool ZPKRegionFits(uint64_t base, uint64_t pos, uint64_t size, uint64_t limit) {
    // Each subtraction runs only once its result is known not to be negative. With base 512 and
    // limit 1000, pos may reach 488; at pos 400 the start is 912 and size may reach 88. An empty
    // region exactly at the limit fits.
    if (base > limit || pos > limit - base) return false;
    uint64_t start = base + pos;
    return size <= limit - start;
}

bool ZPKFindHeader(const ZPKReadAtFunction& read_at, uint64_t file_size, ZPKPackageHeader* header,
                   uint64_t* header_offset, const ZPKNextDataFunction& next_data) {
    // Scan in large blocks and test every 512-byte step inside them: a damaged file of
    // gigabytes without a signature must not cost one small read per step.
    constexpr uint32_t kBlock = 128 * ZPK_HEADER_SEARCH_STEP;
    std::vector<uint8_t> block(kBlock);
    for (uint64_t base = 0; base < file_size; base += kBlock) {
        if (next_data) {
            // Skip a hole, staying on the 512-byte grid of the candidate offsets.
            const uint64_t next = next_data(base);
            // Rounding down keeps a signature that starts before `next` on the grid reachable:
            // from base 65536, a next of 70000 resumes at 69632. Since base is itself a multiple
            // of 512, this never moves backwards.
            if (next > base) base = next - next % ZPK_HEADER_SEARCH_STEP;
            if (base >= file_size) break;
        }
        uint64_t left = file_size - base;
        uint32_t len = left < kBlock ? static_cast<uint32_t>(left) : kBlock;
        if (!read_at(base, block.data(), len)) return false;
        for (uint32_t at = 0; at < len; at += ZPK_HEADER_SEARCH_STEP) {
            // Fewer than four bytes at the end cannot hold a signature, and loading them would
            // take in bytes beyond those just read.
            if (len - at < 4 || LoadLE32(block.data() + at) != ZPK_SIGNATURE) continue;
            uint64_t offset = base + at;
            uint8_t bytes[ZPK_HEADER_SIZE] = {};
            uint64_t rest = file_size - offset;
            uint32_t want = rest < ZPK_HEADER_SIZE ? static_cast<uint32_t>(rest) : ZPK_HEADER_SIZE;
            if (!read_at(offset, bytes, want)) return false;
            // The first signature wins: the scan does not resume if this header later fails its
            // checks.
            ZPKHeaderFromBytes(bytes, header);
            *header_offset = offset;
            return true;
        }
    }
    return Fail(zpk::ERROR_BAD_FORMAT, "header: no signature on any 512-byte step");
}

bool ZPKCheckHeaderDigest(const ZPKPackageHeader& header, bool force_version0) {
    if (header.wFormatVersion != ZPK_FORMAT_VERSION_0 && !force_version0) return true;
    // ZPKMakeNewHeader leaves the digest zero until ZPKUpdateHeaderDigest runs.
    if (IsAllZero(header.MD5_ZPKHeader, 16)) return true;
    uint8_t digest[16];
    if (!ZPKComputeHeaderDigest(header, digest)) return false;
    if (std::memcmp(digest, header.MD5_ZPKHeader, 16) != 0)
        return Fail(zpk::ERROR_FILE_CORRUPT, "header: digest mismatch");
    return true;
}

bool ZPKCheckHeaderTablePositions(const ZPKPackageHeader& header, uint64_t header_offset,
                                  uint64_t file_size) {
    // Size 0 tests only where the table starts; its extent is left to ZPKCheckHeaderGeometry.
    if (header.HetTablePos64 != 0 &&
        !ZPKRegionFits(header_offset, header.HetTablePos64, 0, file_size))
        return Fail(zpk::ERROR_BAD_FORMAT, "header: HET table position past the file end");
    if (header.BetTablePos64 != 0 &&
        !ZPKRegionFits(header_offset, header.BetTablePos64, 0, file_size))
        return Fail(zpk::ERROR_BAD_FORMAT, "header: BET table position past the file end");
    return true;
}

bool ZPKCheckHeaderGeometry(const ZPKPackageHeader& h, uint64_t header_offset, uint64_t file_size) {
    if (h.dwMD5PieceSize == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "header: piece size 0");
    // This bound keeps the shift in ZPKSectorSizeBytes within 32 bits: 512 << 15 is 16 MiB.
    if (h.wSectorSize > ZPK_MAX_SECTOR_SHIFT)
        return Fail(zpk::ERROR_FILE_CORRUPT, "header: sector size shift above 15");
    if (h.HetTableSize64 != 0 &&
        !ZPKRegionFits(header_offset, h.HetTablePos64, h.HetTableSize64, file_size))
        return Fail(zpk::ERROR_FILE_CORRUPT, "header: HET table runs past the file end");
    if (h.BetTableSize64 != 0 &&
        !ZPKRegionFits(header_offset, h.BetTablePos64, h.BetTableSize64, file_size))
        return Fail(zpk::ERROR_FILE_CORRUPT, "header: BET table runs past the file end");
    if (h.ArchieveSize > file_size)
        return Fail(zpk::ERROR_FILE_CORRUPT, "header: package size above the file size");
    uint64_t pieces = 0;
    if (!ZPKPieceCount(h.ArchieveSize, h.dwMD5PieceSize, &pieces)) return false;
    // The piece table and bitmap positions are absolute, hence base 0 instead of header_offset.
    // For 40000 bytes in pieces of 16384, 3 pieces need 4 digests, 64 bytes. With no pieces, no
    // non-zero table size passes.
    if (h.MD5TableSize64 != 0) {
        if (!ZPKRegionFits(0, h.MD5TablePos64, h.MD5TableSize64, file_size))
            return Fail(zpk::ERROR_FILE_CORRUPT, "header: piece table runs past the file end");
        if (h.MD5TableSize64 % 16 != 0 || h.MD5TableSize64 < 32)
            return Fail(zpk::ERROR_FILE_CORRUPT, "header: piece table not whole digests");
        // pieces + 1 cannot overflow: pieces <= file size / 1.
        if (h.MD5TableSize64 / 16 != pieces + 1)
            return Fail(zpk::ERROR_FILE_CORRUPT, "header: piece table size differs from pieces");
    }
    if (h.BitmapSize64 != 0) {
        if (!ZPKRegionFits(0, h.BitmapPos64, h.BitmapSize64, file_size))
            return Fail(zpk::ERROR_FILE_CORRUPT, "header: bitmap runs past the file end");
        if (h.BitmapSize64 != pieces)
            return Fail(zpk::ERROR_FILE_CORRUPT, "header: bitmap size differs from pieces");
    }
    return true;
}

bool ZPKCheckHeader(const ZPKPackageHeader& header, uint64_t header_offset, uint64_t file_size,
                    bool force_version0) {
    // The order decides the error: a non-empty HET table starting past the file end would fail
    // both later checks, and is reported as 11 because positions come first.
    return ZPKCheckHeaderDigest(header, force_version0) &&
           ZPKCheckHeaderTablePositions(header, header_offset, file_size) &&
           ZPKCheckHeaderGeometry(header, header_offset, file_size);
}
