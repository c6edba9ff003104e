// Pieces, bitmap and verification: damage in a file's data is found piece by piece, recorded
// in the bitmap and refused by verified reads; good data passes; pieces can be repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file_id_map.h"
#include "file_verify.h"
#include "package_io.h"
#include "piece_store.h"
#include "support/writer_test_util.h"
#include "zpk/package_check.h"
#include "zpk/zpk_errors.h"

using namespace writer_test;

namespace {

// Stands in for a caller's progress display. It keeps a call count and the arguments of the latest
// call, which is enough to tell that a walk reported once per piece and ended on the right one.
// The index counts from zero, so a walk over 4 pieces ends with calls 4 and last_index 3.
class CountingProgress : public sfile_verify_piece_callback {
  public:
    void OnProgress(uint32_t total, uint32_t index) override {
        ++calls;
        last_total = total;
        last_index = index;
    }
    int calls = 0;
    uint32_t last_total = 0;
    uint32_t last_index = 0;
};

// Fixture for packages in the scratch directory. Tests that need a package on disk call
// BuildPackage first and then open the closed result themselves, so what they check has been read
// back from disk.
class PiecesTest : public ScratchDir {
  protected:
    // A flushed package: an uncompressed 60000-byte file (several pieces), a compressed one
    // and a small one.
    void BuildPackage() {
        TNZPKArchive* ha = Create("p.zpk");
        ASSERT_NE(ha, nullptr);
        plain_ = RandomBytes(60000, 11);
        ASSERT_TRUE(AddFromMemory(ha, "data\\plain.bin", plain_, 0, 0));
        ASSERT_TRUE(
            AddFromMemory(ha, "data\\text.txt", TextBytes(40000, 12), NZPK_FILE_COMPRESS, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "small.txt", "small", 0, 0));
        ASSERT_TRUE(Close(ha));
    }
    std::string plain_;
};

TEST_F(PiecesTest, SoundPackageVerifiesEverywhere) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    uint32_t count = 0, size = 0, last = 0;
    ASSERT_TRUE(SFileGetPieceCount(ha, &count, &size, &last));
    EXPECT_EQ(size, 16384u);
    // The package is padded to a whole number of pieces, so count times size gives the archive
    // size exactly and the last piece is as long as the others.
    EXPECT_EQ(uint64_t(count) * size, ha->Header.ArchieveSize);
    EXPECT_EQ(last, 16384u);
    CountingProgress progress;
    EXPECT_TRUE(SFileVerifyAll(ha, &progress));
    EXPECT_EQ(progress.calls, int(count));
    EXPECT_EQ(progress.last_index, count - 1);
    uint32_t bitmap_size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap_size, count);
    // The bitmap holds one byte per piece: 1 for a piece whose digest matched, 2 for one that
    // failed, 0 for one that is missing.
    for (uint32_t i = 0; i < bitmap_size; ++i) EXPECT_EQ(bitmap[i], 1) << i;
    for (const char* name : {"data\\plain.bin", "data\\text.txt", "small.txt"}) {
        EXPECT_TRUE(SFileVerifyFilePieceMD5(ha, name, nullptr)) << name;
        EXPECT_TRUE(SFileVerifyFilePieceMD5Break(ha, name, nullptr)) << name;
        // 0x40 says that the contents were compared with the stored MD5; a mismatch would add 0x80
        // and give 0xC0. A plain 0 would mean that no comparison took place, so the test asks for
        // the exact value.
        EXPECT_EQ(VerifyFile(ha, name, 0, nullptr, ZPK_VERIFY_OPTION_MD5), 0x40u) << name;
    }
    EXPECT_TRUE(SFileVerifyAllRawData(ha));
    uint32_t first = 0, pieces = 0;
    ASSERT_TRUE(SFilePathToPieceIndex(ha, "data\\plain.bin", &first, &pieces));
    TFileEntry* row = GetFileEntryByName(ha, "data\\plain.bin");
    EXPECT_EQ(first, row->ByteOffset / 16384);
    // The file's range is its 60000 bytes plus four 16-byte digests behind them, 60064 in all. The
    // count runs from the piece of the first byte to the piece of the last, both included, so it
    // depends on where the file starts: at offset 208 the last byte is 60271, in piece 3, which
    // gives 4 pieces; at offset 10000 it is 70063, in piece 4, which gives 5.
    EXPECT_EQ(pieces, (row->ByteOffset + 60000 + 4 * 16 - 1) / 16384 - first + 1);
    EXPECT_FALSE(SFilePathToPieceIndex(ha, "", &first, &pieces));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST_F(PiecesTest, FlippedByteIsFoundAndRecorded) {
    BuildPackage();
    uint64_t offset = 0;
    {
        // The offset is looked up in a package that is closed again before the file is changed on
        // disk, so the package opened afterwards starts from the damaged bytes.
        TNZPKArchive* ha = Open("p.zpk");
        // 20000 is more than one piece, so the damage falls one or two pieces after the file's
        // first. The walk has to get past a sound piece before it meets the bad one.
        offset = GetFileEntryByName(ha, "data\\plain.bin")->ByteOffset + 20000;
        Close(ha, false);
    }
    ASSERT_TRUE(FlipByteOnDisk(Path("p.zpk"), offset, 0x40));
    const uint32_t bad_piece = uint32_t(offset / 16384);

    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    // The file's own piece walk finds it and marks the piece failed.
    EXPECT_FALSE(SFileVerifyFilePieceMD5(ha, "data\\plain.bin", nullptr));
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap[bad_piece], 2);
    // The break form does not read a file with a piece that is not verified.
    EXPECT_FALSE(SFileVerifyFilePieceMD5Break(ha, "data\\plain.bin", nullptr));
    // Other files are unaffected.
    EXPECT_TRUE(SFileVerifyFilePieceMD5(ha, "small.txt", nullptr));

    // The whole-package walk fails and records the piece; the others stay verified.
    std::fill(bitmap, bitmap + size, 0);
    EXPECT_FALSE(SFileVerifyAll(ha, nullptr));
    // Pieces behind the damaged one must be marked 1 as well, which shows that the walk goes on
    // after a failure instead of stopping there.
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(bitmap[i], i == bad_piece ? 2 : 1) << i;

    // A verified read of the damaged range fails; the same read unverified delivers the bytes.
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "data\\plain.bin", ZPK_OPEN_SCOPE_CHAIN, &hf));
    std::string buf(60000, '\0');
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(hf, buf.data(), 60000, &got, nullptr, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    // Back to the start, so that the second read covers the same 60000 bytes wherever the refused
    // read left the position.
    SFileSetFilePointer(hf, 0, nullptr, 0);
    EXPECT_TRUE(SFileReadFile(hf, buf.data(), 60000, &got, nullptr, false));
    SFileCloseFile(hf);

    // Full verification sees the wrong contents; the raw-chunk check sees the stored bytes.
    EXPECT_EQ(VerifyFile(ha, "data\\plain.bin", 0, nullptr, ZPK_VERIFY_OPTION_MD5), 0xC0u);
    EXPECT_FALSE(SFileVerifyAllRawData(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    TFileEntry* row = GetFileEntryByName(ha, "data\\plain.bin");
    // VerifyRawData hands back its error code as the result, while SFileVerifyAllRawData answers
    // false and leaves the code in the last error.
    EXPECT_EQ(VerifyRawData(ha, row->ByteOffset, row->dwCmpSize), zpk::ERROR_FILE_CORRUPT);
}

TEST_F(PiecesTest, PieceArgumentsAreChecked) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    // 40000 bytes of pieces of 16384: three pieces, the last 7232 bytes.
    ha->Header.ArchieveSize = 40000;
    uint32_t count = 0, size = 0, last = 0;
    ASSERT_TRUE(SFileGetPieceCount(ha, &count, &size, &last));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(last, 7232u);
    std::vector<uint8_t> buf(16384);
    // Each row breaks one rule. Piece 2 holds 7232 bytes, so 16384 is too long for it; piece 0 is
    // a full piece, so 7232 is too short; index 3 is one past the last of three pieces. Reading
    // and verifying must give the same code for the same mistake.
    const struct {
        uint32_t index;
        uint32_t length;
        uint32_t error;
    } cases[] = {{2, 16384, zpk::ERROR_FILE_CORRUPT},
                 {0, 7232, zpk::ERROR_FILE_INVALID},
                 {3, 16384, zpk::ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        EXPECT_FALSE(SFileReadPieceVerified(ha, c.index, buf.data(), c.length)) << c.index;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.index;
        EXPECT_FALSE(SFileVerifyPiece(ha, c.index, buf.data(), c.length)) << c.index;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.index;
    }
    EXPECT_FALSE(SFileGetPieceCount(nullptr, &count, &size, &last));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
}

TEST_F(PiecesTest, WritingAPieceVerifiesFirst) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    std::vector<uint8_t> piece(16384);
    // Fetches the true bytes of piece 1, which serve below both as the base for a wrong version
    // and as the data of the accepted write.
    ASSERT_TRUE(SFileReadPieceVerified(ha, 1, piece.data(), 16384));
    const std::string before = ReadFileText(Path("p.zpk"));

    std::vector<uint8_t> wrong = piece;
    // One changed bit is enough to miss the stored digest.
    wrong[5] ^= 1;
    EXPECT_FALSE(SFileWritePieceVerified(ha, 1, wrong.data(), 16384));
    // The refused write still leaves its mark: the piece is recorded as failed although the bytes
    // on disk have not changed. Code that offers bad data must expect this.
    EXPECT_EQ(bitmap[1], 2);
    EXPECT_EQ(ReadFileText(Path("p.zpk")), before);

    EXPECT_TRUE(SFileWritePieceVerified(ha, 1, piece.data(), 16384));
    // Matching data turns the mark from 2 back to 1. The file stays equal because the bytes
    // written are those it already held.
    EXPECT_EQ(bitmap[1], 1);
    EXPECT_EQ(ReadFileText(Path("p.zpk")), before);
}

TEST_F(PiecesTest, DamagedPieceIsRepairedFromAGoodCopy) {
    BuildPackage();
    // The whole file is kept from before the damage. It supplies the repair data and is also the
    // yardstick for the result.
    const std::string good = ReadFileText(Path("p.zpk"));
    TNZPKArchive* probe = Open("p.zpk");
    const uint64_t offset = GetFileEntryByName(probe, "data\\plain.bin")->ByteOffset + 5;
    Close(probe, false);
    ASSERT_TRUE(FlipByteOnDisk(Path("p.zpk"), offset, 0x40));
    const uint32_t index = uint32_t(offset / 16384);
    TNZPKArchive* ha = Open("p.zpk");
    EXPECT_FALSE(SFileVerifyFilePieceMD5(ha, "data\\plain.bin", nullptr));
    // The widening to 64 bits keeps the position from wrapping: in 32 bits, index 262144 times
    // 16384 would come out as 0. Position and index agree because the piece grid starts at the
    // beginning of the file.
    ASSERT_TRUE(SFileWritePieceVerified(ha, index, good.data() + uint64_t(index) * 16384, 16384));
    EXPECT_TRUE(SFileVerifyFilePieceMD5(ha, "data\\plain.bin", nullptr));
    // The comparison below covers the whole file, so saving the bitmap after the repair must leave
    // it just as the package was built. A mark of 2 left over from the failed check would show up
    // here.
    ASSERT_TRUE(SFileWriteBitmap(ha));
    Close(ha, false);
    EXPECT_EQ(ReadFileText(Path("p.zpk")), good);
}

TEST_F(PiecesTest, BitmapIsWrittenAndReadBack) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    ASSERT_NE(bitmap, nullptr);
    // The first and last entries get values other than the 1 of a verified piece, so the check
    // covers both ends of the bitmap and both other marks. They are set through the live pointer,
    // and SFileWriteBitmap must store what it finds there.
    bitmap[0] = 0;
    bitmap[size - 1] = 2;
    ASSERT_TRUE(SFileWriteBitmap(ha));
    Close(ha, false);
    TNZPKArchive* back = Open("p.zpk");
    uint32_t back_size = 0;
    uint8_t* back_bitmap = SFileGetBitmap(back, &back_size);
    ASSERT_EQ(back_size, size);
    EXPECT_EQ(back_bitmap[0], 0);
    EXPECT_EQ(back_bitmap[size - 1], 2);
    // The break form answers false without reading when a piece of the file is missing.
    TFileEntry* row = GetFileEntryByName(back, "data\\plain.bin");
    back_bitmap[row->GetFirstPieceIndex()] = 0;
    EXPECT_FALSE(SFileVerifyFilePieceMD5Break(back, "data\\plain.bin", nullptr));
    // Still 0: had the piece been read, its sound bytes would have earned it a new mark.
    EXPECT_EQ(back_bitmap[row->GetFirstPieceIndex()], 0);
}

