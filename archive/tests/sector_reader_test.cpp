#include "sector_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/last_error.h"
#include "sector_tables.h"

// A file of 40000 bytes in 16384-byte sectors: 3 sectors, the last 7232 bytes long.
TEST(SectorOffsetTable, AcceptsWhatTheWriterProduces) {
    std::vector<uint32_t> plain = {16, 16 + 100, 16 + 200, 16 + 300};
    EXPECT_TRUE(ValidateSectorOffsets(plain.data(), 4, 40000, 16384, 316));
    // Stored sectors as long as their plain length (no gain) are allowed.
    std::vector<uint32_t> raw = {16, 16 + 16384, 16 + 32768, 16 + 32768 + 7232};
    EXPECT_TRUE(ValidateSectorOffsets(raw.data(), 4, 40000, 16384, 16 + 40000));
    // With a checksum word: an empty table, and a filled one.
    std::vector<uint32_t> crc_empty = {20, 120, 220, 320, 320};
    EXPECT_TRUE(ValidateSectorOffsets(crc_empty.data(), 5, 40000, 16384, 320));
    std::vector<uint32_t> crc_full = {20, 120, 220, 320, 332};
    EXPECT_TRUE(ValidateSectorOffsets(crc_full.data(), 5, 40000, 16384, 332));
}

TEST(SectorOffsetTable, RejectsHostileTables) {
    struct Case {
        const char* what;
        std::vector<uint32_t> table;
        uint32_t stored_size;
    } cases[] = {
        {"does not increase", {16, 116, 116, 216}, 1000},
        {"goes backwards", {16, 116, 50, 216}, 1000},
        {"first word is not the table size", {12, 116, 216, 316}, 1000},
        {"sector longer than the sector size", {16, 16 + 16385, 16 + 16400, 16 + 16500}, 100000},
        {"last sector longer than its length", {16, 116, 216, 216 + 7233}, 100000},
        {"sectors end past the stored size", {16, 116, 216, 316}, 315},
        {"checksum table goes backwards", {20, 120, 220, 320, 310}, 1000},
        {"checksum table past the stored size", {20, 120, 220, 320, 340}, 330},
        {"checksum table too long", {20, 120, 220, 320, 320 + 13}, 1000},
        {"checksum table too short to hold a value", {20, 120, 220, 320, 322}, 1000},
        {"wraps around", {16, 0xFFFFFFF0u, 0xFFFFFFFFu, 4}, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        zpk::SetLastError(0);
        EXPECT_FALSE(ValidateSectorOffsets(c.table.data(), static_cast<uint32_t>(c.table.size()),
                                           40000, 16384, c.stored_size))
            << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT) << c.what;
    }
    // A word count that fits neither form.
    std::vector<uint32_t> t = {8, 100};
    EXPECT_FALSE(ValidateSectorOffsets(t.data(), 2, 40000, 16384, 1000));
    EXPECT_FALSE(ValidateSectorOffsets(nullptr, 4, 40000, 16384, 1000));
}

// ---- round trips through the writer ----------------------------------------------------------

#include "extract_file.h"
#include "package_header.h"
#include "support/stored_file_fixture.h"

using stored_fixture::CompressibleBytes;
using stored_fixture::FileSpec;
using stored_fixture::RandomBytes;
using stored_fixture::ReadFileText;

