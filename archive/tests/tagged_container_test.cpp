/*
 * Writes small containers through binary_file_writer and checks them twice: as raw bytes on disk,
 * and through binary_file_reader, which lists the records as binary_file_packer descriptors. A
 * record is a 12-byte head (64-bit length, then 32-bit tag), the data and, if asked for, a 16-byte
 * MD5 that the stored length includes. Writing goes Create, BeginRecord, WriteData, Close; a
 * reader needs Open before its records can be used. Later tests damage the bytes of a good sample
 * to see which records survive. Tests that touch the disk work in a TempDir of their own.
 */
#include "tagged_container.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "platform/last_error.h"
#include "support/test_files.h"
#include "zpk/primitives.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Does not check the range: callers first assert the size of the file they read.
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) { return LoadLE64(b.data() + at); }

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return LoadLE32(b.data() + at); }

void PutLe64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    if (at + 8 > b.size()) std::abort();  // a fixture bug, not a case under test
    StoreLE64(b.data() + at, v);
}

// A container holding one record of `type` with `size` bytes of `data`.
void WriteOneRecord(const std::string& path, uint32_t type, const void* data, size_t size,
                    bool digest) {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. The size given to BeginRecord is that of the data alone; the writer adds the
    // 16 bytes of the digest to the stored length itself.
    binary_file_writer w;
    ASSERT_TRUE(w.Create(path));
    ASSERT_TRUE(w.BeginRecord(type, size, digest));
    ASSERT_TRUE(w.WriteData(data, size));
    ASSERT_TRUE(w.Close());
}

// Three records: type 1 (digest) holding a count of 2, type 2 (digest, 10 bytes), type 3 (plain).
std::string WriteSample(const TempDir& dir) {
    // ASSERT needs a function returning void, so the steps here use EXPECT and the path is
    // returned in any case.
    std::string path = dir.File("sample.res");
    binary_file_writer w;
    EXPECT_TRUE(w.Create(path));
    // The count sits at byte 8 of the payload, which is byte 20 of the file. The damage test
    // changes it there, so moving it means changing that test too.
    uint8_t head[16] = {1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(w.BeginRecord(1, 16, true));
    EXPECT_TRUE(w.WriteData(head, sizeof(head)));
    // Beginning a record finishes the one before it, and Close finishes the last, so FinishRecord
    // is not called here.
    EXPECT_TRUE(w.BeginRecord(2, 10, true));
    EXPECT_TRUE(w.WriteData("0123456789", 10));
    EXPECT_TRUE(w.BeginRecord(3, 4, false));
    EXPECT_TRUE(w.WriteData("abcd", 4));
    EXPECT_TRUE(w.Close());
    return path;
}

TEST(TaggedContainer, OneDigestRecordHasTheDocumentedBytes) {
    TempDir dir;
    std::string path = dir.File("one.res");
    ASSERT_NO_FATAL_FAILURE(WriteOneRecord(path, 7, "hello", 5, true));

    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // 12 bytes of head, 5 of data and 16 of digest make 33; the stored length leaves out the head
    // and is 5 + 16 = 21.
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(Le64(bytes, 0), 21u);
    // The tag holds the type in its low part and the flags in its top byte: type 7 with flag 1,
    // the mark of a digest.
    EXPECT_EQ(Le32(bytes, 8), 0x01000007u);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "hello", 5), 0);
    uint8_t md5[16];
    ASSERT_TRUE(CalculateMD5("hello", 5, md5));
    EXPECT_EQ(std::memcmp(bytes.data() + 17, md5, 16), 0);

    binary_file_reader r;
    ASSERT_TRUE(r.Open(path));
    ASSERT_EQ(r.Records().size(), 1u);
    const binary_file_packer& rec = r.Records()[0];
    EXPECT_EQ(rec.Type(), 7u);
    EXPECT_EQ(rec.Flags(), 1u);
    EXPECT_EQ(rec.DataLength(), 5u);
    EXPECT_EQ(rec.HeadPos(), 0u);
    // The digest follows the data directly: 12 + 5 = 17.
    EXPECT_EQ(rec.DigestPos(), 17u);
    EXPECT_TRUE(r.VerifyRecord(rec));
    EXPECT_FALSE(r.DamagedTail());
}

