// Removing and renaming files, and the empty marked rows that record a deletion in a patch.
#include "file_ops.h"

#include <gtest/gtest.h>

#include "dir_tree.h"
#include "file_id_map.h"
#include "file_stream.h"
#include "name_hash.h"
#include "stream_open.h"
#include "support/writer_test_util.h"
#include "zpk/zpk_errors.h"

using namespace writer_test;
using namespace writer_test::flags;

namespace {

using DeleteTest = ScratchDir;

TEST_F(DeleteTest, DeletedFileLeavesADeletedRowAndIsGoneAfterReopen) {
    TNZPKArchive* ha = Create("d.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "x\\keep.txt", TextBytes(3000, 1), kCmp, 2));
    ASSERT_TRUE(AddFromMemory(ha, "x\\gone.txt", TextBytes(3000, 2), kCmp, 2));
    // Other letter case and slashes still reach the stored name, because the lookup goes through
    // the hash.
    ASSERT_TRUE(SFileDeleteFile(ha, "X/GONE.TXT"));
    TFileEntry* row = GetFileEntryByName(ha, "x\\gone.txt");
    ASSERT_NE(row, nullptr);
    // Deletion keeps the row in the table, so the lookup by name still returns it. Code that walks
    // rows has to test the marker and not just for a null pointer.
    EXPECT_EQ(row->dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER);
    // To the delete call a row that is already marked counts as missing, even though the lookup
    // above finds it.
    EXPECT_FALSE(SFileDeleteFile(ha, "x\\gone.txt"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("d.zpk");
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "x\\keep.txt", &got));
    EXPECT_EQ(got, TextBytes(3000, 1));
    TFileEntry* deleted = GetFileEntryByName(back, "x\\gone.txt");
    // Saving may either keep the deleted row or leave it out, and both are accepted. What must not
    // come back is a live file.
    EXPECT_TRUE(deleted == nullptr || (deleted->dwFlags & NZPK_FILE_DELETE_MARKER));
}

TEST_F(DeleteTest, ErrorsInOrder) {
    TNZPKArchive* ha = Create("e.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "dir\\f.txt", "f", 0, 0));
    // Every case is refused, so "dir\\f.txt" is still there for the steps after the loop. The
    // reserved name is matched without regard to case, and a directory that holds a live file has
    // a code of its own.
    const struct {
        TNZPKArchive* pkg;
        const char* name;
        uint32_t error;
    } cases[] = {
        {ha, "", zpk::ERROR_INVALID_PARAMETER},
        {ha, "(ListFile)", zpk::ERROR_RESERVED_NAME},
        {nullptr, "dir\\f.txt", zpk::ERROR_INVALID_HANDLE},
        {ha, "dir\\missing.txt", zpk::ERROR_FILE_NOT_FOUND},
        {ha, "dir", ZPK_ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SFileDeleteFile(c.pkg, c.name)) << c.name;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.name;
    }
    // A pseudo name removes the row of its hash.
    const uint64_t hash = GetFileEntryByName(ha, "dir\\f.txt")->FileNameHash;
    const std::string pseudo = ".File" + std::to_string(hash) + ".";
    EXPECT_TRUE(SFileDeleteFile(ha, pseudo.c_str()));
    EXPECT_TRUE(GetFileEntryByName(ha, "dir\\f.txt")->dwFlags & NZPK_FILE_DELETE_MARKER);
    // An empty directory may go.
    EXPECT_TRUE(SFileDeleteFile(ha, "dir"));
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* ro = Open("e.zpk", NZPK_OPEN_READ_ONLY);
    // The name does not exist either, yet the read-only state is what gets reported, so it is
    // tested before the lookup.
    EXPECT_FALSE(SFileDeleteFile(ro, "anything"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

using RenameTest = ScratchDir;

// One rename and the storage flags of its file. The key of an encrypted file depends on its plain
// name, so a new plain name means that the stored data must be encrypted again, and each storage
// form is a separate path through that work.
struct RenameCase {
    const char* from;
    const char* to;
    uint32_t flags;
};

TEST_F(RenameTest, RenamedFilesReadBackUnderTheNewName) {
    const RenameCase cases[] = {
        {"r\\plain.txt", "s\\plain2.txt", 0},
        {"r\\zlib.txt", "r\\zlib_new.txt", kCmp},
        {"r\\enc.txt", "t\\u\\enc_new.txt", kCmp | kEnc},
        {"r\\fix.txt", "r\\fix_new.txt", kCmp | kEnc | NZPK_FILE_FIX_KEY},
        {"r\\encplain.bin", "r\\other.bin", kEnc},
        {"r\\single.txt", "r\\single2.txt", kEnc | kCmp | NZPK_FILE_SINGLE_UNIT},
        {"r\\crc.txt", "v\\crc2.txt", kEnc | kCmp | NZPK_FILE_SECTOR_CRC},
        {"r\\same.txt", "q\\same.txt", kEnc | kCmp},  // same plain name: same key
    };
    TNZPKArchive* ha = Create("r.zpk");
    uint32_t seed = 1;
    for (const auto& c : cases) {
        // The seed goes up by one per file, so each has its own contents and a mix-up between
        // files shows. The reading loop restarts at 1 to produce the same texts in the same order.
        ASSERT_TRUE(AddFromMemory(ha, c.from, TextBytes(20000, seed++), c.flags, 2)) << c.from;
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(SFileChangeFileName(ha, c.from, c.to)) << c.from << " " << zpk::GetLastError();
    }
    // Readable at once and after reopening; the old names are gone.
    for (int pass = 0; pass < 2; ++pass) {
        seed = 1;
        for (const auto& c : cases) {
            std::string got;
            ASSERT_TRUE(ReadWhole(ha, c.to, &got)) << c.to << " pass " << pass;
            EXPECT_EQ(got, TextBytes(20000, seed++)) << c.to;
            EXPECT_EQ(GetFileEntryByName(ha, c.from), nullptr) << c.from;
        }
        TFileEntry* moved = GetFileEntryByName(ha, "t\\u\\enc_new.txt");
        TFileEntry* parent = GetFileEntryByName(ha, "t/u");
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY);
        EXPECT_EQ(moved->ParentHash, parent->FileNameHash);
        if (pass == 0) {
            ASSERT_TRUE(Close(ha));
            ha = Open("r.zpk");
            ASSERT_NE(ha, nullptr);
        }
    }
}

TEST_F(RenameTest, ErrorsLeaveTheFileAsItWas) {
    TNZPKArchive* ha = Create("e.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "a\\f.txt", TextBytes(5000, 1), kCmp | kEnc, 2));
    ASSERT_TRUE(AddFromMemory(ha, "a\\g.txt", "g", 0, 0));
    // Pseudo names are refused on both sides, since they stand for a hash and not for a real name.
    // A target that exists is refused in any letter case, as is a path that would use the file
    // "a\\g.txt" as a directory. Directories themselves cannot be renamed.
    const struct {
        TNZPKArchive* pkg;
        const char* from;
        const char* to;
        uint32_t error;
    } cases[] = {
        {nullptr, "a\\f.txt", "x", zpk::ERROR_INVALID_HANDLE},
        {ha, "", "x", zpk::ERROR_INVALID_PARAMETER},
        {ha, "a\\f.txt", "", zpk::ERROR_INVALID_PARAMETER},
        {ha, ".File1.", "x", zpk::ERROR_INVALID_PARAMETER},
        {ha, "a\\f.txt", ".file2.txt", zpk::ERROR_INVALID_PARAMETER},
        {ha, "(listfile)", "x", zpk::ERROR_RESERVED_NAME},
        {ha, "a\\f.txt", "(LISTFILE)", zpk::ERROR_RESERVED_NAME},
        {ha, "a\\none.txt", "x", zpk::ERROR_FILE_NOT_FOUND},
        {ha, "a\\f.txt", "A\\G.TXT", zpk::ERROR_ALREADY_EXISTS},
        {ha, "a\\f.txt", "a\\g.txt\\deeper", zpk::ERROR_ALREADY_EXISTS},
        {ha, "a", "b", zpk::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SFileChangeFileName(c.pkg, c.from, c.to)) << c.from << " -> " << c.to;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.from << " -> " << c.to;
    }
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "a\\f.txt", &got));
    EXPECT_EQ(got, TextBytes(5000, 1));
    // Only the letter case changes: the same row keeps its data.
    ASSERT_TRUE(SFileChangeFileName(ha, "a\\f.txt", "a\\F.TXT"));
    ASSERT_TRUE(ReadWhole(ha, "a\\F.TXT", &got));
    EXPECT_EQ(got, TextBytes(5000, 1));
}

TEST_F(RenameTest, NotEnoughRowsForTheNewDirectories) {
    TNZPKArchive* ha = Create("full.zpk", 1);  // three rows: root, file, one more
    ASSERT_TRUE(AddFromMemory(ha, "f.txt", "f", 0, 0));
    // The new path needs rows for "a" and "a\\b", but only one is free. It would have held "a",
    // and that row is not there afterwards: the rename creates no part of the path when the whole
    // does not fit.
    EXPECT_FALSE(SFileChangeFileName(ha, "f.txt", "a\\b\\f.txt"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_NE(GetFileEntryByName(ha, "f.txt"), nullptr);
    EXPECT_EQ(GetFileEntryByName(ha, "a"), nullptr);
}

TEST_F(RenameTest, FailedReencryptionRestoresNameAndData) {
    TNZPKArchive* ha = Create("fail.zpk");
    const std::string data = TextBytes(40000, 3);
    // The file has to be encrypted, because only then does the rename write to its stored data and
    // run into the failing stream.
    ASSERT_TRUE(AddFromMemory(ha, "enc.txt", data, kCmp | kEnc, 2));
    // Closing first puts the complete package on disk, so the text read below is a settled state
    // to compare with at the end.
    ASSERT_TRUE(Close(ha));
    ha = Open("fail.zpk");
    const std::string before = ReadFileText(Path("fail.zpk"));
    // Writes through this stream fail: the re-encryption cannot complete.
    ha->pStream.reset(FileStream_OpenFile(Path("fail.zpk").c_str(), false));
    ASSERT_NE(ha->pStream, nullptr);
    EXPECT_FALSE(SFileChangeFileName(ha, "enc.txt", "renamed.txt"));
    EXPECT_NE(GetFileEntryByName(ha, "enc.txt"), nullptr);
    EXPECT_EQ(GetFileEntryByName(ha, "renamed.txt"), nullptr);
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "enc.txt", &got));
    EXPECT_EQ(got, data);
    // Comparing the whole file, and not just the one entry, also rules out stray changes elsewhere
    // in the package.
    EXPECT_EQ(ReadFileText(Path("fail.zpk")), before);
}

TEST_F(RenameTest, DamagedSectorTableStopsTheRenameBeforeAnyChange) {
    TNZPKArchive* ha = Create("bad.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "enc.txt", TextBytes(40000, 3), kCmp | kEnc, 2));
    TFileEntry* row = GetFileEntryByName(ha, "enc.txt");
    const uint64_t table = ha->HeaderPos + row->ByteOffset;
    const uint32_t garbage = 0xDEADBEEF;
    // The sector offset table stands at the start of the stored data and has 4-byte entries, so
    // this replaces the second entry and leaves the first intact.
    ASSERT_TRUE(ha->pStream->Write(table + 4, &garbage, 4));
    EXPECT_FALSE(SFileChangeFileName(ha, "enc.txt", "other.txt"));
    // The table is checked before the name is touched, so the old name still leads to the row.
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    EXPECT_NE(GetFileEntryByName(ha, "enc.txt"), nullptr);
}

using DelPatchTest = ScratchDir;

TEST_F(DelPatchTest, DeletedFileIsRecordedWithItsParents) {
    TNZPKArchive* src = Create("src.zpk");
    ASSERT_TRUE(AddFromMemory(src, "a\\b\\c.txt", "contents", 0, 0));
    ASSERT_TRUE(AddFromMemory(src, "a\\x.txt", "x", 0, 0));
    TNZPKArchive* target = Create("patch.zpk");
    // The target gets its own directory "a" this way, so recording the deletion must reuse that
    // row and add only what is missing below it.
    ASSERT_TRUE(AddFromMemory(target, "a\\x.txt", "already here", 0, 0));

    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(src, GetNameHash("a\\b\\c.txt"), &record));
    // The record holds the file and the directories above it up to the root. That is also the
    // number of rows a target without any of them would need.
    ASSERT_EQ(record.m_parentDirCount, 4u);  // file, a/b, a, root
    ASSERT_TRUE(WriteDelPatchInfo(&record, target));

    TFileEntry* entry = GetFileEntryByName(target, "a\\b\\c.txt");
    ASSERT_NE(entry, nullptr);
    // The row carries other flags than the exists-plus-delete-marker pair that SFileDeleteFile
    // leaves. It has no data, and it has to survive saving with its name, as the reopened package
    // shows below.
    EXPECT_EQ(entry->dwFlags, 0xC0000000u);
    EXPECT_EQ(entry->dwFileSize, 0u);
    EXPECT_EQ(entry->dwCmpSize, 0u);
    TFileEntry* ab = GetFileEntryByName(target, "a/b");
    ASSERT_NE(ab, nullptr);
    // The parent is an ordinary directory row without the deletion mark, for only the file was
    // deleted in the source.
    EXPECT_EQ(ab->dwFlags, 0x88000000u);
    EXPECT_STREQ(ab->StoredName(), "a\\b");
    EXPECT_EQ(entry->ParentHash, ab->FileNameHash);
    EXPECT_EQ(ab->ParentHash, GetFileEntryByName(target, "a")->FileNameHash);
    EXPECT_TRUE(target->dwFlags & NZPK_FLAG_CHANGED);

    ASSERT_TRUE(Close(target));
    TNZPKArchive* back = Open("patch.zpk");
    ASSERT_NE(back, nullptr);
    TFileEntry* reopened = GetFileEntryByName(back, "a\\b\\c.txt");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->dwFlags, 0xC0000000u);
    EXPECT_STREQ(reopened->GetFileName(), "a\\b\\c.txt");
}

TEST_F(DelPatchTest, AFileWhereTheParentDirectoryShouldBeIsRefusedAndKept) {
    // The target holds a file "a" (a newer version turned the folder into a file): recording
    // the deletion of "a\\b.txt" would need "a" as its directory and must not turn the file
    // into one.
    TNZPKArchive* src = Create("src.zpk");
    ASSERT_TRUE(AddFromMemory(src, "a\\b.txt", "contents", 0, 0));
    TNZPKArchive* target = Create("patch.zpk");
    const std::string data = TextBytes(3000, 7);
    ASSERT_TRUE(AddFromMemory(target, "a", data, 0, 0));
    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(src, GetNameHash("a\\b.txt"), &record));
    // Taken before the call, so that a row added ahead of the refusal would show up as a
    // difference.
    const uint32_t rows = target->dwFileTableSize;
    EXPECT_FALSE(WriteDelPatchInfo(&record, target));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
    EXPECT_EQ(target->dwFileTableSize, rows);
    EXPECT_EQ(GetFileEntryByName(target, "a\\b.txt"), nullptr);
    TFileEntry* file = GetFileEntryByName(target, "a");
    ASSERT_NE(file, nullptr);
    // Neither bit may be set: the file has become neither a directory nor a record of a deletion.
    EXPECT_EQ(file->dwFlags & (NZPK_FILE_DIRECTORY | NZPK_FILE_MARKED), 0u);
    EXPECT_EQ(file->dwFileSize, data.size());
    ASSERT_TRUE(Close(target));
    TNZPKArchive* back = Open("patch.zpk");
    ASSERT_NE(back, nullptr);
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "a", &got));
    EXPECT_EQ(got, data);
}

