// A flush of a package whose pieces are missing (rebuilt from its backup) keeps the digests of
// the pieces nobody wrote: they describe the bytes a merge brings back, not the holes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup_converter.h"
#include "patch_merge.h"
#include "piece_store.h"
#include "support/writer_test_util.h"
#include "zpk/packager_edition.h"

namespace {

using writer_test::AddFromMemory;
using writer_test::RandomBytes;
using writer_test::ReadFileText;
using writer_test::TextBytes;

class FlushMissingPieces : public writer_test::ScratchDir {
  protected:
    // o.zpk with a large file, a compressed one and a small one right before the list file;
    // r.zpk rebuilt from its backup (every piece missing).
    void MakeRebuilt() {
        TNZPKArchive* ha = Create("o.zpk");
        ASSERT_NE(ha, nullptr);
        ASSERT_TRUE(AddFromMemory(ha, "big.bin", RandomBytes(200000, 1), 0, 0));
        ASSERT_TRUE(AddFromMemory(ha, "text.txt", text_, NZPK_FILE_COMPRESS, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "small.bin", RandomBytes(3000, 3), 0, 0));
        ASSERT_TRUE(Close(ha));
        zpkcompress c;
        ASSERT_TRUE(c.Compress(Path("o.zpk").c_str(), Path("o.res").c_str(), nullptr));
        ASSERT_TRUE(c.Decompress(Path("o.res").c_str(), Path("r.zpk").c_str(), nullptr));
    }

    static std::vector<uint8_t> PieceTable(TNZPKArchive* ha) {
        EXPECT_TRUE(SFileLoadMd5(ha));
        return ha->PieceMD5Table;
    }

    const std::string text_ = TextBytes(60000, 2);
};

TEST_F(FlushMissingPieces, ARewriteKeepsTheDigestsOfPiecesItDidNotWrite) {
    MakeRebuilt();
    TNZPKArchive* original = Open("o.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(original, nullptr);
    const std::vector<uint8_t> digests = PieceTable(original);

    // The compressed file written again in place, as a diff merge does, then flushed. Neither
    // the holes of the other files nor the list file saved again may touch their digests.
    TNZPKArchive* ha = Open("r.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileRewriteFile(ha, "text.txt", &hf)) << zpk::GetLastError();
    ASSERT_TRUE(SFileWriteFile(hf, text_.data(), uint32_t(text_.size()), 0x02));
    ASSERT_TRUE(SFileFinishFile(hf)) << zpk::GetLastError();
    ASSERT_TRUE(Close(ha)) << zpk::GetLastError();

    TNZPKArchive* rebuilt = Open("r.zpk");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(PieceTable(rebuilt) == digests);
    // So the merge from the original fills every missing piece and the package is the
    // original byte for byte.
    ASSERT_TRUE(MergeArchive(original, rebuilt, nullptr, 0)) << zpk::GetLastError();
    uint32_t size = 0;
    const uint8_t* bitmap = SFileGetBitmap(rebuilt, &size);
    ASSERT_NE(bitmap, nullptr);
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(bitmap[i], ZPK_PIECE_VERIFIED) << i;
    ASSERT_TRUE(Close(rebuilt));
    EXPECT_TRUE(ReadFileText(Path("r.zpk")) == ReadFileText(Path("o.zpk")));
}

// A piece that a write filled gets the digest of its new bytes, missing or not.
TEST_F(FlushMissingPieces, APieceWrittenSinceTheLastFlushIsDigestedAgain) {
    MakeRebuilt();
    TNZPKArchive* ha = Open("r.zpk");
    ASSERT_NE(ha, nullptr);
    const std::vector<uint8_t> before = PieceTable(ha);
    TFileEntry* small = GetFileEntryByName(ha, "small.bin");
    ASSERT_NE(small, nullptr);
    const uint32_t piece = uint32_t((ha->HeaderPos + small->ByteOffset) / 16384);
    TNZPKFile* hf = nullptr;
    const std::string other = RandomBytes(3000, 4);
    ASSERT_TRUE(SFileRewriteFile(ha, "small.bin", &hf));
    ASSERT_TRUE(SFileWriteFile(hf, other.data(), uint32_t(other.size()), 0));
    ASSERT_TRUE(SFileFinishFile(hf)) << zpk::GetLastError();
    ASSERT_TRUE(Close(ha));

    TNZPKArchive* back = Open("r.zpk");
    ASSERT_NE(back, nullptr);
    const std::vector<uint8_t> after = PieceTable(back);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(std::memcmp(after.data() + piece * 16, before.data() + piece * 16, 16), 0);
    EXPECT_EQ(std::memcmp(after.data() + 16, before.data() + 16, 16), 0);  // big.bin's first
    std::string read;
    ASSERT_TRUE(writer_test::ReadWhole(back, "small.bin", &read));
    EXPECT_TRUE(read == other);
}

}  // namespace
