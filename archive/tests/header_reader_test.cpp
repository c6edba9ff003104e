/*
 * Checks how header_meta_info takes in a stored package header, what it answers from it, and how
 * it zeroes the bitmap inside a file. FlushedHeaderBytes builds a signed header that the tests
 * hand to LoadFromBuffer; SignedWith alters one field and signs again, so that a refusal comes
 * from the field and not from the digest. The ranges, sizes and digests are asked for after a
 * successful load. ClearBitmapInFile also depends on that load and reports its failures through
 * GetErrorCode and GetErrorText.
 */
#include "header_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package_header.h"
#include "platform/last_error.h"

namespace {

// Bytes of a header as the writer leaves it after a flush.
std::vector<uint8_t> FlushedHeaderBytes(uint64_t archive_size) {
    ZPKPackageHeader h = ZPKMakeNewHeader(16384);
    h.HetTablePos64 = 16384;
    h.HetTableSize64 = 200;
    h.BetTablePos64 = 16384 + 216;
    h.BetTableSize64 = 100;
    h.ArchieveSize = archive_size;
    h.MD5TablePos64 = archive_size;
    uint64_t n = 0;
    ZPKPieceCount(archive_size, h.dwMD5PieceSize, &n);
    // One digest more than there are pieces: 40000 bytes in pieces of 16384 give n = 3, a table of
    // 64 bytes, and so a bitmap at 40064 with one byte per piece.
    h.MD5TableSize64 = (n + 1) * 16;
    h.BitmapPos64 = h.MD5TablePos64 + h.MD5TableSize64;
    h.BitmapSize64 = n;
    std::memset(h.MD5_HetTable, 0x11, 16);
    std::memset(h.MD5_BetTable, 0x22, 16);
    // Signing comes after the last field is set, because a later change to a covered byte would
    // make the load refuse the header.
    ZPKUpdateHeaderDigest(&h);
    std::vector<uint8_t> bytes(ZPK_HEADER_SIZE);
    ZPKHeaderToBytes(h, bytes.data());
    return bytes;
}

TEST(HeaderReader, AnswersRegionsAndGeometry) {
    auto bytes = FlushedHeaderBytes(40000);
    header_meta_info info;
    EXPECT_EQ(info.GetHeaderSize(), 172u);
    ASSERT_TRUE(info.LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    uint64_t pos = 0, size = 0;
    ASSERT_TRUE(info.GetBitmapRange(&pos, &size));
    EXPECT_EQ(pos, 40000u + 64);
    EXPECT_EQ(size, 3u);
    // The range runs from the HET table to the start of the bitmap, so the MD5 table at 40000 to
    // 40064 is part of it.
    ASSERT_TRUE(info.GetTablesRange(&pos, &size));
    EXPECT_EQ(pos, 16384u);
    EXPECT_EQ(size, 40064u - 16384);
    ASSERT_TRUE(info.GetMD5TableRange(&pos, &size));
    EXPECT_EQ(pos, 40000u);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(info.GetBitmapEnd(), 40067u);
    EXPECT_EQ(info.GetPieceSize(), 16384u);
    // 40000 - 2 * 16384 = 7232 bytes are left for the third piece.
    EXPECT_EQ(info.GetLastPieceSize(), 7232u);
    EXPECT_EQ(info.GetHetTableMD5()[0], 0x11);
    EXPECT_EQ(info.GetBetTableMD5()[15], 0x22);
    EXPECT_EQ(0, std::memcmp(info.GetHeaderMD5(), bytes.data() + 156, 16));

    header_meta_info whole;
    auto even = FlushedHeaderBytes(32768);
    ASSERT_TRUE(whole.LoadFromBuffer(even.data(), 172));
    // 32768 is exactly two pieces, so the last one is full; a bare remainder would give 0 here.
    EXPECT_EQ(whole.GetLastPieceSize(), 16384u);
}

// The buffer is one byte short of the 172-byte header, has a wrong first byte, or no longer agrees
// with its digest. Byte 160 lies inside the digest at 156 to 171, byte 50 in the part it covers.
TEST(HeaderReader, RefusedBuffersChangeNothing) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>*);
        uint32_t size;
    } cases[] = {
        {"171 bytes", [](std::vector<uint8_t>*) {}, 171},
        {"signature", [](std::vector<uint8_t>* b) { (*b)[0] = 'N'; }, 172},
        {"one digest byte", [](std::vector<uint8_t>* b) { (*b)[160] ^= 1; }, 172},
        {"one covered byte", [](std::vector<uint8_t>* b) { (*b)[50] ^= 1; }, 172},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = FlushedHeaderBytes(40000);
        c.spoil(&bytes);
        header_meta_info info;
        EXPECT_FALSE(info.LoadFromBuffer(bytes.data(), c.size));
        // The 7s are markers: a refused load leaves no range to report, and the failed query must
        // not write to its outputs.
        uint64_t pos = 7, size = 7;
        EXPECT_FALSE(info.GetBitmapRange(&pos, &size));
        EXPECT_EQ(pos, 7u);
        EXPECT_EQ(info.GetPieceSize(), 0u);
    }
}

// Rewrites a field and re-signs the header, as a hostile file would.
std::vector<uint8_t> SignedWith(uint32_t offset, uint64_t value, int width) {
    auto bytes = FlushedHeaderBytes(40000);
    // Stores the value low byte first: 63 with width 8 becomes 0x3F and seven zero bytes.
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    ZPKPackageHeader h;
    ZPKHeaderFromBytes(bytes.data(), &h);
    ZPKUpdateHeaderDigest(&h);
    ZPKHeaderToBytes(h, bytes.data());
    return bytes;
}

