/*
 * Tests package header handling: byte layout, piece arithmetic, special file names, header search,
 * and the checks that decide whether a header is accepted. Most cases start from one consistent
 * header, change a single field, and look at the result together with the last-error code. The
 * search tests read an in-memory image through a callback, while the final group writes real
 * temporary files and goes through the file stream. The last error is global state, so several
 * tests set it to 0 first to keep an earlier failure from satisfying the expectation.
 */
#include "package_header.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "file_stream.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "zpk/primitives.h"

namespace {

// A header as the writer leaves it after a flush of a small package.
ZPKPackageHeader FlushedHeader(uint64_t pieces_bytes) {
    // Regions are laid out relative to the header. With pieces_bytes = 40000 and 16384-byte
    // pieces, n is 3, the MD5 table takes 4 * 16 = 64 bytes at 40000, and the bitmap takes 3 bytes
    // at 40064, so the package ends at 40067.
    ZPKPackageHeader h = ZPKMakeNewHeader(16384);
    h.HetTablePos64 = 16384;
    h.HetTableSize64 = 100;
    h.BetTablePos64 = 16384 + 100 + 16;
    h.BetTableSize64 = 80;
    h.ArchieveSize = pieces_bytes;
    h.MD5TablePos64 = pieces_bytes;
    uint64_t n = 0;
    ZPKPieceCount(pieces_bytes, h.dwMD5PieceSize, &n);
    // The table holds one 16-byte entry more than there are pieces; the size checks below depend
    // on that extra entry.
    h.MD5TableSize64 = (n + 1) * 16;
    h.BitmapPos64 = h.MD5TablePos64 + h.MD5TableSize64;
    h.BitmapSize64 = n;
    // Distinct byte values let the layout test notice a shifted or reordered digest.
    for (int i = 0; i < 16; ++i) h.MD5_HetTable[i] = static_cast<uint8_t>(i);
    // Must come after the fields are filled in, so that the stored digest matches the finished
    // header.
    ZPKUpdateHeaderDigest(&h);
    return h;
}

// The bitmap is the last region, so its end is the smallest file size, counted from the header,
// that holds everything.
uint64_t FileEnd(const ZPKPackageHeader& h) { return h.BitmapPos64 + h.BitmapSize64; }

TEST(PackageHeader, RoundTripAndFieldBytes) {
    ZPKPackageHeader h = FlushedHeader(32768);
    // Eight different bytes make the byte order visible: the low byte 0x08 must come first and
    // 0x01 last. The digest is now stale, which does not matter because serializing does not check
    // it.
    h.ArchieveSize = 0x0102030405060708ull;
    uint8_t bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(h, bytes);
    EXPECT_EQ(0, std::memcmp(bytes, "nzpk", 4));
    EXPECT_EQ(bytes[4], 172);
    EXPECT_EQ(bytes[ZPK_OFS_SECTOR_SIZE], 5);
    EXPECT_EQ(bytes[ZPK_OFS_ARCHIVE_SIZE], 0x08);
    EXPECT_EQ(bytes[ZPK_OFS_ARCHIVE_SIZE + 7], 0x01);
    EXPECT_EQ(bytes[ZPK_OFS_PIECE_SIZE + 1], 0x40);
    EXPECT_EQ(bytes[ZPK_OFS_MD5_HET + 15], 15);
    ZPKPackageHeader back;
    ZPKHeaderFromBytes(bytes, &back);
    uint8_t again[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(back, again);
    // Comparing the serialized forms covers the whole stored header without naming each field.
    EXPECT_EQ(0, std::memcmp(bytes, again, ZPK_HEADER_SIZE));
    EXPECT_EQ(back.ArchieveSize, h.ArchieveSize);
}

// The shift is the smallest one for which 512 << shift covers the request: 512 << 5 is 16384, and
// sizes below 512 still give 0. For 0xFFFFFFFF, 512 << 22 is only 2^31, so the answer is 23, whose
// sector size of 2^32 no longer fits in 32 bits.
TEST(PackageHeader, SectorShiftFromRequestedSize) {
    EXPECT_EQ(ZPKSectorShiftForSize(16384), 5);
    EXPECT_EQ(ZPKSectorShiftForSize(512), 0);
    EXPECT_EQ(ZPKSectorShiftForSize(100), 0);
    EXPECT_EQ(ZPKSectorShiftForSize(4096), 3);
    EXPECT_EQ(ZPKSectorShiftForSize(0xFFFFFFFFu), 23);
}

TEST(PackageHeader, VersionTagPrefersPatchedTag) {
    ZPKPackageHeader h = FlushedHeader(32768);
    // The arrays compare by address, so the result must point into h itself and is valid only as
    // long as h is. A single nonzero byte in the patched tag is enough to switch the choice.
    EXPECT_EQ(ZPKVersionTag(h), h.MD5_ZPKHeader);
    h.MD5_PatchedTag[7] = 1;
    EXPECT_EQ(ZPKVersionTag(h), h.MD5_PatchedTag);
}

TEST(PieceGeometry, CountsAndLengths) {
    uint64_t n = 0;
    ASSERT_TRUE(ZPKPieceCount(40000, 16384, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ZPKPieceLength(40000, 16384, 0), 16384u);
    // Two full pieces cover 32768 bytes, leaving 40000 - 32768 = 7232 for the last one; an index
    // past the end has length 0.
    EXPECT_EQ(ZPKPieceLength(40000, 16384, 2), 7232u);
    EXPECT_EQ(ZPKPieceLength(40000, 16384, 3), 0u);
    EXPECT_EQ(ZPKLastPieceLength(40000, 16384), 7232u);
    // An exact multiple ends in a full piece, not in an empty one.
    EXPECT_EQ(ZPKLastPieceLength(32768, 16384), 16384u);
    ASSERT_TRUE(ZPKPieceCount(32768, 16384, &n));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(ZPKPieceCount(UINT64_MAX, 1, &n));
    EXPECT_EQ(n, UINT64_MAX);
    zpk::SetLastError(0);
    // A zero piece size must be reported as corruption instead of reaching a division.
    EXPECT_FALSE(ZPKPieceCount(40000, 0, &n));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(ZPKPieceLength(40000, 0, 0), 0u);
}

TEST(Names, PseudoNameTable) {
    // The prefix matches in any case, and a dot must directly follow the digits; whatever comes
    // after that dot is ignored. No digits at all counts as number 0.
    struct Case {
        const char* name;
        bool pseudo;
        uint64_t hash;
    } cases[] = {
        {".file12.", true, 12},
        {".File12.txt", true, 12},
        {".File12", false, 0},
        {".File1a.", false, 0},
        {".File.", true, 0},
        {".FILE18446744073709551615.", true, UINT64_MAX},
        {".File18446744073709551616.", false, 0},  // beyond 64 bits: an ordinary name
        {"File12.", false, 0},
        {".Fil", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, so an accepted name has to write its number, even
        // when that number is 0.
        uint64_t hash = 99;
        EXPECT_EQ(IsPseudoFileName(c.name, &hash), c.pseudo);
        if (c.pseudo) {
            EXPECT_EQ(hash, c.hash);
        }
    }
    EXPECT_FALSE(IsPseudoFileName(nullptr, nullptr));
    EXPECT_EQ(FormatPseudoFileName(12), ".File12.");
    EXPECT_EQ(FormatPseudoFileName(UINT64_MAX), ".File18446744073709551615.");
    uint64_t hash = 0;
    EXPECT_TRUE(IsPseudoFileName(FormatPseudoFileName(1234567890123ull).c_str(), &hash));
    EXPECT_EQ(hash, 1234567890123ull);
}

TEST(Names, ListFileNameInAnyCase) {
    EXPECT_TRUE(IsListFileName("(listfile)"));
    EXPECT_TRUE(IsListFileName("(ListFile)"));
    EXPECT_FALSE(IsListFileName("(listfile)x"));
    EXPECT_FALSE(IsListFileName("(listfil"));
    EXPECT_FALSE(IsListFileName(nullptr));
    EXPECT_EQ(NZPK_LISTFILE_FLAGS, 0x80010200u);
}

// Reads from an in-memory file image.
ZPKReadAtFunction ReaderOver(const std::vector<uint8_t>& image, int* reads = nullptr) {
    // The image is captured by reference, so the vector must outlive the returned reader.
    return [&image, reads](uint64_t offset, void* buf, uint32_t len) {
        if (reads) ++*reads;
        // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and
        // length is formed that could overflow.
        if (offset > image.size() || len > image.size() - offset) {
            zpk::SetLastError(zpk::ERROR_HANDLE_EOF);
            return false;
        }
        std::memcpy(buf, image.data() + offset, len);
        return true;
    };
}

TEST(HeaderSearch, FindsHeaderAt512) {
    ZPKPackageHeader h = FlushedHeader(32768);
    // The 512 leading bytes come on top of the package size, because positions in the header count
    // from the header and not from the file start.
    std::vector<uint8_t> image(FileEnd(h) + 512, 0);
    image[0] = 'x';
    ZPKHeaderToBytes(h, image.data() + 512);
    ZPKPackageHeader found;
    uint64_t offset = 0;
    ASSERT_TRUE(ZPKFindHeader(ReaderOver(image), image.size(), &found, &offset));
    EXPECT_EQ(offset, 512u);
    EXPECT_EQ(found.HetTablePos64, h.HetTablePos64);
    EXPECT_TRUE(ZPKCheckHeader(found, offset, image.size(), false));
}

TEST(HeaderSearch, SignatureOffAStepIsNotFoundAndShortHeaderIsZeroFilled) {
    std::vector<uint8_t> image(2048, 0);
    std::memcpy(image.data() + 100, "nzpk", 4);  // not on a 512-byte step
    ZPKPackageHeader found;
    uint64_t offset = 0;
    zpk::SetLastError(0);
    EXPECT_FALSE(ZPKFindHeader(ReaderOver(image), image.size(), &found, &offset));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BAD_FORMAT);

    // A signature 20 bytes before the end: read short, the rest stays zero.
    std::memcpy(image.data() + 1536, "nzpk", 4);
    // Cuts the image to 1536 + 20 bytes, so only the signature and 16 more header bytes can be
    // read.
    image.resize(1556);
    for (size_t i = 1540; i < image.size(); ++i) image[i] = 0xEE;
    image[1540] = 172;
    ASSERT_TRUE(ZPKFindHeader(ReaderOver(image), image.size(), &found, &offset));
    EXPECT_EQ(offset, 1536u);
    // Byte 1540 is 172 (0xAC) and the next three are 0xEE, which read low byte first gives
    // 0xEEEEEEAC. The search accepts this size as it stands; judging it is left to the header
    // checks.
    EXPECT_EQ(found.HeaderSize, 0xEEEEEEACu);
    EXPECT_EQ(found.dwMD5PieceSize, 0u);

    std::vector<uint8_t> empty;
    EXPECT_FALSE(ZPKFindHeader(ReaderOver(empty), 0, &found, &offset));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BAD_FORMAT);
}

TEST(HeaderSearch, ReadFailureKeepsTheReadersError) {
    std::vector<uint8_t> image(1000, 0);
    ZPKPackageHeader found;
    uint64_t offset = 0;
    // Claim a larger file than there is: the reader fails with its own error.
    EXPECT_FALSE(ZPKFindHeader(ReaderOver(image), 5000, &found, &offset));
    // The step at 1024 lies beyond the 1000 real bytes. The reader's code must survive, since a
    // bad-format error would pass an I/O failure off as a file without a header.
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
}

TEST(HeaderChecks, DigestRules) {
    ZPKPackageHeader h = FlushedHeader(32768);
    EXPECT_TRUE(ZPKCheckHeaderDigest(h, false));
    h.MD5_ZPKHeader[3] ^= 0x40;
    zpk::SetLastError(0);
    EXPECT_FALSE(ZPKCheckHeaderDigest(h, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    std::memset(h.MD5_ZPKHeader, 0, 16);  // an absent digest passes
    EXPECT_TRUE(ZPKCheckHeaderDigest(h, false));
    // Nonzero again, because an all-zero digest would pass whatever the version.
    h.MD5_ZPKHeader[0] = 1;
    h.wFormatVersion = 1;  // other versions carry no checked digest ...
    EXPECT_TRUE(ZPKCheckHeaderDigest(h, false));
    EXPECT_FALSE(ZPKCheckHeaderDigest(h, true));  // ... unless version 0 is forced
}

TEST(HeaderChecks, TablePositionBeyondEndIs11) {
    ZPKPackageHeader h = FlushedHeader(32768);
    uint64_t size = FileEnd(h);
    EXPECT_TRUE(ZPKCheckHeaderTablePositions(h, 0, size));
    // One byte past the end is enough. A bad HET or BET position gives the bad-format code, unlike
    // a bad table size, which counts as corruption.
    h.BetTablePos64 = size + 1;
    zpk::SetLastError(0);
    EXPECT_FALSE(ZPKCheckHeaderTablePositions(h, 0, size));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BAD_FORMAT);
    h = FlushedHeader(32768);
    // Adding the offset 512 wraps to 411, a position inside the file, so a plain sum would let it
    // through.
    h.HetTablePos64 = UINT64_MAX - 100;  // wraps with the header offset
    EXPECT_FALSE(ZPKCheckHeaderTablePositions(h, 512, size));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BAD_FORMAT);
}

TEST(HeaderChecks, HostileGeometryIsCorrupt) {
    // Each entry breaks one rule of the 40000-byte header, whose 3 pieces need a 64-byte MD5 table
    // and a bitmap size of 3. Table sizes of 63, 16 and 32 therefore all fail.
    struct Case {
        const char* what;
        void (*spoil)(ZPKPackageHeader*);
    } cases[] = {
        {"piece size 0", [](ZPKPackageHeader* h) { h->dwMD5PieceSize = 0; }},
        {"sector shift 40", [](ZPKPackageHeader* h) { h->wSectorSize = 40; }},
        {"sector shift 16", [](ZPKPackageHeader* h) { h->wSectorSize = 16; }},
        {"HET size past end", [](ZPKPackageHeader* h) { h->HetTableSize64 = 1ull << 40; }},
        {"BET size wraps", [](ZPKPackageHeader* h) { h->BetTableSize64 = UINT64_MAX; }},
        {"MD5 table past end", [](ZPKPackageHeader* h) { h->MD5TablePos64 = 1ull << 50; }},
        {"MD5 table not x16", [](ZPKPackageHeader* h) { h->MD5TableSize64 -= 1; }},
        {"MD5 table too short", [](ZPKPackageHeader* h) { h->MD5TableSize64 = 16; }},
        {"MD5 table for another count", [](ZPKPackageHeader* h) { h->MD5TableSize64 = 32; }},
        {"bitmap past end", [](ZPKPackageHeader* h) { h->BitmapSize64 = 1ull << 33; }},
        {"bitmap count wrong", [](ZPKPackageHeader* h) { h->BitmapSize64 = 1; }},
        {"pieces past end", [](ZPKPackageHeader* h) { h->ArchieveSize = 1ull << 45; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZPKPackageHeader h = FlushedHeader(40000);
        uint64_t size = FileEnd(h);
        // Proves the header sound beforehand, so the later refusal can only come from the spoiled
        // field.
        ASSERT_TRUE(ZPKCheckHeader(h, 0, size, false));
        c.spoil(&h);
        // Without a fresh digest the mismatch would give the same error code and hide whether the
        // geometry was checked at all.
        ZPKUpdateHeaderDigest(&h);  // a well-signed hostile header
        zpk::SetLastError(0);
        EXPECT_FALSE(ZPKCheckHeader(h, 0, size, false));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    }
}

TEST(HeaderChecks, NeverFlushedHeaderHasNoRegionsToCheck) {
    ZPKPackageHeader h = ZPKMakeNewHeader(4096);
    EXPECT_EQ(h.wSectorSize, 3);
    ZPKUpdateHeaderDigest(&h);
    // The file is exactly as long as the header, so this passes only if the unset regions are not
    // demanded.
    EXPECT_TRUE(ZPKCheckHeader(h, 0, ZPK_HEADER_SIZE, false));
}

TEST(HeaderChecks, RegionFitsIsOverflowSafe) {
    // The arguments are header offset, position, size and file size. Ending exactly at the file
    // end fits, as in 512 + 100 + 50 = 662, while the three cases near UINT64_MAX would wrap to
    // the small sums 1, 2 and 3.
    EXPECT_TRUE(ZPKRegionFits(0, 0, 10, 10));
    EXPECT_FALSE(ZPKRegionFits(0, 1, 10, 10));
    EXPECT_FALSE(ZPKRegionFits(UINT64_MAX, 2, 0, UINT64_MAX));
    EXPECT_FALSE(ZPKRegionFits(5, UINT64_MAX - 2, 0, UINT64_MAX));
    EXPECT_FALSE(ZPKRegionFits(0, 8, UINT64_MAX - 4, UINT64_MAX));
    EXPECT_TRUE(ZPKRegionFits(512, 100, 50, 662));
}

}  // namespace

namespace {

// The whole way a package file takes at open: local stream, header search, header checks.
uint32_t OpenAndCheck(const std::vector<uint8_t>& image) {
    std::string path = std::filesystem::temp_directory_path() / "zpk_hdr_XXXXXX";
    // Replaces the X's in place, so path holds the real file name afterwards.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    std::unique_ptr<TFileStream> stream(FileStream_OpenFile(path.c_str(), false));
    EXPECT_NE(stream, nullptr);
    uint32_t result = 0;
    ZPKPackageHeader h;
    uint64_t offset = 0;
    uint64_t size = stream->GetSize();
    // The offset arrives by value, so the stream gets the address of a private copy and cannot
    // disturb the search.
    auto reader = [&](uint64_t at, void* buf, uint32_t len) {
        return stream->StreamRead(&at, buf, len);
    };
    // The check runs only after a successful search, since h and offset have no meaning before
    // that. The error is fetched at once, ahead of the cleanup.
    if (!ZPKFindHeader(reader, size, &h, &offset) || !ZPKCheckHeader(h, offset, size, false))
        result = zpk::GetLastError();
    // The stream is still open here; POSIX allows removing the name of an open file.
    std::filesystem::remove(path);
    return result;
}

TEST(HostileHeaderFiles, RefusedWithACode) {
    struct Case {
        const char* what;
        void (*spoil)(ZPKPackageHeader*);
        // The last error expected from opening, with 0 for acceptance: 1392 is the corrupt-file
        // code and 11 the bad-format code.
        uint32_t code;
    } cases[] = {
        {"sound", [](ZPKPackageHeader*) {}, 0},
        {"piece size 0", [](ZPKPackageHeader* h) { h->dwMD5PieceSize = 0; }, 1392},
        {"sector shift 40", [](ZPKPackageHeader* h) { h->wSectorSize = 40; }, 1392},
        {"HET past the end", [](ZPKPackageHeader* h) { h->HetTableSize64 = 1ull << 62; }, 1392},
        {"bitmap past the end", [](ZPKPackageHeader* h) { h->BitmapPos64 += 1; }, 1392},
        {"BET position past the end", [](ZPKPackageHeader* h) { h->BetTablePos64 = 1ull << 63; },
         11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZPKPackageHeader h = FlushedHeader(40000);
        c.spoil(&h);
        ZPKUpdateHeaderDigest(&h);
        // Sized from an unspoiled header, because the end computed from the spoiled one would move
        // along with the bitmap and make the shifted position fit.
        std::vector<uint8_t> image(FileEnd(FlushedHeader(40000)), 0);
        ZPKHeaderToBytes(h, image.data());
        EXPECT_EQ(OpenAndCheck(image), c.code);
    }
    // A damaged digest and a file without any header.
    ZPKPackageHeader h = FlushedHeader(40000);
    // The digest is deliberately not recomputed afterwards, as that would undo the damage.
    h.MD5_ZPKHeader[0] ^= 0xFF;
    std::vector<uint8_t> image(FileEnd(h), 0);
    ZPKHeaderToBytes(h, image.data());
    EXPECT_EQ(OpenAndCheck(image), 1392u);
    std::vector<uint8_t> junk(3000, 0x41);
    EXPECT_EQ(OpenAndCheck(junk), 11u);
}

}  // namespace
