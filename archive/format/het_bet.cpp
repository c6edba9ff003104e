/*
 * Converts the two lookup tables of a package between their in-memory form and their stored
 * images. The HET table is a hash table whose slots hold a one-byte tag and a row index; the BET
 * table holds the rows those indexes name, with columns only as wide as their largest value needs.
 * Both keep their packed numbers in TBitArray, which does the bit addressing. The builders compute
 * sizes, then fill an image; the parsers check each size and width before they allocate and copy,
 * so the image is not needed afterwards. A HET image is parsed first, because its file count and
 * hash width are inputs to the BET parser.
 */
#include "het_bet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "table_cipher.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

// Rounds up to whole bytes: 0 bits need 0 bytes, 8 need 1 and 9 need 2.
uint64_t BytesForBits(uint64_t bits) { return (bits + 7) / 8; }

// Slot count the writer derives from a maximum file count.
uint64_t SlotsFor(uint64_t max_file_count) { return max_file_count * 4 / 3; }

// The prefix every stored table starts with: signature, version, size of the data behind it.
void StoreTablePrefix(uint8_t* out, uint32_t signature, uint32_t data_size) {
    StoreLE32(out, signature);
    StoreLE32(out + 4, ZPK_TABLE_VERSION);
    // The size leaves out the prefix itself; TableImageData compares it with the image size less
    // the prefix.
    StoreLE32(out + 8, data_size);
}

// The data behind the prefix of a table image of `size` bytes, or null unless the image
// carries `signature`, holds at least `header_size` data bytes and announces exactly the
// data it holds.
const uint8_t* TableImageData(const uint8_t* image, size_t size, uint32_t signature,
                              size_t header_size) {
    // The length test has to come first: HasTablePrefix reads without knowing the size, and the
    // subtraction below would wrap for an image shorter than the prefix.
    if (image == nullptr || size < STORED_TABLE_PREFIX_SIZE + header_size) return nullptr;
    if (!HasTablePrefix(image, signature)) return nullptr;
    // Equality is required, so surplus bytes at the end are refused just like missing ones.
    if (LoadLE32(image + 8) != size - STORED_TABLE_PREFIX_SIZE) return nullptr;
    return image + STORED_TABLE_PREFIX_SIZE;
}

// Widths of the fixed BET fields.
constexpr uint32_t kBetFlagsBits = 32;
constexpr uint32_t kBetMd5Bits = 128;
constexpr uint32_t kBetParentBits = 64;

}  // namespace

// Reads eight bytes unconditionally, so the caller must make sure they exist. The announced size
// is not looked at here.
bool HasTablePrefix(const uint8_t* image, uint32_t signature) {
    return LoadLE32(image) == signature && LoadLE32(image + 4) == ZPK_TABLE_VERSION;
}

