#include "res_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup_converter.h"
#include "byte_order.h"
#include "file_stream.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "stream_open.h"
#include "support/backup_image.h"
#include "support/stream_reads.h"
#include "support/test_files.h"
#include "tagged_container.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

using test_support::TempDir;

using Range = test_support::BackupRange;

// A backup in the converter's layout; `bad_range_md5` spoils the digest of the last range.
void WriteContainer(const std::string& path, uint64_t size, const std::vector<Range>& ranges,
                    uint32_t count, bool bad_range_md5 = false) {
    test_support::BackupSpec spec;
    spec.package_size = size;
    // Kept apart from the number of ranges so that a container can claim more than it holds.
    spec.claimed_count = count;
    spec.ranges = ranges;
    spec.spoil_last_range_md5 = bad_range_md5;
    test_support::WriteBackup(path, spec);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The cast wraps at 256 and 7 is odd, so values repeat only after 256 bytes; seed 1 gives 1,
    // 8, 15. Data served from a slightly wrong offset therefore shows up as a mismatch.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

using StreamPtr = std::unique_ptr<TFileStream>;

class ResStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterArchiveStreamKinds();
        // Covers [0, 172), [1000, 1300) and [5000, 5100) of 6000 bytes, leaving gaps between the
        // ranges and after the last.
        ranges_ = {{0, Bytes(172, 1)}, {1000, Bytes(300, 2)}, {5000, Bytes(100, 3)}};
        WriteContainer(dir_.File("a.res"), 6000, ranges_, 3);
    }
    // The image: the ranges, zeros elsewhere.
    std::vector<uint8_t> Image() const {
        // The copy has no bounds check, so a range added in SetUp must end at or before 6000.
        std::vector<uint8_t> v(6000, 0);
        for (const Range& r : ranges_)
            std::copy(r.data.begin(), r.data.end(), v.begin() + r.offset);
        return v;
    }

    TempDir dir_;
    std::vector<Range> ranges_;
};

TEST_F(ResStreamTest, ServesRangesAndZerosElsewhere) {
    const std::string path = "res://" + dir_.File("a.res") + "?password=x&other=1";
    StreamPtr s(FileStream_OpenFile(path.c_str(), true));
    ASSERT_TRUE(s) << zpk::GetLastError();
    EXPECT_EQ(std::string(s->GetFileName()), dir_.File("a.res"));
    EXPECT_EQ(s->GetSize(), 6000u);
    EXPECT_TRUE(s->IsReadOnly());
    // The cases sit on the seams: {172, 828} is exactly the first gap, while {1250, 3800} takes
    // the last 50 bytes of one range, a gap and the first 50 of the next.
    const std::vector<test_support::StreamReadCase> reads = {
        {0, 6000},  {0, 172},  {100, 1000}, {500, 100},  {1250, 3800},
        {172, 828}, {5099, 1}, {5999, 1},   {4000, 2000}};
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectReadsMatchImage(s.get(), Image(), reads));
    uint8_t b[8];
    uint32_t len = 8;
    zpk::SetLastError(0);
    // Starting at the end is a bad parameter; starting inside and running past it is end of file.
    EXPECT_FALSE(s->Read(6000, b, &len));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(s->Read(5996, b, &len));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
    EXPECT_FALSE(s->Write(0, b, 1));
    EXPECT_FALSE(s->StreamSetSize(10));
    EXPECT_TRUE(s->StreamClose());
}

TEST_F(ResStreamTest, DamagedContainersAreRefused) {
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<Range> ranges;
        uint32_t count;
        bool bad_md5;
    };
    // In the overflow case offset plus length wraps round to 4, which would pass a plain
    // comparison with 6000.
    std::vector<Case> cases = {
        {"range past the image", 1100, {{1000, Bytes(300, 1)}}, 1, false},
        {"range offset near overflow", 6000, {{UINT64_MAX - 5, Bytes(10, 1)}}, 1, false},
        {"overlapping ranges", 6000, {{0, Bytes(100, 1)}, {50, Bytes(100, 2)}}, 2, false},
        {"fewer ranges than counted", 6000, {{0, Bytes(100, 1)}}, 2, false},
        {"count of four billion", 6000, {{0, Bytes(100, 1)}}, 0xFFFFFFFF, false},
        {"range digest wrong", 6000, {{0, Bytes(100, 1)}}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string res = dir_.File("bad.res");
        WriteContainer(res, c.size, c.ranges, c.count, c.bad_md5);
        // Cleared so that the code left by the previous case cannot satisfy the check below.
        zpk::SetLastError(0);
        StreamPtr s(FileStream_OpenFile(("res://" + res).c_str(), false));
        EXPECT_FALSE(s);
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    }
    // Truncated anywhere: refused, never a crash.
    const std::vector<uint8_t> good = test_support::ReadFileBytes(dir_.File("a.res"));
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        // The temporary stream closes at the end of the statement, so the shortened file is
        // complete on disk before it is opened.
        std::ofstream(dir_.File("cut.res"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(cut));
        StreamPtr s(FileStream_OpenFile(("res://" + dir_.File("cut.res")).c_str(), false));
        EXPECT_FALSE(s) << cut;
    }
    EXPECT_FALSE(StreamPtr(FileStream_OpenFile(("res://" + dir_.File("none.res")).c_str(), false)));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
}

}  // namespace
