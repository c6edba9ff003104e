// The package object as callers outside the library see it (ZPKArchiveInterface).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "file_handle.h"
#include "file_stream.h"
#include "platform/last_error.h"
#include "support/facade_fixture.h"

namespace {

using facade_fixture::PackageTest;
using facade_fixture::RandomBytes;
using facade_fixture::ReadFileText;

const std::string kSmall = "twenty bytes exactly";  // below 32: stored uncompressed
// With sectors of 16,384 bytes these are two full sectors and a last one of 7,232. The tests for
// data ranges and the sector table count on that layout.
const std::string kRandom = RandomBytes(40000, 7);  // three sectors that do not compress
// 3,000 lines of 36 bytes make 108,000 bytes, which spread over seven sectors.
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "a line of text that compresses well\n";
    return s;
}();

// Gives each test its own freshly built p.zpk, so a test may change or clear the package without
// affecting the others. The four files cover stored, incompressible, compressible and empty
// content. The directories "sub" and "sub\\deeper" come from the file names alone. Expected table
// sizes depend on there being four files, so adding one here changes them.
class ArchiveObject : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        Build("p.zpk", {{"small.txt", kSmall},
                        {"sub\\random.bin", kRandom},
                        {"sub\\deeper\\text.txt", kText},
                        {"empty", ""}});
    }
};

// Pins the answers of a package without patches and before InitFileIdMap: a chain of one, and no
// ids yet.
TEST_F(ArchiveObject, FreshPackageAnswersForItselfAlone) {
    ZPKArchiveInterface* pkg = Open("p.zpk", 77);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pkg->GetArchiveCount(), 1u);
    // With no patch in the chain, the version tag is the package's own header MD5. The patch test
    // below shows it following the newest package.
    EXPECT_EQ(std::memcmp(pkg->GetVersionTag(), pkg->GetHeaderMD5(), 16), 0);
    // Ids exist only after InitFileIdMap, so until then even id 0 has no entry and a walker by id
    // cannot be made.
    EXPECT_EQ(pkg->GetFileIdCount(), 0u);
    EXPECT_EQ(pkg->GetFileEntry(0), nullptr);
    EXPECT_EQ(pkg->CreateDirWalkerById(), nullptr);
    EXPECT_EQ(pkg->GetUserData(), 77u);
    EXPECT_STREQ(pkg->GetArchivePath(), Path("p.zpk").c_str());
    EXPECT_FALSE(pkg->Reserved32(1));
    EXPECT_FALSE(pkg->Reserved42());
}