// Counts the bits up to the highest one set: 5 (binary 101) gives 3, 255 gives 8, 256 gives 9.
// Zero gives 0, so a BET column holding nothing but zeros takes no room in the row.
uint32_t GetBitWidth(uint64_t value) {
    uint32_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// ---- TBitArray -----------------------------------------------------------------------------

TBitArray::TBitArray(uint64_t bit_count, bool fill_ones)
    : NumberOfBits(bit_count),
      Elements(static_cast<size_t>(BytesForBits(bit_count)), fill_ones ? 0xFF : 0x00) {}

// Gathers a number byte by byte, lowest bits first. Reading 5 bits at position 6 takes the top 2
// bits of byte 0 as result bits 0 and 1, then the low 3 bits of byte 1 as result bits 2 to 4.
// Counts above 64 are cut to 64, and bits past the end of the array read as zero.
uint64_t TBitArray::GetValue(uint64_t bit_pos, uint32_t bit_count) const {
    uint64_t result = 0;
    uint32_t got = 0;
    uint64_t byte = bit_pos / 8;
    uint32_t shift = static_cast<uint32_t>(bit_pos % 8);
    bit_count = std::min<uint32_t>(bit_count, 64);
    while (got < bit_count && byte < Elements.size()) {
        const uint32_t take = std::min<uint32_t>(8 - shift, bit_count - got);
        const uint64_t bits = (static_cast<uint64_t>(Elements[byte]) >> shift) & ((1u << take) - 1);
        result |= bits << got;
        got += take;
        ++byte;
        shift = 0;
    }
    return result;
}

// The counterpart of GetValue, with the same bit order and limits: value bits above `bit_count`
// are ignored, and bits that would land past the end are dropped without a report.
void TBitArray::SetValue(uint64_t bit_pos, uint32_t bit_count, uint64_t value) {
    uint32_t done = 0;
    uint64_t byte = bit_pos / 8;
    uint32_t shift = static_cast<uint32_t>(bit_pos % 8);
    bit_count = std::min<uint32_t>(bit_count, 64);
    while (done < bit_count && byte < Elements.size()) {
        const uint32_t take = std::min<uint32_t>(8 - shift, bit_count - done);
        // The mask covers only the bits being replaced, so neighbouring values in the same byte
        // survive. With shift 6 and take 2 it is 0xC0, and the low six bits stay.
        const uint32_t mask = ((1u << take) - 1) << shift;
        const uint32_t bits = static_cast<uint32_t>((value >> done) << shift) & mask;
        Elements[byte] = static_cast<uint8_t>((Elements[byte] & ~mask) | bits);
        done += take;
        ++byte;
        shift = 0;
    }
}

// Copies a field too wide for GetValue, one output byte per eight bits. A 20-bit field fills three
// bytes with 8, 8 and 4 bits, the last one zero in its upper half. A smaller `out_size` stops the
// copy early; output bytes beyond the copied ones are not touched.
void TBitArray::GetBits(uint64_t bit_pos, uint32_t bit_count, void* out, size_t out_size) const {
    auto* dst = static_cast<uint8_t*>(out);
    const size_t bytes = std::min<size_t>(out_size, static_cast<size_t>(BytesForBits(bit_count)));
    for (size_t i = 0; i < bytes; ++i) {
        const uint32_t take = std::min<uint32_t>(8, bit_count - static_cast<uint32_t>(i * 8));
        dst[i] = static_cast<uint8_t>(GetValue(bit_pos + i * 8, take));
    }
}

// The reverse of GetBits. It is needed because a field such as the MD5 in a BET row may start in
// the middle of a byte, where memcpy cannot write it.
void TBitArray::SetBits(uint64_t bit_pos, uint32_t bit_count, const void* in, size_t in_size) {
    const auto* src = static_cast<const uint8_t*>(in);
    const size_t bytes = std::min<size_t>(in_size, static_cast<size_t>(BytesForBits(bit_count)));
    for (size_t i = 0; i < bytes; ++i) {
        const uint32_t take = std::min<uint32_t>(8, bit_count - static_cast<uint32_t>(i * 8));
        SetValue(bit_pos + i * 8, take, src[i]);
    }
}

// ---- HetTable ------------------------------------------------------------------------------

uint32_t HetTable::GetSlotIndex(uint32_t slot) const {
    // Entries lie dwIndexBitsTotal bits apart and dwIndexBits of them are read; CreateHetTable and
    // ParseHetTableImage keep the two widths equal.
    return static_cast<uint32_t>(
        IndexArray.GetValue(static_cast<uint64_t>(slot) * dwIndexBitsTotal, dwIndexBits));
}

// SetValue drops bits beyond the width, so `index` must fit: row numbers below dwMaxFileCount do,
// and so does NoIndex.
void HetTable::SetSlotIndex(uint32_t slot, uint32_t index) {
    IndexArray.SetValue(static_cast<uint64_t>(slot) * dwIndexBitsTotal, dwIndexBits, index);
}

// The all-ones index marks a slot without a row. It cannot collide with a real row, because the
// width is that of the maximum file count: 1000 files need 10 bits, so the mark is 1023 while the
// last row is 999. Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t HetTable::NoIndex() const {
    return dwIndexBits >= 32 ? 0xFFFFFFFFu : ((1u << dwIndexBits) - 1);
}