namespace {

using namespace stored_fixture::flags;

// Every stored form the writer makes: sizes around the thresholds, several sectors, each
// compression method, encryption with and without the fixed key, single units, checksums.
std::vector<FileSpec> AllStoredForms() {
    const std::string big = CompressibleBytes(50000, 1);  // 13 sectors of 4096
    return {
        {"empty.bin", "", E | C | ENC, 0x02},
        {"three.bin", "abc", E | C | ENC, 0x02},
        {"twenty.bin", "twenty bytes exactly", E | C | ENC | CRC, 0x02},
        {"plain\\many.bin", RandomBytes(20000, 2), E, 0},
        {"plain\\encrypted.bin", RandomBytes(9000, 3), E | ENC, 0},
        {"zlib\\text.txt", big, E | C, 0x02},
        {"bzip2\\text.txt", big, E | C, 0x10},
        {"both\\text.txt", big, E | C, 0x12},
        {"lzma\\text.txt", big, E | C, 0x20},
        {"zlib\\random.bin", RandomBytes(10000, 4), E | C, 0x02},  // sectors stored as they are
        {"enc\\zlib.txt", big, E | C | ENC, 0x02},
        {"enc\\fixkey.txt", big, E | C | ENC | FIX, 0x12},
        {"enc\\lzma.txt", CompressibleBytes(8193, 5), E | C | ENC | FIX, 0x20},
        {"crc\\zlib.txt", big, E | C | CRC, 0x02},
        {"crc\\enc.txt", big, E | C | ENC | CRC, 0x10},
        {"single\\plain.bin", RandomBytes(5000, 6), E | SU, 0},
        {"single\\zlib.txt", big, E | SU | C, 0x02},
        {"single\\enc.txt", big, E | SU | C | ENC | FIX, 0x02},
        {"exact\\two_sectors.bin", CompressibleBytes(8192, 7), E | C | ENC, 0x02},
    };
}

class SectorReaderRoundTrip : public stored_fixture::StoredFileTest {};

}  // namespace

TEST_F(SectorReaderRoundTrip, EveryStoredFormReadsBackByteForByte) {
    struct Variant {
        const char* what;
        std::string suffix;
        uint32_t raw_chunk;
        uint32_t open_flags;
        uint32_t sector_size = 4096;
    } variants[] = {
        {"no password", "", 16384, 0},
        {"password", "?password=s3cret", 16384, 0},
        {"checksums tested", "", 16384, NZPK_OPEN_CHECK_SECTOR_CRC},
        {"filled checksum tables", "", 0, NZPK_OPEN_CHECK_SECTOR_CRC},
        {"512-byte sectors", "", 0, NZPK_OPEN_CHECK_SECTOR_CRC, 512},
        {"64 KiB sectors", "?password=", 16384, 0, 65536},
    };
    const std::vector<FileSpec> files = AllStoredForms();
    int n = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const std::string name = "pkg" + std::to_string(n++) + ".zpk";
        Build(name, files, v.sector_size, v.suffix, v.raw_chunk);
        TNZPKArchive* ha = Open(name, v.open_flags, v.suffix);
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : files) {
            SCOPED_TRACE(f.name);
            TNZPKFile* hf = nullptr;
            ASSERT_TRUE(NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf))
                << zpk::GetLastError();
            EXPECT_EQ(SFileGetFileSize(hf), f.content.size());
            for (uint32_t step : {7777u, 1u << 20, 4096u, 1000u}) {
                ASSERT_EQ(SFileSetFilePointer(hf, 0, nullptr, ZPK_FILE_BEGIN), 0u);
                std::string back;
                ASSERT_TRUE(ReadAll(hf, &back, step)) << step << " " << zpk::GetLastError();
                ASSERT_EQ(back.size(), f.content.size()) << step;
                EXPECT_TRUE(back == f.content) << step;
            }
            // The stored form is the one asked for (small files are stored plain).
            if (f.content.size() >= 32) {
                EXPECT_EQ(hf->pFileEntry->dwFlags, f.flags | E);
            }
            // Methods that did not gain 2 bytes (bzip2 behind zlib) leave no bit behind.
            if (f.content.size() >= 32 && f.compression != 0 &&
                f.name.find("random") == std::string::npos) {
                EXPECT_NE(hf->dwMethodsSeen, 0u);
                EXPECT_EQ(hf->dwMethodsSeen & ~f.compression, 0u);
            }
            EXPECT_TRUE(SFileCloseFile(hf));
        }
        // The same bytes through extraction to local files.
        for (const FileSpec& f : files) {
            const std::string local = Path("out" + std::to_string(n) + "/" + f.name);
            ASSERT_TRUE(
                SFileExtractFile(ha, f.name.c_str(), local.c_str(), ZPK_OPEN_SCOPE_CHAIN, nullptr))
                << f.name << " " << zpk::GetLastError();
            EXPECT_TRUE(ReadFileText(local) == f.content) << f.name;
        }
        Close(ha);
    }
}