TEST_F(ArchiveObject, FailuresLeaveTheReasonAndAnEmptyErrorText) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pkg->OpenFile("no such file"), nullptr);
    EXPECT_EQ(pkg->GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    // The reason is found in GetLastError alone; the error text stays empty after a failure too.
    EXPECT_STREQ(pkg->GetErrorText(), "");
    // An unknown id gives this fixed text and not a null pointer, so a caller cannot detect the
    // failure by a null test.
    EXPECT_STREQ(pkg->GetFileNameById(12345), "Failed To Get Name");
    // 3 is the answer for something that cannot be looked up, be it an unknown id or a null
    // handle. Existing files answer 0 in the tests below.
    EXPECT_EQ(pkg->IsFileMarked(12345u), 3u);
    EXPECT_EQ(pkg->IsFileMarked(static_cast<ZPKFileInterface*>(nullptr)), 3u);
    // The null buffer and the unknown id together are refused with access denied, not with file
    // not found.
    EXPECT_FALSE(pkg->ReadFileById(nullptr, 1, nullptr, 0, 12345, false));
    EXPECT_EQ(pkg->GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

TEST_F(ArchiveObject, TableSizesOnlyForTheRightArrayLength) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    // The fill pattern shows whether a refused call wrote anything, and whether a successful one
    // wrote beyond the length it was given.
    uint32_t counts[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    EXPECT_FALSE(pkg->GetArchiveTableSize(counts, 2));
    EXPECT_FALSE(pkg->GetArchiveTableSize(counts, 0));
    EXPECT_EQ(counts[0], 0xAAAAAAAAu);
    ASSERT_TRUE(pkg->GetArchiveTableSize(counts, 1));
    // 4 * 2 + 10 + 2 = 20 rows for the four files of the fixture.
    EXPECT_EQ(counts[0], 4u * 2 + 10 + 2);  // the builder's count, plus the two spare rows
    EXPECT_EQ(counts[1], 0xAAAAAAAAu);
}

// Runs one table of names through the lookups by name and then through those by id, so that both
// ways must agree on files, directories and the empty file. The first half runs before
// InitFileIdMap and thus shows that lookups by name do not need it.
TEST_F(ArchiveObject, LookupsByNameAndById) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    struct Case {
        const char* name;
        bool dir;
        uint32_t size;
    } const cases[] = {
        {"small.txt", false, uint32_t(kSmall.size())},
        {"sub\\random.bin", false, uint32_t(kRandom.size())},
        {"sub\\deeper\\text.txt", false, uint32_t(kText.size())},
        {"empty", false, 0},
        {"sub", true, 0},
        {"sub\\deeper", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(pkg->HasFile(c.name)) << c.name;
        EXPECT_EQ(pkg->IsFile(c.name), !c.dir) << c.name;
        EXPECT_EQ(pkg->IsDirectory(c.name), c.dir) << c.name;
        EXPECT_EQ(pkg->FindArchiveOfFile(c.name), pkg);
        // Both start with values that are no valid answer here, so an index of 0 can only come
        // from the call.
        uint32_t package_index = 9, row = 0xFFFF;
        ASSERT_TRUE(pkg->GetFileLocation(c.name, &package_index, &row)) << c.name;
        EXPECT_EQ(package_index, 0u);
        ZPKFileEntryInterface* entry = pkg->FindFileEntry(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetFileSize(), c.size);
        EXPECT_EQ(entry->GetArchive(), pkg);
    }
    EXPECT_FALSE(pkg->HasFile("missing"));
    EXPECT_FALSE(pkg->IsFile("missing"));
    EXPECT_EQ(pkg->FindArchiveOfFile("missing"), nullptr);

    // The lookups by id below depend on this call.
    ASSERT_TRUE(pkg->InitFileIdMap());
    EXPECT_GT(pkg->GetFileIdCount(), 0u);
    for (const Case& c : cases) {
        const uint32_t id = pkg->GetFileIdByName(c.name);
        ASSERT_NE(id, ZPK_INVALID_FILE_ID) << c.name;
        // Directory rows carry the name of their path prefix, '\\' separated like every name.
        EXPECT_EQ(pkg->GetFileNameById(id), std::string(c.name));
        EXPECT_TRUE(pkg->HasFile(id));
        EXPECT_EQ(pkg->IsFile(id), !c.dir);
        EXPECT_EQ(pkg->IsDirectory(id), c.dir);
        EXPECT_EQ(pkg->IsFileMarked(id), 0u);
        EXPECT_EQ(pkg->GetFileArchive(id), pkg);
        ASSERT_NE(pkg->GetFileEntry(id), nullptr);
        // Compares pointers: both lookups must lead to the same entry object, not to two equal
        // ones.
        EXPECT_EQ(pkg->GetFileEntry(id), pkg->FindFileEntry(c.name));
    }
    EXPECT_EQ(pkg->GetFileIdByName("missing"), ZPK_INVALID_FILE_ID);
    // The count itself must already be out of range, as must the value that stands for "no id".
    EXPECT_EQ(pkg->GetFileEntry(pkg->GetFileIdCount()), nullptr);
    EXPECT_EQ(pkg->GetFileEntry(ZPK_INVALID_FILE_ID), nullptr);
    EXPECT_FALSE(pkg->InitFileIdMap()) << "ids are made once";
}

TEST_F(ArchiveObject, ReadingAndExtractingById) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    ASSERT_TRUE(pkg->InitFileIdMap());
    // One file whose sectors do not shrink and one whose sectors do, so that reading by id is
    // tried on both storage forms.
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"sub\\random.bin", kRandom}, {"sub\\deeper\\text.txt", kText}}) {
        const uint32_t id = pkg->GetFileIdByName(name.c_str());
        // A read from the middle, across a sector boundary.
        std::string buf(1000, '\0');
        uint32_t got = 0;
        // Bytes 16,000 to 16,999 take 384 bytes from the first sector and 616 from the second,
        // because the boundary is at 16,384.
        ASSERT_TRUE(pkg->ReadFileById(buf.data(), 1000, &got, 16000, id, true)) << name;
        EXPECT_EQ(got, 1000u);
        EXPECT_EQ(buf, content.substr(16000, 1000));
        const std::string out = Path("by_id.out");
        // The second pass extracts to the same path as the first, so an output file that exists
        // already must be replaced.
        ASSERT_TRUE(pkg->ExtractFile(id, out.c_str())) << pkg->GetLastError();
        EXPECT_EQ(ReadFileText(out), content);
    }
}