// Makes a table with every slot free, sized for `max_file_count` files. Null comes back with the
// last error set, for arguments out of range as well as for failed allocations.
std::unique_ptr<HetTable> CreateHetTable(uint32_t max_file_count, uint32_t hash_bits,
                                         bool with_index_array) {
    if (max_file_count == 0 || max_file_count > ZPK_MAX_FILE_COUNT_LIMIT || hash_bits < 8 ||
        hash_bits > 64) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto het = std::unique_ptr<HetTable>(new (std::nothrow) HetTable);
    if (!het) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    het->dwMaxFileCount = max_file_count;
    het->dwHashBits = hash_bits;
    // Four slots for every three files: 1000 files get 1333 slots, so about a quarter stays free
    // even when full. The division rounds down but never below the file count.
    het->dwHashTableSize = static_cast<uint32_t>(SlotsFor(max_file_count));
    // A full 64-bit width is handled apart because a shift by 64 is undefined. The OR mask below
    // is the highest bit inside the hash width, bit 63 in that case.
    het->AndMask64 = hash_bits == 64 ? ~0ull : ((1ull << hash_bits) - 1);
    het->OrMask64 = 1ull << (hash_bits - 1);
    // Wide enough for the count itself, not just the last row number; that spare value is what
    // NoIndex depends on.
    het->dwIndexBitsTotal = GetBitWidth(max_file_count);
    het->dwIndexBitsExtra = 0;
    het->dwIndexBits = het->dwIndexBitsTotal;
    try {
        het->Tags.assign(het->dwHashTableSize, HASH_ENTRY_FREE);
        // The flag only chooses the fill; the array is allocated either way. True sets all bits,
        // so every slot reads as NoIndex. False leaves zeros, which is enough for
        // ParseHetTableImage, as it copies the stored array over them.
        het->IndexArray = TBitArray(
            static_cast<uint64_t>(het->dwHashTableSize) * het->dwIndexBitsTotal, with_index_array);
    } catch (const std::bad_alloc&) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return het;
}

// Linear probing: starts at the slot the hash selects and takes the first one that can be reused,
// going round the table at most once. Returns that slot, or -1 when the table is full or its tag
// array is too short. It does not look for an entry already present, so inserting the same hash
// twice occupies two slots.
int64_t HetInsert(HetTable& het, uint64_t masked_hash, uint32_t row) {
    if (het.dwHashTableSize == 0 || het.Tags.size() < het.dwHashTableSize) return -1;
    const uint8_t tag = het.TagOf(masked_hash);
    const uint32_t start = het.StartSlot(masked_hash);
    const uint32_t none = het.NoIndex();
    uint32_t slot = start;
    do {
        const uint8_t t = het.Tags[slot];
        // A deleted slot is reused only when its index is NoIndex too, the state HetDeleteSlot
        // leaves. One with that tag whose index still names a row counts as taken.
        if (t == HASH_ENTRY_FREE || (t == HASH_ENTRY_DELETED && het.GetSlotIndex(slot) == none)) {
            het.Tags[slot] = tag;
            het.SetSlotIndex(slot, row);
            return slot;
        }
        // Wraps to the front: after slot 1332 of 1333 comes slot 0.
        slot = (slot + 1 == het.dwHashTableSize) ? 0 : slot + 1;
    } while (slot != start);
    return -1;
}

// The slot becomes deleted, not free, so that a probe which ends at a free slot still gets past it
// to entries placed further on. The tag and the index must change together, or HetInsert will not
// reuse the slot.
void HetDeleteSlot(HetTable& het, uint32_t slot) {
    if (slot >= het.dwHashTableSize || slot >= het.Tags.size()) return;
    het.Tags[slot] = HASH_ENTRY_DELETED;
    het.SetSlotIndex(slot, het.NoIndex());
}

// ---- BetTable ------------------------------------------------------------------------------

BetRow BetTable::GetRow(uint32_t i) const {
    // `i` is not checked against dwEntryCount; past the array the fields read as zero, because
    // GetValue stops at the end. A column of width 0 also reads as zero, which is the value all
    // its rows had when the table was built.
    BetRow row;
    const uint64_t base = static_cast<uint64_t>(i) * dwEntryBits;
    row.ByteOffset = RowArray.GetValue(base + dwBitPos_Offset, dwBitCount_Offset);
    row.dwFileSize =
        static_cast<uint32_t>(RowArray.GetValue(base + dwBitPos_FileSize, dwBitCount_FileSize));
    row.dwCmpSize =
        static_cast<uint32_t>(RowArray.GetValue(base + dwBitPos_StoredSize, dwBitCount_StoredSize));
    row.dwFlags = static_cast<uint32_t>(RowArray.GetValue(base + dwBitPos_Flags, dwBitCount_Flags));
    // The MD5 sits at the position of the "unknown" field; both positions are always equal.
    RowArray.GetBits(base + dwBitPos_Unknown, kBetMd5Bits, row.Md5, sizeof(row.Md5));
    row.ParentHash = RowArray.GetValue(base + dwBitPos_ParentHash, dwBitCount_ParentHash);
    // The name hash is not part of the packed row: it lies in an array of its own with its own
    // spacing.
    row.NameHash = GetNameHashEntry(i);
    return row;
}