TEST_F(SectorReaderRoundTrip, FilledChecksumTablesHaveTheDocumentedShape) {
    const std::string big = CompressibleBytes(50000, 1);
    Build("shape.zpk",
          {{"crc.txt", big, E | C | CRC, 0x02}, {"crc_enc.txt", big, E | C | CRC | ENC, 0x02}},
          4096, "", 0);
    TNZPKArchive* ha = Open("shape.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    for (const char* name : {"crc.txt", "crc_enc.txt"}) {
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf));
        char b[1];
        uint32_t got = 0;
        ASSERT_TRUE(SFileReadFile(hf, b, 1, &got, nullptr, false));
        const uint32_t n = 13;  // sectors of the 50000-byte file
        ASSERT_EQ(hf->SectorOffsets.size(), n + 2);
        EXPECT_EQ(hf->SectorOffsets[0], (n + 2) * 4);               // the table's own size
        EXPECT_GT(hf->SectorOffsets[n + 1], hf->SectorOffsets[n]);  // a filled checksum table
        EXPECT_EQ(hf->SectorOffsets[n + 1], hf->pFileEntry->dwCmpSize);
        ASSERT_EQ(hf->SectorChksums.size(), n);
        EXPECT_NE(hf->SectorChksums[0], 0u);
        SFileCloseFile(hf);
    }
}

// ---- hostile stored forms --------------------------------------------------------------------

#include "byte_order.h"
#include "file_entry.h"
#include "het_bet_tables.h"
#include "sector_codec.h"
#include "table_cipher.h"

namespace {

class HostileStoredForms : public stored_fixture::StoredFileTest {
  protected:
    // Opens `name`, reads its first byte (which loads its tables) and keeps the handle.
    TNZPKFile* OpenLoaded(TNZPKArchive* ha, const char* name) {
        TNZPKFile* hf = nullptr;
        EXPECT_TRUE(NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf)) << name;
        if (hf == nullptr) return nullptr;
        char b;
        uint32_t got = 0;
        EXPECT_TRUE(SFileReadFile(hf, &b, 1, &got, nullptr, false)) << zpk::GetLastError();
        return hf;
    }

    // Writes a (plain) sector offset table back in its stored form.
    static void StoreTable(TNZPKFile* hf, std::vector<uint32_t> table) {
        if (hf->pFileEntry->dwFlags & NZPK_FILE_ENCRYPTED)
            EncryptDataBlock(table.data(), table.size() * 4, hf->dwFileKey - 1);
        ASSERT_TRUE(PackageWriteAt(hf->ha, hf->RawFilePos, table.data(), table.size() * 4));
    }

    // Reads the whole file through a new handle; answers the last error (0 for success).
    static uint32_t ReadError(TNZPKArchive* ha, const char* name) {
        TNZPKFile* hf = nullptr;
        if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf)) return zpk::GetLastError();
        std::string back;
        uint32_t error = ReadAll(hf, &back, 1 << 20) ? 0 : zpk::GetLastError();
        SFileCloseFile(hf);
        return error;
    }
};

}  // namespace

