/*
 * Checks handles on stored files, from opening to closing, on packages that the fixture builds
 * with known contents. A handle is opened by name, pseudo name, hash or file id, then read, moved
 * or queried, and the results are compared with the bytes given to Build or with the values of the
 * file's row. A handle points to both its row and the package that holds the row, which matters
 * when packages are chained. For encrypted files without a name the tests also follow how the key
 * is recovered from the stored data. The last test covers write handles, where closing is the step
 * that accepts or drops the file.
 */
#include "file_handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "file_entry.h"
#include "file_id_map.h"
#include "name_hash.h"
#include "package_header.h"
#include "patch_chain.h"
#include "sector_reader.h"
#include "support/stored_file_fixture.h"
#include "table_cipher.h"

using stored_fixture::CompressibleBytes;
using stored_fixture::RandomBytes;
using namespace stored_fixture::flags;

namespace {

class FileHandleTest : public stored_fixture::StoredFileTest {};

// Makes the name under which a row can be opened when only its hash is known. The cast matches
// %llu whatever type uint64_t is, and 64 bytes are ample: the prefix, up to 20 digits, a dot and a
// short tail.
std::string PseudoName(uint64_t hash, const char* tail) {
    char text[64];
    snprintf(text, sizeof(text), ".File%llu.%s", static_cast<unsigned long long>(hash), tail);
    return text;
}

// A RIFF/WAVE start: the pattern the key detection knows for a file without a sector table.
std::string WaveBytes(size_t n) {
    std::string s = RandomBytes(n, 77);
    // The size field of a RIFF file leaves out the 8 bytes of the tag and the field itself, so
    // 10000 bytes give 9992. Only the first 16 bytes are overwritten, so n must be at least 16.
    uint32_t riff_size = static_cast<uint32_t>(n) - 8;
    memcpy(&s[0], "RIFF", 4);
    memcpy(&s[4], &riff_size, 4);
    memcpy(&s[8], "WAVEfmt ", 8);
    return s;
}

}  // namespace