uint64_t BetTable::GetNameHashEntry(uint32_t i) const {
    return NameHashArray.GetValue(static_cast<uint64_t>(i) * dwNameHashBits, dwNameHashBits);
}

// ---- size limits ---------------------------------------------------------------------------

uint64_t MaxHetTableDataSize() {
    // Upper bound on the data behind the prefix, taken at the file count limit. The checks in
    // ParseHetTableImage admit nothing larger.
    const uint64_t slots = SlotsFor(ZPK_MAX_FILE_COUNT_LIMIT);
    return HET_TABLE_HEADER_SIZE + slots +
           BytesForBits(slots * GetBitWidth(ZPK_MAX_FILE_COUNT_LIMIT));
}

uint64_t MaxBetTableDataSize() {
    // Adds up the widest columns ParseBetTableImage accepts: 64 + 32 + 32 + 32 + 128 + 64 = 352
    // bits, or 44 bytes a row. The name hash array comes on top.
    const uint64_t row_bits = 64 + 32 + 32 + kBetFlagsBits + kBetMd5Bits + kBetParentBits;
    return BET_TABLE_HEADER_SIZE + BytesForBits(row_bits * ZPK_MAX_FILE_COUNT_LIMIT) +
           BytesForBits(static_cast<uint64_t>(ZPK_HET_HASH_BITS - 8) * ZPK_MAX_FILE_COUNT_LIMIT);
}

// ---- HET image -----------------------------------------------------------------------------

bool BuildHetTableImage(const HetTable& het, std::vector<uint8_t>* image) {
    // The image is the prefix, the table header, one tag byte per slot, then the index array. For
    // 1000 files that means 1333 tag bytes and 1333 * 10 = 13330 index bits, which round up to
    // 1667 bytes.
    const uint64_t slots = het.dwHashTableSize;
    const uint64_t index_bytes = BytesForBits(slots * het.dwIndexBitsTotal);
    const uint64_t data_size = HET_TABLE_HEADER_SIZE + slots + index_bytes;
    // The copies below trust these sizes, so arrays that disagree with the slot count are refused
    // before the image is touched. The total must also fit the 32-bit size fields.
    if (het.Tags.size() != slots || het.IndexArray.Elements.size() != index_bytes ||
        data_size > std::numeric_limits<uint32_t>::max()) {
        return Fail(zpk::ERROR_FILE_CORRUPT, "HET table: arrays do not fit its sizes");
    }
    try {
        image->assign(STORED_TABLE_PREFIX_SIZE + data_size, 0);
    } catch (const std::bad_alloc&) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    std::vector<uint8_t>& out = *image;
    StoreTablePrefix(out.data(), HET_TABLE_SIGNATURE, static_cast<uint32_t>(data_size));
    const size_t h = STORED_TABLE_PREFIX_SIZE;
    // The data size is stored a second time, as the first header field; the parser insists that
    // both copies match the image. The offsets of this block must stay in step with the reads in
    // ParseHetTableImage.
    StoreLE32(&out[h + 0], static_cast<uint32_t>(data_size));
    StoreLE32(&out[h + 4], het.dwMaxFileCount);
    StoreLE32(&out[h + 8], het.dwHashTableSize);
    StoreLE32(&out[h + 12], het.dwHashBits);
    StoreLE32(&out[h + 16], het.dwIndexBitsTotal);
    StoreLE32(&out[h + 20], het.dwIndexBitsExtra);
    StoreLE32(&out[h + 24], het.dwIndexBits);
    StoreLE32(&out[h + 28], static_cast<uint32_t>(index_bytes));
    std::memcpy(out.data() + h + HET_TABLE_HEADER_SIZE, het.Tags.data(), het.Tags.size());
    if (index_bytes != 0) {
        std::memcpy(out.data() + h + HET_TABLE_HEADER_SIZE + slots, het.IndexArray.Elements.data(),
                    static_cast<size_t>(index_bytes));
    }
    return true;
}

