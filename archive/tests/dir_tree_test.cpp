// The directory tree: directory rows for a path, linking rows under their parents at open,
// refusal of broken trees, and the name-hash index over a chain.
#include "dir_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_entry.h"
#include "name_hash.h"
#include "support/table_fixture.h"

namespace {

using table_fixture::MakeMemoryPackage;

// Follows the circular list from its head, dir->Children, until the walk is back at the head, so
// an empty directory gives an empty vector. List order is kept, which lets the tests compare order
// as well as membership.
std::vector<TFileEntry*> ChildrenOf(TFileEntry* dir) {
    std::vector<TFileEntry*> out;
    for (TLISTNODE* n = dir->Children.next; n != &dir->Children; n = n->next) {
        out.push_back(static_cast<list_TFileEntry*>(n)->pEntry);
    }
    return out;
}

TEST(DirectoryRows, EveryPrefixGetsARowOnce) {
    auto pkg = MakeMemoryPackage(16);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* c = CreateDirectoryEntries(ha, "a\\b\\c");
    ASSERT_NE(c, nullptr);
    // The path a\b\c has three components, and the root row "" comes before them, which makes 4
    // rows. The call returns the row of the last one.
    ASSERT_EQ(ha->dwFileTableSize, 4u);
    const char* expected[] = {"", "a", "a\\b", "a\\b\\c"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(ha->pFileTable[i].StoredName(), expected[i]);
        EXPECT_EQ(ha->pFileTable[i].dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY);
        if (i > 0) {
            // Each prefix is one component longer than the one before, so row i must name row i -
            // 1 as its parent and be the only child in that row's list.
            EXPECT_EQ(ha->pFileTable[i].ParentHash, ha->pFileTable[i - 1].FileNameHash);
            EXPECT_EQ(ChildrenOf(&ha->pFileTable[i - 1]),
                      std::vector<TFileEntry*>{&ha->pFileTable[i]});
        }
    }
    EXPECT_EQ(ha->pFileTable[0].ParentHash, 0u);
    EXPECT_EQ(c, &ha->pFileTable[3]);

    // The first three rows are reused; "a/b" gains a second child.
    TFileEntry* d = CreateDirectoryEntries(ha, "a/b/d");
    // Slashes and backslashes name the same directories, so only a\b\d is new and the table goes
    // from 4 rows to 5. The pointer c is still compared after that, so adding a row must leave the
    // earlier rows where they are.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ha->dwFileTableSize, 5u);
    EXPECT_EQ(ChildrenOf(&ha->pFileTable[2]), (std::vector<TFileEntry*>{c, d}));
    // Again for an existing child: moved to the tail, never linked twice.
    ASSERT_EQ(CreateDirectoryEntries(ha, "a\\b\\c"), c);
    EXPECT_EQ(ChildrenOf(&ha->pFileTable[2]), (std::vector<TFileEntry*>{d, c}));
    // The repeated call passes through the root and "a" as well, and their lists must still hold
    // one child each.
    EXPECT_EQ(ChildrenOf(&ha->pFileTable[0]).size(), 1u);
    EXPECT_EQ(ChildrenOf(&ha->pFileTable[1]).size(), 1u);
}

TEST(DirectoryRows, PrefixesAreTheRootEachDirectoryThenTheWholePath) {
    const struct {
        const char* path;
        std::vector<std::string> prefixes;
    } cases[] = {
        {"", {""}},
        {"x", {"", "x"}},
        {"a\\b\\c", {"", "a", "a\\b", "a\\b\\c"}},
        {"a/b\\c", {"", "a", "a\\b", "a\\b\\c"}},
        {"n//m", {"", "n", "n\\", "n\\\\m"}},
        {"d\\", {"", "d", "d\\"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectoryPrefixes(c.path), c.prefixes) << c.path;
}

TEST(DirectoryRows, MissingRowsAreCountedAndAFileInTheWayIsRefused) {
    auto pkg = MakeMemoryPackage(16);
    TNZPKArchive* ha = pkg.get();
    ASSERT_NE(CreateDirectoryEntries(ha, "a\\b"), nullptr);
    // No case expects 99, so a call that left the count unwritten would be noticed.
    uint32_t missing = 99;
    ASSERT_TRUE(CountMissingDirectoryRows(ha, DirectoryPrefixes("a\\b\\x\\y\\z"), &missing));
    EXPECT_EQ(missing, 2u);  // "a/b/x" and "a/b/x/y"; the last prefix is the file itself
    // The root and "a" already have rows, and "f" is the last prefix, which is not counted.
    ASSERT_TRUE(CountMissingDirectoryRows(ha, DirectoryPrefixes("a\\f"), &missing));
    EXPECT_EQ(missing, 0u);

    TFileEntry* file = ReserveFileEntry(ha, "f");
    ASSERT_NE(file, nullptr);
    file->dwFlags = NZPK_FILE_EXISTS;
    // Cleared first, so that the code checked below can only come from the call under test.
    zpk::SetLastError(0);
    EXPECT_FALSE(CountMissingDirectoryRows(ha, DirectoryPrefixes("f\\g"), &missing));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    // A deleted file's row does not stand in the way.
    file->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER;
    // The count is 0 because the row named "f" is still in the table and can be taken over; "f\g"
    // itself is the last prefix.
    ASSERT_TRUE(CountMissingDirectoryRows(ha, DirectoryPrefixes("f\\g"), &missing));
    EXPECT_EQ(missing, 0u);
}

TEST(DirectoryRows, AFileInTheWayAndOverlongPathsAreRefused) {
    auto pkg = MakeMemoryPackage(16);
    TNZPKArchive* ha = pkg.get();
    TFileEntry* file = ReserveFileEntry(ha, "f");
    file->dwFlags = NZPK_FILE_EXISTS;
    zpk::SetLastError(0);
    EXPECT_EQ(CreateDirectoryEntries(ha, "f\\g"), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    // A deleted file's row may become the directory.
    DropFileEntry(ha, file);
    TFileEntry* g = CreateDirectoryEntries(ha, "f\\g");
    ASSERT_NE(g, nullptr);
    // The comparison is exact, so the old row must have lost its delete marker as well as gained
    // the directory flag. It is the same row, reached through the old pointer, not a second one
    // with the same name.
    EXPECT_EQ(file->dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY);
    EXPECT_EQ(g->ParentHash, file->FileNameHash);

    EXPECT_EQ(CreateDirectoryEntries(ha, std::string(512, 'p').c_str()), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    std::string deep;
    // This path has 510 characters, fewer than the 512 refused above, but its 255 separators would
    // make 257 prefixes: the root, one per separator and the whole path. It has to be refused all
    // the same.
    for (int i = 0; i < 255; ++i) deep += "d\\";
    EXPECT_EQ(CreateDirectoryEntries(ha, deep.c_str()), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

// Rows for the tree tests: index, name, directory?, parent row index (-1 none, -2 unknown hash).
struct RowSpec {
    const char* name;
    bool directory;
    int parent;
};

// Works in two passes because a row may name a later one as its parent: in the two-row cycle
// below, row 1 points at row 2. All names, and so all hashes, must be in place before a ParentHash
// is copied. Rows are reserved in spec order in a new package, so a spec's index is also its row
// index.
table_fixture::PackagePtr PackageWithRows(const std::vector<RowSpec>& specs) {
    auto pkg = MakeMemoryPackage(static_cast<uint32_t>(specs.size() + 2));
    TNZPKArchive* ha = pkg.get();
    for (const RowSpec& s : specs) {
        TFileEntry* row = ReserveFileEntry(ha, s.name);
        row->dwFlags = NZPK_FILE_EXISTS | (s.directory ? NZPK_FILE_DIRECTORY : 0);
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        TFileEntry& row = ha->pFileTable[i];
        if (specs[i].parent == -2) row.ParentHash = GetNameHash("nowhere");
        if (specs[i].parent >= 0) row.ParentHash = ha->pFileTable[specs[i].parent].FileNameHash;
    }
    return pkg;
}

TEST(DirectoryTree, LinksRowsInRowOrder) {
    auto pkg = PackageWithRows({{"", true, -1},
                                {"d", true, 0},
                                {"d\\2.txt", false, 1},
                                {"top.txt", false, 0},
                                {"d\\1.txt", false, 1}});
    TNZPKArchive* ha = pkg.get();
    ASSERT_TRUE(buildDirTree(ha));
    TFileEntry* rows = ha->pFileTable.get();
    EXPECT_EQ(ChildrenOf(&rows[0]), (std::vector<TFileEntry*>{&rows[1], &rows[3]}));
    // Row 2 is d\2.txt and row 4 is d\1.txt, so this order shows that children follow their rows
    // and are not sorted by name.
    EXPECT_EQ(ChildrenOf(&rows[1]), (std::vector<TFileEntry*>{&rows[2], &rows[4]}));
    // Building again gives the same lists (rows are unlinked first).
    ASSERT_TRUE(buildDirTree(ha));
    EXPECT_EQ(ChildrenOf(&rows[1]), (std::vector<TFileEntry*>{&rows[2], &rows[4]}));
}

TEST(DirectoryTree, BrokenTreesAreRefusedAndLinkNothing) {
    // In the cycle cases every parent exists and is a directory, so checking each row alone would
    // find nothing wrong; only following the parents shows it. In the long cycle the rows lead 1,
    // 4, 3, 2 and back to 1, never reaching the root. In the last case "leaf" is not on the cycle
    // itself but hangs below it.
    const struct {
        const char* what;
        std::vector<RowSpec> rows;
    } cases[] = {
        {"parent names no row", {{"", true, -1}, {"x", false, -2}}},
        {"self-parent", {{"", true, -1}, {"loop", true, 1}}},
        {"parent is a file", {{"", true, -1}, {"f", false, 0}, {"f\\g", false, 1}}},
        {"two-row cycle", {{"", true, -1}, {"a", true, 2}, {"b", true, 1}}},
        {"long cycle",
         {{"", true, -1}, {"a", true, 4}, {"b", true, 1}, {"c", true, 2}, {"d", true, 3}}},
        {"cycle above a sound branch",
         {{"", true, -1}, {"x", true, 0}, {"a", true, 3}, {"b", true, 2}, {"leaf", false, 3}}},
    };
    for (const auto& c : cases) {
        auto pkg = PackageWithRows(c.rows);
        zpk::SetLastError(0);
        EXPECT_FALSE(buildDirTree(pkg.get())) << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE) << c.what;
        // The lists must be empty for sound rows too, such as "x" under the root in the last case:
        // a refused build leaves no partly linked tree.
        for (uint32_t i = 0; i < pkg->dwFileTableSize; ++i) {
            EXPECT_TRUE(TListIsEmpty(&pkg->pFileTable[i].Children)) << c.what;
        }
    }
}

TEST(DirectoryTree, ParentInAnotherChainPackage) {
    auto base = MakeMemoryPackage(8, "base.zpk");
    auto patch = MakeMemoryPackage(8, "patch.zpk");
    TListRemove(&patch->ChainNode);  // the patch's own list, empty at first
    TFileEntry* dir = ReserveFileEntry(base.get(), "olddir");
    dir->dwFlags = NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY;
    TFileEntry* child = ReserveFileEntry(patch.get(), "olddir\\new.txt");
    child->dwFlags = NZPK_FILE_EXISTS;
    child->ParentHash = dir->FileNameHash;
    // On its own the patch's tree is broken; in a chain with the base it links there.
    EXPECT_FALSE(buildDirTree(patch.get()));
    TListPushBack(&patch->ArchiveChain, &patch->ChainNode);
    TListPushBack(&patch->ArchiveChain, &base->ChainNode);  // older, behind the patch
    // The parent hash matches no row of the patch, only one in the base, so the child of one
    // package ends up in a list whose head lies in the other.
    ASSERT_TRUE(buildDirTree(patch.get()));
    EXPECT_EQ(ChildrenOf(dir), std::vector<TFileEntry*>{child});
    base.release();  // freed with the chain it was put in
}

TEST(NameIndex, NewestRowWinsAndDeletedRowsCount) {
    auto base = MakeMemoryPackage(8, "base.zpk");
    auto patch = MakeMemoryPackage(8, "patch.zpk");
    // The front of the chain is the newest place, so the patch's rows go before those of the base.
    TListPushFront(&base->ArchiveChain, &patch->ChainNode);
    TFileEntry* kept = ReserveFileEntry(base.get(), "kept.txt");
    kept->dwFlags = NZPK_FILE_EXISTS;
    TFileEntry* gone = ReserveFileEntry(base.get(), "gone.txt");
    gone->dwFlags = NZPK_FILE_EXISTS;
    TFileEntry* deleted = ReserveFileEntry(patch.get(), "gone.txt");
    deleted->dwFlags = NZPK_FILE_EXISTS;
    DropFileEntry(patch.get(), deleted);

    ASSERT_TRUE(RebuildNameIndex(base.get()));
    ASSERT_TRUE(base->pNameIndex);
    // The patch's deleted row must be the answer. Skipping it would bring back the base's older
    // gone.txt, which is still marked as existing.
    EXPECT_EQ(FindFileEntry_i(base.get(), "gone.txt"), deleted);
    EXPECT_EQ(FindFileEntry_i(base.get(), "GONE.TXT"), deleted);
    EXPECT_EQ(FindFileEntry_i(base.get(), "kept.txt"), kept);
    EXPECT_EQ(FindFileEntry_i(base.get(), "none.txt"), nullptr);
    EXPECT_EQ(FindFileEntryInOwnTable(base.get(), "gone.txt"), deleted);
    // Rebuilding keeps one node per hash.
    ASSERT_TRUE(RebuildNameIndex(base.get()));
    EXPECT_EQ(FindFileEntry_i(base.get(), "gone.txt"), deleted);
    // The patch now belongs to the base's chain, so this pointer has to give it up or it would be
    // freed twice.
    patch.release();
}

}  // namespace
