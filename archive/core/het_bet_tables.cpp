/*
 * Moves a package's HET and BET tables between the stored file and memory and finds rows through
 * the HET. Loading has a fixed order: LoadHetTable sets the maximum file count, CreateFileTable
 * allocates that many rows, and LoadFileTables fills them from the BET and joins them to their HET
 * slots. WriteStoredTables goes the other way, storing the HET at the data end and the BET behind
 * it. A row's hash is split between the tables: its top 8 bits are the HET tag, the rest lies in
 * the BET.
 */
#include "het_bet_tables.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "archive_internal.h"
#include "byte_order.h"
#include "file_stream.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "sector_tables.h"
#include "table_cipher.h"
#include "try_resize.h"
#include "zpk/primitives.h"

using zpk::Fail;

// Probes slot by slot from the hash's start slot and wraps at the end: with 8 slots and start 6
// the order is 6, 7, 0, 1 and so on. Only a free slot ends the search early, so a removed row must
// not leave a free slot in the middle of a run. A table without free slots ends when the probe is
// back at the start.
uint32_t HetFindRow(const HetTable& het, const TFileEntry* rows, uint32_t row_limit,
                    uint64_t masked_hash) {
    if (het.dwHashTableSize == 0 || het.Tags.size() < het.dwHashTableSize) return HET_ENTRY_NONE;
    const uint8_t tag = het.TagOf(masked_hash);
    const uint32_t start = het.StartSlot(masked_hash);
    uint32_t slot = start;
    do {
        const uint8_t t = het.Tags[slot];
        if (t == HASH_ENTRY_FREE) return HET_ENTRY_NONE;
        if (t == tag) {
            const uint32_t index = het.GetSlotIndex(slot);
            // A tag has only 8 bits, so different hashes can share it and the row's whole hash
            // decides. The limit is tested first, which keeps a slot's index from reading past the
            // rows.
            if (index < row_limit && rows[index].FileNameHash == masked_hash) return index;
        }
        slot = (slot + 1 == het.dwHashTableSize) ? 0 : slot + 1;
    } while (slot != start);
    return HET_ENTRY_NONE;
}

// ---- package level -------------------------------------------------------------------------

namespace {

// Adds up the characters as signed 32-bit values, wrapping on overflow: "AB" gives 65 + 66 = 131.
// Loading and storing must get the same key, so a change here makes existing tables unreadable.
// Without a password text the table's own fixed key is used.
uint32_t PasswordKey(const TNZPKArchive* ha, uint32_t fallback) {
    if (ha == nullptr || ha->szPasswordMD5.empty()) return fallback;
    uint32_t key = 0;
    for (char c : ha->szPasswordMD5) key += static_cast<uint32_t>(static_cast<int32_t>(c));
    return key;
}

}  // namespace

uint32_t GetTableKeyHet(const TNZPKArchive* ha) { return PasswordKey(ha, ZPK_HET_TABLE_KEY); }

uint32_t GetTableKeyBet(const TNZPKArchive* ha) { return PasswordKey(ha, ZPK_BET_TABLE_KEY); }

