/*
 * Pins the file-size steps at which the block size changes, testing each limit and the byte after
 * it, plus zero and the largest 64-bit size.
 */
#include "block_size.h"

#include <gtest/gtest.h>

using namespace zpk::packager;

TEST(GetBlockSizeForFileSize, EachBoundIsInclusive) {
    // Being 64-bit keeps products such as 2048 * MiB, which is 2 to the power 31, from overflowing
    // int.
    constexpr uint64_t MiB = 1024 * 1024;
    constexpr uint32_t KiB = 1024;
    const struct {
        uint64_t size;
        uint32_t block;
    } cases[] = {
        {0, 32 * KiB},
        {2 * MiB, 32 * KiB},
        {2 * MiB + 1, 64 * KiB},
        {20 * MiB, 64 * KiB},
        {20 * MiB + 1, 128 * KiB},
        {200 * MiB, 128 * KiB},
        {200 * MiB + 1, 512 * KiB},
        {500 * MiB, 512 * KiB},
        {500 * MiB + 1, 1024 * KiB},
        {1024 * MiB, 1024 * KiB},
        {1024 * MiB + 1, 1280 * KiB},
        {1500 * MiB, 1280 * KiB},
        {1500 * MiB + 1, 1536 * KiB},
        {2048 * MiB, 1536 * KiB},
        {2048 * MiB + 1, 2176 * KiB},
        {4244635648ull, 2228224},
        {4244635648ull + 1, 4194304},
        {UINT64_MAX, 4096 * KiB},
    };
    // The streamed size identifies the failing row.
    for (const auto& c : cases) EXPECT_EQ(GetBlockSizeForFileSize(c.size), c.block) << c.size;
}