TEST_F(FileHandleTest, OpeningRulesAndCodes) {
    // Storing "dir\\a.txt" also creates a row for the directory "dir", which two of the cases
    // below rely on.
    Build("rules.zpk", {{"dir\\a.txt", "hello world, long enough to compress.....", E | C, 2}});
    TNZPKArchive* ha = Open("rules.zpk");
    ASSERT_NE(ha, nullptr);
    // A non-null dummy that must never be followed. It shows that a failed open writes null to the
    // output instead of leaving the old value there.
    TNZPKFile* hf = reinterpret_cast<TNZPKFile*>(1);
    // Each case spoils one argument and names the code expected for it. A directory is found but
    // cannot be opened, so it gives a different code from a missing name, in the chain scope as
    // well as in scope -2.
    struct Case {
        const char* what;
        TNZPKArchive* ha;
        const char* name;
        int32_t scope;
        TNZPKFile** out;
        uint32_t code;
    } cases[] = {
        {"null output", ha, "dir\\a.txt", 0, nullptr, zpk::ERROR_INVALID_PARAMETER},
        {"invalid package", nullptr, "dir\\a.txt", 0, &hf, zpk::ERROR_INVALID_HANDLE},
        {"no name", ha, nullptr, 0, &hf, zpk::ERROR_INVALID_PARAMETER},
        {"empty name", ha, "", 1, &hf, zpk::ERROR_INVALID_PARAMETER},
        {"unknown scope", ha, "dir\\a.txt", 5, &hf, zpk::ERROR_INVALID_PARAMETER},
        {"missing name", ha, "dir\\b.txt", 1, &hf, zpk::ERROR_FILE_NOT_FOUND},
        {"a directory row", ha, "dir", 1, &hf, zpk::ERROR_NOT_SUPPORTED},
        {"a directory row, own table", ha, "dir", -2, &hf, zpk::ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        zpk::SetLastError(0);
        EXPECT_FALSE(NZPKOpenFileEx(c.ha, c.name, c.scope, c.out)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), c.code) << c.what;
        if (c.out != nullptr) {
            EXPECT_EQ(*c.out, nullptr) << c.what;
        }
    }
    for (int32_t scope : {0, 1, -2}) {
        ASSERT_TRUE(NZPKOpenFileEx(ha, "DIR/A.TXT", scope, &hf)) << scope;  // hashes ignore case
        EXPECT_EQ(hf->dwMagic, ZPK_FILE_HANDLE_TAG);
        // ByteOffset counts from the package header, not from the start of the file on disk, so
        // the header position has to be added.
        EXPECT_EQ(hf->RawFilePos, ha->HeaderPos + hf->pFileEntry->ByteOffset);
        EXPECT_TRUE(SFileCloseFile(hf));
    }
    EXPECT_FALSE(SFileCloseFile(nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
    // No row has this hash. Unlike the lookup by id below, which fails on its argument while no
    // ids exist, this is an ordinary miss.
    EXPECT_FALSE(NZPKOpenFileExByHash(ha, 12345, &hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(NZPKOpenFileExById(ha, 0, &hf));  // no file ids yet
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST_F(FileHandleTest, PseudoNamesFindTheKeyFromTheStoredData) {
    const std::string text = CompressibleBytes(30000, 4);
    const std::string wave = WaveBytes(10000);
    const std::string xml = "<?xml version=\"1.0\"?>\n<root>" + CompressibleBytes(9000, 5);
    std::string exe = RandomBytes(9000, 6);
    // Key detection by contents works from how known file types begin. Random bytes alone would
    // give it nothing to recognise, so the sample gets a typical start.
    const uint8_t mz[8] = {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
    memcpy(&exe[0], mz, 8);
    // Only the text file is compressed and therefore has a sector offset table. The other three
    // must be solved from their contents. "doc.xml" is stored without FIX, so keys with and
    // without the position and size mixed in are both covered.
    Build("pseudo.zpk", {{"music\\song.wav", wave, E | ENC | FIX, 0},
                         {"text\\notes.txt", text, E | C | ENC | FIX, 0x02},
                         {"data\\doc.xml", xml, E | ENC, 0},
                         {"bin\\tool.exe", exe, E | ENC | FIX, 0}});
    // Without the list file no row has a name; every encrypted file's key is unknown.
    TNZPKArchive* ha = Open("pseudo.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);
    struct Case {
        const char* name;
        const std::string* content;
        const char* tail;
        int32_t scope;
    } cases[] = {
        {"text\\notes.txt", &text, "", 0},     // key from the sector offset table
        {"music\\song.wav", &wave, "xxx", 1},  // key from the first sector's contents
        {"data\\doc.xml", &xml, "", 0},
        {"bin\\tool.exe", &exe, "dll", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table stores the hash even when the name is unknown, so the real name still leads to
        // the row without giving the row a name. The check on HasName confirms that the key cannot
        // simply be computed from a stored name.
        TFileEntry* row = GetFileEntryByHash(ha, GetNameHash(c.name));
        ASSERT_NE(row, nullptr);
        ASSERT_FALSE(row->HasName());
        const std::string pseudo = PseudoName(row->FileNameHash, c.tail);
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha, pseudo.c_str(), c.scope, &hf)) << zpk::GetLastError();
        std::string back;
        ASSERT_TRUE(ReadAll(hf, &back)) << zpk::GetLastError();
        EXPECT_TRUE(back == *c.content);
        // The recovered key must equal the one computed from the real name, not merely decode the
        // file. For files with FIX the row's offset and size enter the result, hence the full set
        // of arguments.
        EXPECT_EQ(hf->dwFileKey,
                  ComputeFileKey(c.name, row->ByteOffset, row->dwFileSize, row->dwFlags));
        ASSERT_NE(row->StoredName(), nullptr);
        // The tail used for opening is ignored: names ending in nothing or "dll" are still kept
        // with "xxx".
        EXPECT_EQ(std::string(row->StoredName()), PseudoName(row->FileNameHash, "xxx"));
        char name[64];
        ASSERT_TRUE(SFileGetFileName(hf, name, sizeof(name)));
        EXPECT_EQ(std::string(name), PseudoName(row->FileNameHash, "xxx"));
        SFileCloseFile(hf);
    }
}

TEST_F(FileHandleTest, ScopesAlongAChain) {
    Build("base.zpk", {{"old.txt", "only in the base package, 33 bytes", E, 0},
                       {"both.txt", "base version of the file, long....", E, 0}});
    Build("patch.zpk", {{"both.txt", "patch version of the file, long...", E, 0},
                        {"new.txt", "only in the patch package, 34 byte", E, 0}});
    TNZPKArchive* ha = Open("base.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileOpenPatchArchive(ha, Path("patch.zpk").c_str(), nullptr, 0, true))
        << zpk::GetLastError();
    // The newest package is at the front of the chain. After attaching, that must be the patch and
    // not the package it was attached to.
    TNZPKArchive* patch = GetChainPackages(ha).front();
    ASSERT_NE(patch, ha);
    TNZPKFile* hf = nullptr;
    // Scope 1 finds a name of an older package there; scope 0 on the newest package does not.
    ASSERT_TRUE(NZPKOpenFileEx(ha, "old.txt", ZPK_OPEN_SCOPE_CHAIN, &hf));
    // The handle belongs to the package that holds the row, whichever package the search began
    // from.
    EXPECT_EQ(hf->ha, ha);
    SFileCloseFile(hf);
    EXPECT_FALSE(NZPKOpenFileEx(patch, "old.txt", ZPK_OPEN_SCOPE_PACKAGE, &hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    // The newest package wins, and the handle reads from the package that holds the row.
    ASSERT_TRUE(NZPKOpenFileEx(ha, "both.txt", ZPK_OPEN_SCOPE_CHAIN, &hf));
    EXPECT_EQ(hf->ha, patch);
    std::string back;
    ASSERT_TRUE(ReadAll(hf, &back));
    EXPECT_EQ(back, "patch version of the file, long...");
    SFileCloseFile(hf);
    EXPECT_NE(SFileHasFile(ha, "new.txt"), nullptr);
    EXPECT_EQ(SFileHasFile(ha, "none.txt"), nullptr);

    // By file id, once ids exist.
    ASSERT_TRUE(SFileInitFileIdMap(ha));
    // Ids span the whole chain: the id is asked of the base package, yet opens the version in the
    // patch. 0xFFFFFFFF is the answer for a name without an id.
    uint32_t id = SFileGetFileIdByName(ha, "both.txt");
    ASSERT_NE(id, 0xFFFFFFFFu);
    ASSERT_TRUE(NZPKOpenFileExById(ha, id, &hf));
    ASSERT_TRUE(ReadAll(hf, &back));
    EXPECT_EQ(back, "patch version of the file, long...");
    SFileCloseFile(hf);
}

TEST_F(FileHandleTest, PartialSectorsGoThroughTheOneSectorCache) {
    const std::string data = CompressibleBytes(40000, 8);
    Build("cache.zpk", {{"f.txt", data, E | C | ENC, 0x02}}, 16384);
    TNZPKArchive* ha = Open("cache.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "f.txt", 1, &hf));
    char buf[16];
    uint32_t got = 0;
    // With sectors of 16384 bytes this read crosses a boundary: 4 bytes come from sector 0 and 6
    // from sector 1. Both are partial, so both pass through the cache and the later one stays in
    // it.
    ASSERT_EQ(SFileSetFilePointer(hf, 16380, nullptr, ZPK_FILE_BEGIN), 16380u);
    ASSERT_TRUE(SFileReadFile(hf, buf, 10, &got, nullptr, false));
    EXPECT_EQ(std::string(buf, 10), data.substr(16380, 10));
    EXPECT_EQ(hf->dwSectorOffs, 16384u);  // sector 1 now sits in the cache
    // The next read in the same sector is served from it: damaging the stored sector on disk
    // does not change what comes back.
    std::vector<uint8_t> junk(hf->SectorOffsets[2] - hf->SectorOffsets[1], 0);
    ASSERT_TRUE(
        PackageWriteAt(ha, hf->RawFilePos + hf->SectorOffsets[1], junk.data(), junk.size()));
    // The position is 16390 after the first read, still inside the cached sector, so nothing has
    // to be fetched from disk.
    ASSERT_TRUE(SFileReadFile(hf, buf, 10, &got, nullptr, false));
    EXPECT_EQ(std::string(buf, 10), data.substr(16390, 10));

    // Reading past the end gives the bytes up to it and 38.
    ASSERT_EQ(SFileSetFilePointer(hf, -10, nullptr, ZPK_FILE_END), 40000u - 10);
    // A short read returns false although it delivers data and moves the position to the end.
    // Callers have to look at the byte count as well as the result: here 10 of 16 bytes arrive.
    EXPECT_FALSE(SFileReadFile(hf, buf, 16, &got, nullptr, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buf, 10), data.substr(39990));
    EXPECT_EQ(hf->dwFilePos, 40000u);
    EXPECT_FALSE(SFileReadFile(hf, buf, 1, &got, nullptr, false));
    EXPECT_EQ(got, 0u);
    SFileCloseFile(hf);
}

TEST_F(FileHandleTest, FilePointerAndSeekSlots) {
    Build("seek.zpk", {{"f.bin", RandomBytes(1000, 1), E, 0}});
    TNZPKArchive* ha = Open("seek.zpk");
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "f.bin", 1, &hf));
    // The cases share one handle and run in order, each starting where the last successful one
    // ended: 100, then 100 + 50 = 150, then 1000 - 10 = 990. Three refusals leave 990, so + 5
    // gives 995, and a low and high part of -1 together mean -1, giving 994. Reordering the rows
    // changes the expected results.
    struct Case {
        int32_t low;
        bool with_high;
        int32_t high;
        uint32_t method;
        uint32_t result;  // 0xFFFFFFFF: refused with 87, position unchanged
    } cases[] = {
        {100, false, 0, 0, 100}, {50, false, 0, 1, 150},    {-10, false, 0, 2, 990},
        {-1, false, 0, 0, ~0u},  {-1001, false, 0, 2, ~0u}, {0, false, 0, 3, ~0u},
        {5, true, 0, 1, 995},    {0, true, 1, 0, ~0u},      {-1, true, -1, 1, 994},
    };
    for (const Case& c : cases) {
        uint32_t before = hf->dwFilePos;
        int32_t high = c.high;
        uint32_t r = SFileSetFilePointer(hf, c.low, c.with_high ? &high : nullptr, c.method);
        EXPECT_EQ(r, c.result) << c.low << " " << c.method;
        if (c.result == ~0u) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
            EXPECT_EQ(hf->dwFilePos, before);
        } else if (c.with_high) {
            // The high part is an output too. After success it holds the upper half of the new
            // position, which is 0 for a file this small.
            EXPECT_EQ(high, 0);
        }
    }
    ZPKFileInterface* file = hf;
    EXPECT_TRUE(file->SeekFile(10, ZPK_FILE_BEGIN));
    EXPECT_FALSE(file->SeekFile(1, 3));
    EXPECT_EQ(file->GetFilePos(), 10u);
    EXPECT_TRUE(file->SeekFile(-4, ZPK_FILE_END));
    EXPECT_EQ(file->GetFilePos(), 996u);
    uint32_t got = 0;
    char buf[8];
    // Only 4 of the 8 bytes remain after position 996, so the interface call also reports false
    // with a partial count.
    EXPECT_FALSE(file->ReadFile(buf, 8, &got, false));
    EXPECT_EQ(got, 4u);
    SFileCloseFile(hf);
}

TEST_F(FileHandleTest, InterfaceSlotsAndPieceValues) {
    const std::string data = RandomBytes(40000, 5);
    Build("slots.zpk", {{"a.bin", RandomBytes(100, 1), E, 0}, {"b.bin", data, E | ENC | FIX, 0}});
    TNZPKArchive* ha = Open("slots.zpk");
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "b.bin", 1, &hf));
    ZPKFileInterface* file = hf;
    TFileEntry* row = hf->pFileEntry;
    EXPECT_EQ(file->GetFileEntry(), row);
    EXPECT_EQ(file->GetFileSize(), 40000u);
    EXPECT_EQ(file->GetStoredSize(), row->StoredSizeWithDigests());
    // 40000 bytes make three raw chunks of at most 16384 bytes, each with a 16-byte digest: 40048
    // in total.
    EXPECT_EQ(file->GetStoredSize(), 40000u + 3 * 16);
    EXPECT_EQ(file->GetRawFilePos(), hf->RawFilePos);
    EXPECT_EQ(file->GetPieceSize(), 16384u);
    // The handle's piece values are the row's.
    EXPECT_EQ(file->GetFirstPieceIndex(), row->GetFirstPieceIndex());
    EXPECT_EQ(file->GetPieceCount(), row->GetPieceCount());
    EXPECT_EQ(file->GetLastPieceSize(), row->GetLastPieceSize());
    EXPECT_EQ(file->GetPieceRangeStart(), uint64_t(row->GetFirstPieceIndex()) * 16384);
    // All pieces before the last count in full and only the last with its own length, because the
    // final piece of a package may be shorter.
    EXPECT_EQ(file->GetPieceRangeEnd(),
              uint64_t(16384) * (row->GetFirstPieceIndex() + row->GetPieceCount() - 1) +
                  row->GetLastPieceSize());
    EXPECT_EQ(std::string(file->GetArchivePath()), Path("slots.zpk"));
    EXPECT_EQ(file->GetLastError(), 0u);
    EXPECT_EQ(std::string(file->GetErrorText()), "");
    EXPECT_EQ(file->IsMarked(), 0u);
    EXPECT_FALSE(file->Reserved3(0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(file->Reserved5());

    // Info classes.
    uint32_t v32 = 0, needed = 0;
    uint64_t v64 = 0;
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_FILE_SIZE, &v32, 4, &needed));
    EXPECT_EQ(v32, 40000u);
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_FLAGS, &v32, 4, &needed));
    EXPECT_EQ(v32, row->dwFlags);
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_POSITION, &v64, 8, &needed));
    EXPECT_EQ(v64, row->ByteOffset);
    // The position needs 8 bytes. With room for 4 the call fails, but still reports the size to
    // retry with.
    EXPECT_FALSE(SFileQueryFileInfo(hf, SFILE_INFO_POSITION, &v64, 4, &needed));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 8u);
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_KEY, &v32, 4, &needed));
    EXPECT_EQ(v32, ComputeFileKey("b.bin", row->ByteOffset, 40000, row->dwFlags));
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_KEY_UNFIXED, &v32, 4, &needed));
    // The unfixed key depends on the name alone. Flags of 0 leave out the step that mixes in
    // offset and size, so those arguments have no effect and are passed as 0.
    EXPECT_EQ(v32, ComputeFileKey("b.bin", 0, 0, 0));
    EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_FILE_INDEX, &v32, 4, &needed));
    EXPECT_EQ(&ha->Rows()[v32], row);
    EXPECT_FALSE(SFileQueryFileInfo(hf, 999, &v32, 4, &needed));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SFileQueryFileInfo(ha, SFILE_INFO_SECTOR_SIZE, &v32, 4, &needed));
    EXPECT_EQ(v32, 4096u);
    EXPECT_TRUE(SFileQueryFileInfo(ha, SFILE_INFO_NUM_FILES, &v32, 4, &needed));
    EXPECT_EQ(v32, CountFiles(ha));
    char path[512];
    EXPECT_TRUE(SFileQueryFileInfo(ha, SFILE_INFO_ARCHIVE_NAME, path, sizeof(path), &needed));
    EXPECT_EQ(std::string(path), Path("slots.zpk"));
    // The size needed for a path includes the terminator.
    EXPECT_EQ(needed, Path("slots.zpk").size() + 1);

    // The bitmap range of the file.
    uint32_t count = 0;
    uint8_t* bits = GetFileBitmapRange(hf, &count);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(count, row->GetPieceCount());
    // The bitmap is indexed with one byte per piece, and the result points into the package's own
    // array. It must not be freed and is of no use once the package is gone.
    EXPECT_EQ(bits, ha->pbBitmap + row->GetFirstPieceIndex());
    SFileCloseFile(hf);

    // A handle without a row.
    TNZPKFile* bare = AllocateFileHandle(ha);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->IsMarked(), 3u);
    FreeFileHandle(bare);
    EXPECT_EQ(bare, nullptr);
}

