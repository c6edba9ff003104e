// Reading a file's stored data back. One core reads whole sectors of a file described by a
// SectorSource, for file handles and for reads through a row alone; partial first and last
// sectors go through a one-sector cache, so every sector is decompressed once, straight
// into the caller's buffer or into that cache.
#include "sector_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_stream.h"
#include "name_hash.h"
#include "package_header.h"
#include "package_io.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "sector_tables.h"
#include "table_cipher.h"
#include "try_resize.h"

static_assert(std::endian::native == std::endian::little,
              "stored tables are little-endian and read in place");

namespace {

constexpr uint32_t kNoSector = 0xFFFFFFFFu;
// Largest run of stored sector bytes read in one stream call (a single sector may exceed it).
constexpr uint32_t kRawBatchSize = 1u << 20;

using zpk::Fail;

// Everything the sector core needs to know about one file's stored form.
struct SectorSource {
    TNZPKArchive* ha = nullptr;
    TFileEntry* row = nullptr;
    uint64_t raw_pos = 0;  // absolute position of the stored data
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    uint32_t flags = 0;
    uint32_t sector_size = 0;
    uint32_t key = 0;                     // in/out: 0 while unknown
    const uint32_t* offsets = nullptr;    // the checked offset table (compressed files)
    const uint32_t* checksums = nullptr;  // n adler32 values, or null
    bool check_checksums = false;
    uint32_t methods_seen = 0;
    std::vector<uint8_t>* raw = nullptr;  // scratch for stored sector bytes
};

bool IsCompressed(uint32_t flags) { return (flags & NZPK_FILE_COMPRESSED) != 0; }

bool Grow(std::vector<uint8_t>* v, size_t size) { return v->size() >= size || TryResize(*v, size); }

// A stored block that is read whole into memory must lie inside the package, so that a row
// claiming more bytes than the package has costs no allocation of its claim.
bool StoredBlockInPackage(TNZPKArchive* ha, uint64_t raw_pos, uint64_t length) {
    uint64_t package_size = 0;
    if (!PackageGetSize(ha, &package_size)) return false;
    if (raw_pos > package_size || length > package_size - raw_pos)
        return Fail(zpk::ERROR_FILE_CORRUPT, "stored data: runs past the package end");
    return true;
}

// Reads stored bytes of a row. A row is read from the package's file table without a check
// against the package's size, so a range the package does not hold is corrupt data (1392),
// never the end of a file (38) that callers take as a normal end.
bool ReadStoredBytes(TNZPKArchive* ha, uint64_t position, void* out, size_t length) {
    if (PackageReadAt(ha, position, out, length)) return true;
    const uint32_t error = zpk::GetLastError();
    uint64_t package_size = 0;
    if (PackageGetSize(ha, &package_size) &&
        (position > package_size || length > package_size - position))
        return Fail(zpk::ERROR_FILE_CORRUPT, "stored data: runs past the package end");
    return Fail(error);
}

// The stored data of a file must not run past the end of the 64-bit position range: a
// position that wraps around would read bytes of another place as the file's.
bool StoredRangeWraps(uint64_t raw_pos, uint64_t length) { return raw_pos > UINT64_MAX - length; }

// Finds the key of sector `index` from its stored contents and turns it into the file key.
bool GuessKeyFromSector(SectorSource& src, const uint8_t* data, uint32_t length, uint32_t index) {
    uint32_t sector_key = GuessKeyFromSectorData(data, length);
    if (sector_key == 0) return Fail(zpk::ERROR_UNKNOWN_FILE_KEY);
    // The pattern gives the key this sector was encrypted with: file key + index.
    src.key = sector_key - index;
    return true;
}

// The row's name is one of the package's internal files. Another thread may name the row
// meanwhile (an open by name, a name query), so the name is looked at under the package lock.
bool RowNameIsInternal(const TFileEntry* row) {
    ZPKScopedLock guard(row->PackageLock());
    return IsInternalZPKFileName(row->StoredName());
}

// Reads whole sectors [offset, offset + bytes) of the file into `out`; `offset` is a multiple
// of the sector size and `bytes` runs to a sector end or to the end of the file.
bool ReadSectorsCore(SectorSource& src, uint8_t* out, uint32_t offset, uint32_t bytes,
                     uint32_t* produced, bool verify) {
    *produced = 0;
    if (offset >= src.file_size) return true;
    bytes = std::min(bytes, src.file_size - offset);
    if (bytes == 0) return true;
    const uint32_t s = src.sector_size;
    const uint32_t k = offset / s;
    const uint32_t m = SectorCountOf(bytes, s);
    const bool encrypted = (src.flags & NZPK_FILE_ENCRYPTED) != 0;

    if (StoredRangeWraps(src.raw_pos, src.stored_size))
        return Fail(zpk::ERROR_FILE_CORRUPT, "stored data: position range wraps around");

    if (!IsCompressed(src.flags)) {
        // Uncompressed sectors lie back to back; they must lie inside the stored data.
        if (uint64_t(offset) + bytes > src.stored_size)
            return Fail(zpk::ERROR_FILE_CORRUPT, "uncompressed file: data past its stored size");
        if (!ReadStoredBytes(src.ha, src.raw_pos + offset, out, bytes)) return false;
        if (verify && !RowNameIsInternal(src.row) &&
            !VerifyReadRange(src.ha, src.row, out, bytes, src.raw_pos + offset))
            return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT,
                                          "piece check: data read fails its pieces");
        if (encrypted) {
            for (uint32_t i = 0; i < m; ++i) {
                uint8_t* p = out + uint64_t(i) * s;
                uint32_t len = std::min<uint32_t>(s, bytes - i * s);
                if (src.key == 0 && !GuessKeyFromSector(src, p, len, k + i)) return false;
                DecryptDataBlock(p, len, src.key + k + i);
            }
        }
        *produced = bytes;
        return true;
    }

