#include "archive/sector_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/sector_tables.h"
#include "platform/last_error.h"

// A file of 40000 bytes in 16384-byte sectors: 3 sectors, the last 7232 bytes long.
TEST(SectorOffsetTable, AcceptsWhatTheWriterProduces) {
    std::vector<uint32_t> plain = {16, 16 + 100, 16 + 200, 16 + 300};
    EXPECT_TRUE(ValidateSectorOffsets(plain.data(), 4, 40000, 16384, 316));
    // Stored sectors as long as their plain length (no gain) are allowed.
    std::vector<uint32_t> raw = {16, 16 + 16384, 16 + 32768, 16 + 32768 + 7232};
    EXPECT_TRUE(ValidateSectorOffsets(raw.data(), 4, 40000, 16384, 16 + 40000));
    // With a checksum word: an empty table, and a filled one.
    std::vector<uint32_t> crc_empty = {20, 120, 220, 320, 320};
    EXPECT_TRUE(ValidateSectorOffsets(crc_empty.data(), 5, 40000, 16384, 320));
    std::vector<uint32_t> crc_full = {20, 120, 220, 320, 332};
    EXPECT_TRUE(ValidateSectorOffsets(crc_full.data(), 5, 40000, 16384, 332));
}

TEST(SectorOffsetTable, RejectsHostileTables) {
    struct Case {
        const char* what;
        std::vector<uint32_t> table;
        uint32_t stored_size;
    } cases[] = {
        {"does not increase", {16, 116, 116, 216}, 1000},
        {"goes backwards", {16, 116, 50, 216}, 1000},
        {"first word is not the table size", {12, 116, 216, 316}, 1000},
        {"sector longer than the sector size", {16, 16 + 16385, 16 + 16400, 16 + 16500}, 100000},
        {"last sector longer than its length", {16, 116, 216, 216 + 7233}, 100000},
        {"sectors end past the stored size", {16, 116, 216, 316}, 315},
        {"checksum table goes backwards", {20, 120, 220, 320, 310}, 1000},
        {"checksum table past the stored size", {20, 120, 220, 320, 340}, 330},
        {"checksum table too long", {20, 120, 220, 320, 320 + 13}, 1000},
        {"checksum table too short to hold a value", {20, 120, 220, 320, 322}, 1000},
        {"wraps around", {16, 0xFFFFFFF0u, 0xFFFFFFFFu, 4}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        zpk::SetLastError(0);
        EXPECT_FALSE(ValidateSectorOffsets(c.table.data(), static_cast<uint32_t>(c.table.size()),
                                           40000, 16384, c.stored_size))
            << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT) << c.what;
    }
    // A word count that fits neither form.
    std::vector<uint32_t> t = {8, 100};
    EXPECT_FALSE(ValidateSectorOffsets(t.data(), 2, 40000, 16384, 1000));
    EXPECT_FALSE(ValidateSectorOffsets(nullptr, 4, 40000, 16384, 1000));
}