// The head position is derived from the payload position by taking off the 12 bytes of the head,
// so a fresh descriptor starts at 12 to describe a head at 0 and not at a wrapped negative
// position.
TEST(TaggedContainer, FreshDescriptorValues) {
    binary_file_packer p;
    EXPECT_EQ(p.tag, 0u);
    EXPECT_EQ(p.length, 0u);
    EXPECT_EQ(p.payload_pos, 12u);
    EXPECT_EQ(p.HeadPos(), 0u);
}

TEST(TaggedContainer, UnknownLengthIsFixedAtFinishing) {
    struct Case {
        bool digest;
        uint64_t expected_length;
    } cases[] = {{false, 100}, {true, 116}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.File("u.res");
        binary_file_writer w;
        ASSERT_TRUE(w.Create(path));
        // With the length unknown, the writer counts what is written and puts the final length
        // into the head when the record is finished, here by the next BeginRecord. The digest is
        // counted too: 100 bytes become 116.
        ASSERT_TRUE(w.BeginRecord(2, TAGGED_RECORD_UNKNOWN_LENGTH, c.digest));
        std::vector<uint8_t> data(100);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(w.WriteData(data.data(), 60));
        ASSERT_TRUE(w.WriteData(data.data() + 60, 40));
        // A second record follows right behind the fixed length.
        ASSERT_TRUE(w.BeginRecord(3, 1, false));
        ASSERT_TRUE(w.WriteData("z", 1));
        ASSERT_TRUE(w.Close());

        std::vector<uint8_t> bytes = ReadFileBytes(path);
        // The last 13 bytes are the second record, a head of 12 and one byte of data. The file has
        // 125 bytes without a digest and 141 with one.
        ASSERT_EQ(bytes.size(), 12 + c.expected_length + 13);
        EXPECT_EQ(Le64(bytes, 0), c.expected_length);
        binary_file_reader r;
        ASSERT_TRUE(r.Open(path));
        ASSERT_EQ(r.Records().size(), 2u);
        EXPECT_EQ(r.Records()[0].DataLength(), 100u);
        EXPECT_EQ(r.Records()[1].payload_pos, 12 + c.expected_length + 12);
        if (c.digest) {
            EXPECT_TRUE(r.VerifyRecord(r.Records()[0]));
        }
    }
}

TEST(TaggedContainer, IncompleteRecordIsRefusedAtFinishing) {
    TempDir dir;
    binary_file_writer w;
    ASSERT_TRUE(w.Create(dir.File("short.res")));
    ASSERT_TRUE(w.BeginRecord(1, 10, false));
    ASSERT_TRUE(w.WriteData("abcdef", 6));
    // Ten bytes were promised and six written. A head that claims more than is there would make
    // the reader take the following bytes for data, so finishing has to fail.
    EXPECT_FALSE(w.FinishRecord());
    // The next record cannot be begun behind an unfinished one either.
    EXPECT_FALSE(w.BeginRecord(2, 1, false));
}

TEST(TaggedContainer, WritesOutsideTheRecordAreRefusedAndWriteNothing) {
    TempDir dir;
    std::string path = dir.File("w.res");
    binary_file_writer w;
    ASSERT_TRUE(w.Create(path));
    ASSERT_TRUE(w.BeginRecord(1, 8, false));
    EXPECT_FALSE(w.WriteData("123456789", 9));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    // Two bytes at offset 7 would end at 9, one past the record. In the next call offset plus size
    // wraps round to 0, so a check that only compares the sum with the length would let it
    // through.
    EXPECT_FALSE(w.WriteData("12", 2, 7));
    EXPECT_FALSE(w.WriteData("1", 1, UINT64_MAX));
    // Out of order writes at offsets fill the record.
    ASSERT_TRUE(w.WriteData("5678", 4, 4));
    ASSERT_TRUE(w.WriteData("1234", 4, 0));
    // Closing works only because the two halves fill all 8 bytes; the refused writes have left the
    // record usable.
    ASSERT_TRUE(w.Close());
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.end()), "12345678");
    // After Close there is no record to write into.
    EXPECT_FALSE(w.WriteData("x", 1));
}

TEST(TaggedContainer, ANewContainerAppearsOnlyWhenClosedAndNeverReplacesAFile) {
    TempDir dir;
    const std::string path = dir.File("n.res");
    {
        binary_file_writer w;
        ASSERT_TRUE(w.Create(path));
        ASSERT_TRUE(w.BeginRecord(1, 4, false));
        ASSERT_TRUE(w.WriteData("abcd", 4));
        // Until Close the data lives in a temporary file, so nobody can open a half-written
        // container under its final name.
        EXPECT_FALSE(std::filesystem::exists(path));
    }  // dropped without Close: nothing is left, not even the temporary file
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    WriteFileBytes(path, {'k', 'e', 'e', 'p'});
    binary_file_writer w;
    // The refusal comes already from Create, before any record is written, and the 4 bytes of the
    // existing file stay as they were.
    EXPECT_FALSE(w.Create(path));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(path).size(), 4u);
}

