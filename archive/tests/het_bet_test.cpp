// HET and BET tables: bit arrays, sizing, probing, image round trips and the refusal of every
// malformed stored header.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "byte_order.h"
#include "het_bet_tables.h"
#include "platform/last_error.h"
#include "support/table_fixture.h"
#include "table_cipher.h"

namespace {

// Positions count from the start of the image, its 12-byte prefix included, and values are
// little-endian whatever the host.
void PutU32(std::vector<uint8_t>& image, size_t pos, uint32_t v) {
    StoreLE32(image.data() + pos, v);
}
uint32_t GetU32(const std::vector<uint8_t>& image, size_t pos) {
    return LoadLE32(image.data() + pos);
}

TEST(BitWidth, HighestSetBitPlusOne) {
    const struct {
        uint64_t value;
        uint32_t bits;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 2},
                 {3, 2},
                 {102, 7},
                 {127, 7},
                 {128, 8},
                 {0xFFFFFFFFull, 32},
                 {0x100000000ull, 33},
                 {~0ull, 64}};
    for (const auto& c : cases) EXPECT_EQ(GetBitWidth(c.value), c.bits) << c.value;
}

// Compares the bit array with a plain vector holding one int per bit. The fixed seed makes a
// failing round repeatable.
TEST(BitArray, RunsRoundTripAndLeaveNeighboursAlone) {
    std::mt19937_64 rng(7);
    // Every bit starts as one, as in shadow, so a run that wrongly clears a neighbour is noticed
    // as well as one that sets it.
    TBitArray bits(4000, true);
    std::vector<int> shadow(4000, 1);
    for (int round = 0; round < 2000; ++round) {
        const uint32_t width = 1 + static_cast<uint32_t>(rng() % 64);
        const uint64_t pos = rng() % (4000 - width);
        // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
        const uint64_t value = rng() & (width == 64 ? ~0ull : ((1ull << width) - 1));
        bits.SetValue(pos, width, value);
        // Bit b of the value belongs at pos + b, lowest bit first.
        for (uint32_t b = 0; b < width; ++b) shadow[pos + b] = (value >> b) & 1;
        ASSERT_EQ(bits.GetValue(pos, width), value);
    }
    // Reading back single bits at the end catches damage outside the runs, which the check inside
    // the loop cannot see.
    for (uint64_t b = 0; b < 4000; ++b) ASSERT_EQ(bits.GetValue(b, 1), uint64_t(shadow[b])) << b;

    // Runs wider than 64 bits (the 128-bit MD5 field) at an odd position.
    uint8_t md5[16], back[16];
    for (int i = 0; i < 16; ++i) md5[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    // Starting at bit 3 makes each of the 16 bytes straddle two bytes of the array.
    bits.SetBits(3, 128, md5, sizeof(md5));
    bits.GetBits(3, 128, back, sizeof(back));
    EXPECT_EQ(0, std::memcmp(md5, back, 16));
    // A run of 12 bits gives two bytes, the last masked to 4 bits.
    uint8_t two[2] = {0xFF, 0xFF};
    bits.SetValue(200, 12, 0xABC);
    // The buffer was filled with 0xFF, so 0x0A in the second byte shows that the four bits above
    // the run are cleared and not left as they were.
    bits.GetBits(200, 12, two, sizeof(two));
    EXPECT_EQ(two[0], 0xBC);
    EXPECT_EQ(two[1], 0x0A);
}

TEST(HetTable, SizedFromTheMaximumFileCount) {
    // A package created for 100 files has 102 rows: 136 slots and 7 index bits.
    std::unique_ptr<HetTable> het = CreateHetTable(102, 64, true);
    ASSERT_TRUE(het);
    EXPECT_EQ(het->dwHashTableSize, 136u);
    EXPECT_EQ(het->dwIndexBitsTotal, 7u);
    EXPECT_EQ(het->dwIndexBits, 7u);
    EXPECT_EQ(het->AndMask64, ~0ull);
    // The OR mask sets the top bit, so every masked hash has bit 63 set.
    EXPECT_EQ(het->OrMask64, 0x8000000000000000ull);
    // All seven index bits set mean "no row". The highest row of 102 is 101, so a real index
    // cannot be taken for 127.
    EXPECT_EQ(het->NoIndex(), 127u);
    for (uint32_t s = 0; s < 136; ++s) {
        EXPECT_EQ(het->Tags[s], HASH_ENTRY_FREE);
        EXPECT_EQ(het->GetSlotIndex(s), 127u);
    }
    zpk::SetLastError(0);
    EXPECT_FALSE(CreateHetTable(0, 64, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    // One above the limit is refused, just as zero rows are.
    EXPECT_FALSE(CreateHetTable(ZPK_MAX_FILE_COUNT_LIMIT + 1, 64, true));
}

// Rows with given masked hashes, for probing without a package.
struct Rows {
    // Owns n default entries; count goes along to HetFindRow as the number of rows.
    explicit Rows(uint32_t n) : rows(new TFileEntry[n]), count(n) {}
    std::unique_ptr<TFileEntry[]> rows;
    uint32_t count;
};

// Two entries on one probe path differ only in the full hash kept in their rows, so a lookup must
// compare that and not stop at the first equal tag.
TEST(HetTable, CollidingHashesAreFoundPastADeletedSlot) {
    std::unique_ptr<HetTable> het = CreateHetTable(30, 64, true);  // 40 slots
    ASSERT_TRUE(het);
    Rows r(30);
    // Same start slot, same tag, different hashes.
    const uint64_t h1 = het->MaskHash(0x0100000000000005ull);
    // Adding the slot count of 40 keeps the start slot and changes only low bits, which leaves the
    // tag alone; the two asserts below confirm both before the test relies on them.
    const uint64_t h2 = het->MaskHash(0x0100000000000005ull + het->dwHashTableSize);
    ASSERT_EQ(het->StartSlot(h1), het->StartSlot(h2));
    ASSERT_EQ(het->TagOf(h1), het->TagOf(h2));
    r.rows[3].FileNameHash = h1;
    r.rows[9].FileNameHash = h2;
    const int64_t s1 = HetInsert(*het, h1, 3);
    const int64_t s2 = HetInsert(*het, h2, 9);
    ASSERT_GE(s1, 0);
    // The second entry goes to the next slot; the modulo covers a first entry in the last slot.
    ASSERT_EQ(s2, (s1 + 1) % het->dwHashTableSize);
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, h1), 3u);
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, h2), 9u);

    // The slot becomes DELETED and not FREE. A free slot would end the probe there, and h2 behind
    // it could no longer be found.
    HetDeleteSlot(*het, static_cast<uint32_t>(s1));
    EXPECT_EQ(het->Tags[s1], HASH_ENTRY_DELETED);
    EXPECT_EQ(het->GetSlotIndex(static_cast<uint32_t>(s1)), het->NoIndex());
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, h1), HET_ENTRY_NONE);
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, h2), 9u);
    // The deleted slot is reused by the next insertion on that probe.
    EXPECT_EQ(HetInsert(*het, h1, 4), s1);
}