    if (src.offsets == nullptr)
        return Fail(zpk::ERROR_FILE_CORRUPT, "sector offset table: not loaded");
    // The stored bytes are read in batches of whole sectors, one stream call per batch, so
    // the scratch buffer stays small however much one call asks for.
    uint32_t i = 0;
    while (i < m) {
        const uint32_t raw_start = src.offsets[k + i];
        uint32_t end = i + 1;
        while (end < m && src.offsets[k + end + 1] - raw_start <= kRawBatchSize) ++end;
        const uint32_t raw_len = src.offsets[k + end] - raw_start;
        if (!Grow(src.raw, raw_len)) return false;
        uint8_t* raw = src.raw->data();
        if (!ReadStoredBytes(src.ha, src.raw_pos + raw_start, raw, raw_len)) return false;
        for (; i < end; ++i) {
            const uint32_t idx = k + i;
            const uint32_t stored = src.offsets[idx + 1] - src.offsets[idx];
            const uint32_t plain = std::min<uint32_t>(s, src.file_size - idx * s);
            uint8_t* p = raw + (src.offsets[idx] - raw_start);
            uint8_t* dst = out + uint64_t(i) * s;
            if (encrypted) {
                if (src.key == 0 && !GuessKeyFromSector(src, p, stored, idx)) return false;
                DecryptDataBlock(p, stored, src.key + idx);
            }
            if (src.check_checksums && src.checksums != nullptr) {
                uint32_t expected = src.checksums[idx];
                if (expected != 0 && expected != 0xFFFFFFFFu &&
                    expected != ComputeAdler32(0, p, stored))
                    return Fail(zpk::ERROR_CHECKSUM_ERROR);
            }
            if (stored < plain) {
                // Without the compress bit nothing can restore the missing bytes.
                if ((src.flags & NZPK_FILE_COMPRESS) == 0)
                    return Fail(zpk::ERROR_FILE_CORRUPT, "sector: short without compression");
                src.methods_seen |= p[0];
                uint32_t out_len = plain;
                if (!DecompressSectorData(dst, &out_len, p, stored))
                    return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT,
                                                  "sector: does not decompress");
                if (out_len != plain)
                    return Fail(zpk::ERROR_FILE_CORRUPT, "sector: decompressed size differs");
            } else {
                memcpy(dst, p, plain);
            }
            *produced = static_cast<uint32_t>(std::min<uint64_t>(bytes, uint64_t(i + 1) * s));
        }
    }
    *produced = bytes;
    return true;
}

// Reads [pos, pos + count) of a multi-sector file: a partial head and tail through the
// one-sector cache (`sector`, whose start is `*cached`), the whole sectors between them, and
// the file's last short sector, straight into the caller's buffer.
bool ReadRangeCore(SectorSource& src, uint8_t* out, uint32_t pos, uint32_t count, uint32_t* read,
                   bool verify, uint8_t* sector, uint32_t* cached, bool* cached_verified) {
    *read = 0;
    if (pos >= src.file_size) return true;
    count = std::min(count, src.file_size - pos);
    const uint32_t s = src.sector_size;
    uint32_t done = 0;

    auto through_cache = [&](uint32_t sector_start, uint32_t skip, uint32_t want) -> bool {
        // A sector cached by an unchecked read is read again when this read asks for checks.
        if (*cached != sector_start || (verify && !*cached_verified)) {
            *cached = kNoSector;
            uint32_t produced = 0;
            if (!ReadSectorsCore(src, sector, sector_start, s, &produced, verify)) return false;
            *cached = sector_start;
            *cached_verified = verify;
        }
        const uint32_t length = std::min<uint32_t>(s, src.file_size - sector_start);
        const uint32_t n = std::min(want, length - skip);
        memcpy(out + done, sector + skip, n);
        done += n;
        return true;
    };

    if (pos % s != 0) {
        if (!through_cache(pos - pos % s, pos % s, count)) {
            *read = done;
            return false;
        }
    }
    uint32_t remaining = count - done;
    uint32_t whole = remaining / s * s;
    if (uint64_t(pos) + count == src.file_size) whole = remaining;  // the last sector too
    if (whole != 0) {
        uint32_t produced = 0;
        bool ok = ReadSectorsCore(src, out + done, pos + done, whole, &produced, verify);
        done += produced;  // the whole sectors delivered before a failure count
        if (!ok) {
            *read = done;
            return false;
        }
    }
    remaining = count - done;
    if (remaining != 0 && !through_cache(pos + done, 0, remaining)) {
        *read = done;
        return false;
    }
    *read = done;
    return true;
}