// Accepts only what BuildHetTableImage would write for the same maximum file count. Everything
// derivable from that count is recomputed and compared, and no table is allocated until the stored
// sizes agree with the bytes at hand. Failures return null with the last error set.
std::unique_ptr<HetTable> ParseHetTableImage(const uint8_t* image, size_t size) {
    auto corrupt = [](const char* reason) -> std::unique_ptr<HetTable> {
        Fail(zpk::ERROR_FILE_CORRUPT, reason);
        return nullptr;
    };
    const uint8_t* d = TableImageData(image, size, HET_TABLE_SIGNATURE, HET_TABLE_HEADER_SIZE);
    if (d == nullptr) return corrupt("HET table: no signature, or size not as announced");
    const uint64_t data_size = size - STORED_TABLE_PREFIX_SIZE;
    const uint32_t table_size = LoadLE32(d + 0);
    const uint32_t max_files = LoadLE32(d + 4);
    const uint32_t slots = LoadLE32(d + 8);
    const uint32_t hash_bits = LoadLE32(d + 12);
    const uint32_t index_total = LoadLE32(d + 16);
    const uint32_t index_extra = LoadLE32(d + 20);
    const uint32_t index_bits = LoadLE32(d + 24);
    const uint32_t index_bytes = LoadLE32(d + 28);
    if (table_size != data_size) return corrupt("HET table: table size differs from its data");
    if (max_files == 0 || max_files > ZPK_MAX_FILE_COUNT_LIMIT)
        return corrupt("HET table: maximum file count out of range");
    if (hash_bits != ZPK_HET_HASH_BITS) return corrupt("HET table: hash bits other than 64");
    // Recomputed with the writer's own formula, so 1000 files must come with 1333 slots. HetInsert
    // steps through Tags by this number, and the array is allocated by the same formula.
    if (slots == 0 || slots != SlotsFor(max_files))
        return corrupt("HET table: slot count does not fit the maximum file count");
    if (index_extra != 0 || index_bits != index_total)
        return corrupt("HET table: index bit widths disagree");
    if (index_total != GetBitWidth(max_files))
        return corrupt("HET table: index bits do not fit the maximum file count");
    if (index_bytes != BytesForBits(static_cast<uint64_t>(slots) * index_total))
        return corrupt("HET table: index array size does not fit the slots");
    // Summed in 64 bits so that large stored values cannot wrap to a matching total. As table_size
    // equals the data size, both copies below end exactly at the end of the image.
    if (static_cast<uint64_t>(HET_TABLE_HEADER_SIZE) + slots + index_bytes != table_size) {
        return corrupt("HET table: parts do not add up to the table size");
    }
    std::unique_ptr<HetTable> het = CreateHetTable(max_files, hash_bits, false);
    if (!het) return corrupt("HET table: cannot be built");
    het->dwHashTableSize = slots;
    het->dwIndexBitsTotal = index_total;
    het->dwIndexBitsExtra = index_extra;
    het->dwIndexBits = index_bits;
    // CreateHetTable sized its arrays from max_files by the formulas verified above, so the stored
    // tags and indexes fill them exactly.
    std::memcpy(het->Tags.data(), d + HET_TABLE_HEADER_SIZE, slots);
    if (index_bytes != 0) {
        std::memcpy(het->IndexArray.Elements.data(), d + HET_TABLE_HEADER_SIZE + slots,
                    index_bytes);
    }
    return het;
}

// ---- BET image -----------------------------------------------------------------------------