TEST_F(HostileStoredForms, BadSectorOffsetTablesFailWith1392) {
    const std::string big = CompressibleBytes(50000, 9);
    Build("hostile.zpk",
          {{"z.txt", big, E | C, 0x02},
           {"e.txt", big, E | C | ENC | FIX, 0x02},
           {"crc.txt", big, E | C | CRC, 0x02}},
          4096, "", 0);
    TNZPKArchive* ha = Open("hostile.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    struct Case {
        const char* what;
        const char* file;
        void (*edit)(std::vector<uint32_t>& t, uint32_t stored_size);
    } cases[] = {
        {"offsets do not increase", "z.txt", [](auto& t, uint32_t) { t[3] = t[2]; }},
        {"offsets go backwards", "e.txt", [](auto& t, uint32_t) { t[5] = t[4] - 1; }},
        {"stored length above the sector size", "z.txt",
         [](auto& t, uint32_t) {
             t[1] = t[0] + 4097;
             t[2] = t[1] + 10;
         }},
        {"first word is not the table size", "e.txt", [](auto& t, uint32_t) { t[0] += 4; }},
        {"sectors end past the stored size", "z.txt",
         [](auto& t, uint32_t stored) { t[13] = stored + 1; }},
        {"checksum table too long", "crc.txt",
         [](auto& t, uint32_t) { t[14] = t[13] + 13 * 4 + 4; }},
        {"checksum table ends before it starts", "crc.txt",
         [](auto& t, uint32_t) { t[14] = t[13] - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNZPKFile* hf = OpenLoaded(ha, c.file);
        ASSERT_NE(hf, nullptr);
        std::vector<uint32_t> original = hf->SectorOffsets;
        std::vector<uint32_t> edited = original;
        c.edit(edited, hf->pFileEntry->dwCmpSize);
        StoreTable(hf, edited);
        EXPECT_EQ(ReadError(ha, c.file), zpk::ERROR_FILE_CORRUPT);
        // Through the row alone the same.
        uint32_t pos = 0, got = 0;
        std::vector<char> buf(100);
        EXPECT_FALSE(SFileReadFileFromEntry(hf->pFileEntry, buf.data(), 100, &got, &pos, false));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        StoreTable(hf, original);
        EXPECT_EQ(ReadError(ha, c.file), 0u);
        SFileCloseFile(hf);
    }
}

TEST_F(HostileStoredForms, DamagedSectorsAndChecksums) {
    const std::string big = CompressibleBytes(50000, 9);
    Build("sums.zpk", {{"crc.txt", big, E | C | CRC, 0x02}, {"z.txt", big, E | C, 0x02}}, 4096, "",
          0);
    TNZPKArchive* ha = Open("sums.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = OpenLoaded(ha, "crc.txt");
    ASSERT_NE(hf, nullptr);
    const uint32_t n = 13;
    std::vector<uint32_t> table = hf->SectorOffsets;
    std::vector<uint32_t> sums = hf->SectorChksums;
    ASSERT_EQ(sums.size(), n);

    // A plain checksum table with 0 for sector 0 and a wrong value for sector 1. It takes
    // the place behind the sectors; the row's stored size grows to hold it.
    std::vector<uint32_t> edited_sums = sums;
    edited_sums[0] = 0;
    edited_sums[1] ^= 0x5A5A5A5A;
    std::vector<uint32_t> edited_table = table;
    edited_table[n + 1] = edited_table[n] + n * 4;
    ASSERT_TRUE(PackageWriteAt(ha, hf->RawFilePos + table[n], edited_sums.data(), n * 4));
    ASSERT_TRUE(PackageWriteAt(ha, hf->RawFilePos, edited_table.data(), (n + 2) * 4));
    hf->pFileEntry->dwCmpSize = edited_table[n + 1];
    SFileCloseFile(hf);

    TNZPKFile* h2 = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "crc.txt", ZPK_OPEN_SCOPE_CHAIN, &h2));
    std::vector<char> buf(4096);
    uint32_t got = 0;
    // Sector 0 has the checksum 0: not checked, read as it is.
    EXPECT_TRUE(SFileReadFile(h2, buf.data(), 4096, &got, nullptr, false));
    EXPECT_EQ(std::string(buf.data(), got), big.substr(0, 4096));
    // Sector 1's stored checksum differs.
    EXPECT_FALSE(SFileReadFile(h2, buf.data(), 4096, &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CHECKSUM_ERROR);
    EXPECT_EQ(got, 0u);
    SFileCloseFile(h2);

    // A package opened without the checksum test reads the file all the same.
    Close(ha);
    ha = Open("sums.zpk", 0);
    ASSERT_NE(ha, nullptr);
    TFileEntry* row = nullptr;
    {
        TNZPKFile* h3 = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha, "crc.txt", ZPK_OPEN_SCOPE_CHAIN, &h3));
        row = h3->pFileEntry;
        row->dwCmpSize = edited_table[n + 1];
        std::string back;
        EXPECT_TRUE(ReadAll(h3, &back));
        EXPECT_TRUE(back == big);
        SFileCloseFile(h3);
    }

    // A sector whose bytes are damaged fails to decompress: 1392.
    TNZPKFile* hz = OpenLoaded(ha, "z.txt");
    ASSERT_NE(hz, nullptr);
    std::vector<uint8_t> junk(hz->SectorOffsets[3] - hz->SectorOffsets[2], 0xEE);
    ASSERT_TRUE(
        PackageWriteAt(ha, hz->RawFilePos + hz->SectorOffsets[2], junk.data(), junk.size()));
    EXPECT_EQ(ReadError(ha, "z.txt"), zpk::ERROR_FILE_CORRUPT);
    SFileCloseFile(hz);
}