// Loads and checks the sector offset table of a compressed file. `*key` is used when known
// and found from the table otherwise.
bool LoadSectorOffsetTable(TNZPKArchive* ha, uint64_t raw_pos, uint32_t file_size,
                           uint32_t stored_size, uint32_t flags, uint32_t sector_size,
                           uint32_t* key, std::vector<uint32_t>* table) {
    table->clear();
    const uint32_t n = SectorCountOf(file_size, sector_size);
    if (n == 0) return true;
    uint32_t words = n + 1 + ((flags & NZPK_FILE_SECTOR_CRC) ? 1 : 0);
    const uint64_t bytes = uint64_t(words) * 4;
    if (bytes > stored_size)
        return Fail(zpk::ERROR_FILE_CORRUPT, "sector offset table: larger than the stored file");
    if (!StoredBlockInPackage(ha, raw_pos, bytes)) return false;
    if (!TryResize(*table, words)) return false;
    if (!PackageReadAt(ha, raw_pos, table->data(), bytes)) {
        table->clear();
        return false;
    }
    if (flags & NZPK_FILE_ENCRYPTED) {
        if (*key == 0) *key = GuessKeyFromSectorTable(table->data(), static_cast<uint32_t>(bytes));
        if (*key == 0) {
            table->clear();
            return Fail(zpk::ERROR_UNKNOWN_FILE_KEY);
        }
        DecryptDataBlock(table->data(), bytes, *key - 1);
    }
    // A table written without the checksum word shows it in its first word.
    if (words == n + 2 && (*table)[0] == uint64_t(n + 1) * 4) {
        table->pop_back();
        words = n + 1;
    }
    if (!ValidateSectorOffsets(table->data(), words, file_size, sector_size, stored_size)) {
        table->clear();
        return false;
    }
    return true;
}

// Loads the checksum table that a checked offset table shows; an empty one leaves `out`
// empty (the file is read without checksums).
bool LoadSectorChecksumTable(TNZPKArchive* ha, uint64_t raw_pos,
                             const std::vector<uint32_t>& offsets, uint32_t n,
                             std::vector<uint32_t>* out) {
    out->clear();
    if (n == 0 || offsets.size() != size_t(n) + 2) return true;
    const uint32_t length = offsets[n + 1] - offsets[n];
    if (length == 0) return true;
    std::vector<uint8_t> stored;
    try {
        stored.resize(length);
        out->resize(n);
    } catch (const std::bad_alloc&) {
        out->clear();
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    if (StoredRangeWraps(raw_pos, uint64_t(offsets[n]) + length)) {
        out->clear();
        return Fail(zpk::ERROR_FILE_CORRUPT, "sector checksum table: position range wraps around");
    }
    if (!ReadStoredBytes(ha, raw_pos + offsets[n], stored.data(), length)) {
        out->clear();
        return false;
    }
    const uint32_t plain = n * 4;
    if (length < plain) {
        uint32_t out_len = plain;
        if (!DecompressSectorData(out->data(), &out_len, stored.data(), length)) {
            out->clear();
            return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT,
                                          "sector checksum table: does not decompress");
        }
        if (out_len != plain) {
            out->clear();
            return Fail(zpk::ERROR_FILE_CORRUPT,
                        "sector checksum table: decompressed size differs");
        }
    } else {
        memcpy(out->data(), stored.data(), plain);
    }
    return true;
}

// Keeps a key found from the stored data in the row, for later opens and row reads.
void CacheKeyInRow(TFileEntry* row, uint32_t key) {
    if (row == nullptr || key == 0) return;
    ZPKScopedLock guard(row->PackageLock());
    if (row->dwFileKey == 0) row->dwFileKey = key;
}

// The row's sector cache, once this thread has seen it filled under the package lock. Not
// analysed: a read installs the cache once and only package changes (which no read overlaps)
// clear it, so its tables are read without the lock.
const TSectorCache& InstalledSectorCache(const TFileEntry* row) ZPK_NO_THREAD_SAFETY_ANALYSIS {
    return row->SectorCache;
}

// A handle opened without a key (by hash or file id, or before another handle found it)
// takes the key that another handle or a row read has kept in the row since.
void AdoptRowKey(TNZPKFile* hf) {
    if (hf->dwFileKey != 0 || (hf->pFileEntry->dwFlags & NZPK_FILE_ENCRYPTED) == 0) return;
    TFileEntry* row = hf->pFileEntry;
    ZPKScopedLock guard(row->PackageLock());
    hf->dwFileKey = row->dwFileKey;
}

SectorSource SourceOfHandle(TNZPKFile* hf) ZPK_REQUIRES(hf->Lock) {
    SectorSource src;
    src.ha = hf->ha;
    src.row = hf->pFileEntry;
    src.raw_pos = hf->RawFilePos;
    src.file_size = hf->dwDataSize;
    src.stored_size = hf->pFileEntry->dwCmpSize;
    src.flags = hf->pFileEntry->dwFlags;
    src.sector_size = hf->ha->dwSectorSize;
    src.key = hf->dwFileKey;
    src.offsets = hf->SectorOffsets.empty() ? nullptr : hf->SectorOffsets.data();
    src.checksums = hf->SectorChksums.empty() ? nullptr : hf->SectorChksums.data();
    src.check_checksums = hf->bCheckSectorCRCs;
    src.raw = &hf->Reader.RawSectorBuffer;
    return src;
}

