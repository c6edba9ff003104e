// Rows of the file table: names, lookups, reserving, renaming, freeing and dropping rows, the
// change mark, the incremental data end and piece values.
#include "file_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "name_hash.h"
#include "support/table_fixture.h"

namespace {

using table_fixture::MakeMemoryPackage;

TEST(FileEntryRows, ReserveNamesRowsInOrderAndReusesAFoundName) {
    auto pkg = MakeMemoryPackage(8);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* a = ReserveFileEntry(ha, "dir\\a.txt");
    TFileEntry* b = ReserveFileEntry(ha, "dir\\b.txt");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetFileEntryIndex(ha, a), 0u);
    EXPECT_EQ(GetFileEntryIndex(ha, b), 1u);
    EXPECT_EQ(ha->dwFileTableSize, 2u);
    EXPECT_STREQ(a->StoredName(), "dir\\a.txt");
    EXPECT_EQ(a->dwNameState, ZPK_NAME_CONFIRMED);
    EXPECT_EQ(a->FileNameHash, GetNameHash("dir\\a.txt"));
    // Case and separator variants are the same row.
    EXPECT_EQ(GetFileEntryByName(ha, "DIR/A.TXT"), a);

    // Give the row stale values, so that the second reservation has something to reset. Reserving
    // a name that is already there returns the same row with offset, size and flags cleared, so a
    // caller that still needs the old values must save them first.
    a->dwFlags = NZPK_FILE_EXISTS;
    a->ByteOffset = 16384;
    a->dwFileSize = a->dwCmpSize = 10;
    TFileEntry* again = ReserveFileEntry(ha, "dir/a.txt");
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->ByteOffset, 0u);
    EXPECT_EQ(a->dwFileSize, 0u);
    EXPECT_EQ(a->dwFlags, 0u);
    EXPECT_EQ(ha->dwFileTableSize, 2u);
}

TEST(FileEntryRows, FullTableAnswers112) {
    auto pkg = MakeMemoryPackage(2);
    ASSERT_NE(ReserveFileEntry(pkg.get(), "a"), nullptr);
    ASSERT_NE(ReserveFileEntry(pkg.get(), "b"), nullptr);
    zpk::SetLastError(0);
    // Both rows are taken, so a third name has nowhere to go. The table does not grow past the
    // size it was made with.
    EXPECT_EQ(ReserveFileEntry(pkg.get(), "c"), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
}

TEST(FileEntryRows, OverlongNamesAreRefused) {
    auto pkg = MakeMemoryPackage(4);
    // Two separate limits are at work. Plain length may reach 511 characters. The last name has
    // only 256, yet is refused for its 255 separators, while 254 pass. Two of the four names are
    // accepted, so the table of 4 rows is never full and cannot be the cause of a refusal.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(511, 'x'), true},
        {std::string(512, 'x'), false},
        {std::string(254, '\\') + "f", true},
        {std::string(255, '/') + "f", false},
    };
    for (const auto& c : cases) {
        zpk::SetLastError(0);
        TFileEntry* row = ReserveFileEntry(pkg.get(), c.name.c_str());
        EXPECT_EQ(row != nullptr, c.accepted) << c.name.size();
        if (!c.accepted) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        }
        // The standalone check must agree with what the reservation does, so callers can test a
        // name before they touch the table.
        EXPECT_EQ(IsAcceptableVirtualName(c.name.c_str()), c.accepted);
    }
}