TEST_F(PiecesTest, ReadOnlyPackageRefusesPieceAndBitmapWrites) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk", NZPK_OPEN_READ_ONLY);
    std::vector<uint8_t> piece(16384);
    // Reading stays allowed in a read-only package. It also supplies the correct bytes for the
    // write below, so the refusal there comes from the open mode and not from a digest mismatch.
    ASSERT_TRUE(SFileReadPieceVerified(ha, 0, piece.data(), 16384));
    EXPECT_FALSE(SFileWritePieceVerified(ha, 0, piece.data(), 16384));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SFileWriteBitmap(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

TEST_F(PiecesTest, FullVerificationResultBits) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    uint8_t digest[16];
    EXPECT_EQ(VerifyFile(ha, "missing", 0, digest, ZPK_VERIFY_OPTION_MD5), 0x01u);
    // Without the MD5 option nothing is compared and the result is 0. The digest is still filled,
    // with zeros, so the caller does not see the uninitialised array.
    EXPECT_EQ(VerifyFile(ha, "small.txt", 0, digest, 0), 0u);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(digest, zero, 16), 0);
    EXPECT_EQ(VerifyFile(ha, "small.txt", 0, digest, ZPK_VERIFY_OPTION_MD5), 0x40u);
    uint8_t expected[16];
    ASSERT_TRUE(CalculateMD5("small", 5, expected));
    EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
    // A row without a digest is not compared.
    std::memset(GetFileEntryByName(ha, "small.txt")->md5, 0, 16);
    EXPECT_EQ(VerifyFile(ha, "small.txt", 0, nullptr, ZPK_VERIFY_OPTION_MD5), 0u);
}