TEST_F(HostileStoredForms, SingleUnitStoredSizeAboveFileSizeFailsWith1392) {
    const std::string big = CompressibleBytes(20000, 3);
    Build("su.zpk", {{"su.txt", big, E | SU | C, 0x02}, {"su2.txt", big, E | SU | C, 0x02}});
    TNZPKArchive* ha = Open("su.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "su.txt", ZPK_OPEN_SCOPE_CHAIN, &hf));
    hf->pFileEntry->dwCmpSize = hf->pFileEntry->dwFileSize + 1;
    char b[16];
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(hf, b, sizeof(b), &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    SFileCloseFile(hf);

    // A block that does not decompress gives 1003 and stays unloaded, so a later read retries.
    TNZPKFile* h2 = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "su2.txt", ZPK_OPEN_SCOPE_CHAIN, &h2));
    std::vector<uint8_t> saved(h2->pFileEntry->dwCmpSize);
    ASSERT_TRUE(PackageReadAt(ha, h2->RawFilePos, saved.data(), saved.size()));
    std::vector<uint8_t> junk(saved.size(), 0x11);
    junk[0] = 0x02;
    ASSERT_TRUE(PackageWriteAt(ha, h2->RawFilePos, junk.data(), junk.size()));
    EXPECT_FALSE(SFileReadFile(h2, b, sizeof(b), &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CAN_NOT_COMPLETE);
    ASSERT_TRUE(PackageWriteAt(ha, h2->RawFilePos, saved.data(), saved.size()));
    EXPECT_TRUE(SFileReadFile(h2, b, sizeof(b), &got, nullptr, false));
    EXPECT_EQ(std::string(b, got), big.substr(0, 16));
    SFileCloseFile(h2);
}

// A single-unit row whose file size claims 4 GiB for a block of a few hundred bytes: the read
// fails without making room for the claim, only for about twice what the block decodes to.
TEST_F(HostileStoredForms, SingleUnitRowClaimingFourGiBAllocatesLittle) {
    constexpr uint32_t kClaim = 0xFFFFFFF0u;
    const std::string zeros(1u << 20, '\0');
    Build("claim.zpk", {{"z.bin", zeros, E | SU | C, 0x02},
                        {"b.bin", zeros, E | SU | C, 0x10},
                        {"zb.bin", zeros, E | SU | C, 0x12},
                        {"l.bin", zeros, E | SU | C, 0x20}});
    TNZPKArchive* ha = Open("claim.zpk");
    ASSERT_NE(ha, nullptr);
    for (const char* name : {"z.bin", "b.bin", "zb.bin", "l.bin"}) {
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf)) << name;
        ASSERT_LT(hf->pFileEntry->dwCmpSize, 2000u) << name;
        hf->pFileEntry->dwFileSize = kClaim;
        hf->dwDataSize = kClaim;
        if (std::string(name) == "l.bin") {
            // The LZMA block header states the size too: make it claim the same.
            const uint64_t claim = kClaim;
            ASSERT_TRUE(PackageWriteAt(ha, hf->RawFilePos + 1 + 6, &claim, 8));
        }
        char b[16];
        uint32_t got = 0;
        EXPECT_FALSE(SFileReadFile(hf, b, sizeof(b), &got, nullptr, false)) << name;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CAN_NOT_COMPLETE) << name;
        EXPECT_LE(hf->cbFileSector, 2u * zeros.size()) << name;
        SFileCloseFile(hf);
    }
}

