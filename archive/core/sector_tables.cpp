/*
 * Checks a sector offset table and writes what accompanies a file's stored sectors: the offsets in
 * front, the compressed checksums behind the last sector, and an MD5 per raw chunk behind all
 * stored bytes. The handle's SectorOffsets is the shared state. The checksum step sets its last
 * word, so it must run before the offsets are written. Raw-chunk digests come last when they are
 * made by reading the stream back, because they cover the bytes as stored, offset table included;
 * the in-memory variant hashes the caller's buffer instead.
 */
#include "sector_tables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "archive_internal.h"
#include "file_stream.h"
#include "package_io.h"
#include "parallel_for.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "table_cipher.h"
#include "try_resize.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

// Stored bytes read back per worker step when the raw-chunk digests are written.
constexpr uint64_t kDigestRunBytes = 1 << 20;

bool Corrupt(const char* reason) { return Fail(zpk::ERROR_FILE_CORRUPT, reason); }

}  // namespace

// Accepts n + 1 words for n sectors, or n + 2 when a checksum table follows them. Three sectors
// therefore need 4 or 5 words and a first offset of 16 or 20, since sector data starts right
// behind the table.
bool ValidateSectorOffsets(const uint32_t* table, uint32_t words, uint32_t file_size,
                           uint32_t sector_size, uint32_t stored_size) {
    uint32_t n = SectorCountOf(file_size, sector_size);
    if (table == nullptr || n == 0 || (words != n + 1 && words != n + 2))
        return Corrupt("sector offset table: word count does not fit the file size");
    // Multiplied in 64 bits, so that a huge word count cannot wrap round to a matching offset.
    if (table[0] != uint64_t(words) * 4)
        return Corrupt("sector offset table: first offset is not the table size");
    for (uint32_t i = 0; i < n; ++i) {
        // Strictly ascending offsets rule out empty sectors and keep the subtraction below from
        // wrapping.
        if (table[i] >= table[i + 1]) return Corrupt("sector offset table: offsets not ascending");
        uint32_t stored = table[i + 1] - table[i];
        uint64_t start = uint64_t(i) * sector_size;
        // The last sector may be short: of 10000 bytes in 4096-byte sectors, sector 2 starts at
        // 8192 and holds 1808.
        uint64_t length = file_size - start < sector_size ? file_size - start : sector_size;
        if (stored > length)
            return Corrupt("sector offset table: sector stored larger than its data");
    }
    // The offsets ascend, so bounding the last one bounds them all.
    if (table[n] > stored_size) return Corrupt("sector offset table: sectors past the stored size");
    if (words == n + 2) {
        if (table[n + 1] < table[n] || table[n + 1] > stored_size)
            return Corrupt("sector offset table: checksum table end out of range");
        // Zero is valid: WriteSectorChecksums leaves an empty table when raw-chunk digests are
        // used. Otherwise the size may not exceed the plain 4 bytes per sector.
        uint32_t checksum_bytes = table[n + 1] - table[n];
        if (checksum_bytes != 0 && (checksum_bytes < 4 || checksum_bytes > uint64_t(n) * 4))
            return Corrupt("sector offset table: checksum table size out of range");
    }
    return true;
}

// ---- writing the tables ----------------------------------------------------------------------

namespace {

bool HandleReady(TNZPKFile* hf) {
    return hf != nullptr && hf->ha != nullptr && hf->pFileEntry != nullptr;
}

}  // namespace