TEST(TaggedContainer, FindNextAndPrevWalkByPayloadPosition) {
    TempDir dir;
    std::string path = dir.File("walk.res");
    binary_file_writer w;
    ASSERT_TRUE(w.Create(path));
    // Each record takes 12 + 2 = 14 bytes, so the payloads start at 12, 26, 40, 54 and 68.
    const uint32_t types[] = {2, 3, 2, 3, 2};
    for (uint32_t t : types) {
        ASSERT_TRUE(w.BeginRecord(t, 2, false));
        ASSERT_TRUE(w.WriteData("xy", 2));
    }
    ASSERT_TRUE(w.Close());

    binary_file_reader r;
    ASSERT_TRUE(r.Open(path));
    ASSERT_EQ(r.Records().size(), 5u);
    const auto& recs = r.Records();
    binary_file_packer p;
    // The search looks strictly behind the given position. Starting at 0 therefore includes the
    // first record, whose payload is at 12, and passing the last hit back in moves on to the next
    // match without finding the same one again.
    ASSERT_TRUE(r.FindNext(2, 0, &p));
    EXPECT_EQ(p.payload_pos, recs[0].payload_pos);
    ASSERT_TRUE(r.FindNext(2, p.payload_pos, &p));
    EXPECT_EQ(p.payload_pos, recs[2].payload_pos);
    ASSERT_TRUE(r.FindNext(2, p.payload_pos, &p));
    EXPECT_EQ(p.payload_pos, recs[4].payload_pos);
    EXPECT_FALSE(r.FindNext(2, p.payload_pos, &p));
    EXPECT_FALSE(r.FindNext(9, 0, &p));

    // Backwards the search is strictly before the position, so the largest value starts from the
    // end of the list.
    ASSERT_TRUE(r.FindPrev(3, UINT64_MAX, &p));
    EXPECT_EQ(p.payload_pos, recs[3].payload_pos);
    ASSERT_TRUE(r.FindPrev(3, p.payload_pos, &p));
    EXPECT_EQ(p.payload_pos, recs[1].payload_pos);
    EXPECT_FALSE(r.FindPrev(3, p.payload_pos, &p));

    // These two step to the neighbour whatever its type: from the payload at 26 to 40, and back to
    // 12.
    ASSERT_TRUE(r.NextRecord(recs[1].payload_pos, &p));
    EXPECT_EQ(p.payload_pos, recs[2].payload_pos);
    ASSERT_TRUE(r.PrevRecord(recs[1].payload_pos, &p));
    EXPECT_EQ(p.payload_pos, recs[0].payload_pos);
    EXPECT_FALSE(r.PrevRecord(recs[0].payload_pos, &p));
}

TEST(TaggedContainer, ReadPayloadCutsAtTheDataEnd) {
    TempDir dir;
    std::string path = WriteSample(dir);
    binary_file_reader r;
    ASSERT_TRUE(r.Open(path));
    binary_file_packer rec;
    ASSERT_TRUE(r.FindNext(2, 0, &rec));
    ASSERT_EQ(rec.DataLength(), 10u);

    // The 10 data bytes are followed by a digest that must not be handed out as data. Asking for
    // 100 bytes from offset 4 gives the 6 that are left. Offset 10, exactly the end, is a valid
    // read of nothing, while 11 is an error.
    struct Case {
        uint64_t offset;
        size_t count;
        bool ok;
        size_t read;
        const char* text;
    } cases[] = {
        {4, 100, true, 6, "456789"}, {0, 10, true, 10, "0123456789"}, {10, 5, true, 0, ""},
        {11, 1, false, 0, ""},       {UINT64_MAX, 1, false, 0, ""},
    };
    for (const Case& c : cases) {
        char buf[128] = {};
        // A value that no case expects, to show that the count is set on failure too.
        size_t got = 99;
        EXPECT_EQ(r.ReadPayload(rec, c.offset, buf, c.count, &got), c.ok) << c.offset;
        EXPECT_EQ(got, c.read) << c.offset;
        if (c.ok) {
            EXPECT_EQ(std::string(buf, got), c.text);
        }
    }
}

