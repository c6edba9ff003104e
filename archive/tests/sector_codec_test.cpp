// Sector codec: method bytes, the gain rule, dispatch order, refusals, damaged blocks and the
// LZMA block header. Python's zlib/bz2/lzma check the bytes independently (check_codec.py).
#include "sector_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data: words from a small vocabulary, so every method gains.
Bytes TextBytes(size_t n, uint32_t seed) {
    static const char* words[] = {"package ", "sector ",   "table ", "hash ",   "name ",
                                  "file\\",   "data.bin ", "\r\n",   "offset ", "key "};
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n) {
        const char* w = words[rng() % 10];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

struct Compressed {
    bool ok;
    uint32_t error;
    Bytes data;
};

Compressed Compress(const Bytes& in, uint32_t mask) {
    Bytes out(in.size() + 2);
    uint32_t len = static_cast<uint32_t>(out.size());
    zpk::SetLastError(0);
    const bool ok = CompressSectorData(out.data(), &len, in.data(),
                                       static_cast<uint32_t>(in.size()), mask, 0xFFFFFFFF);
    out.resize(ok ? len : 0);
    return {ok, zpk::GetLastError(), out};
}

// Decompresses from an exact-size heap copy, so that any read past the block is caught.
Compressed Decompress(const Bytes& block, uint32_t expected) {
    auto in = std::make_unique<uint8_t[]>(block.size() + 1);
    std::memcpy(in.get(), block.data(), block.size());
    Bytes out(expected);
    uint32_t len = expected;
    zpk::SetLastError(0);
    const bool ok =
        DecompressSectorData(out.data(), &len, in.get(), static_cast<uint32_t>(block.size()));
    if (ok) out.resize(len);
    return {ok, zpk::GetLastError(), out};
}

TEST(SectorCodec, RoundTripsEveryMaskAndSize) {
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
        for (size_t size : {1u, 2u, 3u, 17u, 200u, 4096u, 16384u, 16385u, 200000u}) {
            for (const Bytes& in :
                 {TextBytes(size, 1), test_support::RandomByteVector(size, 2), Bytes(size, 0)}) {
                const Compressed c = Compress(in, mask);
                ASSERT_TRUE(c.ok) << mask << ' ' << size;
                ASSERT_LE(c.data.size(), in.size());
                if (c.data.size() < in.size()) {
                    // Kept methods are a subset of the mask, and gained at least 2 bytes.
                    EXPECT_NE(c.data[0], 0);
                    EXPECT_EQ(c.data[0] & ~mask, 0u);
                    EXPECT_LE(c.data.size() + 2, in.size() + 1);
                } else {
                    EXPECT_EQ(c.data, in);  // stored as it is, no method byte
                }
                const Compressed d = Decompress(c.data, static_cast<uint32_t>(size));
                ASSERT_TRUE(d.ok) << mask << ' ' << size << " error " << d.error;
                EXPECT_EQ(d.data, in) << mask << ' ' << size;
            }
        }
    }
}

TEST(SectorCodec, RandomSectorIsStoredPlainAndCopiedBack) {
    const Bytes in = test_support::RandomByteVector(16384, 99);
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u, 0x00u}) {
        const Compressed c = Compress(in, mask);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.data, in) << mask;
        const Compressed d = Decompress(c.data, 16384);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.data, in);
    }
}

TEST(SectorCodec, ChainedMaskRecordsOnlyTheMethodsThatGained) {
    // 16 KiB of text: zlib gains, bzip2 cannot shrink zlib's output further.
    const Compressed text = Compress(TextBytes(16384, 5), 0x12);
    ASSERT_TRUE(text.ok);
    EXPECT_EQ(text.data[0], 0x02);
    // 64 KiB of zeros: zlib's output is itself repetitive, so bzip2 gains on it too.
    const Bytes zeros(65536, 0);
    const Compressed both = Compress(zeros, 0x12);
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.data[0], 0x12);
    // The 0x12 block is bzip2 around a zlib stream: undoing them in the other order fails.
    const Compressed d = Decompress(both.data, 65536);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, zeros);
    Bytes asZlibOnly = both.data;
    asZlibOnly[0] = 0x02;
    EXPECT_FALSE(Decompress(asZlibOnly, 65536).ok);
    // Three bytes: nothing can gain two bytes, so nothing is recorded.
    const Compressed tiny = Compress(Bytes(3, 'a'), 0x12);
    ASSERT_TRUE(tiny.ok);
    EXPECT_EQ(tiny.data, Bytes(3, 'a'));
}

