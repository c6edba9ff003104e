#pragma once
// The two stored tables of a package's file table: the HET table (name hash -> row number, a
// linear-probing hash table) and the BET table (the rows, bit-packed). This header holds their
// in-memory forms, the bit arrays they are made of, and the pure image builders and parsers
// (memory in, memory out, every stored field checked). core/het_bet_tables.h loads and saves
// them for a package.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zpk/flags.h"

// Stored table prefix ("HET\x1A" / "BET\x1A" as little-endian words).
constexpr uint32_t HET_TABLE_SIGNATURE = 0x1A544548;
constexpr uint32_t BET_TABLE_SIGNATURE = 0x1A544542;
constexpr uint32_t ZPK_TABLE_VERSION = 1;
constexpr size_t STORED_TABLE_PREFIX_SIZE = 12;
constexpr size_t HET_TABLE_HEADER_SIZE = 32;
constexpr size_t BET_TABLE_HEADER_SIZE = 84;

// Tags of the HET slots.
constexpr uint8_t HASH_ENTRY_FREE = 0x00;
constexpr uint8_t HASH_ENTRY_DELETED = 0x80;  // together with an all-ones index

// The only name-hash width the writer produces; any other stored width is corrupt.
constexpr uint32_t ZPK_HET_HASH_BITS = 64;

// Table keys of a package opened without a password.
constexpr uint32_t ZPK_HET_TABLE_KEY = 0x27B6D05A;
constexpr uint32_t ZPK_BET_TABLE_KEY = 0x5D12E9F4;

// "No row" answer of the lookups.
constexpr uint32_t HET_ENTRY_NONE = 0xFFFFFFFF;

// The bits needed for a value: position of the highest set bit plus one (0 for 0).
// True when a stored table image starts with `signature` and the table version.
bool HasTablePrefix(const uint8_t* image, uint32_t signature);

uint32_t GetBitWidth(uint64_t value);

// Bit array: bit 0 is the lowest bit of byte 0. Positions are 64-bit so that products of
// stored counts can never wrap.
class TBitArray {
  public:
    TBitArray() = default;
    // `fill_ones` sets every bit (the unused-slot value of the HET index array).
    explicit TBitArray(uint64_t bit_count, bool fill_ones = false);

    uint64_t NumberOfBits = 0;
    std::vector<uint8_t> Elements;  // (NumberOfBits + 7) / 8 bytes

    // Copies `bit_count` bits from `bit_pos` into a little-endian output of whole bytes, the
    // last byte masked to the remaining bits. `out_size` must hold (bit_count + 7) / 8 bytes.
    void GetBits(uint64_t bit_pos, uint32_t bit_count, void* out, size_t out_size) const;
    // Writes a run the same way; neighbouring bits are left untouched.
    void SetBits(uint64_t bit_pos, uint32_t bit_count, const void* in, size_t in_size);
    // Shortcuts for runs of at most 64 bits.
    uint64_t GetValue(uint64_t bit_pos, uint32_t bit_count) const;
    void SetValue(uint64_t bit_pos, uint32_t bit_count, uint64_t value);
};

// In-memory HET table; stays loaded for the package's life.
struct HetTable {
    TBitArray IndexArray;       // per slot, a row number in dwIndexBitsTotal bits
    std::vector<uint8_t> Tags;  // one byte per slot
    uint64_t AndMask64 = 0;     // 2^hash bits - 1
    uint64_t OrMask64 = 0;      // 2^(hash bits - 1)
    uint32_t dwIndexBitsTotal = 0;
    uint32_t dwIndexBitsExtra = 0;
    uint32_t dwIndexBits = 0;  // effective index bits
    uint32_t dwMaxFileCount = 0;
    uint32_t dwHashTableSize = 0;  // slot count
    uint32_t dwHashBits = 0;

    uint32_t GetSlotIndex(uint32_t slot) const;
    void SetSlotIndex(uint32_t slot, uint32_t index);
    // The all-ones index of a free or deleted slot.
    uint32_t NoIndex() const;
    // h = (hash & and-mask) | or-mask, the form rows keep and lookups compare.
    uint64_t MaskHash(uint64_t name_hash) const { return (name_hash & AndMask64) | OrMask64; }
    uint8_t TagOf(uint64_t masked_hash) const {
        return static_cast<uint8_t>(masked_hash >> (dwHashBits - 8));
    }
    uint32_t StartSlot(uint64_t masked_hash) const {
        return static_cast<uint32_t>(masked_hash % dwHashTableSize);
    }
};