void TakeBack(TNZPKFile* hf, const SectorSource& src) ZPK_REQUIRES(hf->Lock) {
    if (hf->dwFileKey == 0 && src.key != 0) {
        hf->dwFileKey = src.key;
        CacheKeyInRow(hf->pFileEntry, src.key);
    }
    hf->dwMethodsSeen |= src.methods_seen;
}

// The tables a compressed read of a handle needs, loaded once.
bool PrepareHandleTables(TNZPKFile* hf) {
    if (hf->pbFileSector == nullptr && !AllocateSectorBuffer(hf)) return false;
    if (!IsCompressed(hf->pFileEntry->dwFlags)) return true;
    if (hf->SectorOffsets.empty() && !AllocateSectorOffsets(hf, true)) return false;
    if (!hf->bLoadedSectorCRCs && !AllocateSectorChecksums(hf, true)) return false;
    return true;
}

bool ReadMultiSectorFile(TNZPKFile* hf, uint8_t* out, uint32_t pos, uint32_t count, uint32_t* read,
                         bool verify) ZPK_REQUIRES(hf->Lock) {
    *read = 0;
    if (hf->ha->dwSectorSize == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "header: sector size 0");
    if (!PrepareHandleTables(hf)) return false;
    SectorSource src = SourceOfHandle(hf);
    bool ok = ReadRangeCore(src, out, pos, count, read, verify, hf->pbFileSector.get(),
                            &hf->dwSectorOffs, &hf->Reader.bCachedSectorVerified);
    TakeBack(hf, src);
    return ok;
}

bool ReadSingleUnitFile(TNZPKFile* hf, uint8_t* out, uint32_t pos, uint32_t count, uint32_t* read)
    ZPK_REQUIRES(hf->Lock) {
    *read = 0;
    TFileEntry* row = hf->pFileEntry;
    const uint32_t size = hf->dwDataSize;
    if (hf->dwSectorOffs != 0) {
        const uint32_t stored = row->dwCmpSize;
        if (stored > size)
            return Fail(zpk::ERROR_FILE_CORRUPT, "single-unit file: stored larger than its data");
        // Both sizes come from the row: the block is read whole only when the package holds
        // it, and room for the file is made only as the block really decodes to it.
        if (!StoredBlockInPackage(hf->ha, hf->RawFilePos, stored)) return false;
        const bool encrypted = (row->dwFlags & NZPK_FILE_ENCRYPTED) != 0;
        SectorSource src = SourceOfHandle(hf);
        if (stored < size) {
            if ((row->dwFlags & NZPK_FILE_COMPRESS) == 0)
                return Fail(zpk::ERROR_FILE_CORRUPT, "single-unit file: short without compression");
            if (!Grow(&hf->Reader.RawSectorBuffer, stored)) return false;
            uint8_t* block = hf->Reader.RawSectorBuffer.data();
            if (!PackageReadAt(hf->ha, hf->RawFilePos, block, stored)) return false;
            if (encrypted) {
                if (src.key == 0 && !GuessKeyFromSector(src, block, stored, 0)) return false;
                DecryptDataBlock(block, stored, src.key);
            }
            if (stored != 0) hf->dwMethodsSeen |= block[0];
            if (!DecompressSectorDataGrowing(&hf->pbFileSector, &hf->cbFileSector, size, block,
                                             stored))
                return Fail(zpk::ERROR_CAN_NOT_COMPLETE);  // not loaded: the next read retries
        } else if (size != 0) {
            if ((hf->pbFileSector == nullptr || hf->cbFileSector < size) &&
                !AllocateSectorBuffer(hf))
                return false;
            uint8_t* whole = hf->pbFileSector.get();
            if (!PackageReadAt(hf->ha, hf->RawFilePos, whole, size)) return false;
            if (encrypted) {
                if (src.key == 0 && !GuessKeyFromSector(src, whole, size, 0)) return false;
                DecryptDataBlock(whole, size, src.key);
            }
        }
        TakeBack(hf, src);
        hf->dwSectorOffs = 0;
    }
    if (pos >= size) return true;
    const uint32_t n = std::min(count, size - pos);
    memcpy(out, hf->pbFileSector.get() + pos, n);
    *read = n;
    return true;
}

// Per-thread scratch for reads through a row: they have no handle to keep buffers in.
struct RowScratch {
    std::vector<uint8_t> raw;     // stored bytes of compressed sectors
    std::vector<uint8_t> sector;  // a partial head or tail sector
    std::vector<uint8_t> piece;   // a whole piece checked by VerifyReadRange
};

RowScratch& ThreadRowScratch() {
    thread_local RowScratch scratch;
    return scratch;
}

}  // namespace

// ---- reading through a handle ----------------------------------------------------------------

