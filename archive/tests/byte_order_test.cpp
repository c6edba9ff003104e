/*
 * Checks the little-endian store and load helpers at 16, 32 and 64 bits, first against exact bytes
 * in memory, then by round trips of boundary values.
 */
#include "byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ByteOrder, StoresLowByteFirstAndLoadsBack) {
    // The 0xEE bytes at both ends are guards: an 8-byte store at b + 1 fills b[1] to b[8] and must
    // leave them alone.
    uint8_t b[10] = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    // Stored one byte past an aligned address: the helpers need no alignment.
    StoreLE64(b + 1, 0x0102030405060708ull);
    const uint8_t want64[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[1 + i], want64[i]) << i;
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(b[9], 0xEE);
    EXPECT_EQ(LoadLE64(b + 1), 0x0102030405060708ull);
    // Narrower loads at the same address see the low-order bytes: 08 07 06 05 reads as 0x05060708.
    EXPECT_EQ(LoadLE32(b + 1), 0x05060708u);
    EXPECT_EQ(LoadLE16(b + 1), 0x0708u);

    StoreLE32(b + 1, 0xA1B2C3D4u);
    EXPECT_EQ(b[1], 0xD4);
    EXPECT_EQ(b[2], 0xC3);
    EXPECT_EQ(b[3], 0xB2);
    EXPECT_EQ(b[4], 0xA1);
    EXPECT_EQ(b[5], 0x04);  // untouched
    EXPECT_EQ(LoadLE32(b + 1), 0xA1B2C3D4u);

    StoreLE16(b + 1, 0xFF80);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0xB2);  // untouched
    EXPECT_EQ(LoadLE16(b + 1), 0xFF80u);
}

TEST(ByteOrder, ExtremeValuesRoundTrip) {
    uint8_t b[8];
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(0x80), UINT64_MAX, uint64_t(1) << 63}) {
        StoreLE64(b, v);
        EXPECT_EQ(LoadLE64(b), v);
        // The cast keeps the low 32 bits, so 1 << 63 is stored as 0 here.
        StoreLE32(b, static_cast<uint32_t>(v));
        EXPECT_EQ(LoadLE32(b), static_cast<uint32_t>(v));
        StoreLE16(b, static_cast<uint16_t>(v));
        EXPECT_EQ(LoadLE16(b), static_cast<uint16_t>(v));
    }
}

}  // namespace