TEST(SectorCodec, RefusesUnsupportedMasksAndMethodBytes) {
    const Bytes in = TextBytes(1000, 3);
    for (uint32_t mask : {0x22u, 0x32u, 0x30u, 0x01u, 0x04u, 0x08u, 0x40u, 0x80u, 0x102u}) {
        const Compressed c = Compress(in, mask);
        EXPECT_FALSE(c.ok) << mask;
        EXPECT_EQ(c.error, zpk::ERROR_NOT_SUPPORTED) << mask;
    }
    for (uint8_t method : {0x01, 0x22, 0x30, 0x32, 0x08, 0x80, 0x40}) {
        Bytes block = Compress(in, 0x02).data;
        block[0] = method;
        const Compressed d = Decompress(block, 1000);
        EXPECT_FALSE(d.ok) << int(method);
        EXPECT_EQ(d.error, zpk::ERROR_NOT_SUPPORTED) << int(method);
    }
}

TEST(SectorCodec, ParameterErrors) {
    Bytes in(100, 'x'), out(100);
    uint32_t len = 99;  // room below the input length
    zpk::SetLastError(0);
    EXPECT_FALSE(CompressSectorData(out.data(), &len, in.data(), 100, 0x02));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    len = 100;
    EXPECT_FALSE(CompressSectorData(nullptr, &len, in.data(), 100, 0x02));
    EXPECT_FALSE(CompressSectorData(out.data(), nullptr, in.data(), 100, 0x02));
    EXPECT_FALSE(CompressSectorData(out.data(), &len, nullptr, 100, 0x02));
    EXPECT_FALSE(DecompressSectorData(nullptr, &len, in.data(), 10));
    EXPECT_FALSE(DecompressSectorData(out.data(), &len, nullptr, 10));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);

    // Empty input: empty output, both ways.
    len = 100;
    EXPECT_TRUE(CompressSectorData(out.data(), &len, in.data(), 0, 0x02));
    EXPECT_EQ(len, 0u);
    len = 100;
    EXPECT_TRUE(DecompressSectorData(out.data(), &len, in.data(), 0));
    EXPECT_EQ(len, 0u);
}

TEST(SectorCodec, DecodedLengthMustBeExactlyTheExpectedLength) {
    const Bytes in = TextBytes(5000, 8);
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
        const Bytes block = Compress(in, mask).data;
        ASSERT_LT(block.size(), in.size());
        for (uint32_t expected : {4999u, 5001u, 100u, 1u}) {
            const Compressed d = Decompress(block, expected);
            EXPECT_FALSE(d.ok) << mask << ' ' << expected;
            EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT) << mask << ' ' << expected;
        }
    }
}

TEST(SectorCodec, MethodByteZeroCopiesOnlyWhatFits) {
    Bytes block = {0, 'a', 'b', 'c', 'd'};
    Compressed d = Decompress(block, 4);  // exact: the rest is the data
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, (Bytes{'a', 'b', 'c', 'd'}));
    d = Decompress(block, 3);  // longer than the room: no overrun, and a failure
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT);
    d = Decompress(block, 6);  // shorter than expected
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT);
}

TEST(SectorCodec, LzmaBlockHeader) {
    struct Case {
        size_t size;
        uint32_t dict;
    };
    for (const Case& c : {Case{200, 4096}, Case{4097, 8192}, Case{16384, 16384}, Case{16385, 32768},
                          Case{300000, 524288}}) {
        const Bytes in = TextBytes(c.size, 11);
        const Bytes block = Compress(in, 0x20).data;
        ASSERT_GT(block.size(), 15u);
        ASSERT_LT(block.size(), in.size());
        EXPECT_EQ(block[0], 0x20);
        EXPECT_EQ(block[1], 0);
        EXPECT_EQ(block[2], (2 * 5 + 0) * 9 + 3);  // pb=2, lp=0, lc=3
        uint32_t dict;
        uint64_t size;
        std::memcpy(&dict, &block[3], 4);
        std::memcpy(&size, &block[7], 8);
        EXPECT_EQ(dict, c.dict) << c.size;
        EXPECT_EQ(size, c.size);
    }
}

