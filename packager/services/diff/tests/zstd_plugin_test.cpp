// The jojodiff plug-in through the loader, on bytes in memory: what its frames are and what its
// merger refuses. (check_diff_package.py has the zstd tool read our frames and write frames
// for our merger.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diff/diff_loader.h"
#include "diff_fixture.h"
#include "memory_streams.h"
#include "support/test_files.h"

namespace {

using diff_test::Bytes;
using diff_test::MemoryDiffData;
using diff_test::MemoryDiffIn;
using diff_test::MemoryDiffOut;
using diff_test::MemoryPatchIn;
using diff_test::MemoryPatchOut;
using zpk::services::zpkdiffloader;

// Each test gets a fixture of its own, so the plug-in is loaded anew for each. When loading fails,
// the ASSERT in SetUp keeps the test body from running, and the helpers can go straight to the
// loader.
class ZstdPlugin : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(loader_.load(diff_test::PluginPath())); }

    // Hands back whatever was written even if the differ fails, so a caller has to look at the
    // result before using the frame.
    bool Diff(const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& new_bytes,
              std::vector<uint8_t>* frame) {
        MemoryDiffIn old_in(old_bytes), new_in(new_bytes);
        MemoryDiffOut out;
        ZPKDiffDiffer* differ = loader_.CreateDiffer();
        const bool ok = differ->Diff(&old_in, &new_in, &out);
        loader_.DestroyDiffer(differ);
        *frame = out.bytes;
        return ok;
    }

    // As with Diff, rebuilt is filled on failure too; the refusal test relies on that to measure
    // how much came out before the merger gave up.
    bool Merge(const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& frame,
               std::vector<uint8_t>* rebuilt, size_t limit = SIZE_MAX) {
        MemoryPatchIn old_in(old_bytes);
        MemoryDiffData diff_in(frame);
        MemoryPatchOut out(limit);
        ZPKDiffMerger* merger = loader_.CreateMerger();
        const bool ok = merger->Merge(&old_in, &diff_in, &out);
        loader_.DestroyMerger(merger);
        *rebuilt = out.bytes;
        return ok;
    }

    zpkdiffloader loader_;
};

// Lines of random letters: compressible, but with no long repeats of their own.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes = test_support::RandomByteVector(n, seed);
    // Multiples of 61 become line ends, five of the 256 byte values; the rest map to letters. 62
    // gives 62 % 26 = 10, a 'k'.
    for (uint8_t& b : bytes) b = b % 61 == 0 ? '\n' : static_cast<uint8_t>('a' + b % 26);
    return bytes;
}

// Flips bit 0x20 at every step-th byte, which turns 'a' into 'A', then inserts four bytes a third
// of the way in so that everything behind them is shifted against the old file. 200000 bytes with
// step 4000 get 50 flips, at 2000, 6000 and so on, and grow to 200004.
std::vector<uint8_t> Edited(std::vector<uint8_t> bytes, size_t step) {
    for (size_t i = step / 2; i < bytes.size(); i += step) bytes[i] ^= 0x20;
    bytes.insert(bytes.begin() + bytes.size() / 3, {'n', 'e', 'w', '\n'});
    return bytes;
}

// The lowest byte comes first: 28 B5 2F FD reads as 0xFD2FB528, the magic number of a zstd frame.
uint64_t LoadLE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

// The frame header's fields (RFC 8878 3.1.1): magic, checksum flag, content size.
struct FrameHeader {
    bool magic = false;
    bool checksum = false;
    bool size_known = false;
    uint64_t content_size = 0;
};