TEST_F(FileHandleTest, ClosingAWriteHandleFinishesIt) {
    Build("w.zpk", {});
    TNZPKArchive* ha = Open("w.zpk");
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "half.bin", 0, 100, E, &hf));
    ASSERT_TRUE(SFileWriteFile(hf, "0123456789", 10, 0));
    EXPECT_FALSE(SFileCloseFile(hf));  // 10 of 100 bytes: dropped and reported
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CAN_NOT_COMPLETE);
    // The failed close must still give up the package's writer. The next SFileCreateFile depends
    // on that.
    EXPECT_EQ(ha->Writer.pActiveWriter, nullptr);
    // The package takes the next file.
    ASSERT_TRUE(SFileCreateFile(ha, "next.bin", 0, 4, E, &hf));
    ASSERT_TRUE(SFileWriteFile(hf, "next", 4, 0));
    EXPECT_TRUE(SFileCloseFile(hf));
    TNZPKFile* rd = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "next.bin", 1, &rd));
    char back[8];
    uint32_t got = 0;
    // Not flushed yet: no piece digests cover the new data, so it is read without the check.
    EXPECT_FALSE(SFileReadFile(rd, back, 8, &got, nullptr, false));
    EXPECT_EQ(std::string(back, got), "next");
    SFileCloseFile(rd);
    // The dropped file left a deleted row: it opens (as the format allows) with nothing in it.
    if (NZPKOpenFileEx(ha, "half.bin", 1, &rd)) {
        EXPECT_EQ(rd->pFileEntry->dwFlags & NZPK_FILE_DELETE_MARKER, NZPK_FILE_DELETE_MARKER);
        EXPECT_EQ(SFileGetFileSize(rd), 0u);
        SFileCloseFile(rd);
    }
}