bool WriteSectorOffsets(TNZPKFile* hf) {
    if (!HandleReady(hf)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (hf->SectorOffsets.empty()) return true;
    const uint32_t bytes = hf->SectorOffsets[0];
    if (bytes % 4 != 0 || bytes / 4 > hf->SectorOffsets.size())
        return Fail(zpk::ERROR_FILE_CORRUPT,
                    "sector offset table: first offset is not the table size");
    // Encryption works on a copy, so the offsets in memory stay usable.
    std::vector<uint32_t> stored(hf->SectorOffsets.begin(), hf->SectorOffsets.begin() + bytes / 4);
    if (hf->pFileEntry->dwFlags & NZPK_FILE_ENCRYPTED)
        EncryptDataBlock(stored.data(), bytes, hf->dwFileKey - 1);
    return PackageWriteAt(hf->ha, hf->RawFilePos, stored.data(), bytes);
}

// Puts the checksums at offsets[n], where the sectors end, and records their end in offsets[n +
// 1]. Each successful write adds to dwCmpSize, so a second call for the same file would count the
// table twice.
bool WriteSectorChecksums(TNZPKFile* hf) {
    if (!HandleReady(hf)) return Fail(zpk::ERROR_INVALID_HANDLE);
    const uint32_t n = hf->dwSectorCount;
    if (n == 0 || hf->SectorOffsets.size() != size_t(n) + 2) return true;
    std::vector<uint32_t>& offsets = hf->SectorOffsets;
    // Packages with raw-chunk digests cover the stored bytes with those; the table stays empty.
    if (hf->ha->Header.dwRawChunkSize != 0 || hf->SectorChksums.size() != n) {
        offsets[n + 1] = offsets[n];
        return true;
    }
    const uint32_t plain = n * 4;
    std::vector<uint8_t> stored;
    if (!TryResize(stored, plain)) return false;
    uint32_t length = plain;
    if (!CompressSectorData(stored.data(), &length, hf->SectorChksums.data(), plain,
                            ZPK_COMPRESSION_ZLIB))
        return false;
    if (!PackageWriteAt(hf->ha, hf->RawFilePos + offsets[n], stored.data(), length)) return false;
    // Changed only after the write succeeded; a failure leaves the offsets and the stored size as
    // they were.
    offsets[n + 1] = offsets[n] + length;
    hf->pFileEntry->dwCmpSize += length;
    return true;
}

// Needs all stored bytes in the stream already. With 16384-byte chunks, 40000 stored bytes give 3
// digests, 48 bytes written at raw_position + 40000.
bool WriteZPKDataMD5(TFileStream* stream, uint64_t raw_position, uint32_t stored_size,
                     uint32_t chunk_size) {
    if (stream == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (chunk_size == 0 || stored_size == 0) return true;
    const uint64_t chunks = (uint64_t(stored_size) + chunk_size - 1) / chunk_size;
    std::vector<uint8_t> digests;
    if (!TryResize(digests, static_cast<size_t>(chunks * MD5_DIGEST_SIZE))) return false;
    // Runs of whole chunks are read back and digested on every core: for a large file this was
    // the writer's longest step after its sectors were in.
    const uint64_t per_run = std::max<uint64_t>(1, kDigestRunBytes / chunk_size);
    // 16384-byte chunks go 64 to a run, so 200 chunks make 4 runs; a chunk above 1 MiB is a run of
    // its own.
    const size_t runs = static_cast<size_t>((chunks + per_run - 1) / per_run);
    std::atomic<uint32_t> first_error{0};
    ParallelFor(runs, [&](size_t run) {
        if (first_error.load() != 0) return;
        auto fail = [&](uint32_t e) {
            uint32_t none = 0;
            // Only the first failure is kept. A zero code is replaced, because zero here means
            // that no run failed.
            first_error.compare_exchange_strong(none, e != 0 ? e : zpk::ERROR_CAN_NOT_COMPLETE);
        };
        const uint64_t first = run * per_run;
        const uint64_t start = first * chunk_size;
        const uint64_t end = std::min<uint64_t>(stored_size, (first + per_run) * chunk_size);
        // Kept per thread between runs and only ever grown, so it may be larger than the current
        // run.
        thread_local std::vector<uint8_t> buffer;
        uint32_t got = static_cast<uint32_t>(end - start);
        if (buffer.size() < got && !TryResize(buffer, got)) return fail(zpk::GetLastError());
        if (!stream->Read(raw_position + start, buffer.data(), &got))
            return fail(zpk::GetLastError());
        MD5Context md5;
        // `i` counts chunks from the start of the data, so each run fills its own slots of the
        // presized `digests` and needs no lock.
        for (uint64_t at = start, i = first; at < end; at += chunk_size, ++i) {
            const uint64_t n = std::min<uint64_t>(chunk_size, end - at);
            if (!md5.Init() || !md5.Update(buffer.data() + (at - start), n) ||
                !md5.Final(&digests[i * MD5_DIGEST_SIZE]))
                return fail(zpk::GetLastError());
        }
    });
    if (first_error.load() != 0) return Fail(first_error.load());
    return StreamWriteAt(stream, raw_position + stored_size, digests.data(), digests.size());
}

// WriteZPKDataMD5 sees only the stream, so the package is told of the digest range here, before
// the write; if that fails, nothing is written. The stored bytes are only read and need no notice.
bool WritePackageDataMD5(TNZPKArchive* ha, uint64_t raw_position, uint32_t stored_size,
                         uint32_t chunk_size) {
    if (ha == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (chunk_size != 0 && stored_size != 0) {
        const uint64_t chunks = (uint64_t(stored_size) + chunk_size - 1) / chunk_size;
        if (!NotePackageWrite(ha, raw_position + stored_size, chunks * MD5_DIGEST_SIZE))
            return false;
    }
    return WriteZPKDataMD5(ha->pStream.get(), raw_position, stored_size, chunk_size);
}

// A short last chunk is hashed at its real length, without padding. An empty result with true
// means there is nothing to digest, which WriteMemoryDataMD5 relies on.
bool ChunkDigestsOf(const void* data, uint32_t size, uint32_t chunk_size,
                    std::vector<uint8_t>* digests) {
    digests->clear();
    if (chunk_size == 0 || size == 0) return true;
    if (data == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint64_t chunks = (uint64_t(size) + chunk_size - 1) / chunk_size;
    if (!TryResize(*digests, static_cast<size_t>(chunks * MD5_DIGEST_SIZE))) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    MD5Context md5;
    for (uint64_t i = 0; i < chunks; ++i) {
        uint64_t start = i * chunk_size;
        uint64_t length = std::min<uint64_t>(chunk_size, size - start);
        if (!md5.Init() || !md5.Update(bytes + start, length) ||
            !md5.Final(&(*digests)[i * MD5_DIGEST_SIZE]))
            return false;
    }
    return true;
}

// Writes only the digests; the data itself is not written here.
bool WriteMemoryDataMD5(TFileStream* stream, uint64_t position, const void* data, uint32_t size,
                        uint32_t chunk_size, uint64_t* total) {
    // Set before any early return, so `total` counts the data alone until the digests are written:
    // 40000 bytes in 16384-byte chunks end at 40048.
    if (total != nullptr) *total = size;
    if (stream == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    std::vector<uint8_t> digests;
    if (!ChunkDigestsOf(data, size, chunk_size, &digests)) return false;
    if (digests.empty()) return true;
    if (!StreamWriteAt(stream, position + size, digests.data(), digests.size())) return false;
    if (total != nullptr) *total = size + digests.size();
    return true;
}