// A stored table announces its own size, up to the largest table (well over 100 MB): a small
// compressed table announcing that fails with 1392 (the room it gets grows only with its real
// output, as for a single-unit file), and the same table announcing its true size loads.
TEST_F(HostileStoredForms, CompressedStoredTableAnnouncingTheLargestSize) {
    Build("tables.zpk", {{"a.txt", "a", E, 0}});
    TNZPKArchive* ha = Open("tables.zpk");
    ASSERT_NE(ha, nullptr);
    const std::vector<uint8_t> zeros(1u << 20, 0);
    for (uint32_t method : {0x10u, 0x20u}) {
        std::vector<uint8_t> block(zeros.size() + 2);
        uint32_t length = static_cast<uint32_t>(block.size());
        ASSERT_TRUE(CompressSectorData(block.data(), &length, zeros.data(),
                                       static_cast<uint32_t>(zeros.size()), method));
        ASSERT_EQ(block[0], method);
        block.resize(length);
        for (const uint64_t announced : {MaxBetTableDataSize(), uint64_t(zeros.size())}) {
            if (method == 0x20u) StoreLE64(block.data() + 1 + 6, announced);
            std::vector<uint8_t> stored(STORED_TABLE_PREFIX_SIZE);
            StoreLE32(stored.data(), BET_TABLE_SIGNATURE);
            StoreLE32(stored.data() + 4, ZPK_TABLE_VERSION);
            StoreLE32(stored.data() + 8, static_cast<uint32_t>(announced));
            stored.insert(stored.end(), block.begin(), block.end());
            uint64_t end = 0;
            ASSERT_TRUE(PackageGetSize(ha, &end));
            ASSERT_TRUE(PackageWriteAt(ha, end, stored.data(), stored.size()));
            std::vector<uint8_t> image;
            zpk::SetLastError(0);
            const bool ok = LoadStoredTable(ha, end - ha->HeaderPos, stored.size(),
                                            BET_TABLE_SIGNATURE, 0, &image);
            if (announced == zeros.size()) {
                EXPECT_TRUE(ok) << method;
                EXPECT_EQ(image.size(), STORED_TABLE_PREFIX_SIZE + zeros.size());
            } else {
                EXPECT_FALSE(ok) << method;
                EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT) << method;
            }
        }
    }
}

