#include "cus_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_stream.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "stream_open.h"
#include "support/stream_reads.h"
#include "support/test_files.h"
#include "zpk/zpk_errors.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using StreamPtr = std::unique_ptr<TFileStream>;

// A resource file: header, then the body bytes 148.. holding the segments' data.
// Image of 1000 bytes: A = [0,100) from file 148, E = [500,600) from file 248,
// C = [600,700) from file 348; [100,500) and [700,1000) belong to no segment.
std::vector<uint8_t> MakeFile(CusResourceHeader* h) {
    h->image_size = 1000;
    // The three numbers are file offset, length and start in the image.
    h->segment_a = {148, 100, 0};
    h->segment_e = {248, 100, 500};
    h->segment_c = {348, 100, 600};
    std::vector<uint8_t> bytes(448);
    h->ToBytes(bytes.data());
    // Three times the position, plus 1, cut to a byte: position 148 gives 189. Bytes 100 or 200
    // apart differ, so swapped segments are noticed.
    for (size_t i = 148; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
    return bytes;
}

std::vector<uint8_t> Image(const std::vector<uint8_t>& file) {
    // Starts as zeros, which is what the stream must return between segments.
    std::vector<uint8_t> image(1000, 0);
    std::copy(file.begin() + 148, file.begin() + 248, image.begin());
    std::copy(file.begin() + 248, file.begin() + 348, image.begin() + 500);
    std::copy(file.begin() + 348, file.begin() + 448, image.begin() + 600);
    return image;
}

class CusStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterArchiveStreamKinds(); }
    std::string Cus(const std::string& name) const { return "cus://" + dir_.File(name); }
    TempDir dir_;
};

TEST_F(CusStreamTest, HeaderBytesAreLaidOutAsStored) {
    CusResourceHeader h;
    uint8_t bytes[CUS_HEADER_SIZE];
    h.ToBytes(bytes);
    const uint32_t expected_words[] = {0x013378F2, 148};
    EXPECT_EQ(std::memcmp(bytes, expected_words, 8), 0);
    uint32_t at40 = 0, at44 = 0, a_start = 0;
    std::memcpy(&at40, bytes + 40, 4);
    std::memcpy(&at44, bytes + 44, 4);
    std::memcpy(&a_start, bytes + 112, 4);
    EXPECT_EQ(at40, 148u);
    EXPECT_EQ(at44, 32u);
    // An unset segment is marked with 0xFFFFFFFF, since 0 would be a possible offset.
    EXPECT_EQ(a_start, 0xFFFFFFFFu);
}

TEST_F(CusStreamTest, ReadsSegmentsAndZerosElsewhere) {
    CusResourceHeader h;
    const std::vector<uint8_t> file = MakeFile(&h);
    WriteFileBytes(dir_.File("r.cus"), file);
    StreamPtr s(FileStream_OpenFile(Cus("r.cus").c_str(), false));
    ASSERT_TRUE(s) << zpk::GetLastError();
    EXPECT_EQ(s->GetSize(), 1000u);
    EXPECT_TRUE(s->IsReadOnly());
    EXPECT_EQ(std::string(s->GetFileName()), dir_.File("r.cus"));
    // Pairs of offset and length. {520, 150} runs from E into C, {650, 100} from C into the gap
    // after it, and {999, 1} is the last byte.
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectReadsMatchImage(
        s.get(), Image(file),
        {{0, 100}, {10, 50}, {200, 100}, {520, 150}, {0, 1000}, {650, 100}, {999, 1}}));
    uint8_t b[4];
    uint32_t len = 4;
    EXPECT_FALSE(s->Read(1000, b, &len));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CUSTOM_STREAM);
    // 998 + 4 passes the end at 1000. The read is refused, not shortened.
    EXPECT_FALSE(s->Read(998, b, &len));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CUSTOM_STREAM);
    // Opened read-only: even segment A takes no write.
    uint64_t pos = 0;
    EXPECT_FALSE(s->StreamWrite(&pos, b, 4));
}

TEST_F(CusStreamTest, WritesGoOnlyIntoSegmentA) {
    CusResourceHeader h;
    WriteFileBytes(dir_.File("w.cus"), MakeFile(&h));
    StreamPtr s(FileStream_OpenFile(Cus("w.cus").c_str(), true));
    ASSERT_TRUE(s);
    const uint8_t data[4] = {9, 8, 7, 6};
    // 96 + 4 = 100 ends exactly at A's end; from 97 the same write would reach 101.
    uint64_t pos = 96;
    ASSERT_TRUE(s->StreamWrite(&pos, data, 4));
    pos = 97;
    EXPECT_FALSE(s->StreamWrite(&pos, data, 4));  // reaches past A
    pos = 500;
    EXPECT_FALSE(s->StreamWrite(&pos, data, 1));  // segment E takes no writes
    // Fails even inside A: this kind takes writes through StreamWrite alone.
    EXPECT_FALSE(s->Write(0, data, 1));
    // Closes the stream before the file is read back.
    s.reset();
    const std::vector<uint8_t> after = ReadFileBytes(dir_.File("w.cus"));
    EXPECT_EQ(std::memcmp(after.data() + 148 + 96, data, 4), 0);
}

TEST_F(CusStreamTest, BadFilesAreRefused) {
    struct Case {
        const char* name;
        void (*change)(CusResourceHeader&);
        size_t cut;  // file length; 0: whole
        uint32_t code;
    } cases[] = {
        {"image size 0", [](CusResourceHeader& h) { h.image_size = 0; }, 0,
         zpk::ERROR_CUSTOM_STREAM},
        {"segment past the file", [](CusResourceHeader& h) { h.segment_c.length = 1000; }, 0,
         zpk::ERROR_CUSTOM_STREAM},
        {"segment past the image", [](CusResourceHeader& h) { h.segment_e.image_start = 950; }, 0,
         zpk::ERROR_CUSTOM_STREAM},
        {"segment offset wraps", [](CusResourceHeader& h) { h.segment_a.file_offset = 0xFFFFFFF0; },
         0, zpk::ERROR_CUSTOM_STREAM},
        {"header cut short", [](CusResourceHeader&) {}, 100, zpk::ERROR_RESERVED_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CusResourceHeader h;
        std::vector<uint8_t> file = MakeFile(&h);
        c.change(h);
        h.ToBytes(file.data());
        if (c.cut != 0) file.resize(c.cut);
        WriteFileBytes(dir_.File("bad.cus"), file);
        // Cleared so that a code left by the case before cannot pass for this one's.
        zpk::SetLastError(0);
        EXPECT_FALSE(StreamPtr(FileStream_OpenFile(Cus("bad.cus").c_str(), false)));
        EXPECT_EQ(zpk::GetLastError(), c.code);
    }
    zpk::SetLastError(0);
    EXPECT_FALSE(StreamPtr(FileStream_OpenFile(Cus("missing.cus").c_str(), false)));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CUSTOM_STREAM);
}

}  // namespace
