// The stored file tables: ParseHetTableImage and ParseBetTableImage on any image, then every
// slot and row of what they accept, and the promise that a table the parser accepts is
// written back by the builder into an image that the parser accepts again.
//
// Input: a selector byte (bit 0: 0 = HET image, 1 = BET image); for a BET image a 32-bit
// maximum file count and a hash-bit byte of the HET table it belongs to; then the image.
#include <vector>

#include "file_entry.h"
#include "het_bet_tables.h"
#include "support/fuzz_support.h"

namespace {

// Work per input stays bounded whatever the stored counts say.
constexpr uint32_t kMaxVisited = 4096;

void FuzzHet(const uint8_t* image, size_t size) {
    std::unique_ptr<HetTable> het = ParseHetTableImage(image, size);
    if (!het) return;
    ZPK_FUZZ_CHECK(het->dwMaxFileCount != 0 && het->dwMaxFileCount <= ZPK_MAX_FILE_COUNT_LIMIT);
    ZPK_FUZZ_CHECK(het->Tags.size() >= het->dwHashTableSize);
    const uint32_t visit = het->dwHashTableSize < kMaxVisited ? het->dwHashTableSize : kMaxVisited;
    volatile uint32_t sink = 0;
    for (uint32_t slot = 0; slot < visit; ++slot) sink = sink + het->GetSlotIndex(slot);
    (void)sink;

    // Lookups of a few hashes against no rows: only tags and index bits are touched.
    for (uint64_t h : {uint64_t{0}, ~uint64_t{0}, uint64_t{0x0123456789ABCDEF}, uint64_t{size}}) {
        ZPK_FUZZ_CHECK(HetFindRow(*het, nullptr, 0, het->MaskHash(h)) == HET_ENTRY_NONE);
    }

    std::vector<uint8_t> rebuilt;
    if (!BuildHetTableImage(*het, &rebuilt)) return;
    ZPK_FUZZ_CHECK(ParseHetTableImage(rebuilt.data(), rebuilt.size()) != nullptr);

    // Inserting and deleting stay inside the table.
    const int64_t slot = HetInsert(*het, het->MaskHash(size), 0);
    if (slot >= 0) HetDeleteSlot(*het, static_cast<uint32_t>(slot));
}

void FuzzBet(uint32_t max_file_count, uint32_t hash_bits, const uint8_t* image, size_t size) {
    std::unique_ptr<BetTable> bet = ParseBetTableImage(image, size, max_file_count, hash_bits);
    if (!bet) return;
    ZPK_FUZZ_CHECK(bet->dwEntryCount <= max_file_count);
    const uint32_t visit = bet->dwEntryCount < kMaxVisited ? bet->dwEntryCount : kMaxVisited;
    std::vector<BetRow> rows;
    rows.reserve(visit);
    for (uint32_t i = 0; i < visit; ++i) rows.push_back(bet->GetRow(i));
    if (visit != bet->dwEntryCount) return;

    std::vector<uint8_t> rebuilt;
    if (!BuildBetTableImage(rows.data(), static_cast<uint32_t>(rows.size()), bet->dwNameHashBits,
                            &rebuilt)) {
        return;
    }
    ZPK_FUZZ_CHECK(ParseBetTableImage(rebuilt.data(), rebuilt.size(), max_file_count, hash_bits) !=
                   nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    zpkfuzz::InputCursor in(data, size);
    const uint8_t selector = in.U8();
    if ((selector & 1) == 0) {
        FuzzHet(in.Rest(), in.RestSize());
    } else {
        const uint32_t max_file_count = in.U32();
        const uint32_t hash_bits = in.U8();
        FuzzBet(max_file_count, hash_bits, in.Rest(), in.RestSize());
    }
    return 0;
}