// A new, empty table: dwHashTableSize = max file count * 4 / 3, index bits = GetBitWidth(max
// file count), all tags free and, with `with_index_array`, all index bits set. Null (last error
// 87) for a count of 0, a count above ZPK_MAX_FILE_COUNT_LIMIT or hash bits outside 8..64.
std::unique_ptr<HetTable> CreateHetTable(uint32_t max_file_count, uint32_t hash_bits,
                                         bool with_index_array);

// Stores `row` in the first free or deleted slot of the probe; the slot, or -1 when full.
int64_t HetInsert(HetTable& het, uint64_t masked_hash, uint32_t row);
// Marks the slot deleted (tag 0x80, all-ones index) so probe chains through it stay intact.
void HetDeleteSlot(HetTable& het, uint32_t slot);

// One row as the BET table stores it.
struct BetRow {
    uint64_t ByteOffset = 0;
    uint32_t dwFileSize = 0;
    uint32_t dwCmpSize = 0;
    uint32_t dwFlags = 0;
    uint8_t Md5[16] = {};
    uint64_t ParentHash = 0;
    uint64_t NameHash = 0;  // stored in the name-hash array (low dwNameHashBits bits)
};

// In-memory BET table; lives only while rows are built from it.
struct BetTable {
    uint32_t dwTableSize = 0;
    uint32_t dwEntryCount = 0;
    uint32_t dwEntryBits = 0;
    uint32_t dwBitPos_Offset = 0;
    uint32_t dwBitPos_FileSize = 0;
    uint32_t dwBitPos_StoredSize = 0;
    uint32_t dwBitPos_Flags = 0;
    uint32_t dwBitPos_Unknown = 0;
    uint32_t dwBitPos_MD5 = 0;
    uint32_t dwBitCount_Offset = 0;
    uint32_t dwBitCount_FileSize = 0;
    uint32_t dwBitCount_StoredSize = 0;
    uint32_t dwBitCount_Flags = 0;
    uint32_t dwBitCount_MD5 = 0;
    uint32_t dwBitCount_Unknown = 0;
    uint32_t dwNameHashBits = 0;
    uint32_t dwNameHashBitsExtra = 0;
    uint32_t dwNameHashBitsUsed = 0;
    uint32_t dwNameHashArrayBytes = 0;
    uint32_t dwBitPos_ParentHash = 0;
    uint32_t dwBitCount_ParentHash = 0;
    TBitArray RowArray;
    TBitArray NameHashArray;

    // Row i as stored; i must be below dwEntryCount.
    BetRow GetRow(uint32_t i) const;
    uint64_t GetNameHashEntry(uint32_t i) const;
};

// --- Images (prefix + table data, in the clear and uncompressed) ---

// The HET image of an in-memory table. False (last error 8) when memory runs out.
bool BuildHetTableImage(const HetTable& het, std::vector<uint8_t>* image);
// Parses and checks a HET image. Every header field is checked against the others and against
// the image length; a table the writer could not have produced is refused. Null with last
// error 1392 for anything malformed (8 when memory runs out).
std::unique_ptr<HetTable> ParseHetTableImage(const uint8_t* image, size_t size);

// The BET image of `count` rows with `name_hash_bits` bits per name-hash entry. The widths of
// offset, file size and stored size are the widths of their largest values.
bool BuildBetTableImage(const BetRow* rows, uint32_t count, uint32_t name_hash_bits,
                        std::vector<uint8_t>* image);
// Parses and checks a BET image against the HET it belongs to (`max_file_count` and
// `het_hash_bits`). Null with 1392 for anything malformed.
std::unique_ptr<BetTable> ParseBetTableImage(const uint8_t* image, size_t size,
                                             uint32_t max_file_count, uint32_t het_hash_bits);

// Largest table data size (without the 12-byte prefix) that a table within
// ZPK_MAX_FILE_COUNT_LIMIT can have; larger stored sizes are refused before any allocation.
uint64_t MaxHetTableDataSize();
uint64_t MaxBetTableDataSize();

// --- Package level ---