// Yields the prefix followed by decrypted, expanded data, whether or not the table was stored
// compressed, so the parsers see one layout. The image is assigned only on success. The size
// checks come before the allocation and the read, which they bound.
bool LoadStoredTable(TNZPKArchive* ha, uint64_t position, uint64_t stored_size, uint32_t signature,
                     uint32_t key, std::vector<uint8_t>* image) {
    const bool het = signature == HET_TABLE_SIGNATURE;
    // The reason names the table; both texts stay fixed literals.
    auto corrupt = [het](const char* het_reason, const char* bet_reason) {
        return Fail(zpk::ERROR_FILE_CORRUPT, het ? het_reason : bet_reason);
    };
    if (ha == nullptr || image == nullptr)
        return corrupt("HET table: no package to load from", "BET table: no package to load from");
    if (position == 0 || stored_size == 0)
        return corrupt("HET table: position or size 0", "BET table: position or size 0");
    const uint64_t max_data = het ? MaxHetTableDataSize() : MaxBetTableDataSize();
    // The lower bound also keeps the later subtractions of the prefix size from wrapping below
    // zero.
    if (stored_size < STORED_TABLE_PREFIX_SIZE ||
        stored_size > max_data + STORED_TABLE_PREFIX_SIZE) {
        return corrupt("HET table: stored size out of range",
                       "BET table: stored size out of range");
    }
    uint64_t file_size = 0;
    if (!PackageGetSize(ha, &file_size))
        return corrupt("HET table: package size unknown", "BET table: package size unknown");
    // The table is read into memory: only from bytes the stream holds, so that an image that
    // claims a huge size (backup, custom resource) cannot make its holes cost a large read.
    const uint64_t data_end = std::min(file_size, ha->pStream->GetDataEnd());
    if (!ZPKRegionFits(ha->HeaderPos, position, stored_size, data_end) ||
        !ha->pStream->HoldsBytes(ha->HeaderPos + position, stored_size)) {
        return corrupt("HET table: outside the package data",
                       "BET table: outside the package data");
    }
    std::vector<uint8_t> stored;
    if (!TryResize(stored, static_cast<size_t>(stored_size))) return false;
    if (!PackageReadAt(ha, ha->HeaderPos + position, stored.data(), stored.size())) {
        return corrupt("HET table: cannot be read", "BET table: cannot be read");
    }
    if (!HasTablePrefix(stored.data(), signature))
        return corrupt("HET table: no signature", "BET table: no signature");
    // The prefix is stored unencrypted, so the signature and this size can be read before the data
    // is decrypted. The size does not count the prefix.
    const uint64_t data_size = LoadLE32(stored.data() + 8);
    if (data_size > max_data)
        return corrupt("HET table: data size above the largest table",
                       "BET table: data size above the largest table");
    // Stored longer than its data: nothing the writer makes, and the rest would be ignored.
    if (stored_size > data_size + STORED_TABLE_PREFIX_SIZE)
        return corrupt("HET table: stored longer than its data",
                       "BET table: stored longer than its data");
    // Key 0 means that the data is not encrypted; StoreTable keeps the same rule.
    if (key != 0) {
        DecryptDataBlock(stored.data() + STORED_TABLE_PREFIX_SIZE,
                         stored.size() - STORED_TABLE_PREFIX_SIZE, key);
    }
    // The sizes alone tell the two forms apart: for 1000 bytes of data, 1000 stored bytes behind
    // the prefix are plain, while 700 are compressed.
    if (stored_size == data_size + STORED_TABLE_PREFIX_SIZE) {
        *image = std::move(stored);
        return true;
    }
    // Compressed: the announced size (up to the largest table, well over 100 MB) is untrusted,
    // so room for it is made only as the stored bytes really decode to it.
    if (stored_size == STORED_TABLE_PREFIX_SIZE)
        return corrupt("HET table: compressed without data", "BET table: compressed without data");
    std::unique_ptr<uint8_t[]> plain;
    uint32_t plain_capacity = 0;
    if (!DecompressSectorDataGrowing(
            &plain, &plain_capacity, static_cast<uint32_t>(data_size),
            stored.data() + STORED_TABLE_PREFIX_SIZE,
            static_cast<uint32_t>(stored.size() - STORED_TABLE_PREFIX_SIZE))) {
        return corrupt("HET table: does not decompress", "BET table: does not decompress");
    }
    std::vector<uint8_t> expanded;
    try {
        expanded.reserve(static_cast<size_t>(data_size + STORED_TABLE_PREFIX_SIZE));
    } catch (const std::bad_alloc&) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    expanded.insert(expanded.end(), stored.begin(), stored.begin() + STORED_TABLE_PREFIX_SIZE);
    expanded.insert(expanded.end(), plain.get(), plain.get() + data_size);
    *image = std::move(expanded);
    return true;
}

// Takes the maximum file count from the table itself, so it must run before CreateFileTable, which
// sizes the rows by that count.
bool LoadHetTable(TNZPKArchive* ha) {
    std::vector<uint8_t> image;
    if (!LoadStoredTable(ha, ha->Header.HetTablePos64, ha->Header.HetTableSize64,
                         HET_TABLE_SIGNATURE, GetTableKeyHet(ha), &image)) {
        return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT, "HET table: cannot be loaded");
    }
    std::unique_ptr<HetTable> het = ParseHetTableImage(image.data(), image.size());
    if (!het) return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT, "HET table: does not parse");
    ha->dwMaxFileCount = het->dwMaxFileCount;
    ha->pHetTable = std::move(het);
    return true;
}

