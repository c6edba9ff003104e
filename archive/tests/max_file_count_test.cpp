// Changing a package's maximum entry count: tables of the new size, rows compacted, every
// structure that points at rows kept valid, and the package readable after flush and reopen.
#include "max_file_count.h"

#include <gtest/gtest.h>

#include <string>

#include "file_id_map.h"
#include "name_hash.h"
#include "patch_chain.h"
#include "patch_create.h"
#include "platform/last_error.h"
#include "support/chain_test_util.h"

using namespace chain_test;

namespace {

// Sizes from 0 to 40000 bytes, with one folder that gets a row of its own. The tree is made anew
// for each comparison, which works because Contents gives the same bytes for the same arguments.
Tree SmallTree() {
    return {{"a.txt", Contents(100, 1)},
            {"b.txt", Contents(5000, 2)},
            {"d\\c.txt", Contents(40000, 3)},
            {"d\\e.bin", Contents(17, 4)},
            {"f.txt", Contents(0, 5)}};
}

class MaxFileCountTest : public ::testing::Test {
  protected:
    // Each test starts from a freshly built package, so changes made by one do not reach the next.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        path_ = dir_.File("pkg.zpk");
        // 10 asked for, 12 made: root, d, five files and the list file use 8.
        ASSERT_TRUE(BuildPackage(path_, SmallTree(), 10));
    }

    // Sets the count, flushes, reopens and checks the whole contents.
    void ChangeAndReopen(uint32_t count) {
        {
            // The inner block closes the package before it is opened again below; the second half
            // then sees what the flush wrote and not the tables in memory.
            PackagePtr ha(Open(path_));
            ASSERT_TRUE(ha);
            ASSERT_TRUE(SFileSetMaxFileCount(ha.get(), count)) << zpk::GetLastError();
            EXPECT_EQ(GetMaxFileCount(ha.get()), count);
            // Every file still reads before the flush.
            EXPECT_EQ(ChainView(ha.get()), SmallTree());
            ASSERT_TRUE(SFileFlushArchive(ha.get())) << zpk::GetLastError();
        }
        PackagePtr ha(Open(path_, true));
        ASSERT_TRUE(ha) << zpk::GetLastError();
        EXPECT_EQ(GetMaxFileCount(ha.get()), count);
        ASSERT_NE(ha->pHetTable, nullptr);
        EXPECT_EQ(ha->pHetTable->dwMaxFileCount, count);
        // The hash table has a third more places than there can be entries, rounded down: a count
        // of 5000 gives 20000 / 3 = 6666.
        EXPECT_EQ(ha->pHetTable->dwHashTableSize, count * 4 / 3);
        EXPECT_EQ(ChainView(ha.get()), SmallTree());
    }

    TempDir dir_;
    std::string path_;
};

// Goes up, down to the smallest count that fits, and up again, with a flush and a reopen after
// each change, so every step starts from tables written by the one before.
TEST_F(MaxFileCountTest, GrowThenShrinkToTheRowsInUse) {
    {
        PackagePtr ha(Open(path_, true));
        ASSERT_TRUE(ha);
        EXPECT_EQ(GetMaxFileCount(ha.get()), 12u);
    }
    ChangeAndReopen(5000);
    uint32_t in_use = 0;
    {
        PackagePtr ha(Open(path_, true));
        in_use = RowsInUse(ha.get());
    }
    // The five files alone would make 5; the folder rows and the list must be counted too, or the
    // shrink below would ask for too little.
    ASSERT_GT(in_use, 5u);
    // The tightest case: the new table has no spare row, and the flush and reopen must work all
    // the same.
    ChangeAndReopen(in_use);
    ChangeAndReopen(5000);
}