// Records what an extraction reports and stops it after a chosen number of questions. The tests
// read the public fields afterwards.
class CountingProgress : public ZPKExtractProgress {
  public:
    explicit CountingProgress(int stop_after) : stop_after_(stop_after) {}
    // With stop_after 1 the first question compares 0 < 1 and goes on, and the second compares 1 <
    // 1 and stops.
    bool ShouldContinue() override { return asks_++ < stop_after_; }
    // Size and done keep the values of the latest call, while the steps add up. After a complete
    // extraction both the last done value and the sum must equal the file size.
    void OnProgress(uint64_t file_size, uint64_t done, uint32_t step) override {
        last_size = file_size;
        last_done = done;
        steps += step;
    }
    int asks_ = 0;
    int stop_after_;
    uint64_t last_size = 0, last_done = 0, steps = 0;
};

TEST_F(ArchiveObject, ExtractingByNameWithProgressAndStop) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    // The limit is far above what a file of three sectors needs, so this run is not stopped.
    CountingProgress all(1000);
    const std::string out = Path("x/y/random.out");
    ASSERT_TRUE(pkg->ExtractFile("sub\\random.bin", out.c_str(), &all)) << pkg->GetLastError();
    EXPECT_EQ(ReadFileText(out), kRandom);
    EXPECT_EQ(all.last_size, kRandom.size());
    EXPECT_EQ(all.last_done, kRandom.size());
    // A step reported twice or left out would show up here even if the last done value were right.
    EXPECT_EQ(all.steps, kRandom.size());

    // Allows one question and refuses the second, which stops the three-sector file partway. The
    // extraction must then report failure with 111.
    CountingProgress stop(1);
    const std::string out2 = Path("stopped.out");
    EXPECT_FALSE(pkg->ExtractFile("sub\\random.bin", out2.c_str(), &stop));
    EXPECT_EQ(pkg->GetLastError(), 111u);
    EXPECT_TRUE(ReadFileText(out2).empty()) << "no partial file is left behind";
}

// Checks the reported ranges against the raw bytes of the package file, so positions count from
// the start of that file and not from the start of the entry.
TEST_F(ArchiveObject, DataRangesOfStoredFiles) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    ASSERT_TRUE(pkg->InitFileIdMap());
    const std::string raw = ReadFileText(Path("p.zpk"));

    // Uncompressed: the range runs straight through the stored bytes, cut at the end.
    const uint32_t small = pkg->GetFileIdByName("small.txt");
    uint64_t pos = 0, len = 0;
    // 1,000 bytes are asked for from offset 10 of a 20-byte file, so the range is cut to 10.
    ASSERT_TRUE(pkg->GetFileDataRange(small, 10, 1000, &pos, &len));
    EXPECT_EQ(len, kSmall.size() - 10);
    EXPECT_EQ(pos, pkg->GetFileEntry(small)->GetFileOffset() + 10);
    EXPECT_EQ(raw.substr(pos, len), kSmall.substr(10));
    // A file without sectors has no sector table. That is a success with an empty range, not a
    // failure.
    ASSERT_TRUE(pkg->GetFileSectorTableRange(small, &pos, &len));
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(len, 0u);
    // A start exactly at the file size is refused, where an empty range might be expected.
    EXPECT_FALSE(pkg->GetFileDataRange(small, kSmall.size(), 1, &pos, &len));

    // Compressed flag, incompressible data: sector 1 is stored as it is behind the table.
    const uint32_t rnd = pkg->GetFileIdByName("sub\\random.bin");
    const uint64_t base = pkg->GetFileEntry(rnd)->GetFileOffset();
    ASSERT_TRUE(pkg->GetFileSectorTableRange(rnd, &pos, &len));
    EXPECT_EQ(pos, base);
    EXPECT_EQ(len, 4u * 4);  // three sectors + the end word
    // One byte is asked for, but the range covers its whole sector, since a sector is the smallest
    // stored unit. It starts behind the 16-byte table and the first sector of 16,384 bytes.
    ASSERT_TRUE(pkg->GetFileDataRange(rnd, 16384, 1, &pos, &len));
    EXPECT_EQ(pos, base + 16 + 16384);
    EXPECT_EQ(len, 16384u);
    EXPECT_EQ(raw.substr(pos, len), kRandom.substr(16384, 16384));
    // A length beyond the end is cut to the 40,000 bytes of the file. They lie in one piece
    // because no sector shrank.
    ASSERT_TRUE(pkg->GetFileDataRange(rnd, 0, kRandom.size() + 99, &pos, &len));
    EXPECT_EQ(pos, base + 16);
    EXPECT_EQ(len, kRandom.size());

    EXPECT_FALSE(pkg->GetFileDataRange(12345, 0, 1, &pos, &len));
    EXPECT_FALSE(pkg->GetFileSectorTableRange(12345, &pos, &len));
}