TEST(SectorCodec, LzmaHeaderChecks) {
    const Bytes in = TextBytes(16384, 12);
    const Bytes good = Compress(in, 0x20).data;
    struct Patch {
        const char* what;
        size_t at;
        uint8_t value;
        bool ok;
    };
    const Patch patches[] = {
        {"non-zero lead byte", 1, 1, false},
        {"invalid properties", 2, 225, false},
        {"size one too large", 7, 0x01, false},  // 16384 -> 16385
        {"size in the upper half", 14, 0x01, false},
        {"huge dictionary is capped, not allocated", 6, 0xFF, true},
        {"dictionary smaller than the distances used", 4, 0x00, false},
    };
    for (const Patch& p : patches) {
        Bytes block = good;
        block[p.at] = p.value;
        const Compressed d = Decompress(block, 16384);
        EXPECT_EQ(d.ok, p.ok) << p.what;
        if (p.ok) {
            EXPECT_EQ(d.data, in) << p.what;
        } else {
            EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT) << p.what;
        }
    }
    // Header without data.
    Bytes headerOnly(good.begin(), good.begin() + 15);
    EXPECT_FALSE(Decompress(headerOnly, 16384).ok);
}

TEST(SectorCodec, DamagedBlocksFailCleanly) {
    std::mt19937 rng(1234);
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
        const Bytes in = TextBytes(16384, mask);
        const Bytes good = Compress(in, mask).data;
        // Truncated blocks.
        for (size_t cut : {size_t{1}, size_t{2}, good.size() / 2, good.size() - 1}) {
            const Compressed d = Decompress(Bytes(good.begin(), good.begin() + cut), 16384);
            EXPECT_FALSE(d.ok) << mask << " cut " << cut;
        }
        // Random byte changes behind the method byte: either the exact data length comes
        // back or the block is reported corrupt; never anything else.
        for (int round = 0; round < 200; ++round) {
            Bytes block = good;
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < changes; ++k) {
                block[1 + rng() % (block.size() - 1)] = static_cast<uint8_t>(rng());
            }
            const Compressed d = Decompress(block, 16384);
            if (d.ok) {
                EXPECT_EQ(d.data.size(), 16384u);
            } else {
                EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT) << mask;
            }
        }
    }
}

TEST(SectorCodec, ThreadsKeepTheirOwnContexts) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i) {
                const uint32_t mask = std::vector<uint32_t>{0x02, 0x10, 0x12, 0x20}[(t + i) % 4];
                const Bytes in = TextBytes(16384 + 97 * i, static_cast<uint32_t>(t * 100 + i));
                const Compressed c = Compress(in, mask);
                const Compressed d = Decompress(c.data, static_cast<uint32_t>(in.size()));
                if (!c.ok || !d.ok || d.data != in) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(SectorCodec, OverlappingBuffersWork) {
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
        const Bytes in = TextBytes(16384, 21);
        Bytes buf(in.size() + 2);
        std::memcpy(buf.data(), in.data(), in.size());
        uint32_t len = static_cast<uint32_t>(buf.size());
        ASSERT_TRUE(CompressSectorData(buf.data(), &len, buf.data(), 16384, mask)) << mask;
        const Bytes block(buf.begin(), buf.begin() + len);
        EXPECT_EQ(block, Compress(in, mask).data) << mask;
        // Decompress in place: the block at the start of the output room.
        uint32_t outLen = 16384;
        ASSERT_TRUE(DecompressSectorData(buf.data(), &outLen, buf.data(), len)) << mask;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16384), in) << mask;
    }
}

// ---- blocks whose expected length is not trusted ---------------------------------------------

struct Grown {
    bool ok;
    uint32_t error;
    Bytes data;
    uint32_t capacity;  // room the output buffer ended with
};

Grown DecompressGrowing(const Bytes& block, uint32_t expected) {
    auto in = std::make_unique<uint8_t[]>(block.size() + 1);
    if (!block.empty()) std::memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> out;
    uint32_t capacity = 0;
    zpk::SetLastError(0);
    const bool ok = DecompressSectorDataGrowing(&out, &capacity, expected, in.get(),
                                                static_cast<uint32_t>(block.size()));
    Grown g{ok, zpk::GetLastError(), {}, capacity};
    if (ok) g.data.assign(out.get(), out.get() + expected);
    return g;
}