// Allocates rows up to the maximum, not just for the stored entries, which leaves room to add rows
// without moving existing ones. The table size stays 0 until LoadFileTables has succeeded.
bool CreateFileTable(TNZPKArchive* ha) {
    if (ha->dwMaxFileCount == 0 || ha->dwMaxFileCount > ZPK_MAX_FILE_COUNT_LIMIT)
        return Fail(zpk::ERROR_FILE_CORRUPT, "HET table: maximum file count out of range");
    ha->pFileTable.reset(new (std::nothrow) TFileEntry[ha->dwMaxFileCount]);
    if (!ha->pFileTable) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    // Unused rows get their package too, because SetFileEntryName finds the lock through it.
    for (uint32_t i = 0; i < ha->dwMaxFileCount; ++i) ha->pFileTable[i].ha = ha;
    ha->dwFileTableSize = 0;
    return LoadFileTables(ha);
}

// Every failure also makes the package read-only. Rows are touched only after the BET has parsed,
// so a failed load leaves them as they were.
bool LoadFileTables(TNZPKArchive* ha) {
    auto read_only = [ha] { ha->dwFlags |= NZPK_FLAG_READ_ONLY; };
    if (!ha->pHetTable || !ha->pFileTable) {
        read_only();
        return Fail(zpk::ERROR_FILE_CORRUPT, "BET table: HET table or rows not made");
    }
    std::vector<uint8_t> image;
    if (!LoadStoredTable(ha, ha->Header.BetTablePos64, ha->Header.BetTableSize64,
                         BET_TABLE_SIGNATURE, GetTableKeyBet(ha), &image)) {
        read_only();
        return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT, "BET table: cannot be loaded");
    }
    // The loops below index the row array by BET entry, so the entry count must stay within the
    // maximum passed here.
    std::unique_ptr<BetTable> bet = ParseBetTableImage(
        image.data(), image.size(), ha->dwMaxFileCount, ha->pHetTable->dwHashBits);
    if (!bet) {
        read_only();
        return zpk::FailKeepingReason(zpk::ERROR_FILE_CORRUPT, "BET table: does not parse");
    }
    image.clear();
    image.shrink_to_fit();

    HetTable& het = *ha->pHetTable;
    TFileEntry* rows = ha->pFileTable.get();
    for (uint32_t slot = 0; slot < het.dwHashTableSize; ++slot) {
        const uint8_t tag = het.Tags[slot];
        if (tag == HASH_ENTRY_FREE) continue;
        const uint32_t index = het.GetSlotIndex(slot);
        if (index >= bet->dwEntryCount) continue;
        // Joins the two parts of the hash again. With 64 hash bits the tag is shifted by 56, so
        // tag 0x9A and BET part 0x12 give 0x9A00000000000012, the value HetFindRow compares. If
        // two slots name one row, the later slot wins.
        rows[index].dwHetIndex = slot;
        rows[index].FileNameHash =
            bet->GetNameHashEntry(index) + (static_cast<uint64_t>(tag) << (het.dwHashBits - 8));
    }
    for (uint32_t i = 0; i < bet->dwEntryCount; ++i) {
        const BetRow row = bet->GetRow(i);
        TFileEntry& e = rows[i];
        e.ByteOffset = row.ByteOffset;
        e.dwFileSize = row.dwFileSize;
        e.dwCmpSize = row.dwCmpSize;
        std::memcpy(e.md5, row.Md5, sizeof(e.md5));
        e.ParentHash = row.ParentHash;
        e.dwFlags = row.dwFlags;
        e.ha = ha;
        // Both flags together mean a deleted row; its index is kept so that the row can be used
        // again.
        if ((e.dwFlags & NZPK_FILE_EXISTS) && (e.dwFlags & NZPK_FILE_DELETE_MARKER)) {
            ha->DeleteMarkerRows.push(i);
        }
    }
    ha->dwFileTableSize = bet->dwEntryCount;
    // Hint and data end describe the rows as they were before loading, so both are reset.
    ha->dwUnusedRowHint = 0;
    ha->bDataEndValid = false;
    return true;
}