TEST(TaggedContainer, ReadPayload16NeedsSixteenBytes) {
    TempDir dir;
    binary_file_reader r;
    ASSERT_TRUE(r.Open(WriteSample(dir)));
    binary_file_packer head;
    ASSERT_TRUE(r.FindNext(1, 0, &head));
    uint8_t out[16] = {};
    ASSERT_TRUE(r.ReadPayload16(head, 0, out));
    const uint8_t want[16] = {1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, want, 16), 0);
    EXPECT_FALSE(r.ReadPayload16(head, 1, out));  // 15 bytes left: short
    binary_file_packer ten;
    ASSERT_TRUE(r.FindNext(2, 0, &ten));
    // The payload has 26 bytes with its digest, but only the 10 bytes of data count, so this read
    // is short.
    EXPECT_FALSE(r.ReadPayload16(ten, 0, out));
    // Clears the error left by the calls before, so that the code checked below must come from
    // this read.
    zpk::SetLastError(0);
    EXPECT_FALSE(r.ReadPayload16(ten, 11, out));  // past the data
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST(TaggedContainer, ReadVerified16AndVerifyAll) {
    TempDir dir;
    std::string path = WriteSample(dir);
    binary_file_reader r;
    ASSERT_TRUE(r.Open(path));
    binary_file_packer head;
    ASSERT_TRUE(r.FindNext(1, 0, &head));
    uint8_t out[12];
    ASSERT_TRUE(r.ReadVerified16(head, out));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[8], 2);
    binary_file_packer plain;
    ASSERT_TRUE(r.FindNext(3, 0, &plain));
    // Without a digest nothing can be confirmed, so checking this record by itself fails.
    // VerifyAll still succeeds, as records that carry no digest do not count against the
    // container.
    EXPECT_FALSE(r.ReadVerified16(plain, out));
    EXPECT_FALSE(r.VerifyRecord(plain));
    EXPECT_TRUE(r.VerifyAll());
}

TEST(TaggedContainer, EmptyFileAndContainerWithoutHeaderVerify) {
    TempDir dir;
    WriteFileBytes(dir.File("empty.res"), {});
    binary_file_reader r;
    // A file of zero bytes is a valid container with no records, unlike a missing file, for which
    // Open itself fails.
    ASSERT_TRUE(r.Open(dir.File("empty.res")));
    EXPECT_TRUE(r.Records().empty());
    EXPECT_FALSE(r.DamagedTail());
    EXPECT_TRUE(r.VerifyAll());
    EXPECT_FALSE(r.Open(dir.File("missing.res")));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
}

// Damaged containers: each mutation of the sample's bytes and what the reader makes of it.
TEST(TaggedContainer, DamagedContainersAreRefused) {
    TempDir dir;
    const std::vector<uint8_t> good = ReadFileBytes(WriteSample(dir));
    // Record layout of the sample: [0,12) head 1, [12,44) payload 1 (16 + digest),
    // [44,56) head 2, [56,82) payload 2 (10 + digest), [82,94) head 3, [94,98) payload 3.
    ASSERT_EQ(good.size(), 98u);
    // What the reader should report: how many records it keeps, whether it found a damaged tail,
    // and whether VerifyAll succeeds.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t records;
        bool damaged;
        bool verify_all;
    };
    // Changes a copy, so each case carries just its own damage and the good bytes stay as they are
    // for the next.
    auto with = [&](auto mutate) {
        std::vector<uint8_t> b = good;
        mutate(b);
        return b;
    };
    // Bad lengths and cuts end the list at the last whole record before them. Near overflow, 12 +
    // (UINT64_MAX - 5) wraps to 6, which would look like a place inside the file. Byte 93 is the
    // top byte of the third tag, so setting it claims a 16-byte digest in a 4-byte record. Bytes
    // 60, 30 and 20 belong to digested data or to a digest: all three records stay listed, but
    // VerifyAll fails.
    std::vector<Case> cases = {
        {"intact", good, 3, false, true},
        {"truncated inside a head", std::vector<uint8_t>(good.begin(), good.begin() + 50), 1, true,
         false},
        {"truncated inside a payload", std::vector<uint8_t>(good.begin(), good.begin() + 70), 1,
         true, false},
        {"length past the end", with([](auto& b) { PutLe64(b, 44, 1000); }), 1, true, false},
        {"length all ones", with([](auto& b) { PutLe64(b, 44, UINT64_MAX); }), 1, true, false},
        {"length near overflow", with([](auto& b) { PutLe64(b, 0, UINT64_MAX - 5); }), 0, true,
         false},
        {"digest record shorter than its digest", with([](auto& b) {
             // Record 3 (4 bytes) claims a digest.
             b[93] = 1;
         }),
         2, true, false},
        {"data byte changed", with([](auto& b) { b[60] ^= 0xFF; }), 3, false, false},
        {"header digest changed", with([](auto& b) { b[30] ^= 0xFF; }), 3, false, false},
        {"count larger than the records", with([](auto& b) { b[12 + 8] = 200; }), 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("damaged.res");
        WriteFileBytes(path, c.bytes);
        binary_file_reader r;
        // Damage does not make Open fail; the intact records before it remain readable, and
        // DamagedTail tells that something was dropped.
        ASSERT_TRUE(r.Open(path));
        EXPECT_EQ(r.Records().size(), c.records);
        EXPECT_EQ(r.DamagedTail(), c.damaged);
        EXPECT_EQ(r.VerifyAll(), c.verify_all);
        // Every record kept lies inside the file.
        for (const auto& rec : r.Records()) {
            EXPECT_LE(rec.payload_pos + rec.length, c.bytes.size());
            // One byte more than the data, so the read asks for too much and has to stop at the
            // data's end by itself.
            std::vector<uint8_t> buf(static_cast<size_t>(rec.DataLength()) + 1);
            size_t got = 0;
            EXPECT_TRUE(r.ReadPayload(rec, 0, buf.data(), buf.size(), &got));
            EXPECT_EQ(got, rec.DataLength());
        }
    }
}