// With all 4 slots taken no free slot ends a probe, so both insertion and lookup must stop after
// one round on their own.
TEST(HetTable, FullTableIsSearchedOnceAround) {
    std::unique_ptr<HetTable> het = CreateHetTable(3, 64, true);  // 4 slots
    ASSERT_TRUE(het);
    Rows r(3);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint64_t h = het->MaskHash(0x1000 + i);
        if (i < 3) r.rows[i].FileNameHash = h;
        // The fourth entry only fills the last slot. There is no row 3, so it points to row 2,
        // whose stored hash is a different one.
        ASSERT_GE(HetInsert(*het, h, i < 3 ? i : 2), 0);
    }
    // Insertion into a full table returns -1, where a success returns the slot number.
    EXPECT_EQ(HetInsert(*het, het->MaskHash(0x2000), 0), -1);
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, het->MaskHash(0x2000)), HET_ENTRY_NONE);
    EXPECT_EQ(HetFindRow(*het, r.rows.get(), r.count, het->MaskHash(0x1001)), 1u);
}

std::vector<BetRow> MixedRows() {
    // The rows mix zeros with extremes to drive the column widths: the largest offset needs 37
    // bits, the largest file size 32 and the largest stored size 16.
    std::vector<BetRow> rows(5);
    const uint64_t offsets[] = {0, 16384, 0x123456789Aull, 32768, 5};
    const uint32_t sizes[] = {0, 0xFFFFFFFFu, 17, 1, 100000};
    const uint32_t stored[] = {0, 3, 7, 1, 65535};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].ByteOffset = offsets[i];
        rows[i].dwFileSize = sizes[i];
        rows[i].dwCmpSize = stored[i];
        rows[i].dwFlags = 0x80000000u | static_cast<uint32_t>(i * 0x01010101u);
        for (int b = 0; b < 16; ++b) rows[i].Md5[b] = static_cast<uint8_t>(i * 16 + b);
        rows[i].ParentHash = 0x8000000000000000ull | (0x1111111111111111ull * i);
        // The hash is cut to the 56 bits that the images are built with: row 1 keeps
        // 0x23456789ABCDEF plus its own multiple of the constant, without anything above bit 55.
        rows[i].NameHash = (0x0123456789ABCDEFull * (i + 1)) & ((1ull << 56) - 1);
    }
    return rows;
}