// Each header carries a matching digest, so only the checks on the fields can refuse it. A bitmap
// position of UINT64_MAX - 1 plus its 3 bytes wraps round to 1, and 63 is one byte less than the
// four digests need.
TEST(HeaderReader, HostileButSignedHeadersAreRefused) {
    struct Case {
        const char* what;
        uint32_t offset;
        uint64_t value;
        int width;
    } cases[] = {
        {"piece size 0", ZPK_OFS_PIECE_SIZE, 0, 4},
        {"sector shift 40", ZPK_OFS_SECTOR_SIZE, 40, 2},
        {"bitmap end wraps", ZPK_OFS_BITMAP_POS, UINT64_MAX - 1, 8},
        {"bitmap before tables", ZPK_OFS_HET_POS, 1ull << 40, 8},
        {"MD5 table size odd", ZPK_OFS_MD5_TABLE_SIZE, 63, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = SignedWith(c.offset, c.value, c.width);
        header_meta_info info;
        zpk::SetLastError(0);
        EXPECT_FALSE(info.LoadFromBuffer(bytes.data(), 172));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    }
}

// Sixteen zero bytes in the digest field load although they do not match the covered bytes, while
// a single flipped digest byte is refused above.
TEST(HeaderReader, AllZeroDigestIsAcceptedAsAtOpen) {
    auto bytes = FlushedHeaderBytes(40000);
    std::memset(bytes.data() + 156, 0, 16);
    bytes[ZPK_OFS_ARCHIVE_SIZE] ^= 0;  // nothing else changes
    header_meta_info info;
    EXPECT_TRUE(info.LoadFromBuffer(bytes.data(), 172));
}

TEST(HeaderReader, ErrorTexts) {
    header_meta_info info;
    // The buffer must hold at least 30 bytes whatever the text: 29 are refused although "perfect!"
    // needs only nine.
    char small[29];
    EXPECT_FALSE(info.GetErrorText(small, sizeof(small)));
    EXPECT_FALSE(info.GetErrorText(nullptr, 64));
    char text[30];
    ASSERT_TRUE(info.GetErrorText(text, sizeof(text)));
    EXPECT_STREQ(text, "perfect!");
    // Never loaded: no bitmap to clear.
    std::string path = std::filesystem::temp_directory_path() / "zpk_hr_XXXXXX";
    // mkstemp writes the final name over the X's in path and creates the file; only the name is
    // needed, so the descriptor is closed.
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(info.ClearBitmapInFile(path.c_str()));
    EXPECT_EQ(info.GetErrorCode(), 3u);
    ASSERT_TRUE(info.GetErrorText(text, sizeof(text)));
    EXPECT_STREQ(text, "failed to load bitmap info!");
    // The object is still unloaded, yet the code is 2 and not 3: failing to open the file is
    // reported ahead of the missing bitmap.
    EXPECT_FALSE(info.ClearBitmapInFile("/nonexistent/zpk/p.zpk"));
    EXPECT_EQ(info.GetErrorCode(), 2u);
    ASSERT_TRUE(info.GetErrorText(text, sizeof(text)));
    EXPECT_STREQ(text, "failed to open this file!");
    std::filesystem::remove(path);
}

TEST(HeaderReader, ClearBitmapZeroesOnlyTheBitmap) {
    // A file of pieces, MD5 table and a bitmap of 2000 bytes (more than one 1024-byte write).
    uint64_t archive = 2000ull * 16384;
    auto bytes = FlushedHeaderBytes(archive);
    header_meta_info info;
    ASSERT_TRUE(info.LoadFromBuffer(bytes.data(), 172));
    uint64_t bpos = 0, bsize = 0;
    ASSERT_TRUE(info.GetBitmapRange(&bpos, &bsize));
    ASSERT_EQ(bsize, 2000u);
    std::string path = std::filesystem::temp_directory_path() / "zpk_hr_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // Growing the empty file to bpos fills it with zeros and makes the appended bytes start
    // exactly where the header places the bitmap.
    std::filesystem::resize_file(path, bpos);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << std::string(bsize, '\1') << "tail";
    }
    ASSERT_TRUE(info.ClearBitmapInFile(path.c_str()));
    ASSERT_EQ(std::filesystem::file_size(path), bpos + bsize + 4);
    std::ifstream in(path, std::ios::binary);
    // Reads one byte before the bitmap, its 2000 bytes and the four of "tail", so a write that
    // runs past the end would show.
    in.seekg(static_cast<std::streamoff>(bpos - 1));
    std::string tail(bsize + 5, 'x');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // A short read sets the fail state, so this also proves that all 2005 bytes arrived.
    ASSERT_TRUE(in);
    EXPECT_EQ(tail[0], '\0');
    EXPECT_EQ(tail.substr(1, bsize), std::string(bsize, '\0'));
    EXPECT_EQ(tail.substr(1 + bsize), "tail");

    // A file that ends before the bitmap is not grown: a seek failure.
    std::filesystem::resize_file(path, bpos + 10);
    // Only 10 of the 2000 bitmap bytes are left in the file. The call must fail with code 4 and
    // keep the length, not write the missing part.
    EXPECT_FALSE(info.ClearBitmapInFile(path.c_str()));
    EXPECT_EQ(info.GetErrorCode(), 4u);
    EXPECT_EQ(std::filesystem::file_size(path), bpos + 10);
    std::filesystem::remove(path);
}

TEST(HeaderReader, WorksThroughTheInterface) {
    std::unique_ptr<zpk_header_handler_interface> handler(new header_meta_info());
    auto bytes = FlushedHeaderBytes(40000);
    ASSERT_TRUE(handler->LoadFromBuffer(bytes.data(), 172));
    EXPECT_EQ(handler->GetPieceSize(), 16384u);
}

}  // namespace
