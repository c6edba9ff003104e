// Writes package headers built by the library, for the independent byte-level check.
//   gen_header <dir>
// writes <dir>/header.bin (a fully populated header at offset 0) and <dir>/header_at_512.bin
// (512 bytes of other data, then a header) and prints the field values as key=value lines so
// that the checker can compare them against the bytes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package_header.h"
#include "support/test_files.h"
#include "zpk/primitives.h"

namespace {

ZPKPackageHeader BuildHeader() {
    ZPKPackageHeader h = ZPKMakeNewHeader(16384);
    // Distinct bytes in every field, so that a field written at the wrong offset shows.
    h.ArchieveSize = 0x0000000112345000ull;
    h.BetTablePos64 = 0x0000000011223344ull;
    h.HetTablePos64 = 0x0000000001020304ull;
    h.MD5TablePos64 = h.ArchieveSize;
    h.BitmapPos64 = 0x0000000112355678ull;
    h.HetTableSize64 = 0x0000000000A0B0C0ull;
    h.BetTableSize64 = 0x0000000000D0E0F0ull;
    h.MD5TableSize64 = 0x0000000000044D50ull;
    h.BitmapSize64 = 0x00000000000044D4ull;
    for (int i = 0; i < 16; ++i) {
        h.MD5_PatchBaseTag[i] = static_cast<uint8_t>(0x10 + i);
        h.MD5_PatchedTag[i] = static_cast<uint8_t>(0x30 + i);
        h.MD5_BetTable[i] = static_cast<uint8_t>(0x50 + i);
        h.MD5_HetTable[i] = static_cast<uint8_t>(0x70 + i);
    }
    ZPKUpdateHeaderDigest(&h);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_header <dir>\n");
        return 2;
    }
    std::string dir = argv[1];
    ZPKPackageHeader h = BuildHeader();
    std::vector<uint8_t> bytes(ZPK_HEADER_SIZE);
    ZPKHeaderToBytes(h, bytes.data());
    // 512 filler bytes, then the header: the search must step over the filler.
    std::vector<uint8_t> shifted(512 + bytes.size(), 0x5A);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 512);
    if (!test_support::WriteFileBytes(dir + "/header.bin", bytes) ||
        !test_support::WriteFileBytes(dir + "/header_at_512.bin", shifted)) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::printf("HeaderSize=%" PRIu32 "\n", h.HeaderSize);
    std::printf("wFormatVersion=%u\n", h.wFormatVersion);
    std::printf("wSectorSize=%u\n", h.wSectorSize);
    std::printf("ArchieveSize=%" PRIu64 "\n", h.ArchieveSize);
    std::printf("BetTablePos64=%" PRIu64 "\n", h.BetTablePos64);
    std::printf("HetTablePos64=%" PRIu64 "\n", h.HetTablePos64);
    std::printf("MD5TablePos64=%" PRIu64 "\n", h.MD5TablePos64);
    std::printf("BitmapPos64=%" PRIu64 "\n", h.BitmapPos64);
    std::printf("HetTableSize64=%" PRIu64 "\n", h.HetTableSize64);
    std::printf("BetTableSize64=%" PRIu64 "\n", h.BetTableSize64);
    std::printf("MD5TableSize64=%" PRIu64 "\n", h.MD5TableSize64);
    std::printf("BitmapSize64=%" PRIu64 "\n", h.BitmapSize64);
    std::printf("dwMD5PieceSize=%" PRIu32 "\n", h.dwMD5PieceSize);
    std::printf("dwRawChunkSize=%" PRIu32 "\n", h.dwRawChunkSize);
    std::printf("MD5_PatchBaseTag=%s\n", MD5ToHexString(h.MD5_PatchBaseTag).c_str());
    std::printf("MD5_PatchedTag=%s\n", MD5ToHexString(h.MD5_PatchedTag).c_str());
    std::printf("MD5_BetTable=%s\n", MD5ToHexString(h.MD5_BetTable).c_str());
    std::printf("MD5_HetTable=%s\n", MD5ToHexString(h.MD5_HetTable).c_str());
    std::printf("MD5_ZPKHeader=%s\n", MD5ToHexString(h.MD5_ZPKHeader).c_str());
    return 0;
}