bool SFileReadFile(TNZPKFile* hf, void* buffer, uint32_t count, uint32_t* bytes_read,
                   void* overlapped, bool verify) {
    (void)overlapped;
    if (bytes_read != nullptr) *bytes_read = 0;
    if (!IsFileHandleValid(hf) || hf->pFileEntry == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock guard(&hf->Lock);
    if (count == 0) return true;
    if (hf->dwFilePos >= hf->dwDataSize) return Fail(zpk::ERROR_HANDLE_EOF);
    AdoptRowKey(hf);
    uint32_t got = 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    bool ok = (hf->pFileEntry->dwFlags & NZPK_FILE_SINGLE_UNIT)
                  ? ReadSingleUnitFile(hf, out, hf->dwFilePos, count, &got)
                  : ReadMultiSectorFile(hf, out, hf->dwFilePos, count, &got, verify);
    hf->dwFilePos += got;
    if (bytes_read != nullptr) *bytes_read = got;
    if (!ok) return false;
    if (got < count) return Fail(zpk::ERROR_HANDLE_EOF);
    return true;
}

bool ReadFileSectors(TNZPKFile* hf, void* out, uint32_t offset, uint32_t bytes, uint32_t* produced,
                     bool verify) {
    uint32_t dummy = 0;
    if (produced == nullptr) produced = &dummy;
    *produced = 0;
    if (!IsFileHandleValid(hf) || hf->pFileEntry == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    ZPKScopedLock guard(&hf->Lock);
    if (hf->ha->dwSectorSize == 0 || offset % hf->ha->dwSectorSize != 0)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    AdoptRowKey(hf);
    uint8_t* bytes_out = static_cast<uint8_t*>(out);
    // A single unit is one block, not sectors: its bytes come from the whole decoded file.
    if (hf->pFileEntry->dwFlags & NZPK_FILE_SINGLE_UNIT)
        return ReadSingleUnitFile(hf, bytes_out, offset, bytes, produced);
    // `bytes` may end inside a sector: that sector goes through the handle's one-sector cache,
    // as a read does, so that no more than `bytes` bytes are written and a partial encrypted
    // sector is decrypted whole.
    return ReadMultiSectorFile(hf, bytes_out, offset, bytes, produced, verify);
}

uint32_t SFileSetFilePointer(TNZPKFile* hf, int32_t distance_low, int32_t* distance_high,
                             uint32_t method) {
    if (!IsFileHandleValid(hf)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    ZPKScopedLock guard(&hf->Lock);
    int64_t distance =
        distance_high != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(uint32_t(*distance_high)) << 32) |
                                   uint32_t(distance_low))
            : static_cast<int64_t>(distance_low);
    int64_t base = 0;
    switch (method) {
        case 0:
            base = 0;
            break;
        case 1:
            base = hf->dwFilePos;
            break;
        case 2:
            base = hf->dwDataSize;
            break;
        default:
            zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
            return 0xFFFFFFFFu;
    }
    // Both terms are far from the 64-bit limits except a hostile distance; check first.
    if ((distance > 0 && base > INT64_MAX - distance) ||
        (distance < 0 && base < INT64_MIN - distance)) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;
    }
    int64_t result = base + distance;
    if (result < 0 || result > int64_t(0xFFFFFFFFu)) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFFu;
    }
    hf->dwFilePos = static_cast<uint32_t>(result);
    if (distance_high != nullptr) *distance_high = 0;
    return hf->dwFilePos;
}

uint32_t SFileGetFileSize(TNZPKFile* hf, uint32_t* size_high) {
    if (!IsFileHandleValid(hf) || hf->pFileEntry == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    if (size_high != nullptr) *size_high = 0;
    return hf->pFileEntry->dwFileSize;
}

bool SFileGetFileName(TNZPKFile* hf, char* out, uint32_t out_size) {
    if (!IsFileHandleValid(hf) || hf->pFileEntry == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKScopedLock guard(&hf->Lock);
    TFileEntry* row = hf->pFileEntry;
    // The row's name belongs to the package, not to this handle: other handles of the row may
    // name it at the same time, so it is looked at and set under the package's lock only.
    bool named;
    {
        ZPKScopedLock name_guard(row->PackageLock());
        named = row->HasName();
    }
    if (!named) {
        if ((row->dwFlags & NZPK_FILE_ENCRYPTED) && hf->dwFileKey == 0 && hf->dwDataSize != 0) {
            // Reading the first bytes lets the key detection run; the position is restored.
            const uint32_t saved_pos = hf->dwFilePos;
            uint8_t first[8];
            uint32_t got = 0;
            hf->dwFilePos = 0;
            SFileReadFile(hf, first, std::min<uint32_t>(8, hf->dwDataSize), &got, nullptr, false);
            hf->dwFilePos = saved_pos;
        }
        const std::string pseudo = FormatPseudoFileName(row->FileNameHash) + "xxx";
        // Named by another handle meanwhile: that name stays (replacing it would free a name
        // text that its users may still hold).
        ZPKScopedLock name_guard(row->PackageLock());
        if (!row->HasName() && !SetFileEntryName(row, pseudo.c_str())) return false;
    }
    if (out != nullptr && out_size != 0) {
        ZPKScopedLock name_guard(row->PackageLock());
        const char* name = row->StoredName();
        size_t n = std::min<size_t>(strlen(name), out_size - 1);
        memcpy(out, name, n);
        out[n] = 0;
    }
    return true;
}

// ---- queries -----------------------------------------------------------------------------------

uint32_t CountFiles(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha) || ha->Rows() == nullptr) return 0;
    uint32_t count = 0;
    const uint32_t limit = RowsToVisit(ha);
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t flags = ha->Rows()[i].dwFlags;
        if ((flags & NZPK_FILE_EXISTS) && !(flags & 0x00100000u)) ++count;
    }
    return count;
}