TEST(FileEntryRows, DroppedRowKeepsItsSlotAndIsReusedLast) {
    auto pkg = MakeMemoryPackage(4);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* rows[4];
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        rows[i] = ReserveFileEntry(ha, names[i]);
        ASSERT_NE(rows[i], nullptr);
        // A row whose flags are zero counts as unused. Without this the search further down would
        // hand out one of these rows at once instead of looking at the deleted ones.
        rows[i]->dwFlags = NZPK_FILE_EXISTS;
    }
    DropFileEntry(ha, rows[1]);
    DropFileEntry(ha, rows[2]);
    // The value is NZPK_FILE_EXISTS plus NZPK_FILE_DELETE_MARKER. The name text is gone, but the
    // hash stays, and the lookup by name below works through it.
    EXPECT_EQ(rows[1]->dwFlags, 0x82000000u);
    EXPECT_EQ(rows[1]->StoredName(), nullptr);
    // Still found by name: adding the name again takes the deleted row over.
    EXPECT_EQ(GetFileEntryByName(ha, "b"), rows[1]);
    // No unused row and no room at the end: the last deleted row is freed and handed out.
    TFileEntry* unused = FindUnusedFileEntry(ha);
    EXPECT_EQ(unused, rows[2]);
    EXPECT_EQ(unused->dwFlags, 0u);
    // Freeing, unlike dropping, also makes the row unreachable by its old name.
    EXPECT_EQ(GetFileEntryByName(ha, "c"), nullptr);
    // A freed row comes first from then on.
    EXPECT_EQ(FindUnusedFileEntry(ha), rows[2]);
    // Setting the flags is what takes the row. With it in use again, the other deleted row, "b" at
    // index 1, is the next to be given up.
    unused->dwFlags = NZPK_FILE_EXISTS;
    EXPECT_EQ(FindUnusedFileEntry(ha), rows[1]);
}

TEST(FileEntryRows, ReserveByHashUsesTheFirstUnusedRow) {
    auto pkg = MakeMemoryPackage(6);
    TNZPKArchive* ha = pkg.get();
    for (const char* n : {"a", "b", "c"}) ReserveFileEntry(ha, n)->dwFlags = NZPK_FILE_EXISTS;
    // This leaves a gap at index 1 between two used rows. The reservation by hash must fill it
    // instead of appending at index 3, so the table size stays 3.
    FreeFileEntry(ha, GetFileEntryByName(ha, "b"));
    const uint64_t hash = GetNameHash("elsewhere\\x");
    TFileEntry* row = ReserveFileEntryByHash(ha, hash);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(GetFileEntryIndex(ha, row), 1u);
    EXPECT_EQ(row->FileNameHash, hash);
    EXPECT_EQ(GetFileEntryByHash(ha, hash), row);
    EXPECT_EQ(ReserveFileEntryByHash(ha, hash), row);
    EXPECT_EQ(ha->dwFileTableSize, 3u);
}