TEST(TableImages, BetRoundTripWithMixedWidths) {
    const std::vector<BetRow> rows = MixedRows();
    std::vector<uint8_t> image;
    ASSERT_TRUE(BuildBetTableImage(rows.data(), static_cast<uint32_t>(rows.size()), 56, &image));
    // Widths are those of the largest values.
    EXPECT_EQ(GetU32(image, 12 + 36), GetBitWidth(0x123456789Aull));
    EXPECT_EQ(GetU32(image, 12 + 40), 32u);
    EXPECT_EQ(GetU32(image, 12 + 44), 16u);
    // Read with a maximum of exactly 5 rows, so a table that fills its maximum is accepted. The 64
    // is the hash width of the HET, as opposed to the 56 bits stored per row.
    std::unique_ptr<BetTable> bet = ParseBetTableImage(image.data(), image.size(), 5, 64);
    ASSERT_TRUE(bet);
    ASSERT_EQ(bet->dwEntryCount, rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        const BetRow back = bet->GetRow(i);
        EXPECT_EQ(back.ByteOffset, rows[i].ByteOffset) << i;
        EXPECT_EQ(back.dwFileSize, rows[i].dwFileSize) << i;
        EXPECT_EQ(back.dwCmpSize, rows[i].dwCmpSize) << i;
        EXPECT_EQ(back.dwFlags, rows[i].dwFlags) << i;
        EXPECT_EQ(0, std::memcmp(back.Md5, rows[i].Md5, 16)) << i;
        EXPECT_EQ(back.ParentHash, rows[i].ParentHash) << i;
        EXPECT_EQ(back.NameHash, rows[i].NameHash) << i;
    }
}