TEST_F(MaxFileCountTest, BelowTheRowsInUseIsRefusedAndChangesNothing) {
    PackagePtr ha(Open(path_));
    ASSERT_TRUE(ha);
    // One less than this is the largest count that must be refused; the count itself is accepted,
    // as the shrinking test shows.
    const uint32_t in_use = RowsInUse(ha.get());
    TFileEntry* rows_before = ha->Rows();
    const uint32_t flags_before = ha->dwFlags;
    EXPECT_FALSE(SFileSetMaxFileCount(ha.get(), in_use - 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(GetMaxFileCount(ha.get()), 12u);
    // The same address means the row table was not even replaced, so pointers to its rows are
    // still good after the refusal.
    EXPECT_EQ(ha->Rows(), rows_before);
    EXPECT_EQ(ha->dwFlags, flags_before);
    EXPECT_EQ(ChainView(ha.get()), SmallTree());
}

// Runs in two parts, first without a writable package and then with one. The error tells the
// reasons apart: handle, access, too few entries for the rows, or a count beyond the limit.
TEST_F(MaxFileCountTest, RefusesBadHandlesReadOnlyAndCountsOutOfRange) {
    PackagePtr ro(Open(path_, true));
    ASSERT_TRUE(ro);
    PackagePtr rw;
    struct Case {
        const char* what;
        TNZPKArchive* ha;
        uint32_t count;
        uint32_t error;
    };
    {
        // The table holds a plain pointer to the read-only package, so it lives in a block that
        // ends before that package is closed.
        const Case cases[] = {
            {"null package", nullptr, 100, zpk::ERROR_INVALID_HANDLE},
            {"read-only", ro.get(), 100, zpk::ERROR_ACCESS_DENIED},
        };
        for (const Case& c : cases) {
            EXPECT_FALSE(SFileSetMaxFileCount(c.ha, c.count)) << c.what;
            EXPECT_EQ(zpk::GetLastError(), c.error) << c.what;
        }
    }
    ro.reset();
    rw.reset(Open(path_));
    ASSERT_TRUE(rw);
    // Zero is treated as a count below the rows in use and not as a bad parameter, hence the
    // different error. The two large counts must be refused before any size is worked out from
    // them: 0xFFFFFFFF * 4 does not fit in 32 bits.
    const Case cases[] = {
        {"zero", rw.get(), 0, zpk::ERROR_DISK_FULL},
        {"above the limit", rw.get(), ZPK_MAX_FILE_COUNT_LIMIT + 1, zpk::ERROR_INVALID_PARAMETER},
        {"all ones", rw.get(), 0xFFFFFFFFu, zpk::ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SFileSetMaxFileCount(c.ha, c.count)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.what;
        EXPECT_EQ(GetMaxFileCount(rw.get()), 12u) << c.what;
    }
}

TEST_F(MaxFileCountTest, RefusedWhileAFileIsBeingAdded) {
    PackagePtr ha(Open(path_));
    ASSERT_TRUE(ha);
    TNZPKFile* hf = nullptr;
    const std::string data = Contents(3000, 7);
    // From here until SFileFinishFile the package has a file half written, with its size announced
    // but no data yet.
    ASSERT_TRUE(SFileCreateFile(ha.get(), "late.txt", 0, static_cast<uint32_t>(data.size()),
                                kFileFlags, &hf));
    EXPECT_FALSE(SFileSetMaxFileCount(ha.get(), 100));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    // A copy into the package would land where the growing file goes.
    PackagePtr other(Open(dir_.File("pkg.zpk"), true));
    // The source is the same package opened a second time for reading; the refusal concerns the
    // target, where the file is being added.
    EXPECT_FALSE(CopyAllFiles(other.get(), ha.get(), nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    // The two refused calls must leave the started file intact: it is written and finished as if
    // they had not been made, and its contents are compared at the end.
    ASSERT_TRUE(SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()), 0x02));
    ASSERT_TRUE(SFileFinishFile(hf));
    // The same call with the same count now succeeds, so it was the unfinished file that stood in
    // the way.
    ASSERT_TRUE(SFileSetMaxFileCount(ha.get(), 100));
    EXPECT_EQ(*ReadFile(ha.get(), "late.txt"), data);
}

TEST_F(MaxFileCountTest, RefusedWhileFileHandlesAreOpenOnTheChain) {
    // Open handles point at rows: replacing the row table under them would leave them
    // pointing at freed memory.
    {
        PackagePtr base(Open(path_, true));
        // The package serves as both the old and the new side, since this test needs a patch to
        // attach and not a difference. The macro is needed because an ASSERT failing inside the
        // helper leaves the helper but not the test.
        ASSERT_NO_FATAL_FAILURE(WritePatch(dir_.File("p.zpk"), base.get(), base.get(), false, 20));
    }
    PackagePtr chain(Open(path_));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p.zpk").c_str(), nullptr, 0, false));
    // The newest package comes first, so this is the attached patch; the check below makes sure
    // that it is not the base.
    TNZPKArchive* patch = ChainPackagesNewestFirst(chain.get()).front();
    ASSERT_NE(patch, chain.get());

    const uint32_t count_before = GetMaxFileCount(chain.get());
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(chain.get(), "b.txt", ZPK_OPEN_SCOPE_CHAIN, &hf));
    // One open handle on the chain blocks both packages, whichever of them holds the row of
    // "b.txt".
    for (TNZPKArchive* target : {chain.get(), patch}) {
        // Cleared in each round, so that the error left by the first package cannot pass for that
        // of the second.
        zpk::SetLastError(0);
        EXPECT_FALSE(SFileSetMaxFileCount(target, 100));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(GetMaxFileCount(chain.get()), count_before);  // nothing changed
    ASSERT_TRUE(SFileCloseFile(hf));
    ASSERT_TRUE(SFileSetMaxFileCount(chain.get(), 100));
    EXPECT_EQ(GetMaxFileCount(chain.get()), 100u);
    EXPECT_EQ(*ReadFile(chain.get(), "b.txt"), SmallTree().at("b.txt"));
}

TEST_F(MaxFileCountTest, UnusedRowsGoDeletedRowsStay) {
    PackagePtr ha(Open(path_));
    ASSERT_TRUE(ha);
    // Raises the limit first, so that the later change to 50 is a real reduction that still leaves
    // room for all the rows.
    ASSERT_TRUE(SFileSetMaxFileCount(ha.get(), 100));
    // One row dropped (a deleted row stays in use), one freed (an unused hole).
    TFileEntry* dropped = GetFileEntryByName(ha.get(), "a.txt");
    TFileEntry* freed = GetFileEntryByName(ha.get(), "b.txt");
    ASSERT_TRUE(dropped && freed);
    // Kept because the row pointers are of no use once the change has replaced the table; the hash
    // finds the row again afterwards.
    const uint64_t dropped_hash = dropped->FileNameHash;
    DropFileEntry(ha.get(), dropped);
    FreeFileEntry(ha.get(), freed);
    const uint32_t in_use = RowsInUse(ha.get());
    // Makes sure that there is a hole to close: with as many rows in use as in the table,
    // compacting would have nothing to do.
    ASSERT_LT(in_use, ha->dwFileTableSize);
    ASSERT_TRUE(SFileSetMaxFileCount(ha.get(), 50));
    // The table shrinks to the rows in use, not to the 50 asked for, which is the limit and not
    // the number of rows.
    EXPECT_EQ(ha->dwFileTableSize, in_use);
    EXPECT_EQ(RowsInUse(ha.get()), in_use);
    TFileEntry* kept = GetFileEntryByHash(ha.get(), dropped_hash);
    ASSERT_NE(kept, nullptr);
    // The deleted row must come through with its marker; losing it would turn a deletion into an
    // ordinary entry.
    EXPECT_EQ(kept->dwFlags & NZPK_FILE_DELETE_MARKER, NZPK_FILE_DELETE_MARKER);
    EXPECT_EQ(*ReadFile(ha.get(), "d\\c.txt"), SmallTree().at("d\\c.txt"));
}

TEST_F(MaxFileCountTest, FileIdsAndTreeStayValidAcrossTheChange) {
    // A chain: the package and a patch that changes one file; ids over both.
    ASSERT_TRUE(BuildPackage(dir_.File("new.zpk"), [] {
        // The same tree with "a.txt" replaced, 333 bytes instead of 100, so that the patch has one
        // file to carry.
        Tree t = SmallTree();
        t["a.txt"] = Contents(333, 9);
        return t;
    }()));
    {
        PackagePtr base(Open(path_, true));
        PackagePtr newer(Open(dir_.File("new.zpk"), true));
        ASSERT_NO_FATAL_FAILURE(
            WritePatch(dir_.File("patch.zpk"), base.get(), newer.get(), false, 20));
    }
    PackagePtr chain(Open(path_));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(
        SFileOpenPatchArchive(chain.get(), dir_.File("patch.zpk").c_str(), nullptr, 0, false));
    // Called after the patch is attached, so that the ids cover both packages.
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
    std::map<std::string, uint32_t> ids;
    for (const auto& [name, data] : SmallTree()) {
        ids[name] = SFileGetFileIdByName(chain.get(), name.c_str());
        // 0xFFFFFFFF is the answer for a name without an id; it must not get into the map as if it
        // were one.
        ASSERT_NE(ids[name], 0xFFFFFFFFu) << name;
    }
    const Tree before = ChainView(chain.get());
    TNZPKArchive* patch = ChainPackagesNewestFirst(chain.get()).front();
    ASSERT_NE(patch, chain.get());
    // Both the head (which holds the id table) and the attached patch change size.
    for (TNZPKArchive* ha : {chain.get(), patch}) {
        ASSERT_TRUE(SFileSetMaxFileCount(ha, 64)) << zpk::GetLastError();
        for (const auto& [name, id] : ids) {
            TFileEntry* e = SFileGetFileEntryById(chain.get(), id);
            ASSERT_NE(e, nullptr) << name;
            // Compares addresses, not names: an id still leading into the old table would differ
            // from the row found by name. The ids themselves must not change either, since callers
            // may hold them across the change.
            EXPECT_EQ(e, ChainFindEntryByName(chain.get(), name.c_str())) << name;
            EXPECT_EQ(Backslashed(GetFileEntryName(e)), name);
            EXPECT_EQ(SFileGetFileIdByName(chain.get(), name.c_str()), id);
        }
        EXPECT_EQ(ChainView(chain.get()), before);
    }
}

}  // namespace