TEST(FileEntryRows, RenameMovesTheSlotAndMarksTheListFileChanged) {
    auto pkg = MakeMemoryPackage(8);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* list = ReserveFileEntry(ha, "(listfile)");
    // With these flags the row counts as a stored list file. The rename makes its contents out of
    // date, which is why the row is dropped along with the change mark.
    list->dwFlags = NZPK_LISTFILE_FLAGS;
    TFileEntry* row = ReserveFileEntry(ha, "old.txt");
    row->dwFlags = NZPK_FILE_EXISTS;
    // The row pointer stays valid through a rename: the same row gets the new name and is found by
    // the new hash.
    ASSERT_TRUE(ChangeEntryName(ha, row, "new.txt"));
    EXPECT_EQ(GetFileEntryByName(ha, "old.txt"), nullptr);
    EXPECT_EQ(GetFileEntryByName(ha, "new.txt"), row);
    EXPECT_STREQ(row->StoredName(), "new.txt");
    EXPECT_EQ(ha->dwFlags & (NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED),
              NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED);
    // The stored list file became a deleted row; marking again leaves everything as is.
    EXPECT_EQ(list->dwFlags, 0x82000000u);
    MarkPackageChanged(ha);
    EXPECT_EQ(list->dwFlags, 0x82000000u);
    EXPECT_FALSE(ChangeEntryName(ha, row, std::string(600, 'n').c_str()));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

TEST(FileEntryRows, ReadOnlyPackageRefusesRowChanges) {
    auto pkg = MakeMemoryPackage(4);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* row = ReserveFileEntry(ha, "a");
    ASSERT_NE(row, nullptr);
    // The flag is set only after "a" is in the table, since the reservation itself would be
    // refused otherwise. The last error is cleared before each call below, so every code checked
    // comes from that call alone.
    ha->dwFlags |= NZPK_FLAG_READ_ONLY;
    zpk::SetLastError(0);
    EXPECT_EQ(ReserveFileEntry(ha, "b"), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    zpk::SetLastError(0);
    EXPECT_EQ(ReserveFileEntryByHash(ha, 0x8000000000000123ull), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    zpk::SetLastError(0);
    EXPECT_FALSE(ChangeEntryName(ha, row, "c"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    zpk::SetLastError(0);
    EXPECT_EQ(CreateDirectoryEntries(ha, "d\\e"), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    zpk::SetLastError(0);
    EXPECT_FALSE(SaveFileTables(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // One row with its old name is still all there is, so the refused calls left no half-made rows
    // behind.
    EXPECT_EQ(ha->dwFileTableSize, 1u);
    EXPECT_STREQ(row->StoredName(), "a");
}

TEST(FileEntryNames, PseudoNamesAreLazyAndGiveWay) {
    auto pkg = MakeMemoryPackage(4);
    TNZPKArchive* ha = pkg.get();
    const uint64_t hash = GetNameHash("secret.bin");
    TFileEntry* row = ReserveFileEntryByHash(ha, hash);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->StoredName(), nullptr);
    // A pseudo name carries the row's hash as a decimal number, so it can be turned back into the
    // hash and looked up without any stored name.
    const std::string pseudo = ".File" + std::to_string(hash) + ".";
    EXPECT_EQ(std::string(GetFileEntryName(row)), pseudo);
    // Both pseudo forms, any case, open the row by its hash.
    EXPECT_EQ(GetFileEntryByName(ha, pseudo.c_str()), row);
    EXPECT_EQ(GetFileEntryByName(ha, (".file" + std::to_string(hash) + ".xxx").c_str()), row);
    // The real name replaces the pseudo name; a later name does not replace a real one.
    EXPECT_TRUE(SetFileEntryName(row, "secret.bin"));
    EXPECT_STREQ(row->StoredName(), "secret.bin");
    // True here does not mean that the name was changed: a row that already has a real name keeps
    // it and the call still succeeds.
    EXPECT_TRUE(SetFileEntryName(row, "other.bin"));
    EXPECT_STREQ(row->StoredName(), "secret.bin");
}

TEST(FileEntryDataEnd, KeptIncrementallyAndRescannedWhenTheLastRowGoes) {
    auto pkg = MakeMemoryPackage(8);
    TNZPKArchive* ha = pkg.get();
    EXPECT_EQ(GetDataEnd(ha), ZPK_HEADER_SIZE);
    // Fills a row by hand the way a stored file would. NoteDataEnd comes last because it works
    // from the offset and sizes, which must be set by then.
    auto add = [ha](const char* name, uint64_t offset, uint32_t size) {
        TFileEntry* row = ReserveFileEntry(ha, name);
        row->dwFlags = NZPK_FILE_EXISTS;
        row->ByteOffset = offset;
        row->dwFileSize = row->dwCmpSize = size;
        NoteDataEnd(ha, row);
        return row;
    };
    add("a", 16384, 100);
    // Each raw chunk of up to 16384 bytes is followed in the count by a 16-byte digest, so 100
    // bytes end at 16384 + 100 + 16 = 16500.
    EXPECT_EQ(GetDataEnd(ha), 16384u + 100 + 16);
    TFileEntry* b = add("b", 32768, 16385);  // two raw chunks
    EXPECT_EQ(GetDataEnd(ha), 32768u + 16385 + 32);
    // Row "b" held the end at 49185. Once it goes, the end falls back to 16500, and the full scan
    // below must give the same value as the kept one.
    DropFileEntry(ha, b);
    EXPECT_EQ(GetDataEnd(ha), 16384u + 100 + 16);
    EXPECT_EQ(ComputeDataEnd(ha), GetDataEnd(ha));
}

TEST(FileEntryPieces, RowSpanningTwoPieces) {
    // 10 bytes at 16380 and 16 bytes of digest: [16380, 16406) spans pieces 0 and 1.
    auto pkg = MakeMemoryPackage(4);
    TNZPKArchive* ha = pkg.get();
    ha->Header.ArchieveSize = 40000;  // 3 pieces, the last 7232 bytes
    ha->Header.BitmapSize64 = 3;
    TFileEntry* row = ReserveFileEntry(ha, "x");
    row->dwFlags = NZPK_FILE_EXISTS;
    row->ByteOffset = 16380;
    row->dwFileSize = row->dwCmpSize = 10;
    // The first piece is 16380 / 16384 = 0. The end at 16406 lies past 16384, so piece 1 is
    // counted too, although only digest bytes reach into it.
    EXPECT_EQ(row->GetFirstPieceIndex(), 0u);
    EXPECT_EQ(row->GetPieceCount(), 2u);
    EXPECT_EQ(row->GetPieceSize(), 16384u);
    EXPECT_EQ(row->GetLastPieceSize(), 16384u);
    // A row whose last piece is the package's last piece reports that piece's length.
    row->ByteOffset = 32768 + 100;
    // 32868 / 16384 gives piece 2, and the 26 bytes of data and digest end at 32894, still inside
    // it. Its length is 40000 - 32768 = 7232.
    EXPECT_EQ(row->GetFirstPieceIndex(), 2u);
    EXPECT_EQ(row->GetPieceCount(), 1u);
    EXPECT_EQ(row->GetLastPieceSize(), 7232u);
    // Nothing stored at a piece boundary spans no piece.
    row->ByteOffset = 16384;
    row->dwCmpSize = 0;
    EXPECT_EQ(row->GetPieceCount(), 0u);
}

TEST(FileEntryChain, LookupsWalkNewestFirst) {
    auto base = MakeMemoryPackage(8, "base.zpk");
    auto patch = MakeMemoryPackage(8, "patch.zpk");
    // Position in the chain stands for age, with the newest package at the front. Lookups that
    // start from the base must therefore still return the patch's row for a name both hold.
    TListPushFront(&base->ArchiveChain, &patch->ChainNode);  // patch is newer
    TFileEntry* in_base = ReserveFileEntry(base.get(), "both.txt");
    in_base->dwFlags = NZPK_FILE_EXISTS;
    TFileEntry* only_base = ReserveFileEntry(base.get(), "base.txt");
    only_base->dwFlags = NZPK_FILE_EXISTS;
    TFileEntry* in_patch = ReserveFileEntry(patch.get(), "both.txt");
    in_patch->dwFlags = NZPK_FILE_EXISTS;
    EXPECT_EQ(FindFileEntry_i(base.get(), "both.txt"), in_patch);
    EXPECT_EQ(FindFileEntry_i(base.get(), "base.txt"), only_base);
    EXPECT_EQ(FindFileEntryByHash_i(base.get(), GetNameHash("both.txt")), in_patch);
    EXPECT_EQ(FindArchiveOfFile(base.get(), "base.txt"), base.get());
    // 9 is not a right answer for either value, so the checks below fail if the call leaves one
    // unset.
    uint32_t pos = 9, row = 9;
    ASSERT_TRUE(GetFileLocation(base.get(), "base.txt", &pos, &row));
    // Positions count from the newest package: the patch is 0 and the base 1. The row is 1 because
    // "both.txt" took row 0 of the base.
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(row, 1u);
    std::vector<std::pair<uint32_t, TNZPKArchive*>> counts;
    GetMaxFileCounts(base.get(), &counts);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].second, patch.get());
    // The patch is freed with the chain it was attached to.
    patch.release();
}

}  // namespace