TEST_F(PiecesTest, DamagedPieceTableIsRefusedWhenLoaded) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    // Position of the table's very last byte. A check that stopped short of the end would miss
    // damage there.
    const uint64_t last_digest = ha->Header.MD5TablePos64 + ha->Header.MD5TableSize64 - 1;
    // Drops the digests already in memory, so that the load below has to work from the table on
    // disk.
    ha->PieceMD5Table.clear();
    uint8_t b = 0;
    ASSERT_TRUE(PackageReadAt(ha, last_digest, &b, 1));
    b ^= 0xFF;
    ASSERT_TRUE(PackageWriteAt(ha, last_digest, &b, 1));
    EXPECT_FALSE(SFileLoadMd5(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    std::vector<uint8_t> piece(16384);
    // With no accepted table there is nothing to compare a piece with, so a verified read fails
    // even though the piece itself is intact.
    EXPECT_FALSE(SFileReadPieceVerified(ha, 0, piece.data(), 16384));
    // 40 bytes are two 16-byte digests and half of a third, so this size cannot describe a table
    // of whole digests. It is reported as a bad parameter and not as corruption.
    ha->Header.MD5TableSize64 = 40;
    EXPECT_FALSE(SFileLoadMd5(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(PiecesTest, FileIdFormsVerifyTheSameRows) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    // The id map has to exist before names can be turned into ids. 0xFFFFFFFF is the answer for a
    // name without an id.
    ASSERT_TRUE(SFileInitFileIdMap(ha));
    const uint32_t id = SFileGetFileIdByName(ha, "data\\plain.bin");
    ASSERT_NE(id, 0xFFFFFFFFu);
    CountingProgress progress;
    EXPECT_TRUE(SFileVerifyFilePieceMD5FromFileTable(ha, id, &progress));
    TFileEntry* row = GetFileEntryByName(ha, "data\\plain.bin");
    EXPECT_EQ(progress.calls, int(row->GetPieceCount()));
    // The total given to the callback is the number of pieces of this file, not of the package.
    EXPECT_EQ(progress.last_total, row->GetPieceCount());
    EXPECT_EQ(VerifyFileFromFileIdTable(ha, id, 0, nullptr, ZPK_VERIFY_OPTION_MD5), 0x40u);
    // An id with no row gives the same 0x01 as an unknown name does in the form that takes a name.
    EXPECT_EQ(VerifyFileFromFileIdTable(ha, 100000, 0, nullptr, ZPK_VERIFY_OPTION_MD5), 0x01u);
    EXPECT_FALSE(SFileVerifyFilePieceMD5FromFileTable(ha, 100000, nullptr));
    // The name is a folder, which has no file data to walk, so the call must answer false as it
    // does for an unknown id.
    const uint32_t dir = SFileGetFileIdByName(ha, "data");
    EXPECT_FALSE(SFileVerifyFilePieceMD5FromFileTable(ha, dir, nullptr));
}

TEST_F(PiecesTest, ARunOfPiecesMarksAndAnswersAsOneVerifiedReadPerPiece) {
    BuildPackage();
    uint64_t offset = 0;
    {
        TNZPKArchive* ha = Open("p.zpk");
        offset = GetFileEntryByName(ha, "data\\plain.bin")->ByteOffset + 30000;
        Close(ha, false);
    }
    ASSERT_TRUE(FlipByteOnDisk(Path("p.zpk"), offset, 0x04));
    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    uint32_t count = 0, size = 0, last = 0;
    ASSERT_TRUE(SFileGetPieceCount(ha, &count, &size, &last));
    uint32_t bitmap_size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
    ASSERT_NE(bitmap, nullptr);
    // One piece at a time: the answers and marks the runs must give.
    std::fill(bitmap, bitmap + bitmap_size, 0);
    std::vector<uint8_t> expected(count);
    std::string piece(size, '\0');
    for (uint32_t i = 0; i < count; ++i)
        expected[i] = SFileReadPieceVerified(ha, i, piece.data(), i + 1 == count ? last : size);
    const std::vector<uint8_t> expected_marks(bitmap, bitmap + bitmap_size);
    // Makes sure the baseline itself has seen the damage. If it held only successes, equal results
    // from the runs would prove little.
    ASSERT_EQ(expected[offset / size], 0);
    // The runs, split at every place.
    std::vector<uint8_t> buffer;
    // Both ends are included, so the first or the second run is empty at split 0 and at split
    // count. With 5 pieces, split 2 checks pieces 0 to 1 and then 2 to 4.
    for (uint32_t split = 0; split <= count; ++split) {
        std::fill(bitmap, bitmap + bitmap_size, 0);
        // 9 is neither of the answers 0 and 1, so an entry that a run fails to fill shows up in
        // the comparison.
        std::vector<uint8_t> good(count, 9);
        // The return value says whether the run could be carried out. It is true even when a piece
        // in it is damaged; that answer is in the piece's own entry of good.
        ASSERT_TRUE(VerifyPieceRun(ha, 0, split, &buffer, good.data()));
        ASSERT_TRUE(VerifyPieceRun(ha, split, count - split, &buffer, good.data() + split));
        EXPECT_EQ(good, expected) << split;
        EXPECT_EQ(std::vector<uint8_t>(bitmap, bitmap + bitmap_size), expected_marks) << split;
    }
    std::vector<uint8_t> good(2);
    // The run starts at a valid piece but its second piece is past the end, so the whole request
    // is refused.
    EXPECT_FALSE(VerifyPieceRun(ha, count - 1, 2, &buffer, good.data()));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

TEST_F(PiecesTest, RawChunkCheckOfAFileLargerThanOneRead) {
    TNZPKArchive* ha = Create("big.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddFromMemory(ha, "big.bin", RandomBytes(2500000, 3), 0, 0));
    ASSERT_TRUE(Close(ha));
    uint64_t position = 0;
    uint32_t stored = 0;
    {
        TNZPKArchive* pkg = Open("big.zpk");
        ASSERT_NE(pkg, nullptr);
        TFileEntry* row = GetFileEntryByName(pkg, "big.bin");
        position = row->ByteOffset;
        stored = row->dwCmpSize;
        // The sound file has to pass first, so that the failures below can be put down to the
        // flipped byte.
        EXPECT_EQ(VerifyRawData(pkg, position, stored), zpk::ERROR_SUCCESS);
        Close(pkg, false);
    }
    // Damage in the second read's chunks, and in the digests behind the data.
    for (uint64_t at : {position + 1500000, position + stored + 100}) {
        ASSERT_TRUE(FlipByteOnDisk(Path("big.zpk"), at, 0x10));
        TNZPKArchive* pkg = Open("big.zpk");
        ASSERT_NE(pkg, nullptr);
        EXPECT_EQ(VerifyRawData(pkg, position, stored), zpk::ERROR_FILE_CORRUPT) << at;
        Close(pkg, false);
        // The same mask a second time restores the byte, so the next round meets a single damage.
        // The package is closed before the disk is touched.
        ASSERT_TRUE(FlipByteOnDisk(Path("big.zpk"), at, 0x10));
    }
}

// What a package check reports, as text lines in order.
class CheckRecorder : public ZPKPackageCheckReport {
  public:
    void PiecesUnreadable(uint32_t why, uint32_t code) override {
        lines.push_back("unreadable " + std::to_string(why) + " " + std::to_string(code));
    }
    void PieceFailed(uint32_t index) override {
        lines.push_back("failed " + std::to_string(index));
    }
    // A run of neighbouring missing pieces arrives as one call: first 2 and count 4 become the
    // line "missing 2+4".
    void PiecesMissing(uint32_t first, uint32_t count) override {
        lines.push_back("missing " + std::to_string(first) + "+" + std::to_string(count));
    }
    void FileInFailedPiece(const char* name, uint32_t piece) override {
        lines.push_back(std::string("damaged file ") + name + " " + std::to_string(piece));
    }
    void FileInMissingPiece(const char* name, uint32_t piece) override {
        lines.push_back(std::string("missing file ") + name + " " + std::to_string(piece));
    }
    void FileRawDataFailed(const char* name, uint32_t code) override {
        lines.push_back(std::string("raw ") + name + " " + std::to_string(code));
    }
    // One list for all the callbacks, so a comparison checks the order between different kinds of
    // report as well as their contents.
    std::vector<std::string> lines;
};

// A cleared file lacks its data; a flipped byte damages another. The check tells the two apart
// and keeps the cleared pieces marked missing, so a second check says the same.
TEST_F(PiecesTest, CheckTellsMissingPiecesFromDamagedOnes) {
    BuildPackage();
    uint32_t plain_first = 0, plain_count = 0, text_first = 0, text_count = 0;
    uint64_t flip_at = 0;
    {
        TNZPKArchive* ha = Open("p.zpk");
        ASSERT_TRUE(SFilePathToPieceIndex(ha, "data\\plain.bin", &plain_first, &plain_count));
        ASSERT_TRUE(SFilePathToPieceIndex(ha, "data\\text.txt", &text_first, &text_count));
        TFileEntry* text = GetFileEntryByName(ha, "data\\text.txt");
        // The middle of the compressed data, as a position on disk: HeaderPos is added because
        // ByteOffset counts from the start of the package.
        flip_at = ha->HeaderPos + text->ByteOffset + text->dwCmpSize / 2;
        ASSERT_TRUE(SFileClearFileData(ha, "data\\plain.bin"));
        Close(ha, false);
    }
    const uint32_t flipped = uint32_t(flip_at / 16384);
    // Without this the case would not test what it claims, since damage inside a cleared piece
    // would be reported as missing and not as failed.
    ASSERT_TRUE(flipped >= plain_first + plain_count || flipped < plain_first)
        << "the damage lies outside the cleared file";

    struct Case {
        bool flip;
        std::vector<std::string> expected;
        uint32_t failed, files;
    };
    const std::string run =
        "missing " + std::to_string(plain_first) + "+" + std::to_string(plain_count);
    const std::string missing_file = "missing file data\\plain.bin " + std::to_string(plain_first);
    // Reports on pieces come before reports on files, and a file names just the first missing
    // piece it touches. The file without its data counts as a failed file, hence 1 and 2, but gets
    // no line for its raw data.
    const Case cases[] = {
        {false, {run, missing_file}, 0, 1},
        {true,
         {run, "failed " + std::to_string(flipped), missing_file,
          "damaged file data\\text.txt " + std::to_string(flipped), "raw data\\text.txt 1392"},
         1,
         2},
    };
    // The cases share one package on disk and build on each other: the second adds damage to the
    // package that the first has already checked and saved.
    for (const Case& c : cases) {
        // The flip stands outside the loop over the rounds, because a second flip would repair the
        // byte.
        if (c.flip) {
            ASSERT_TRUE(FlipByteOnDisk(Path("p.zpk"), flip_at, 0x20));
        }
        for (int round = 0; round < 2; ++round) {
            TNZPKArchive* ha = Open("p.zpk");
            ASSERT_NE(ha, nullptr);
            CheckRecorder report;
            ZPKPackageCheckResult result;
            // True means that the check ran to its end, not that the package is sound. What it
            // found is in the report and the result.
            ASSERT_TRUE(ZPKCheckPackage(ha, &report, &result));
            EXPECT_EQ(report.lines, c.expected) << c.flip << " " << round;
            EXPECT_EQ(result.missing_pieces, plain_count);
            EXPECT_EQ(result.failed_pieces, c.failed);
            EXPECT_EQ(result.failed_files, c.files);
            uint32_t size = 0;
            const uint8_t* bitmap = SFileGetBitmap(ha, &size);
            ASSERT_NE(bitmap, nullptr);
            for (uint32_t i = plain_first; i < plain_first + plain_count; ++i)
                EXPECT_EQ(bitmap[i], ZPK_PIECE_MISSING) << i;
            if (c.flip) {
                EXPECT_EQ(bitmap[flipped], ZPK_PIECE_FAILED);
            }
            ASSERT_TRUE(SFileWriteBitmap(ha));  // what a save keeps
            Close(ha, false);
        }
    }
}

// One piece read for a check: a missing piece keeps its mark and says so; a damaged one is
// marked failed.
TEST_F(PiecesTest, CheckedPieceReadKeepsMissingMarks) {
    BuildPackage();
    TNZPKArchive* ha = Open("p.zpk");
    ASSERT_NE(ha, nullptr);
    uint32_t first = 0, count = 0;
    ASSERT_TRUE(SFilePathToPieceIndex(ha, "data\\plain.bin", &first, &count));
    ASSERT_TRUE(SFileClearFileData(ha, "data\\plain.bin"));
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    ASSERT_NE(bitmap, nullptr);
    std::string piece(16384, '\0');
    bool missing = false;
    EXPECT_FALSE(SFileReadPieceChecked(ha, first, piece.data(), 16384, &missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SUCCESS);  // a digest mismatch, as before
    EXPECT_EQ(bitmap[first], ZPK_PIECE_MISSING);
    // The same bytes where the bitmap says present: damaged.
    bitmap[first] = ZPK_PIECE_VERIFIED;
    EXPECT_FALSE(SFileReadPieceChecked(ha, first, piece.data(), 16384, &missing));
    // The flag was true from the call before, so the function has to reset it and not merely set
    // it when a piece is missing.
    EXPECT_FALSE(missing);
    EXPECT_EQ(bitmap[first], ZPK_PIECE_FAILED);
    // A missing piece whose bytes do verify holds its data: verified.
    bitmap[0] = ZPK_PIECE_MISSING;
    EXPECT_TRUE(SFileReadPieceChecked(ha, 0, piece.data(), 16384, &missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(bitmap[0], ZPK_PIECE_VERIFIED);
    Close(ha, false);
}

}  // namespace