TEST_F(HostileStoredForms, UnknownKeyIs10001AndUncompressedDataIsInsideTheStoredSize) {
    const std::string big = CompressibleBytes(50000, 9);
    Build("keys.zpk",
          {{"e.txt", big, E | C | ENC, 0x02}, {"p.bin", RandomBytes(9000, 1), E | ENC, 0}});
    TNZPKArchive* ha = Open("keys.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);
    // Opened by hash, the key must come from the stored data. Damage the table's first words.
    TFileEntry* e = GetFileEntryByName(ha, "e.txt");
    ASSERT_NE(e, nullptr);
    const uint32_t broken[2] = {0x12345678u, 0x9ABCDEF0u};
    ASSERT_TRUE(PackageWriteAt(ha, ha->HeaderPos + e->ByteOffset, broken, 8));
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileExByHash(ha, e->FileNameHash, &hf));
    char b[8];
    uint32_t got = 0;
    EXPECT_FALSE(SFileReadFile(hf, b, 8, &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_UNKNOWN_FILE_KEY);
    SFileCloseFile(hf);

    // Random data matches no known first words either.
    TFileEntry* p = GetFileEntryByName(ha, "p.bin");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(NZPKOpenFileExByHash(ha, p->FileNameHash, &hf));
    EXPECT_FALSE(SFileReadFile(hf, b, 8, &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_UNKNOWN_FILE_KEY);
    // An uncompressed row whose stored size is below its file size cannot be read past it.
    hf->dwFileKey = 1;
    p->dwCmpSize = 100;
    EXPECT_FALSE(SFileReadFile(hf, b, 8, &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    SFileCloseFile(hf);
}

TEST_F(SectorReaderRoundTrip, OneLargeReadUsesABoundedScratchBuffer) {
    const std::string data = RandomBytes(3 << 20, 12) + CompressibleBytes(1 << 20, 13);
    Build("large.zpk", {{"large.bin", data, E | C | ENC, 0x02}}, 16384);
    TNZPKArchive* ha = Open("large.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "large.bin", ZPK_OPEN_SCOPE_CHAIN, &hf));
    std::string back(data.size(), '\0');
    uint32_t got = 0;
    ASSERT_TRUE(SFileReadFile(hf, &back[0], uint32_t(back.size()), &got, nullptr, false));
    EXPECT_EQ(got, data.size());
    EXPECT_TRUE(back == data);
    EXPECT_LE(hf->Reader.RawSectorBuffer.size(), (1u << 20) + 16384);
    SFileCloseFile(hf);
}

TEST_F(SectorReaderRoundTrip, UncompressedReadsCheckTheirPiecesWhenAsked) {
    const std::string data = RandomBytes(60000, 21);  // spans several 16384-byte pieces
    Build("pieces.zpk", {{"plain.bin", data, E, 0}, {"small.bin", RandomBytes(100, 22), E, 0}});
    TNZPKArchive* ha = Open("pieces.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "plain.bin", ZPK_OPEN_SCOPE_CHAIN, &hf));
    std::string back;
    ASSERT_TRUE(ReadAll(hf, &back, 60000));  // verified: every piece it touches
    EXPECT_TRUE(back == data);
    // Damage one byte in the middle of the file on disk (a piece between the first and last),
    // from outside the library: its own writes since the flush are not held to old digests.
    const uint64_t at = hf->RawFilePos + 30000;
    const uint32_t piece = uint32_t(at / 16384);
    uint8_t byte = 0;
    ASSERT_TRUE(PackageReadAt(ha, at, &byte, 1));
    byte ^= 0xFF;
    {
        std::fstream file(Path("pieces.zpk"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(byte));
        ASSERT_TRUE(file.good());
    }
    std::vector<char> buf(60000);
    uint32_t got = 0;
    ASSERT_EQ(SFileSetFilePointer(hf, 0, nullptr, ZPK_FILE_BEGIN), 0u);
    EXPECT_FALSE(SFileReadFile(hf, buf.data(), 60000, &got, nullptr, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    // A read of that piece alone marks it failed in the bitmap.
    ASSERT_EQ(SFileSetFilePointer(hf, 30000 - 10, nullptr, ZPK_FILE_BEGIN), 30000u - 10);
    EXPECT_FALSE(SFileReadFile(hf, buf.data(), 20, &got, nullptr, true));
    EXPECT_EQ(ha->pbBitmap[piece], 2);
    // Without the check the bytes come back as they are stored.
    ASSERT_EQ(SFileSetFilePointer(hf, 0, nullptr, ZPK_FILE_BEGIN), 0u);
    EXPECT_TRUE(SFileReadFile(hf, buf.data(), 60000, &got, nullptr, false));
    EXPECT_EQ(uint8_t(buf[30000]), uint8_t(data[30000]) ^ 0xFF);
    // A sector cached by an unchecked read is checked when a later read asks for it.
    ASSERT_EQ(SFileSetFilePointer(hf, 30000 - 10, nullptr, ZPK_FILE_BEGIN), 30000u - 10);
    EXPECT_TRUE(SFileReadFile(hf, buf.data(), 5, &got, nullptr, false));
    EXPECT_FALSE(SFileReadFile(hf, buf.data(), 5, &got, nullptr, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    SFileCloseFile(hf);
    // Extraction reads with the check: it fails and writes nothing.
    EXPECT_FALSE(SFileExtractFile(ha, "plain.bin", Path("plain.out").c_str(), 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    EXPECT_TRUE(ReadFileText(Path("plain.out")).empty());
}

#include <thread>

TEST_F(SectorReaderRoundTrip, ThreadsShareOneHandleAndOneRow) {
    const std::string data = CompressibleBytes(200000, 31);
    Build("threads.zpk", {{"t.txt", data, E | C | ENC | CRC, 0x02}}, 4096, "", 0);
    TNZPKArchive* ha = Open("threads.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "t.txt", ZPK_OPEN_SCOPE_CHAIN, &hf));
    TFileEntry* row = hf->pFileEntry;
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buf(5000);
            for (uint32_t pos = t * 777; pos + 5000 <= data.size(); pos += 9000) {
                uint32_t got = 0;
                if (t % 2 == 0) {
                    // Through the row: the sector tables are installed once, shared by all.
                    uint32_t p = pos;
                    if (!SFileReadFileFromEntry(row, buf.data(), 5000, &got, &p, false)) ++bad[t];
                } else {
                    // Through the shared handle: each call holds the handle's lock, so the
                    // position and the read belong together only inside one interface call.
                    ZPKScopedLock guard(&hf->Lock);
                    SFileSetFilePointer(hf, int32_t(pos), nullptr, ZPK_FILE_BEGIN);
                    if (!SFileReadFile(hf, buf.data(), 5000, &got, nullptr, false)) ++bad[t];
                }
                if (got != 5000 || memcmp(buf.data(), data.data() + pos, 5000) != 0) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << t;
    EXPECT_EQ(row->SectorCache.SectorOffsets.size(), 49u + 2);
    SFileCloseFile(hf);
}

#include <fstream>

TEST_F(SectorReaderRoundTrip, RandomDamageToStoredDataNeverCrashes) {
    std::vector<FileSpec> files = AllStoredForms();
    Build("intact.zpk", files, 4096, "", 0);
    const std::string intact = ReadFileText(Path("intact.zpk"));
    // The stored data of the files: from the first file's start to the end of the last one.
    uint64_t lo = ~0ull, hi = 0;
    {
        TNZPKArchive* ha = Open("intact.zpk");
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : files) {
            TFileEntry* row = GetFileEntryByName(ha, f.name.c_str());
            ASSERT_NE(row, nullptr);
            if (row->dwCmpSize == 0) continue;
            lo = std::min<uint64_t>(lo, ha->HeaderPos + row->ByteOffset);
            hi = std::max<uint64_t>(hi, ha->HeaderPos + row->ByteOffset + row->dwCmpSize);
        }
        Close(ha);
    }
    ASSERT_LT(lo, hi);
    std::mt19937 rng(2024);
    std::vector<char> buf(70000);
    for (int round = 0; round < 60; ++round) {
        std::string damaged = intact;
        const int flips = 1 + int(rng() % 24);
        for (int i = 0; i < flips; ++i) {
            uint64_t at = lo + rng() % (hi - lo);
            damaged[at] = char(rng() & 1 ? rng() : damaged[at] ^ (1 << (rng() % 8)));
        }
        std::ofstream(Path("damaged.zpk"), std::ios::binary | std::ios::trunc) << damaged;
        TNZPKArchive* ha = Open("damaged.zpk", (round & 1) ? NZPK_OPEN_CHECK_SECTOR_CRC : 0);
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : files) {
            TNZPKFile* hf = nullptr;
            if (!NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf)) continue;
            uint32_t got = 0;
            SFileSetFilePointer(hf, int32_t(rng() % 9000), nullptr, ZPK_FILE_BEGIN);
            SFileReadFile(hf, buf.data(), uint32_t(rng() % buf.size()), &got, nullptr, true);
            EXPECT_LE(got, f.content.size());
            uint32_t pos = uint32_t(rng() % 9000);
            SFileReadFileFromEntry(hf->pFileEntry, buf.data(), 5000, &got, &pos, false);
            SFileCloseFile(hf);
        }
        Close(ha);
    }
}