TEST(TableImages, HetRoundTrip) {
    std::unique_ptr<HetTable> het = CreateHetTable(102, 64, true);
    ASSERT_TRUE(het);
    for (uint32_t i = 0; i < 50; ++i) {
        ASSERT_GE(HetInsert(*het, het->MaskHash(0x9E3779B97F4A7C15ull * (i + 1)), i), 0);
    }
    // The first entry went into an empty table and so sits in its start slot. Deleting it puts a
    // DELETED tag into the image next to free and used ones.
    HetDeleteSlot(*het, het->StartSlot(het->MaskHash(0x9E3779B97F4A7C15ull)));
    std::vector<uint8_t> image;
    ASSERT_TRUE(BuildHetTableImage(*het, &image));
    EXPECT_EQ(GetU32(image, 0), HET_TABLE_SIGNATURE);
    // Prefix 12, header 32, one tag byte for each of 136 slots, and 136 * 7 = 952 index bits in
    // 119 bytes: 299 in total.
    EXPECT_EQ(image.size(), 12u + 32 + 136 + (136 * 7 + 7) / 8);
    std::unique_ptr<HetTable> back = ParseHetTableImage(image.data(), image.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dwMaxFileCount, 102u);
    EXPECT_EQ(back->dwHashTableSize, 136u);
    EXPECT_EQ(back->Tags, het->Tags);
    // Comparing the raw elements covers every slot, the unused ones included.
    EXPECT_EQ(back->IndexArray.Elements, het->IndexArray.Elements);
}

// ---- hostile stored headers ----

using Mutation = std::function<void(std::vector<uint8_t>&)>;

struct HostileCase {
    // Appears in the failure message, since all cases of a table run through one loop.
    const char* what;
    Mutation mutate;
};

void ExpectAllRefused(const std::vector<uint8_t>& good, const std::vector<HostileCase>& cases,
                      const std::function<bool(const std::vector<uint8_t>&)>& parses) {
    // The unchanged image has to parse first; otherwise every refusal below could come from a bad
    // starting image and prove nothing.
    ASSERT_TRUE(parses(good));
    for (const HostileCase& c : cases) {
        // Each case changes a fresh copy, so mutations do not add up.
        std::vector<uint8_t> image = good;
        c.mutate(image);
        // Reset so that the code checked below was set by this parse and not by the case before.
        zpk::SetLastError(0);
        EXPECT_FALSE(parses(image)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT) << c.what;
    }
}

// Offsets count from behind the 12-byte prefix: SetField(4, 0) on a HET image writes its maximum
// file count at byte 16.
Mutation SetField(size_t table_offset, uint32_t value) {
    // Captured by value because the lambda is stored and runs after SetField has returned.
    return [=](std::vector<uint8_t>& image) { PutU32(image, 12 + table_offset, value); };
}
Mutation AddToField(size_t table_offset, int32_t delta) {
    return [=](std::vector<uint8_t>& image) {
        // A negative delta works through unsigned wrap-around: 136 plus -1 gives 135.
        PutU32(image, 12 + table_offset, GetU32(image, 12 + table_offset) + delta);
    };
}
// Leaves the size fields as they were, so they claim more data than the image has.
Mutation Truncate(size_t bytes) {
    return [=](std::vector<uint8_t>& image) { image.resize(image.size() - bytes); };
}
// Data shorter by `bytes`, with both size fields telling the truth about the new length.
Mutation TruncateConsistently(size_t bytes) {
    return [=](std::vector<uint8_t>& image) {
        // Resizing first matters, as both fields are computed from the new length. The 299-byte
        // HET image cut by 5 then says 287 - 5 = 282, and only the lengths of its arrays can give
        // it away.
        image.resize(image.size() - bytes);
        PutU32(image, 8, static_cast<uint32_t>(image.size() - 12));
        PutU32(image, 12, static_cast<uint32_t>(image.size() - 12));
    };
}
Mutation Extend(size_t bytes) {
    // The added bytes are zeros behind the old data; the size fields still give the old length.
    return [=](std::vector<uint8_t>& image) { image.resize(image.size() + bytes, 0); };
}
// Here the size fields agree with the longer image, so the surplus shows only against the length
// that the header's own counts call for.
Mutation ExtendConsistently(size_t bytes) {
    return [=](std::vector<uint8_t>& image) {
        image.resize(image.size() + bytes, 0);
        PutU32(image, 8, static_cast<uint32_t>(image.size() - 12));
        PutU32(image, 12, static_cast<uint32_t>(image.size() - 12));
    };
}