bool BuildBetTableImage(const BetRow* rows, uint32_t count, uint32_t name_hash_bits,
                        std::vector<uint8_t>* image) {
    // Works in two passes over the rows: the first finds the largest offset and sizes, which fix
    // the column widths, and the second packs the rows with them. Zero rows are allowed and may
    // come with a null pointer; the image then holds only the prefix and the header.
    if (name_hash_bits == 0 || name_hash_bits > 64 || (count != 0 && rows == nullptr))
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    uint64_t max_offset = 0, max_size = 0, max_stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
        max_offset = std::max(max_offset, rows[i].ByteOffset);
        max_size = std::max<uint64_t>(max_size, rows[i].dwFileSize);
        max_stored = std::max<uint64_t>(max_stored, rows[i].dwCmpSize);
    }
    BetTable bet;
    bet.dwEntryCount = count;
    // Example: a largest offset of 1000000 needs 20 bits, a largest size of 70000 needs 17 and a
    // largest stored size of 30000 needs 15. The columns then start at 0, 20 and 37, the flags at
    // 52, the MD5 at 84 and the parent hash at 212, which makes a row of 276 bits. Three such rows
    // take 828 bits, or 104 bytes.
    bet.dwBitCount_Offset = GetBitWidth(max_offset);
    bet.dwBitCount_FileSize = GetBitWidth(max_size);
    bet.dwBitCount_StoredSize = GetBitWidth(max_stored);
    bet.dwBitCount_Flags = kBetFlagsBits;
    bet.dwBitCount_MD5 = kBetMd5Bits;
    bet.dwBitCount_Unknown = 0;
    bet.dwBitCount_ParentHash = kBetParentBits;
    bet.dwBitPos_Offset = 0;
    bet.dwBitPos_FileSize = bet.dwBitPos_Offset + bet.dwBitCount_Offset;
    bet.dwBitPos_StoredSize = bet.dwBitPos_FileSize + bet.dwBitCount_FileSize;
    bet.dwBitPos_Flags = bet.dwBitPos_StoredSize + bet.dwBitCount_StoredSize;
    // Both positions name the same spot: the unknown field has width 0, and GetRow reads the MD5
    // through its position.
    bet.dwBitPos_Unknown = bet.dwBitPos_Flags + kBetFlagsBits;
    bet.dwBitPos_MD5 = bet.dwBitPos_Flags + kBetFlagsBits;
    bet.dwBitPos_ParentHash = bet.dwBitPos_Flags + kBetFlagsBits + kBetMd5Bits;
    bet.dwEntryBits = bet.dwBitPos_ParentHash + kBetParentBits;
    bet.dwNameHashBits = name_hash_bits;
    bet.dwNameHashBitsExtra = 0;
    bet.dwNameHashBitsUsed = name_hash_bits;
    const uint64_t row_bytes = BytesForBits(static_cast<uint64_t>(bet.dwEntryBits) * count);
    const uint64_t hash_bytes = BytesForBits(static_cast<uint64_t>(name_hash_bits) * count);
    const uint64_t data_size = BET_TABLE_HEADER_SIZE + row_bytes + hash_bytes;
    // The table size is stored in 32 bits, so a larger total is refused before anything is
    // allocated.
    if (data_size > std::numeric_limits<uint32_t>::max()) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    bet.dwNameHashArrayBytes = static_cast<uint32_t>(hash_bytes);
    bet.dwTableSize = static_cast<uint32_t>(data_size);
    try {
        bet.RowArray = TBitArray(static_cast<uint64_t>(bet.dwEntryBits) * count);
        bet.NameHashArray = TBitArray(static_cast<uint64_t>(name_hash_bits) * count);
        image->assign(STORED_TABLE_PREFIX_SIZE + data_size, 0);
    } catch (const std::bad_alloc&) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    // Each value fits its column because the widths come from the maxima over these same rows. Of
    // the name hash only the low `name_hash_bits` bits are kept.
    for (uint32_t i = 0; i < count; ++i) {
        const BetRow& r = rows[i];
        const uint64_t base = static_cast<uint64_t>(i) * bet.dwEntryBits;
        bet.RowArray.SetValue(base + bet.dwBitPos_Offset, bet.dwBitCount_Offset, r.ByteOffset);
        bet.RowArray.SetValue(base + bet.dwBitPos_FileSize, bet.dwBitCount_FileSize, r.dwFileSize);
        bet.RowArray.SetValue(base + bet.dwBitPos_StoredSize, bet.dwBitCount_StoredSize,
                              r.dwCmpSize);
        bet.RowArray.SetValue(base + bet.dwBitPos_Flags, bet.dwBitCount_Flags, r.dwFlags);
        bet.RowArray.SetBits(base + bet.dwBitPos_Unknown, kBetMd5Bits, r.Md5, sizeof(r.Md5));
        bet.RowArray.SetValue(base + bet.dwBitPos_ParentHash, kBetParentBits, r.ParentHash);
        bet.NameHashArray.SetValue(static_cast<uint64_t>(i) * name_hash_bits, name_hash_bits,
                                   r.NameHash);
    }
    std::vector<uint8_t>& out = *image;
    StoreTablePrefix(out.data(), BET_TABLE_SIGNATURE, bet.dwTableSize);
    const size_t h = STORED_TABLE_PREFIX_SIZE;
    // The order of this list is the stored layout. ParseBetTableImage has a matching list of
    // pointers, and a change to one without the other would load values into the wrong fields.
    const uint32_t fields[21] = {
        bet.dwTableSize,          bet.dwEntryCount,        bet.dwEntryBits,
        bet.dwBitPos_Offset,      bet.dwBitPos_FileSize,   bet.dwBitPos_StoredSize,
        bet.dwBitPos_Flags,       bet.dwBitPos_Unknown,    bet.dwBitPos_MD5,
        bet.dwBitCount_Offset,    bet.dwBitCount_FileSize, bet.dwBitCount_StoredSize,
        bet.dwBitCount_Flags,     bet.dwBitCount_MD5,      bet.dwBitCount_Unknown,
        bet.dwNameHashBits,       bet.dwNameHashBitsExtra, bet.dwNameHashBitsUsed,
        bet.dwNameHashArrayBytes, bet.dwBitPos_ParentHash, bet.dwBitCount_ParentHash};
    for (size_t i = 0; i < 21; ++i) StoreLE32(&out[h + i * 4], fields[i]);
    // With no rows the arrays are empty and their data pointers may be null, so the copies are
    // skipped.
    if (row_bytes != 0) {
        std::memcpy(out.data() + h + BET_TABLE_HEADER_SIZE, bet.RowArray.Elements.data(),
                    static_cast<size_t>(row_bytes));
    }
    if (hash_bytes != 0) {
        std::memcpy(out.data() + h + BET_TABLE_HEADER_SIZE + row_bytes,
                    bet.NameHashArray.Elements.data(), static_cast<size_t>(hash_bytes));
    }
    return true;
}