bool SFileQueryFileInfo(void* handle, uint32_t info_class, void* buffer, uint32_t buffer_size,
                        uint32_t* needed) {
    const void* source = nullptr;
    uint32_t size = 4;
    uint32_t value32 = 0;
    uint64_t value64 = 0;
    std::string text;
    if (info_class < 100) {
        TNZPKArchive* ha = static_cast<TNZPKArchive*>(handle);
        if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
        switch (info_class) {
            case SFILE_INFO_ARCHIVE_NAME:
                text = ha->pStream ? ha->pStream->GetFileName() : "";
                source = text.c_str();
                size = static_cast<uint32_t>(text.size() + 1);
                break;
            case SFILE_INFO_MAX_FILE_COUNT:
                value32 = ha->dwMaxFileCount;
                break;
            case SFILE_INFO_HASH_TABLE:
                if (needed != nullptr) *needed = 4;
                return true;
            case SFILE_INFO_SECTOR_SIZE:
                value32 = ha->dwSectorSize;
                break;
            case SFILE_INFO_NUM_FILES:
                value32 = CountFiles(ha);
                break;
            case SFILE_INFO_IS_READ_ONLY:
                value32 = ((ha->pStream && ha->pStream->IsReadOnly()) ||
                           (ha->dwFlags & NZPK_FLAG_READ_ONLY))
                              ? 1
                              : 0;
                break;
            default:
                return Fail(zpk::ERROR_INVALID_PARAMETER);
        }
    } else {
        TNZPKFile* hf = static_cast<TNZPKFile*>(handle);
        if (!IsFileHandleValid(hf) || hf->pFileEntry == nullptr)
            return Fail(zpk::ERROR_INVALID_HANDLE);
        ZPKScopedLock guard(&hf->Lock);
        TFileEntry* row = hf->pFileEntry;
        switch (info_class) {
            case SFILE_INFO_FILE_INDEX:
                value32 = static_cast<uint32_t>(row - hf->ha->Rows());
                break;
            case SFILE_INFO_FILE_SIZE:
                value32 = row->dwFileSize;
                break;
            case SFILE_INFO_STORED_SIZE:
                value32 = row->dwCmpSize;
                break;
            case SFILE_INFO_FLAGS:
                value32 = row->dwFlags;
                break;
            case SFILE_INFO_POSITION:
                value64 = row->ByteOffset;
                size = 8;
                break;
            case SFILE_INFO_KEY:
                value32 = hf->dwFileKey;
                break;
            case SFILE_INFO_KEY_UNFIXED:
                value32 = (row->dwFlags & NZPK_FILE_FIX_KEY)
                              ? (hf->dwFileKey ^ row->dwFileSize) - uint32_t(row->ByteOffset)
                              : hf->dwFileKey;
                break;
            default:
                return Fail(zpk::ERROR_INVALID_PARAMETER);
        }
    }
    if (source == nullptr) source = (size == 8) ? static_cast<const void*>(&value64) : &value32;
    if (needed != nullptr) *needed = size;
    if (buffer == nullptr || buffer_size < size) return Fail(zpk::ERROR_INSUFFICIENT_BUFFER);
    memcpy(buffer, source, size);
    return true;
}

// ---- MD5 piece checks of uncompressed reads ---------------------------------------------------

bool VerifyReadRange(TNZPKArchive* ha, TFileEntry* entry, const void* data, uint32_t length,
                     uint64_t position) {
    (void)entry;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    uint32_t piece_count = 0, piece_size = 0, last_piece_size = 0;
    if (!SFileGetPieceCount(ha, &piece_count, &piece_size, &last_piece_size)) return false;
    if (piece_size == 0 || length == 0)
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece check: piece size 0 or nothing to check");
    const uint64_t first = position / piece_size;
    const uint64_t pieces =
        (uint64_t(length) + position % piece_size + piece_size - 1) / piece_size;
    auto piece_length = [&](uint64_t index) {
        return index + 1 == piece_count ? last_piece_size : piece_size;
    };
    // A piece written since the last flush has no digest of its bytes yet (the flush makes it,
    // and counts the pieces again): what was just written reads back unchecked until then. A
    // piece the bitmap calls missing or failed (a clear zero-fills and marks its pieces) is
    // still checked, so zeros never pass for data.
    const std::vector<bool>& unflushed = ha->PiecesWrittenSinceFlush;
    auto checkable = [&](uint64_t index) {
        if (index >= unflushed.size() || !unflushed[static_cast<size_t>(index)]) return true;
        return GetBitmapByte(ha, index, 1) != 1;
    };
    if (pieces == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "piece check: nothing to check");
    for (uint64_t index = std::max<uint64_t>(first, piece_count); index < first + pieces; ++index) {
        if (checkable(index))
            return Fail(zpk::ERROR_FILE_CORRUPT, "piece check: range beyond the last piece");
    }
    std::vector<uint8_t>& scratch = ThreadRowScratch().piece;
    if (!Grow(&scratch, piece_size)) return false;
    const uint64_t last = first + pieces - 1;
    if (checkable(first) && !SFileReadPieceVerified(ha, static_cast<uint32_t>(first),
                                                    scratch.data(), piece_length(first)))
        return false;
    if (last != first && checkable(last) &&
        !SFileReadPieceVerified(ha, static_cast<uint32_t>(last), scratch.data(),
                                piece_length(last)))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t j = first + 1; j < last; ++j) {
        if (checkable(j) && !SFileVerifyPiece(ha, static_cast<uint32_t>(j),
                                              bytes + (j * piece_size - position), piece_size))
            return false;
    }
    return true;
}

