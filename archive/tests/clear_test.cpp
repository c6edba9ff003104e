// Clearing data: the package keeps its header, tables, piece table and list file; file data
// reads as zeros; pieces are marked missing; single files and directories clear alone.
#include <gtest/gtest.h>

#include <vector>

#include "clear_data.h"
#include "file_verify.h"
#include "listfile.h"
#include "support/writer_test_util.h"
#include "zpk/zpk_errors.h"

using namespace writer_test;

namespace {

// Holds what the progress callback last reported. Only the call count accumulates; total and
// last_done are overwritten on each call, so a test sees the final report and not the steps before
// it.
struct ClearLog {
    int calls = 0;
    uint64_t total = 0;
    uint64_t last_done = 0;
};
// Registration takes a raw pointer and no package handle, so the log has static storage and
// outlives the test that registers it. Tests that check it reset it first, because counts would
// otherwise carry over.
ClearLog g_clear_log;

void RecordClear(void* value, uint64_t total, uint64_t done) {
    auto* log = static_cast<ClearLog*>(value);
    ++log->calls;
    log->total = total;
    log->last_done = done;
}

class ClearTest : public ScratchDir {
  protected:
    // The flags decide what cleared data looks like later: the two .bin files are stored with
    // flags 0, so zeroed bytes still read back as zeros, while the compressed text no longer
    // decodes. A failed ASSERT here returns from this helper only, not from the calling test.
    void BuildPackage() {
        TNZPKArchive* ha = Create("c.zpk");
        ASSERT_NE(ha, nullptr);
        ASSERT_TRUE(AddFromMemory(ha, "a\\one.bin", RandomBytes(70000, 1), 0, 0));
        ASSERT_TRUE(
            AddFromMemory(ha, "a\\b\\two.txt", TextBytes(90000, 2), NZPK_FILE_COMPRESS, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "c\\three.bin", RandomBytes(30000, 3), 0, 0));
        ASSERT_TRUE(Close(ha));
        original_ = ReadFileText(Path("c.zpk"));
    }
    // Checks the half-open range from `from` to `from + length`; a zero length passes. The range
    // must lie inside the string, since indexing is unchecked.
    bool IsZero(const std::string& bytes, uint64_t from, uint64_t length) {
        for (uint64_t i = from; i < from + length; ++i) {
            if (bytes[i] != 0) return false;
        }
        return true;
    }
    // The package bytes after Close, used as the reference for what clearing must leave alone.
    std::string original_;
};

TEST_F(ClearTest, ClearingKeepsTheListFileAndMarksEveryPieceMissing) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    ASSERT_NE(ha, nullptr);
    TFileEntry* list = GetFileEntryByName(ha, "(listfile)");
    ASSERT_NE(list, nullptr);
    const uint64_t list_start = list->ByteOffset;
    const uint64_t list_end = list->DataEnd();
    // Either table may come first, so the smaller offset marks the end of the data area.
    const uint64_t tables = std::min(ha->Header.HetTablePos64, ha->Header.BetTablePos64);
    g_clear_log = ClearLog();
    ASSERT_TRUE(SFileSetClearCallback(RecordClear, &g_clear_log));
    ASSERT_TRUE(ClearPackageData(ha, false));
    EXPECT_GT(g_clear_log.calls, 0);
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    ASSERT_NE(bitmap, nullptr);
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(bitmap[i], 0) << i;
    Close(ha, false);

    const std::string now = ReadFileText(Path("c.zpk"));
    // Clearing overwrites in place, so the size must not change. Checking it first also keeps the
    // offsets below inside the string.
    ASSERT_EQ(now.size(), original_.size());
    EXPECT_EQ(now.substr(0, 172), original_.substr(0, 172));
    EXPECT_TRUE(IsZero(now, 172, list_start - 172));
    EXPECT_EQ(now.substr(list_start, list_end - list_start),
              original_.substr(list_start, list_end - list_start));
    EXPECT_TRUE(IsZero(now, list_end, tables - list_end));
    // Tables and piece table unchanged; the bitmap on disk is all 0.
    TNZPKArchive* back = Open("c.zpk");
    ASSERT_NE(back, nullptr);
    const uint64_t bpos = back->Header.BitmapPos64;
    // Compares everything from the first table up to the bitmap, which must lie behind the tables
    // or the unsigned length would wrap.
    EXPECT_EQ(now.substr(tables, bpos - tables), original_.substr(tables, bpos - tables));
    EXPECT_TRUE(IsZero(now, bpos, back->Header.BitmapSize64));
    // The names survive; the data reads as zeros or fails to decode.
    TFileEntry* row = GetFileEntryByName(back, "a\\one.bin");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetFileName(), std::string("a\\one.bin"));
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "a\\one.bin", &got));
    EXPECT_EQ(got, std::string(70000, '\0'));
    // The read above succeeds on zeros, but the piece check must still fail: readable is not the
    // same as intact.
    EXPECT_FALSE(SFileVerifyFilePieceMD5Break(back, "a\\one.bin", nullptr));
}