namespace {

// Encrypts a table image behind its prefix, writes it with its raw-chunk digests at the
// header-relative `position` and reports the stored size, the MD5 and the end position.
bool StoreTable(TNZPKArchive* ha, std::vector<uint8_t>& image, uint32_t key, uint64_t position,
                uint8_t md5_out[16], uint64_t* end_out) {
    if (key != 0) {
        EncryptDataBlock(image.data() + STORED_TABLE_PREFIX_SIZE,
                         image.size() - STORED_TABLE_PREFIX_SIZE, key);
    }
    // The digest covers the bytes as stored, prefix and encrypted data, so it must follow the
    // encryption.
    if (!CalculateMD5(image.data(), image.size(), md5_out)) return false;
    // The size is cast to 32 bits for the digest writer below, so a larger image is refused before
    // anything is written.
    if (image.size() > std::numeric_limits<uint32_t>::max()) {
        return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    // Header fields hold positions relative to the package header; reads and writes need the
    // absolute one.
    const uint64_t abs = ha->HeaderPos + position;
    if (!PackageWriteAt(ha, abs, image.data(), image.size())) return false;
    // The raw-chunk digests go through the stream itself: the package's write path sees them
    // first (the journal keeps what they overwrite).
    const uint64_t digest_bytes = RawChunkDigestBytes(image.size(), ha->Header.dwRawChunkSize);
    if (!NotePackageWrite(ha, abs + image.size(), digest_bytes)) return false;
    uint64_t stored = 0;
    if (!WriteMemoryDataMD5(ha->pStream.get(), abs, image.data(),
                            static_cast<uint32_t>(image.size()), ha->Header.dwRawChunkSize,
                            &stored)) {
        return false;
    }
    *end_out = position + stored;
    return true;
}

}  // namespace

// Both images are built before the first write, so a failure while building leaves the stored data
// untouched. The header fields change only in memory, and only after both tables are written.
bool WriteStoredTables(TNZPKArchive* ha, uint64_t data_end, uint64_t* tables_end) {
    if (!ha->pHetTable || !ha->pFileTable) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);
    std::vector<uint8_t> het_image;
    if (!BuildHetTableImage(*ha->pHetTable, &het_image)) return false;

    std::vector<BetRow> bet_rows;
    if (!TryResize(bet_rows, ha->dwFileTableSize)) return false;
    const uint32_t name_hash_bits = ha->pHetTable->dwHashBits - 8;
    // With 64 hash bits the BET part has 56 bits and the mask is 0x00FFFFFFFFFFFFFF. A shift by 64
    // would be undefined, hence the separate case.
    const uint64_t name_hash_mask = name_hash_bits >= 64 ? ~0ull : ((1ull << name_hash_bits) - 1);
    // HET slots refer to rows by index, so each row must keep its position; leaving out an unused
    // one would shift all rows behind it.
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
        const TFileEntry& e = ha->pFileTable[i];
        BetRow& r = bet_rows[i];
        if (!(e.dwFlags & NZPK_FILE_EXISTS)) {
            // A row below the table size that is not in use is stored as a deleted row.
            r.dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER;
            continue;
        }
        r.ByteOffset = e.ByteOffset;
        r.dwFileSize = e.dwFileSize;
        r.dwCmpSize = e.dwCmpSize;
        r.dwFlags = e.dwFlags;
        std::memcpy(r.Md5, e.md5, sizeof(r.Md5));
        r.ParentHash = e.ParentHash;
        r.NameHash = e.FileNameHash & name_hash_mask;
    }
    std::vector<uint8_t> bet_image;
    if (!BuildBetTableImage(bet_rows.data(), ha->dwFileTableSize, name_hash_bits, &bet_image)) {
        return false;
    }

    uint8_t het_md5[16], bet_md5[16];
    uint64_t het_end = 0, bet_end = 0;
    // These sizes include the prefix but not the raw-chunk digests, as LoadStoredTable expects of
    // the stored size.
    const uint64_t het_size = het_image.size();
    const uint64_t bet_size = bet_image.size();
    // The BET position is known only once the HET and its digests are written, so this order is
    // fixed.
    if (!StoreTable(ha, het_image, GetTableKeyHet(ha), data_end, het_md5, &het_end)) return false;
    if (!StoreTable(ha, bet_image, GetTableKeyBet(ha), het_end, bet_md5, &bet_end)) return false;
    ha->Header.HetTablePos64 = data_end;
    ha->Header.HetTableSize64 = het_size;
    std::memcpy(ha->Header.MD5_HetTable, het_md5, 16);
    ha->Header.BetTablePos64 = het_end;
    ha->Header.BetTableSize64 = bet_size;
    std::memcpy(ha->Header.MD5_BetTable, bet_md5, 16);
    if (tables_end != nullptr) *tables_end = bet_end;
    return true;
}