// `max_file_count` and `het_hash_bits` describe the HET table this one belongs to. The header is
// read first and each field checked against the writer's rules; the row arrays are allocated last.
// A damaged image and a lack of memory both return null, with different last errors.
std::unique_ptr<BetTable> ParseBetTableImage(const uint8_t* image, size_t size,
                                             uint32_t max_file_count, uint32_t het_hash_bits) {
    auto corrupt = [](const char* reason) -> std::unique_ptr<BetTable> {
        Fail(zpk::ERROR_FILE_CORRUPT, reason);
        return nullptr;
    };
    const uint8_t* d = TableImageData(image, size, BET_TABLE_SIGNATURE, BET_TABLE_HEADER_SIZE);
    if (d == nullptr) return corrupt("BET table: no signature, or size not as announced");
    const uint64_t data_size = size - STORED_TABLE_PREFIX_SIZE;
    if (het_hash_bits != ZPK_HET_HASH_BITS) return corrupt("HET table: hash bits other than 64");
    auto bet = std::unique_ptr<BetTable>(new (std::nothrow) BetTable);
    if (!bet) {
        Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BetTable& b = *bet;
    // Same order as the value list in BuildBetTableImage. The fields land in the new table before
    // they are checked; a failed check discards the whole table.
    uint32_t* const fields[21] = {
        &b.dwTableSize,          &b.dwEntryCount,        &b.dwEntryBits,
        &b.dwBitPos_Offset,      &b.dwBitPos_FileSize,   &b.dwBitPos_StoredSize,
        &b.dwBitPos_Flags,       &b.dwBitPos_Unknown,    &b.dwBitPos_MD5,
        &b.dwBitCount_Offset,    &b.dwBitCount_FileSize, &b.dwBitCount_StoredSize,
        &b.dwBitCount_Flags,     &b.dwBitCount_MD5,      &b.dwBitCount_Unknown,
        &b.dwNameHashBits,       &b.dwNameHashBitsExtra, &b.dwNameHashBitsUsed,
        &b.dwNameHashArrayBytes, &b.dwBitPos_ParentHash, &b.dwBitCount_ParentHash};
    for (size_t i = 0; i < 21; ++i) *fields[i] = LoadLE32(d + i * 4);

    if (b.dwTableSize != data_size) return corrupt("BET table: table size differs from its data");
    // Fewer rows than the HET maximum are fine, including none.
    if (b.dwEntryCount > max_file_count || max_file_count > ZPK_MAX_FILE_COUNT_LIMIT) {
        return corrupt("BET table: more rows than the HET maximum");
    }
    // Field widths no wider than what they are read into, fixed widths as the writer sets them.
    if (b.dwBitCount_Offset > 64 || b.dwBitCount_FileSize > 32 || b.dwBitCount_StoredSize > 32 ||
        b.dwBitCount_Flags != kBetFlagsBits || b.dwBitCount_MD5 != kBetMd5Bits ||
        b.dwBitCount_Unknown != 0 || b.dwBitCount_ParentHash != kBetParentBits) {
        return corrupt("BET table: field width out of range");
    }
    // Positions cumulative in field order (all sums stay far below 2^32 after the checks above).
    if (b.dwBitPos_Offset != 0 || b.dwBitPos_FileSize != b.dwBitPos_Offset + b.dwBitCount_Offset ||
        b.dwBitPos_StoredSize != b.dwBitPos_FileSize + b.dwBitCount_FileSize ||
        b.dwBitPos_Flags != b.dwBitPos_StoredSize + b.dwBitCount_StoredSize ||
        b.dwBitPos_Unknown != b.dwBitPos_Flags + kBetFlagsBits ||
        b.dwBitPos_MD5 != b.dwBitPos_Unknown ||
        b.dwBitPos_ParentHash != b.dwBitPos_Flags + kBetFlagsBits + kBetMd5Bits ||
        b.dwEntryBits != b.dwBitPos_ParentHash + kBetParentBits) {
        return corrupt("BET table: field positions not in field order");
    }
    // Name hashes here are eight bits narrower than the HET hash, so 64 hash bits call for 56. The
    // builder takes its width as an argument, so its caller has to pass that value for the image
    // to be accepted here.
    if (b.dwNameHashBits != het_hash_bits - 8 || b.dwNameHashBitsExtra != 0 ||
        b.dwNameHashBitsUsed != b.dwNameHashBits) {
        return corrupt("BET table: name hash bits do not fit the HET hash bits");
    }
    // Multiplied in 64 bits, since the bit total of a large table can exceed 32 bits even when its
    // byte count does not.
    const uint64_t row_bytes = BytesForBits(static_cast<uint64_t>(b.dwEntryBits) * b.dwEntryCount);
    const uint64_t hash_bytes =
        BytesForBits(static_cast<uint64_t>(b.dwNameHashBits) * b.dwEntryCount);
    if (b.dwNameHashArrayBytes != hash_bytes)
        return corrupt("BET table: name hash array size does not fit the rows");
    // Together with the earlier test of dwTableSize against the image, this proves that both
    // copies below stay inside it.
    if (BET_TABLE_HEADER_SIZE + row_bytes + hash_bytes != b.dwTableSize)
        return corrupt("BET table: parts do not add up to the table size");
    try {
        // By now the array sizes are known to be backed by bytes in the image, so a damaged count
        // cannot cause an oversized allocation.
        b.RowArray = TBitArray(static_cast<uint64_t>(b.dwEntryBits) * b.dwEntryCount);
        b.NameHashArray = TBitArray(static_cast<uint64_t>(b.dwNameHashBits) * b.dwEntryCount);
    } catch (const std::bad_alloc&) {
        Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (row_bytes != 0) {
        std::memcpy(b.RowArray.Elements.data(), d + BET_TABLE_HEADER_SIZE,
                    static_cast<size_t>(row_bytes));
    }
    // The name hashes follow the rows at the next whole byte: after three rows of 276 bits they
    // start 104 bytes behind the header.
    if (hash_bytes != 0) {
        std::memcpy(b.NameHashArray.Elements.data(), d + BET_TABLE_HEADER_SIZE + row_bytes,
                    static_cast<size_t>(hash_bytes));
    }
    return bet;
}
