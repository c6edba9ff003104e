/*
 * Maps a file size to a block size through a table of inclusive bounds, with one fixed size above
 * the last.
 */
#include "block_size.h"

namespace zpk::packager {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

struct Step {
    uint64_t up_to;  // file size, inclusive
    uint32_t block;
};

constexpr Step kSteps[] = {
    {2 * kMiB, 32 * kKiB},      {20 * kMiB, 64 * kKiB},     {200 * kMiB, 128 * kKiB},
    {500 * kMiB, 512 * kKiB},   {1024 * kMiB, 1024 * kKiB}, {1500 * kMiB, 1280 * kKiB},
    {2048 * kMiB, 1536 * kKiB}, {4048 * kMiB, 2176 * kKiB},
};

constexpr uint32_t kLargest = 4096 * kKiB;

}  // namespace

uint32_t GetBlockSizeForFileSize(uint64_t file_size) {
    // The first match wins, so rows must stay in ascending order: exactly 2 MiB gets 32 KiB, one
    // byte more gets 64 KiB.
    for (const Step& step : kSteps)
        if (file_size <= step.up_to) return step.block;
    return kLargest;
}

}  // namespace zpk::packager