// ---- reading through a row alone --------------------------------------------------------------

bool SFileReadFileFromEntry(TFileEntry* entry, void* buffer, uint32_t count, uint32_t* bytes_read,
                            uint32_t* position, bool verify) {
    if (bytes_read != nullptr) *bytes_read = 0;
    if (entry == nullptr || buffer == nullptr || position == nullptr)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    TNZPKArchive* ha = entry->ha;
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (!CheckRowOpenable(entry)) return false;
    // Single-unit files are read whole through a handle; a row read has no buffer for them.
    if (entry->dwFlags & NZPK_FILE_SINGLE_UNIT) return Fail(zpk::ERROR_NOT_SUPPORTED);
    if (ha->dwSectorSize == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "header: sector size 0");
    if (count == 0) return true;
    if (*position >= entry->dwFileSize) return Fail(zpk::ERROR_HANDLE_EOF);
    if (entry->ByteOffset > UINT64_MAX - ha->HeaderPos)
        return Fail(zpk::ERROR_FILE_CORRUPT, "file table: data offset wraps around");

    SectorSource src;
    src.ha = ha;
    src.row = entry;
    src.raw_pos = ha->HeaderPos + entry->ByteOffset;
    src.file_size = entry->dwFileSize;
    src.stored_size = entry->dwCmpSize;
    src.flags = entry->dwFlags;
    src.sector_size = ha->dwSectorSize;
    src.check_checksums = (ha->dwFlags & NZPK_FLAG_CHECK_SECTOR_CRC) != 0;
    {
        ZPKScopedLock guard(entry->PackageLock());
        src.key = entry->dwFileKey;
        if (src.key == 0 && (entry->dwFlags & NZPK_FILE_ENCRYPTED)) {
            const char* name = entry->StoredName();
            if (name != nullptr && !IsPseudoFileName(name)) {
                src.key = ComputeFileKey(name, entry->ByteOffset & 0xFFFFFFFFu, entry->dwFileSize,
                                         entry->dwFlags);
                entry->dwFileKey = src.key;
            }
        }
    }
    if (IsCompressed(entry->dwFlags)) {
        bool have_offsets;
        bool have_checksums;
        {
            ZPKScopedLock guard(entry->PackageLock());
            have_offsets = !entry->SectorCache.SectorOffsets.empty();
            have_checksums = !entry->SectorCache.SectorChksums.empty();
        }
        if (!have_offsets) {
            // Loaded outside the lock; the first loader installs its copy, a later one drops it.
            std::vector<uint32_t> table;
            if (!LoadSectorOffsetTable(ha, src.raw_pos, src.file_size, src.stored_size, src.flags,
                                       src.sector_size, &src.key, &table))
                return false;
            ZPKScopedLock guard(entry->PackageLock());
            if (entry->dwFileKey == 0) entry->dwFileKey = src.key;
            if (entry->SectorCache.SectorOffsets.empty()) {
                entry->SectorCache.SectorOffsets.swap(table);
                entry->SectorCache.dwSectorCount = SectorCountOf(src.file_size, src.sector_size);
            }
        }
        const TSectorCache& cache = InstalledSectorCache(entry);
        if (!have_checksums && src.check_checksums && (entry->dwFlags & NZPK_FILE_SECTOR_CRC)) {
            std::vector<uint32_t> sums;
            if (!LoadSectorChecksumTable(ha, src.raw_pos, cache.SectorOffsets,
                                         SectorCountOf(src.file_size, src.sector_size), &sums))
                return false;
            ZPKScopedLock guard(entry->PackageLock());
            if (entry->SectorCache.SectorChksums.empty())
                entry->SectorCache.SectorChksums.swap(sums);
        }
        src.offsets = cache.SectorOffsets.empty() ? nullptr : cache.SectorOffsets.data();
        src.checksums = cache.SectorChksums.empty() ? nullptr : cache.SectorChksums.data();
    }
    RowScratch& scratch = ThreadRowScratch();
    src.raw = &scratch.raw;
    std::vector<uint8_t>& sector = scratch.sector;
    if (!Grow(&sector, src.sector_size)) return false;
    uint32_t cached = kNoSector;
    bool cached_verified = false;
    uint32_t got = 0;
    bool ok = ReadRangeCore(src, static_cast<uint8_t*>(buffer), *position, count, &got, verify,
                            sector.data(), &cached, &cached_verified);
    CacheKeyInRow(entry, src.key);
    *position += got;
    if (bytes_read != nullptr) *bytes_read = got;
    if (!ok) return false;
    if (got < count) return Fail(zpk::ERROR_HANDLE_EOF);
    return true;
}