TEST(HostileTables, EveryMalformedHetHeaderIsCorrupt) {
    // An empty table is enough, because the cases attack the header and the lengths and not the
    // slots.
    std::unique_ptr<HetTable> het = CreateHetTable(102, 64, true);
    ASSERT_TRUE(het);
    std::vector<uint8_t> good;
    ASSERT_TRUE(BuildHetTableImage(*het, &good));
    // Several cases break only the agreement between fields. A maximum of 101 files is valid by
    // itself, but 101 * 4 / 3 gives 134 slots and not the 136 stored.
    const std::vector<HostileCase> cases = {
        {"signature", [](std::vector<uint8_t>& i) { i[0] = 'X'; }},
        {"version", [](std::vector<uint8_t>& i) { PutU32(i, 4, 2); }},
        {"prefix data size", [](std::vector<uint8_t>& i) { PutU32(i, 8, GetU32(i, 8) + 1); }},
        {"table size", AddToField(0, 1)},
        {"max file count 0", SetField(4, 0)},
        {"max file count beyond limit", SetField(4, ZPK_MAX_FILE_COUNT_LIMIT + 1)},
        {"max file count other than the slots say", SetField(4, 101)},
        {"slot count larger than derived", AddToField(8, 1)},
        {"slot count smaller than derived", AddToField(8, -1)},
        {"slot count 0", SetField(8, 0)},
        {"hash bits 32", SetField(12, 32)},
        {"hash bits 0", SetField(12, 0)},
        {"hash bits 65", SetField(12, 65)},
        {"index bits total", SetField(16, 8)},
        {"index bits total huge", SetField(16, 0xFFFFFFFF)},
        {"index bits extra", SetField(20, 1)},
        {"effective index bits", SetField(24, 6)},
        {"index array bytes", AddToField(28, 1)},
        {"truncated data", Truncate(1)},
        {"truncated to the prefix", [](std::vector<uint8_t>& i) { i.resize(12); }},
        {"truncated inside the header", [](std::vector<uint8_t>& i) { i.resize(40); }},
        {"empty", [](std::vector<uint8_t>& i) { i.clear(); }},
        {"shorter with sizes agreeing", TruncateConsistently(5)},
        {"overlong data", Extend(4)},
        {"longer with sizes agreeing", ExtendConsistently(4)},
    };
    // Turns the returned pointer into a yes or no; a table that does parse is freed at once.
    ExpectAllRefused(good, cases, [](const std::vector<uint8_t>& image) {
        return ParseHetTableImage(image.data(), image.size()) != nullptr;
    });
}