// Follows a handle from OpenFile to CloseFile on the same package, with one read of the whole file
// across all its sectors.
TEST_F(ArchiveObject, FileHandlesOpenAndCloseThroughThePackage) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    ZPKFileInterface* f = pkg->OpenFile("sub\\deeper\\text.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetFileSize(), kText.size());
    EXPECT_EQ(pkg->IsFileMarked(f), 0u);
    std::string buf(kText.size(), '\0');
    uint32_t got = 0;
    ASSERT_TRUE(f->ReadFile(buf.data(), uint32_t(buf.size()), &got, true));
    EXPECT_EQ(buf, kText);
    EXPECT_TRUE(pkg->CloseFile(f));
    EXPECT_EQ(pkg->OpenFile("sub"), nullptr) << "a directory is no file";
    // The name exists, so the reason is "not supported" and differs from the "not found" of a
    // missing name.
    EXPECT_EQ(pkg->GetLastError(), zpk::ERROR_NOT_SUPPORTED);
}

// Looks up streams and packages by the path they were opened with.
TEST_F(ArchiveObject, StreamsOfTheChainByPath) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    const std::string path = Path("p.zpk");
    // Taken from the file on disk, independent of what the package says about itself.
    const uint64_t size = ReadFileText(path).size();
    ASSERT_NE(pkg->GetFileStream(), nullptr);
    EXPECT_EQ(pkg->GetFileStream()->GetSize(), size);
    // The lookup must return the package's own stream object, not a second one on the same file.
    EXPECT_EQ(pkg->GetArchiveStream(path.c_str()), pkg->GetFileStream());
    EXPECT_EQ(pkg->GetArchiveFileSize(path.c_str()), size);
    EXPECT_EQ(pkg->FindArchive(path.c_str()), pkg);
    // One extra character must prevent a match, so comparing only the beginning of the path would
    // not do.
    EXPECT_EQ(pkg->FindArchive((path + "x").c_str()), nullptr);
    EXPECT_EQ(pkg->GetArchiveFileSize("nope"), 0u);
    EXPECT_EQ(pkg->GetArchiveStream("nope"), nullptr);
}