FrameHeader ReadHeader(const std::vector<uint8_t>& frame) {
    FrameHeader h;
    // Magic and descriptor take five bytes and at least one more must follow; anything shorter
    // returns with all fields false.
    if (frame.size() < 6) return h;
    h.magic = LoadLE(frame.data(), 4) == 0xFD2FB528u;
    const uint8_t descriptor = frame[4];
    const unsigned fcs_flag = descriptor >> 6;
    const bool single_segment = (descriptor & 0x20) != 0;
    const unsigned dict_flag = descriptor & 3;
    h.checksum = (descriptor & 0x04) != 0;
    // Flag 0 is the special case: it means a one-byte size in a single-segment frame and no size
    // at all otherwise.
    const size_t fcs_size[] = {single_segment ? 1u : 0u, 2, 4, 8};
    const size_t dict_size[] = {0, 1, 2, 4};
    // The size field stands behind the magic, the descriptor, the window byte, which a
    // single-segment frame leaves out, and the dictionary ID. With a single segment and no ID it
    // starts at 5.
    const size_t at = 5 + (single_segment ? 0 : 1) + dict_size[dict_flag];
    const size_t n = fcs_size[fcs_flag];
    h.size_known = n != 0;
    if (n != 0 && at + n <= frame.size()) {
        // A two-byte field stores the size less 256, so 5000 is stored as 4744.
        h.content_size = LoadLE(frame.data() + at, n) + (n == 2 ? 256 : 0);
    }
    return h;
}