TEST_F(DelPatchTest, NotEnoughRowsChangesNothing) {
    TNZPKArchive* src = Create("src.zpk");
    ASSERT_TRUE(AddFromMemory(src, "a\\b\\c.txt", "contents", 0, 0));
    TNZPKArchive* target = Create("tiny.zpk", 0);  // two rows
    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(src, GetNameHash("a\\b\\c.txt"), &record));
    // The path needs four rows, for the file, "a\\b", "a" and the root, and the target has two.
    // The table size of 0 afterwards shows that not even the root row was added.
    EXPECT_FALSE(WriteDelPatchInfo(&record, target));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(target->dwFileTableSize, 0u);
    EXPECT_FALSE(WriteDelPatchInfo(nullptr, target));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(RenameTest, BuiltNameIndexFollowsTheRename) {
    TNZPKArchive* ha = Create("idx.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "a\\old.txt", TextBytes(3000, 1), kCmp | kEnc, 2));
    // The index must exist before the rename. Built afterwards it would be right in any case and
    // the test would prove nothing.
    ASSERT_TRUE(RebuildNameIndex(ha));
    ASSERT_TRUE(SFileChangeFileName(ha, "a\\old.txt", "b\\new.txt"));
    EXPECT_EQ(FindFileEntry_i(ha, "a\\old.txt"), nullptr);
    EXPECT_EQ(FindFileEntry_i(ha, "b\\new.txt"), GetFileEntryByName(ha, "b\\new.txt"));
    // The rename also created the directory "b", and that row has to be reachable through the
    // index just like the file.
    EXPECT_NE(FindFileEntry_i(ha, "b"), nullptr);
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "b\\new.txt", &got));
    EXPECT_EQ(got, TextBytes(3000, 1));
}

}  // namespace
