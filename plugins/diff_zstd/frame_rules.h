#pragma once
// What the jojoDiff frames are: one standard zstd frame of the new file, compressed with the
// old file as its raw prefix, the way `zstd --patch-from=OLD NEW` writes it, with the content
// size and a checksum in the frame.
#include <bit>
#include <cstdint>

namespace jojodiff {

// Both sides are held in one zstd window, and a window covers at most 2^31 bytes: a side must
// stay below that.
constexpr uint64_t kSideLimit = uint64_t{1} << 31;
constexpr int kMaxWindowLog = 31;

// A middle level: diffing a large package stays quick (tens of MB/s), and the long matches
// against the old file, where most of the gain lies, are found at any level.
constexpr int kCompressionLevel = 9;

// This level's match finder reaches back 2^20 positions (its chain log on large inputs).
// Beyond that, long-distance matching finds the old file's matches, as `zstd --patch-from`
// switches it on; below it, it only costs bytes (10 to 25% on small files).
constexpr int kLongMatchesFromWindowLog = 21;

// The window covers the larger side (the smallest power of two above it, at least 1 KiB), so
// every byte of the old file can be referenced from the matching place of the new one.
inline int WindowLogFor(uint64_t larger_side) {
    const int log = static_cast<int>(std::bit_width(larger_side));
    return log < 10 ? 10 : log;
}

// Bytes a reader asks the host for at a time.
constexpr uint32_t kReadBlock = 1u << 20;

}  // namespace jojodiff