TEST_F(ClearTest, ClearingWithoutTheListFileZeroesEverythingUpToTheTables) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    const uint64_t tables = std::min(ha->Header.HetTablePos64, ha->Header.BetTablePos64);
    ASSERT_TRUE(ClearPackageData(ha, true));
    Close(ha, false);
    const std::string now = ReadFileText(Path("c.zpk"));
    EXPECT_TRUE(IsZero(now, 172, tables - 172));
    EXPECT_EQ(now.substr(0, 172), original_.substr(0, 172));
}

TEST_F(ClearTest, ClearingOneFileLeavesTheOthers) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    TFileEntry* row = GetFileEntryByName(ha, "c\\three.bin");
    const uint64_t start = row->ByteOffset;
    const uint64_t end = row->DataEnd();
    const uint32_t first = row->GetFirstPieceIndex();
    const uint32_t count = row->GetPieceCount();
    ASSERT_TRUE(SFileClearFileData(ha, "c\\three.bin"));
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    for (uint32_t i = 0; i < size; ++i) {
        // Pieces first to first + count - 1 become 0 and the others stay 1. With first 4 and count
        // 2, only entries 4 and 5 change.
        EXPECT_EQ(bitmap[i], (i >= first && i < first + count) ? 0 : 1) << i;
    }
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "a\\one.bin", &got));
    EXPECT_EQ(got, RandomBytes(70000, 1));
    Close(ha, false);
    const std::string now = ReadFileText(Path("c.zpk"));
    EXPECT_TRUE(IsZero(now, start, end - start));
    // Only the bytes before the file are compared, because the bitmap stored further back changes
    // too.
    EXPECT_EQ(now.substr(0, start), original_.substr(0, start));
    // The bitmap was written.
    TNZPKArchive* back = Open("c.zpk");
    uint8_t* back_bitmap = SFileGetBitmap(back, &size);
    EXPECT_EQ(back_bitmap[first], 0);
}

TEST_F(ClearTest, ClearingADirectoryClearsEveryFileBelowIt) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    ASSERT_TRUE(SFileClearFileData(ha, "a"));
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "a\\one.bin", &got));
    EXPECT_EQ(got, std::string(70000, '\0'));
    EXPECT_FALSE(ReadWhole(ha, "a\\b\\two.txt", &got));  // zeros do not decode
    ASSERT_TRUE(ReadWhole(ha, "c\\three.bin", &got));
    EXPECT_EQ(got, RandomBytes(30000, 3));
    // Directories and files keep their entries after clearing, and the lookup takes either slash.
    for (const char* n : {"a", "a/b", "a\\one.bin", "a\\b\\two.txt"}) {
        EXPECT_NE(GetFileEntryByName(ha, n), nullptr) << n;
    }
    EXPECT_TRUE(SFileVerifyFilePieceMD5(ha, "c\\three.bin", nullptr));
}

TEST_F(ClearTest, RefusedNamesAndPackages) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    EXPECT_FALSE(SFileClearFileData(ha, "(listfile)"));
    // The error is read straight after each refused call, before another call can replace it.
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileClearFileData(ha, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileClearFileData(ha, "missing.bin"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    Close(ha, false);
    TNZPKArchive* ro = Open("c.zpk", NZPK_OPEN_READ_ONLY);
    EXPECT_FALSE(SFileClearFileData(ro, "a\\one.bin"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ClearPackageData(ro, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // A failed write is a failure, not a silent success.
    EXPECT_FALSE(ZeroFillRange(ro, 16384, 100000, 100000, 0));
    // One comparison of the whole file covers all the refusals above: none changed a byte.
    EXPECT_EQ(ReadFileText(Path("c.zpk")), original_);
}

TEST_F(ClearTest, ZeroFillReportsWholeBlocks) {
    BuildPackage();
    TNZPKArchive* ha = Open("c.zpk");
    g_clear_log = ClearLog();
    SFileSetClearCallback(RecordClear, &g_clear_log);
    // The length is two blocks of 65536 plus 100 bytes. The callback runs twice, with the tail
    // unreported, and last_done ends at 7 + 65536 = 65543, so the second block is not yet counted.
    // The 999 is passed through as the total, not derived from the length.
    ASSERT_TRUE(ZeroFillRange(ha, 16384, 65536 * 2 + 100, 999, 7));
    EXPECT_EQ(g_clear_log.calls, 2);
    EXPECT_EQ(g_clear_log.total, 999u);
    EXPECT_EQ(g_clear_log.last_done, 7u + 65536u);
    // Unregisters the callback so that later clearing does not write to the log.
    SFileSetClearCallback(nullptr, nullptr);
}

}  // namespace