TEST(HostileTables, EveryMalformedBetHeaderIsCorrupt) {
    const std::vector<BetRow> rows = MixedRows();
    std::vector<uint8_t> good;
    ASSERT_TRUE(BuildBetTableImage(rows.data(), static_cast<uint32_t>(rows.size()), 56, &good));
    // Above the 5 rows on purpose: an entry count of 6 stays within the maximum and must be caught
    // by the array lengths, while 9 exceeds the maximum itself.
    const uint32_t max_files = 8;
    // Beside limits such as 33 bits for a file size, the cases shift the bit positions and widths
    // of the columns by one, so a header whose columns do not fit together is refused too. The cut
    // to 12 + 83 bytes ends one byte short of the 84-byte BET header.
    const std::vector<HostileCase> cases = {
        {"signature", [](std::vector<uint8_t>& i) { i[0] = 'H'; }},
        {"version", [](std::vector<uint8_t>& i) { PutU32(i, 4, 0); }},
        {"prefix data size", [](std::vector<uint8_t>& i) { PutU32(i, 8, GetU32(i, 8) - 1); }},
        {"table size", AddToField(0, 1)},
        {"entry count above the maximum", SetField(4, max_files + 1)},
        {"entry count disagreeing with arrays", AddToField(4, 1)},
        {"entry bits", AddToField(8, 1)},
        {"offset position", SetField(12, 1)},
        {"file size position", AddToField(16, 1)},
        {"stored size position", AddToField(20, -1)},
        {"flags position", AddToField(24, 1)},
        {"unknown position", AddToField(28, 1)},
        {"md5 position", AddToField(32, 1)},
        {"offset wider than 64 bits", SetField(36, 65)},
        {"offset width disagreeing", AddToField(36, 1)},
        {"file size wider than 32 bits", SetField(40, 33)},
        {"stored size wider than 32 bits", SetField(44, 40)},
        {"flags width", SetField(48, 31)},
        {"md5 width", SetField(52, 127)},
        {"unknown width", SetField(56, 8)},
        {"name hash bits", SetField(60, 48)},
        {"name hash bits huge", SetField(60, 0xFFFFFFF0)},
        {"name hash extra bits", SetField(64, 8)},
        {"name hash used bits", SetField(68, 55)},
        {"name hash array bytes", AddToField(72, 1)},
        {"parent hash position", AddToField(76, 1)},
        {"parent hash width", SetField(80, 63)},
        {"truncated data", Truncate(1)},
        {"truncated inside the header", [](std::vector<uint8_t>& i) { i.resize(12 + 83); }},
        {"shorter with sizes agreeing", TruncateConsistently(3)},
        {"overlong data", Extend(1)},
        {"longer with sizes agreeing", ExtendConsistently(8)},
    };
    ExpectAllRefused(good, cases, [max_files](const std::vector<uint8_t>& image) {
        return ParseBetTableImage(image.data(), image.size(), max_files, 64) != nullptr;
    });
    // A BET read against a HET whose hash width the writer never uses.
    zpk::SetLastError(0);
    // The image is the good one from above; only the HET width of 48 given by the caller makes it
    // unacceptable.
    EXPECT_FALSE(ParseBetTableImage(good.data(), good.size(), max_files, 48));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    // More rows than the HET allows.
    EXPECT_FALSE(ParseBetTableImage(good.data(), good.size(), 4, 64));
}

TEST(HostileTables, RandomBytesNeverParseOutOfBounds) {
    // Random headers of plausible length: whatever they say, parsing stays inside the image.
    std::mt19937 rng(99);
    // The seed is fixed, so each run goes through the same 3000 images.
    for (int round = 0; round < 3000; ++round) {
        // 96 to 159 bytes: at least the prefix and a whole BET header, so the parsers are not
        // turned away for length alone before reading the fields.
        std::vector<uint8_t> image(12 + 84 + rng() % 64);
        for (auto& b : image) b = static_cast<uint8_t>(rng());
        // Signature, version and both size fields are made valid after the random fill. Without
        // that nearly every image would fail the first checks and the random fields behind them
        // would hardly be tried.
        PutU32(image, 0, round % 2 ? HET_TABLE_SIGNATURE : BET_TABLE_SIGNATURE);
        PutU32(image, 4, 1);
        PutU32(image, 8, static_cast<uint32_t>(image.size() - 12));
        PutU32(image, 12, static_cast<uint32_t>(image.size() - 12));
        // The results are dropped on purpose. What is tested is that neither call reads outside
        // the image, which would show as a crash or in a memory checker.
        ParseHetTableImage(image.data(), image.size());
        ParseBetTableImage(image.data(), image.size(), 1000, 64);
    }
}