// One frame per file pair, with the new file's size and a checksum, that rebuilds it, and
// whose size shows the old file was referenced.
TEST_F(ZstdPlugin, FramesRebuildTheNewFile) {
    const std::vector<uint8_t> base = Text(200000, 1);
    const std::vector<uint8_t> large = Text(3u << 20, 2);  // beyond the long-match window
    // largest_frame is what proves the reference. Random letters carry over four bits each, so
    // 200000 of them cannot shrink to 4000 bytes on their own. For unrelated random bytes the
    // limit only allows a little framing on top of the 70000.
    struct Case {
        const char* what;
        std::vector<uint8_t> old_bytes, new_bytes;
        size_t largest_frame;
    } cases[] = {
        {"an edited file", base, Edited(base, 4000), 4000},
        {"the same file", base, base, 100},
        {"an empty new file", base, {}, 32},
        {"an empty old file", {}, Text(5000, 3), 5000},
        {"both empty", {}, {}, 32},
        {"unrelated bytes", base, Bytes(test_support::RandomBytes(70000, 4)), 71000},
        {"a large edited file", large, Edited(large, 100000), 4000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame, rebuilt;
        ASSERT_TRUE(Diff(c.old_bytes, c.new_bytes, &frame)) << c.what;
        const FrameHeader header = ReadHeader(frame);
        EXPECT_TRUE(header.magic) << c.what;
        EXPECT_TRUE(header.checksum) << c.what;
        EXPECT_TRUE(header.size_known) << c.what;
        EXPECT_EQ(header.content_size, c.new_bytes.size()) << c.what;
        EXPECT_LE(frame.size(), c.largest_frame) << c.what;
        ASSERT_TRUE(Merge(c.old_bytes, frame, &rebuilt)) << c.what;
        EXPECT_EQ(rebuilt, c.new_bytes) << c.what;
    }
}

// Diff data that is not one whole frame made against this old file fails, and never more bytes
// than the frame's size reach the output.
TEST_F(ZstdPlugin, MergerRefusesWhatIsNotOneOfOurFrames) {
    const std::vector<uint8_t> old_bytes = Text(50000, 5);
    const std::vector<uint8_t> new_bytes = Edited(old_bytes, 3000);
    std::vector<uint8_t> frame, rebuilt;
    ASSERT_TRUE(Diff(old_bytes, new_bytes, &frame));

    // Damages a copy and leaves frame intact, so the rows do not affect each other and the
    // second-frame row can append frame to a different vector.
    auto with = [&](auto change) {
        std::vector<uint8_t> bytes = frame;
        change(bytes);
        return bytes;
    };
    // Same length as the real old file but other text, so its size does not give it away.
    const std::vector<uint8_t> other_old = Text(50000, 6);
    // Besides broken data, the rows cover input that is well formed in itself: the skippable frame
    // is a valid one of length 0, and the last row has the right frame with an output one byte too
    // small, 50003 for 50004.
    struct Case {
        const char* what;
        std::vector<uint8_t> old_bytes, diff;
        size_t limit;
    } cases[] = {
        {"no data", old_bytes, {}, SIZE_MAX},
        {"text", old_bytes, Bytes("this is no zstd frame at all"), SIZE_MAX},
        {"a skippable frame", old_bytes, {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, SIZE_MAX},
        {"a cut frame", old_bytes, with([](auto& b) { b.resize(b.size() / 2); }), SIZE_MAX},
        {"a flipped byte", old_bytes, with([](auto& b) { b[b.size() / 2] ^= 1; }), SIZE_MAX},
        {"a wrong checksum", old_bytes, with([](auto& b) { b.back() ^= 1; }), SIZE_MAX},
        {"the checksum flag cleared", old_bytes, with([](auto& b) { b[4] &= ~0x04; }), SIZE_MAX},
        {"bytes behind the frame", old_bytes, with([](auto& b) { b.push_back(0); }), SIZE_MAX},
        {"a second frame", old_bytes,
         with([&](auto& b) { b.insert(b.end(), frame.begin(), frame.end()); }), SIZE_MAX},
        {"another old file", other_old, frame, SIZE_MAX},
        {"an output that holds less", old_bytes, frame, new_bytes.size() - 1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Merge(c.old_bytes, c.diff, &rebuilt, c.limit)) << c.what;
        // Some output before the failure is allowed, as the merger may write before it can tell;
        // only the amount is bounded.
        EXPECT_LE(rebuilt.size(), new_bytes.size()) << c.what;
    }
}

// A side of 2 GiB or more does not fit one window: the differ and the merger refuse it
// before they read anything.
TEST_F(ZstdPlugin, SidesBeyondOneWindowAreRefused) {
    // Reports exactly 2^31 bytes, the smallest size to be refused, without holding any. Read
    // counts the call and then fails, so a refusal caused by reading can be told from one caused
    // by the size.
    struct HugeDiffIn final : ZPKDiffInFileStream {
        uint64_t Size() noexcept override { return uint64_t{1} << 31; }
        bool Read(uint32_t, void*, uint32_t, uint32_t*) noexcept override { return ++reads, false; }
        const char* Name() noexcept override { return "huge"; }
        int reads = 0;
    };
    struct HugePatchIn final : ZPKPatchInFileStream {
        bool Seek(uint32_t) noexcept override { return true; }
        bool Read(void*, uint32_t, uint32_t*) noexcept override { return ++reads, false; }
        uint32_t Size() noexcept override { return 1u << 31; }
        const char* Name() noexcept override { return "huge"; }
        int reads = 0;
    };
    const std::vector<uint8_t> small = Text(100, 7);
    std::vector<uint8_t> frame;
    // A whole frame from the differ, so that damaged diff data cannot be the reason for the
    // merger's refusal below.
    ASSERT_TRUE(Diff({}, small, &frame));

    HugeDiffIn huge;
    MemoryDiffIn small_in(small);
    MemoryDiffOut out;
    ZPKDiffDiffer* differ = loader_.CreateDiffer();
    // The huge side is tried as the old and as the new file, since either has to be refused on its
    // own.
    EXPECT_FALSE(differ->Diff(&huge, &small_in, &out));
    EXPECT_FALSE(differ->Diff(&small_in, &huge, &out));
    loader_.DestroyDiffer(differ);
    // A failing Read would also make Diff return false; the count of 0 shows that the size alone
    // decided.
    EXPECT_EQ(huge.reads, 0);
    EXPECT_TRUE(out.bytes.empty());

    HugePatchIn huge_old;
    MemoryDiffData diff_in(frame);
    MemoryPatchOut rebuilt;
    ZPKDiffMerger* merger = loader_.CreateMerger();
    EXPECT_FALSE(merger->Merge(&huge_old, &diff_in, &rebuilt));
    loader_.DestroyMerger(merger);
    EXPECT_EQ(huge_old.reads, 0);
    EXPECT_TRUE(rebuilt.bytes.empty());
}

}  // namespace