// ---- the writer's and the reader's table helpers ----------------------------------------------

bool AllocateSectorBuffer(TNZPKFile* hf) {
    if (hf == nullptr || hf->ha == nullptr || hf->pFileEntry == nullptr)
        return Fail(zpk::ERROR_INVALID_HANDLE);
    const bool single = (hf->pFileEntry->dwFlags & NZPK_FILE_SINGLE_UNIT) != 0;
    const uint32_t size = single ? hf->pFileEntry->dwFileSize : hf->ha->dwSectorSize;
    hf->pbFileSector.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (hf->pbFileSector == nullptr) {
        hf->cbFileSector = 0;
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    hf->cbFileSector = size;
    hf->dwSectorOffs = kNoSector;
    return true;
}

bool AllocateSectorOffsets(TNZPKFile* hf, bool load) {
    if (hf == nullptr || hf->ha == nullptr || hf->pFileEntry == nullptr)
        return Fail(zpk::ERROR_INVALID_HANDLE);
    TFileEntry* row = hf->pFileEntry;
    const uint32_t flags = row->dwFlags;
    const uint32_t s = hf->ha->dwSectorSize;
    if (s == 0) return Fail(zpk::ERROR_FILE_CORRUPT, "header: sector size 0");
    hf->dwSectorCount = (flags & NZPK_FILE_SINGLE_UNIT) ? 1 : SectorCountOf(hf->dwDataSize, s);
    if ((flags & NZPK_FILE_SINGLE_UNIT) || !IsCompressed(flags)) return true;
    if (!load) {
        const uint32_t words = hf->dwSectorCount + 1 + ((flags & NZPK_FILE_SECTOR_CRC) ? 1 : 0);
        try {
            hf->SectorOffsets.assign(words, 0);
        } catch (const std::bad_alloc&) {
            return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
        hf->SectorOffsets[0] = words * 4;
        return true;
    }
    uint32_t key = hf->dwFileKey;
    if (!LoadSectorOffsetTable(hf->ha, hf->RawFilePos, hf->dwDataSize, row->dwCmpSize, flags, s,
                               &key, &hf->SectorOffsets))
        return false;
    if (hf->dwFileKey == 0 && key != 0) {
        hf->dwFileKey = key;
        CacheKeyInRow(row, key);
    }
    return true;
}

bool AllocateSectorChecksums(TNZPKFile* hf, bool load) {
    if (hf == nullptr || hf->ha == nullptr || hf->pFileEntry == nullptr)
        return Fail(zpk::ERROR_INVALID_HANDLE);
    const uint32_t flags = hf->pFileEntry->dwFlags;
    const uint32_t n = hf->dwSectorCount;
    if (!(flags & NZPK_FILE_SECTOR_CRC) || hf->SectorOffsets.size() != size_t(n) + 2 || n == 0) {
        hf->bLoadedSectorCRCs = true;
        return true;
    }
    if (!load) {
        try {
            hf->SectorChksums.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
        return true;
    }
    hf->bLoadedSectorCRCs = true;
    // Only a package opened to check checksums needs them.
    if (!hf->bCheckSectorCRCs) return true;
    if (LoadSectorChecksumTable(hf->ha, hf->RawFilePos, hf->SectorOffsets, n, &hf->SectorChksums))
        return true;
    // Tried again by the next read: a table that did not load must not let later reads go on
    // without the checks it holds.
    hf->bLoadedSectorCRCs = false;
    return false;
}

// ---- the reading slots of the file object --------------------------------------------------

bool TNZPKFile::ReadFile(void* buffer, uint32_t count, uint32_t* bytes_read, bool verify) {
    ZPKScopedLock guard(&Lock);
    uint32_t got = 0;
    bool ok = SFileReadFile(this, buffer, count, &got, nullptr, verify);
    if (bytes_read != nullptr) *bytes_read = got;
    return ok;
}

bool TNZPKFile::SeekFile(int64_t distance, uint32_t method) {
    ZPKScopedLock guard(&Lock);
    if (method > ZPK_FILE_END) return Fail(zpk::ERROR_INVALID_PARAMETER);
    int32_t high = static_cast<int32_t>(static_cast<uint64_t>(distance) >> 32);
    int32_t low = static_cast<int32_t>(static_cast<uint64_t>(distance) & 0xFFFFFFFFu);
    zpk::SetLastError(0);
    uint32_t pos = SFileSetFilePointer(this, low, &high, method);
    return !(pos == 0xFFFFFFFFu && zpk::GetLastError() != 0);
}
