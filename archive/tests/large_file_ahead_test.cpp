// A large file read and compressed ahead of the writer: what the writer takes is the file, the
// digest is the MD5 of the whole contents, the sectors are those the writer would compress,
// whatever the thread count; a file shorter than announced fails its missing windows, and a
// writer that stops early stops the workers.
#include "large_file_ahead.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_stream.h"
#include "file_writer.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "support/test_files.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint32_t kSector = 16384;
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kZlib = 0x02;

class LargeFileAheadTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ::setenv("ZPK_THREADS", GetParam(), 1);
        // Text and noise, not a whole number of sectors or windows.
        contents_ = test_support::RandomBytes(3 << 20, 7);
        for (int i = 0; contents_.size() < (7u << 20) + 12345; ++i)
            contents_ += "line " + std::to_string(i) + " of a text that compresses\n";
        contents_.resize((7u << 20) + 12345);
        path_ = dir_.File("large.bin");
        ASSERT_TRUE(test_support::WriteFileText(path_, contents_));
        source_.reset(FileStream_OpenFile(path_.c_str(), false));
        ASSERT_TRUE(source_);
    }
    void TearDown() override { ::unsetenv("ZPK_THREADS"); }

    test_support::TempDir dir_;
    std::string contents_;
    std::string path_;
    std::unique_ptr<TFileStream> source_;
};

TEST_P(LargeFileAheadTest, TheWriterTakesTheFileItsDigestAndTheWritersOwnSectors) {
    LargeFileAhead ahead(source_.get(), contents_.size(), kSector, kBlock, kZlib);
    ASSERT_TRUE(ahead.Start());
    std::string taken(contents_.size(), '\0');
    size_t sectors_checked = 0;
    for (uint64_t at = 0; at < contents_.size(); at += kBlock) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, contents_.size() - at));
        ASSERT_TRUE(ahead.Read(at, reinterpret_cast<uint8_t*>(&taken[at]), n)) << at;
        // The sector this block ends, as the writer would compress it.
        if ((at + n) % kSector != 0 && at + n != contents_.size()) continue;
        const size_t index = static_cast<size_t>(at / kSector);
        const TPrecompressedSector& sector = (*ahead.Sectors())[index];
        TPrecompressedSector own;
        const uint64_t begin = uint64_t(index) * kSector;
        ASSERT_TRUE(PrecompressSector(reinterpret_cast<const uint8_t*>(contents_.data()) + begin,
                                      static_cast<uint32_t>(at + n - begin), kSector, kZlib, &own));
        EXPECT_EQ(sector.stored, own.stored) << index;
        EXPECT_EQ(sector.plain_length, own.plain_length) << index;
        ++sectors_checked;
    }
    EXPECT_EQ(sectors_checked, (contents_.size() + kSector - 1) / kSector);
    EXPECT_TRUE(taken == contents_);
    uint8_t digest[MD5_DIGEST_SIZE], expected[MD5_DIGEST_SIZE];
    ASSERT_TRUE(ahead.Digest(digest));
    ASSERT_TRUE(CalculateMD5(contents_.data(), contents_.size(), expected));
    EXPECT_EQ(std::memcmp(digest, expected, MD5_DIGEST_SIZE), 0);
}

TEST_P(LargeFileAheadTest, AFileShorterThanAnnouncedFailsWhereItEnds) {
    // Announced 3 MB longer than it is: the windows behind its end cannot be read.
    const uint64_t announced = contents_.size() + (3u << 20);
    LargeFileAhead ahead(source_.get(), announced, kSector, kBlock, kZlib);
    ASSERT_TRUE(ahead.Start());
    std::vector<uint8_t> block(kBlock);
    uint64_t at = 0;
    for (; at < announced; at += kBlock) {
        if (!ahead.Read(at, block.data(), kBlock)) break;
    }
    EXPECT_GE(at, contents_.size() - (1u << 20));  // everything up to its last window read
    EXPECT_LE(at, contents_.size());
    EXPECT_NE(zpk::GetLastError(), 0u);
    uint8_t digest[MD5_DIGEST_SIZE];
    EXPECT_FALSE(ahead.Digest(digest));
}

TEST_P(LargeFileAheadTest, AWriterThatStopsEarlyStopsTheWorkers) {
    for (uint64_t stop_at : {uint64_t{0}, uint64_t{kBlock}, uint64_t{5} << 20}) {
        LargeFileAhead ahead(source_.get(), contents_.size(), kSector, kBlock, kZlib);
        ASSERT_TRUE(ahead.Start());
        std::vector<uint8_t> block(kBlock);
        for (uint64_t at = 0; at < stop_at; at += kBlock)
            ASSERT_TRUE(ahead.Read(at, block.data(), kBlock));
    }  // each ends here, with windows still being read, compressed and digested
}

INSTANTIATE_TEST_SUITE_P(Threads, LargeFileAheadTest, ::testing::Values("1", "3", "16"));

}  // namespace