// Goes from the bitmap through verification by name, piece access and writing the bitmap to
// verification by id. The order matters: the wrong piece is put right before the checks by id at
// the end.
TEST_F(ArchiveObject, PiecesBitmapAndVerification) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    uint8_t* bitmap = nullptr;
    uint32_t count = 0, piece = 0, last = 0, flag = 0;
    // The bitmap pointer refers to live state: the marks that change further down are read through
    // it without another call.
    ASSERT_TRUE(pkg->GetBitmapInfo(&bitmap, &count, &piece, &last, &flag));
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(piece, 16384u);
    // With more than two pieces, piece 1 is not the last one and so has the full 16,384 bytes that
    // the buffer below holds.
    ASSERT_GT(count, 2u);
    // 1 marks a piece as present, which a freshly built package must show throughout.
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(bitmap[i], 1) << i;

    EXPECT_TRUE(pkg->VerifyFile("sub\\random.bin"));
    EXPECT_TRUE(pkg->VerifyFilePieceMD5("sub\\deeper\\text.txt"));
    EXPECT_TRUE(pkg->IsFileReady("small.txt"));
    EXPECT_FALSE(pkg->VerifyFile("missing"));
    uint32_t first = 0, pieces = 0;
    ASSERT_TRUE(pkg->PathToPieceIndex("sub\\random.bin", &first, &pieces));
    EXPECT_EQ(first, pkg->FindFileEntry("sub\\random.bin")->GetFirstPieceIndex());
    EXPECT_EQ(pieces, pkg->FindFileEntry("sub\\random.bin")->GetPieceCount());

    std::string buf(piece, '\0');
    ASSERT_TRUE(pkg->ReadPieceVerified(1, buf.data(), piece));
    // Flips a single bit, enough to change the MD5 of the piece. The same operation further down
    // restores the original byte.
    buf[5] ^= 1;
    EXPECT_FALSE(pkg->WritePieceVerified(1, buf.data(), piece)) << "a wrong piece is not written";
    // The refused write leaves its trace in the bitmap: the mark goes from 1 to 2. Writing the
    // right bytes brings it back to 1.
    EXPECT_EQ(bitmap[1], 2);
    buf[5] ^= 1;
    EXPECT_TRUE(pkg->WritePieceVerified(1, buf.data(), piece));
    EXPECT_EQ(bitmap[1], 1);
    EXPECT_TRUE(pkg->WriteBitmap());
    EXPECT_TRUE(static_cast<TNZPKArchive*>(pkg)->WriteAllBitmaps());

    ASSERT_TRUE(pkg->InitFileIdMap());
    const uint32_t id = pkg->GetFileIdByName("sub\\random.bin");
    EXPECT_TRUE(pkg->VerifyFile(id));
    EXPECT_TRUE(pkg->VerifyFilePieceMD5(id));
    EXPECT_TRUE(pkg->IsFileReady(id));
}

TEST_F(ArchiveObject, TagsAndAddingFiles) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    uint8_t tag[16];
    // Gives 1, 8, 15 and so on up to 106: sixteen different values, so a tag copied in part or in
    // the wrong order is noticed.
    for (int i = 0; i < 16; ++i) tag[i] = uint8_t(i * 7 + 1);
    pkg->SetPatchBaseTag(tag);
    // The cast to the implementation class gives access to the header and to dwLastError.
    auto* ha = static_cast<TNZPKArchive*>(pkg);
    EXPECT_EQ(std::memcmp(ha->Header.MD5_PatchBaseTag, tag, 16), 0);
    EXPECT_TRUE(pkg->IsSameTag(tag, ha->Header.MD5_PatchBaseTag));
    EXPECT_FALSE(pkg->IsSameTag(tag, pkg->GetHeaderMD5()));
    // A null tag counts as different and must not be dereferenced.
    EXPECT_FALSE(pkg->IsSameTag(tag, nullptr));

    EXPECT_FALSE(pkg->AddFile(Path("no-such-local-file").c_str(), "x.txt", false));
    // The failed call has to leave an error, which the successful AddFile below must then reset to
    // 0.
    EXPECT_NE(ha->dwLastError, 0u);
    const std::string local = WriteLocal("new.txt", kText);
    ASSERT_TRUE(pkg->AddFile(local.c_str(), "added\\new.txt", true));
    EXPECT_EQ(ha->dwLastError, 0u);
    // Closing and opening again proves that the new file reached the package on disk and not just
    // the tables in memory. The old pointer is not used after this.
    ASSERT_TRUE(Close(pkg, true));
    pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    EXPECT_TRUE(pkg->IsFile("added\\new.txt"));
    EXPECT_TRUE(pkg->VerifyFile("added\\new.txt"));
}

