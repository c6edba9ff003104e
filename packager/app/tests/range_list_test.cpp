#include "range_list.h"

#include <gtest/gtest.h>

using namespace zpk::packager;

namespace {

constexpr uint32_t kPiece = 16384;
constexpr uint32_t kBlock = 32768;
constexpr uint16_t kNone = kUncoveredPriority;

struct Span {
    uint64_t start, end;
    uint16_t priority;
    bool operator==(const Span&) const = default;
};

std::vector<Span> Cut(const std::vector<uint16_t>& pieces, uint64_t file_size,
                      uint32_t piece = kPiece, uint32_t block = kBlock, uint32_t* code = nullptr) {
    std::vector<RangeRecord> ranges;
    const uint32_t result = CutPiecesIntoRanges(pieces, piece, block, file_size, "d", &ranges);
    if (code != nullptr) *code = result;
    std::vector<Span> spans;
    for (const RangeRecord& r : ranges) spans.push_back({r.start, r.end, r.priority});
    return spans;
}

}  // namespace

TEST(CutPiecesIntoRanges, BlocksTakeTheirMostUrgentPieceAndRunsMerge) {
    const uint64_t size = 7 * uint64_t{kPiece} + 100;  // 8 pieces, 4 blocks
    // One file of priority 3 over pieces 0 to 3: two blocks of 3, the rest uncovered.
    EXPECT_EQ(Cut({3, 3, 3, 3, kNone, kNone, kNone, kNone}, size),
              (std::vector<Span>{{0, 65536, 3}, {65536, size, kNone}}));
    // A block whose pieces differ takes the smaller; a run ending at the block before the
    // last meets the last block's range at (blocks - 1) * block size.
    EXPECT_EQ(Cut({kNone, 9, 2, 2, 2, 2, 5, kNone}, size),
              (std::vector<Span>{{0, 32768, 9}, {32768, 98304, 2}, {98304, size, 5}}));
    // A piece count that is not a whole number of blocks: the last block is its own pieces.
    EXPECT_EQ(Cut({kNone, kNone, 1}, 2 * uint64_t{kPiece} + 1),
              (std::vector<Span>{{0, 32768, kNone}, {32768, 2 * uint64_t{kPiece} + 1, 1}}));
    EXPECT_TRUE(Cut({}, 0).empty());
}

TEST(CutPiecesIntoRanges, DamagedGeometryIsRefused) {
    for (const uint32_t piece : {0u, 12288u, 65536u}) {
        uint32_t code = 0;
        EXPECT_TRUE(Cut({1, 1}, 2 * 16384, piece, kBlock, &code).empty()) << piece;
        EXPECT_EQ(code, 1392u) << piece;
    }
}