// Opened as a package, a malformed stored table is refused with a reason naming the table and
// the check. The header's table digests stay stale, so the open does not take the tables for
// ones keyed with another password.
TEST(HostileTables, OpenedPackageNamesTheFailingCheck) {
    // Each case stores one bad value in an otherwise valid package: hash bits at image offset 24
    // of the HET, or the row count at offset 16 of the BET, where 33 is one above the maximum.
    const struct {
        bool het;
        size_t field;  // offset in the stored image, behind the 12-byte prefix
        uint32_t value;
        const char* reason;
    } cases[] = {
        {true, 12 + 12, 32, "HET table: hash bits other than 64"},
        {false, 12 + 4, 33, "BET table: more rows than the HET maximum"},  // HET maximum 32
    };
    table_fixture::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.File(c.het ? "het.zpk" : "bet.zpk");
        ASSERT_TRUE(table_fixture::BuildPackageFile(
            path, {{"a.txt", "hello"}, {"d\\b.bin", std::string(5000, 'b')}}));
        std::vector<uint8_t> bytes = table_fixture::ReadAll(path);
        ZPKPackageHeader h;
        ZPKHeaderFromBytes(bytes.data(), &h);
        // Points into bytes, which must not be resized until the file is written back.
        uint8_t* image = bytes.data() + (c.het ? h.HetTablePos64 : h.BetTablePos64);
        const size_t size = static_cast<size_t>(c.het ? h.HetTableSize64 : h.BetTableSize64);
        // The data size in the prefix equals the stored size less the 12 prefix bytes, so the
        // table was not compressed and its fields can be changed in place after decryption.
        ASSERT_EQ(LoadLE32(image + 8), size - 12) << "stored uncompressed";
        const uint32_t key = c.het ? ZPK_HET_TABLE_KEY : ZPK_BET_TABLE_KEY;
        // The prefix is not encrypted, so decryption starts behind it.
        DecryptDataBlock(image + 12, size - 12, key);
        StoreLE32(image + c.field, c.value);
        // Encrypted again with the same key, so that the open decrypts to the changed field and
        // not to noise, which would trip some other check.
        EncryptDataBlock(image + 12, size - 12, key);
        table_fixture::WriteAll(path, bytes);

        EXPECT_EQ(table_fixture::OpenError(path), zpk::ERROR_FILE_CORRUPT) << c.reason;
        // Matching the exact reason shows that the intended check refused the table, which the
        // error code shared by all the cases cannot tell.
        EXPECT_STREQ(zpk::GetLastErrorReason(), c.reason);
        // The writable open goes through the same checks and must give the same answer.
        EXPECT_EQ(table_fixture::OpenError(path, 0), zpk::ERROR_FILE_CORRUPT) << c.reason;
        EXPECT_STREQ(zpk::GetLastErrorReason(), c.reason) << "writable";
    }
}

TEST(TableKeys, DefaultsAndPasswordDigestSum) {
    TNZPKArchive plain("pkg.zpk");
    EXPECT_EQ(GetTableKeyHet(&plain), ZPK_HET_TABLE_KEY);
    EXPECT_EQ(GetTableKeyBet(&plain), ZPK_BET_TABLE_KEY);
    // An empty value still keys both tables with the digest text of "".
    TNZPKArchive empty("pkg.zpk?password=");
    EXPECT_EQ(empty.szPasswordMD5, "d47674ac2c7e54972b55dccb0338e717");
    uint32_t sum = 0;
    // The key is the sum of the character codes of the 32 hex digits, not of the digest bytes. The
    // codes run from 48 to 102, so the sum lies between 1536 and 3264, and both tables share it.
    for (char c : std::string("d47674ac2c7e54972b55dccb0338e717")) sum += uint32_t(int32_t(c));
    EXPECT_EQ(GetTableKeyHet(&empty), sum);
    EXPECT_EQ(GetTableKeyBet(&empty), sum);
    // Only the text up to the next '&' is the password.
    TNZPKArchive two("res://pack.res?password=abc&other=1");
    TNZPKArchive one("pkg.zpk?password=abc");
    // Equal digests show that "&other=1" did not enter the password; the check below pins the
    // value to the MD5 of "abc", so both being wrong in the same way would not pass.
    EXPECT_EQ(two.szPasswordMD5, one.szPasswordMD5);
    EXPECT_EQ(one.szPasswordMD5, "9098b617171e5464c43a69093fed6963");
}

}  // namespace