TEST(TaggedContainer, LargeRecordIsDigestedInPieces) {
    TempDir dir;
    std::string path = dir.File("large.res");
    // Two full pieces and a rest of 1234 bytes, so the digest has to carry on across piece borders
    // and take in a last, partly filled piece.
    std::vector<uint8_t> data(TAGGED_CONTAINER_PIECE_SIZE * 2 + 1234);
    // The shifted part keeps the pattern from repeating every 256 bytes: index 512 gives 0 ^ 1 =
    // 1, where the index alone would give 0.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    ASSERT_NO_FATAL_FAILURE(WriteOneRecord(path, 5, data.data(), data.size(), true));
    uint8_t md5[16];
    ASSERT_TRUE(CalculateMD5(data.data(), data.size(), md5));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 12 + data.size() + 16);
    EXPECT_EQ(std::memcmp(bytes.data() + 12 + data.size(), md5, 16), 0);
    binary_file_reader r;
    ASSERT_TRUE(r.Open(path));
    ASSERT_EQ(r.Records().size(), 1u);
    EXPECT_TRUE(r.VerifyRecord(r.Records()[0]));
}

// A container made of nothing but empty records stops growing the list at the cap.
TEST(TaggedContainer, RecordListIsBounded) {
    TempDir dir;
    std::vector<uint8_t> bytes((TAGGED_CONTAINER_MAX_RECORDS + 1) * TAGGED_RECORD_HEAD_SIZE, 0);
    // Byte 8 of a head is the lowest byte of the tag, so each record gets type 7, no flags and
    // length 0, and the next head follows at once.
    for (size_t at = 8; at < bytes.size(); at += TAGGED_RECORD_HEAD_SIZE) bytes[at] = 7;
    WriteFileBytes(dir.File("many.res"), bytes);
    binary_file_reader r;
    ASSERT_TRUE(r.Open(dir.File("many.res")));
    EXPECT_EQ(r.Records().size(), TAGGED_CONTAINER_MAX_RECORDS);
    // The one record above the cap is well formed, but leaving it out is reported like damage, so
    // a caller can tell that the list is not complete.
    EXPECT_TRUE(r.DamagedTail());
    EXPECT_FALSE(r.VerifyAll());
    binary_file_packer p;
    EXPECT_FALSE(r.FindNext(8, 0, &p));
    ASSERT_TRUE(r.FindPrev(7, UINT64_MAX, &p));
    // The last record kept is the one at the cap; counted from 0 its index is the cap minus one.
    EXPECT_EQ(p.HeadPos(), (TAGGED_CONTAINER_MAX_RECORDS - 1) * TAGGED_RECORD_HEAD_SIZE);
}

}  // namespace