TEST_F(ArchiveObject, PatchesJoinTheChainNewestFirst) {
    // The patch holds one name that the base has too and one of its own. The shared name has
    // 108,000 bytes here and 40,000 in the base, so the size alone tells which package answered.
    Build("patch.zpk", {{"sub\\random.bin", kText}, {"only_in_patch.txt", kSmall}});
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    ASSERT_TRUE(pkg->OpenPatchArchive(Path("patch.zpk").c_str(), 5, true)) << pkg->GetLastError();
    EXPECT_EQ(pkg->GetArchiveCount(), 2u);
    ZPKArchiveInterface* patch = pkg->FindArchive(Path("patch.zpk").c_str());
    ASSERT_NE(patch, nullptr);
    // The version tag of the base now comes from the patch.
    EXPECT_EQ(std::memcmp(pkg->GetVersionTag(), patch->GetHeaderMD5(), 16), 0);
    EXPECT_EQ(pkg->FindFileEntry("sub\\random.bin")->GetFileSize(), kText.size());
    EXPECT_EQ(pkg->FindArchiveOfFile("only_in_patch.txt"), patch);
    EXPECT_EQ(pkg->FindArchiveOfFile("small.txt"), pkg);
    uint32_t index = 9, row = 0;
    ASSERT_TRUE(pkg->GetFileLocation("small.txt", &index, &row));
    // Positions count from the newest package: the patch is 0 and the base 1.
    EXPECT_EQ(index, 1u);
    uint32_t counts[2] = {};
    ASSERT_TRUE(pkg->GetArchiveTableSize(counts, 2));
    // The two files of the patch give 2 * 2 + 10 + 2 = 16 rows, the four of the base 20.
    EXPECT_EQ(counts[0], 2u * 2 + 10 + 2);  // newest first
    EXPECT_EQ(counts[1], 4u * 2 + 10 + 2);

    ASSERT_TRUE(pkg->InitFileIdMap());
    const uint32_t id = pkg->GetFileIdByName("sub\\random.bin");
    EXPECT_EQ(pkg->GetFileArchive(id), patch);
    // By now the ids are made and the patch is already in the chain; another attempt to open it
    // must fail with 17.
    EXPECT_FALSE(pkg->OpenPatchArchive(Path("patch.zpk").c_str(), 0, true));
    EXPECT_EQ(pkg->GetLastError(), 17u);
}

TEST_F(ArchiveObject, ClearKeepsTheListFileAndMarksEveryPieceMissing) {
    ZPKArchiveInterface* pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    // Noted before Clear, because the raw bytes at this place are examined once the package is
    // closed.
    const uint64_t offset = pkg->FindFileEntry("sub\\random.bin")->GetFileOffset();
    ASSERT_TRUE(pkg->Clear()) << pkg->GetLastError();
    // What follows is read from disk, so it shows the saved result and not the state in memory.
    ASSERT_TRUE(Close(pkg, true));
    const std::string raw = ReadFileText(Path("p.zpk"));
    // The content is overwritten with zeros at its old place, so the file's data area keeps its
    // position.
    EXPECT_EQ(raw.substr(offset, kRandom.size()), std::string(kRandom.size(), '\0'));
    pkg = Open("p.zpk");
    ASSERT_NE(pkg, nullptr);
    EXPECT_TRUE(pkg->IsFile("sub\\random.bin")) << "names still come from the list file";
    uint8_t* bitmap = nullptr;
    uint32_t count = 0, piece = 0, last = 0, flag = 0;
    ASSERT_TRUE(pkg->GetBitmapInfo(&bitmap, &count, &piece, &last, &flag));
    // 0 marks a piece as missing, the opposite of the freshly built state.
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(bitmap[i], 0) << i;
    EXPECT_FALSE(pkg->VerifyFilePieceMD5("sub\\random.bin"));
}

TEST_F(ArchiveObject, ReadOnlyPackagesRefuseChanges) {
    // The last argument opens the package read-only.
    ZPKArchiveInterface* pkg = Open("p.zpk", 0, true);
    ASSERT_NE(pkg, nullptr);
    // The source file really exists, so the refusal can only come from the package and not from a
    // missing file.
    const std::string local = WriteLocal("ro.txt", kText);
    EXPECT_FALSE(pkg->AddFile(local.c_str(), "ro.txt", false));
    EXPECT_EQ(pkg->GetLastError(), zpk::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(pkg->Clear());
    EXPECT_EQ(pkg->GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

}  // namespace