TEST(SectorCodecGrowing, DecodesWhatTheFixedBufferDecodes) {
    for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
        for (size_t size : {1u, 17u, 16384u, 65537u, 1000000u}) {
            for (const Bytes& in :
                 {TextBytes(size, 7), test_support::RandomByteVector(size, 8), Bytes(size, 0)}) {
                const Compressed c = Compress(in, mask);
                ASSERT_TRUE(c.ok);
                const Grown g = DecompressGrowing(c.data, static_cast<uint32_t>(size));
                ASSERT_TRUE(g.ok) << mask << ' ' << size << ' ' << g.error;
                EXPECT_EQ(g.data, in) << mask << ' ' << size;
                EXPECT_EQ(g.capacity, size);  // never past the expected length
                // Any other expected length is a damaged block, as for a fixed buffer.
                if (c.data.size() == size) continue;  // stored: its first byte is no method
                EXPECT_EQ(DecompressGrowing(c.data, static_cast<uint32_t>(size) + 1).error,
                          zpk::ERROR_FILE_CORRUPT)
                    << mask << ' ' << size;
            }
        }
    }
    // An empty block is an empty file only.
    EXPECT_TRUE(DecompressGrowing(Bytes(), 0).ok);
    EXPECT_EQ(DecompressGrowing(Bytes(), 10).error, zpk::ERROR_FILE_CORRUPT);
}

// A few hundred stored bytes that claim 4 GiB: every method fails with 1392 having made room
// for about twice what the block really decodes to, never for the claim.
TEST(SectorCodecGrowing, ClaimOf4GiBFromASmallBlockAllocatesLittle) {
    constexpr uint32_t kClaim = 0xFFFFFFF0u;
    constexpr size_t kReal = 1u << 20;
    const Bytes zeros(kReal, 0);
    for (uint32_t mask : {0x10u, 0x20u, 0x12u}) {
        const Compressed c = Compress(zeros, mask);
        ASSERT_TRUE(c.ok);
        ASSERT_EQ(c.data[0], mask);
        ASSERT_LT(c.data.size(), 2000u) << mask;
        Bytes block = c.data;
        // LZMA states the length in its header: make the header claim it too.
        if (mask == 0x20u) block[1 + 6] = 0xF0, block[1 + 7] = block[1 + 8] = block[1 + 9] = 0xFF;
        const Grown g = DecompressGrowing(block, kClaim);
        EXPECT_FALSE(g.ok) << mask;
        EXPECT_EQ(g.error, zpk::ERROR_FILE_CORRUPT) << mask;
        EXPECT_LE(g.capacity, 2 * kReal) << mask;
    }
    // zlib cannot expand more than 1032:1: the claim is refused before any room is made.
    const Compressed z = Compress(zeros, 0x02);
    ASSERT_EQ(z.data[0], 0x02);
    const Grown g = DecompressGrowing(z.data, kClaim);
    EXPECT_EQ(g.error, zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(g.capacity, 0u);
}

TEST(SectorCodec, ZlibStageLongerThanItsInputCanProduceIsCorrupt) {
    // Zeros compress close to deflate's limit and still decode...
    const Bytes zeros(4u << 20, 0);
    const Compressed z = Compress(zeros, 0x02);
    ASSERT_EQ(z.data[0], 0x02);
    const uint32_t body = static_cast<uint32_t>(z.data.size() - 1);
    EXPECT_EQ(MaxZlibOutputLength(body), uint64_t(body) * 1032);
    EXPECT_LE(zeros.size(), MaxZlibOutputLength(body));
    EXPECT_TRUE(Decompress(z.data, static_cast<uint32_t>(zeros.size())).ok);
    // ...while one byte past what the body can produce is refused without decoding.
    const uint32_t beyond = static_cast<uint32_t>(MaxZlibOutputLength(body) + 1);
    const Compressed d = Decompress(z.data, beyond);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, zpk::ERROR_FILE_CORRUPT);
}

uint32_t ReferenceAdler32(uint32_t start, const uint8_t* p, size_t n) {
    uint32_t a = start & 0xFFFF, b = start >> 16;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

TEST(Adler32, MatchesTheDefinitionFromAnyStart) {
    const char* wiki = "Wikipedia";
    EXPECT_EQ(ComputeAdler32(1, wiki, 9), 0x11E60398u);
    const Bytes data = test_support::RandomByteVector(100000, 4);
    for (uint32_t start : {0u, 1u, 0x12345678u & 0xFFF0FFF0u}) {
        EXPECT_EQ(ComputeAdler32(start, data.data(), data.size()),
                  ReferenceAdler32(start, data.data(), data.size()))
            << start;
    }
    EXPECT_EQ(ComputeAdler32(0, nullptr, 0), 0u);
    EXPECT_EQ(ComputeAdler32(1, wiki, 0), 1u);
}

}  // namespace
