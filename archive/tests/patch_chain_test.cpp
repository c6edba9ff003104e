// Patch chains: attaching, lookups newest first, version tags, file ids, the chain manager
// and the transfer record, over a base and two patches built by the library from three
// directory states.
#include "patch_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain_manager.h"
#include "file_id_map.h"
#include "file_ops.h"
#include "name_hash.h"
#include "patch_create.h"
#include "platform/last_error.h"
#include "support/chain_test_util.h"
#include "zpk/zpk_lib.h"

using namespace chain_test;

namespace {

// The starting tree, as a map from name to contents. The two later states are derived from it, so
// the differences between neighbouring states are exactly what the patches have to carry.
Tree State0() {
    return {{"a.txt", Contents(100, 1)},
            {"dir\\b.bin", Contents(70000, 2)},
            {"dir\\sub\\c.txt", Contents(5000, 3)},
            {"del1.txt", Contents(300, 4)},
            {"keep.txt", Contents(20000, 5)}};
}

// Against State0 this has one changed file, one deleted and two new, so patch1 holds three files
// with data and a mark for del1.txt.
Tree State1() {
    Tree t = State0();
    t["a.txt"] = Contents(150, 11);
    t.erase("del1.txt");
    t["new1.txt"] = Contents(1234, 12);
    t["dir\\new2.txt"] = Contents(40000, 13);
    return t;
}

// Against State1 this changes dir\b.bin, deletes dir\sub\c.txt, which was the only file of its
// folder, and adds a file under two folders that did not exist before.
Tree State2() {
    Tree t = State1();
    t["dir\\b.bin"] = Contents(65000, 21);
    t.erase("dir\\sub\\c.txt");
    t["x\\y\\z.txt"] = Contents(3333, 22);
    return t;
}

// Copies the 16 bytes, so a tag can still be compared after the package it was read from is
// closed.
std::vector<uint8_t> Tag(const uint8_t* p) { return std::vector<uint8_t>(p, p + 16); }

// Rows of one package's own table: files (not directories, not the list file) by name, and
// whether they are marked.
std::map<std::string, bool> OwnFiles(TNZPKArchive* ha) {
    std::map<std::string, bool> files;
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
        TFileEntry& e = ha->Rows()[i];
        // Unused rows, directories and rows with NZPK_FILE_DELETE_MARKER are left out. Rows with
        // NZPK_FILE_MARKED are kept and reported as true, since that is how a patch records a
        // deleted file.
        if (!e.IsInUse() || (e.dwFlags & (NZPK_FILE_DIRECTORY | NZPK_FILE_DELETE_MARKER)) != 0) {
            continue;
        }
        // Names are brought to backslashes so that they match the keys of the trees.
        const std::string name = Backslashed(GetFileEntryName(&e));
        if (IsInternalZPKFileName(name.c_str())) continue;
        files[name] = (e.dwFlags & NZPK_FILE_MARKED) != 0;
    }
    return files;
}

class PatchChainTest : public ::testing::Test {
  protected:
    // Builds a full package for each state and derives the patches from them: patch1 from base to
    // full1, patch2 from base with patch1 to full2. The full packages also supply the expected
    // version tags later on.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), State0()));
        ASSERT_TRUE(BuildPackage(dir_.File("full1.zpk"), State1()));
        ASSERT_TRUE(BuildPackage(dir_.File("full2.zpk"), State2()));
        // patch1: base -> state 1
        {
            PackagePtr base(Open(dir_.File("base.zpk")));
            PackagePtr full(Open(dir_.File("full1.zpk")));
            ASSERT_TRUE(base && full);
            // WritePatch makes fatal checks of its own, which leave only that function; the
            // wrapper turns such a failure into one that stops SetUp.
            ASSERT_NO_FATAL_FAILURE(
                WritePatch(dir_.File("patch1.zpk"), base.get(), full.get(), true, 100));
        }
        // patch2: base + patch1 -> state 2
        {
            PackagePtr chain(Open(dir_.File("base.zpk")));
            ASSERT_TRUE(chain);
            // patch2 is measured against the chain and not against base alone, so it holds just
            // the step from state 1 to state 2 and names state 1 as its base.
            ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("patch1.zpk").c_str(), nullptr,
                                              0, true));
            PackagePtr full(Open(dir_.File("full2.zpk")));
            ASSERT_TRUE(full);
            ASSERT_NO_FATAL_FAILURE(
                WritePatch(dir_.File("patch2.zpk"), chain.get(), full.get(), true, 100));
        }
    }

    // base + patch1 + patch2, read-only.
    PackagePtr OpenChain() {
        // EXPECT_ is used because ASSERT_ needs a function that returns nothing. A failed open
        // gives a null pointer, which the tests check.
        PackagePtr chain(Open(dir_.File("base.zpk"), true));
        EXPECT_TRUE(chain);
        if (!chain) return chain;
        // The 7 here and the 8 below are user values, by which a test can tell the attached
        // packages apart.
        EXPECT_TRUE(
            SFileOpenPatchArchive(chain.get(), dir_.File("patch1.zpk").c_str(), nullptr, 7, true));
        EXPECT_TRUE(
            SFileOpenPatchArchive(chain.get(), dir_.File("patch2.zpk").c_str(), nullptr, 8, true));
        return chain;
    }

    TempDir dir_;
};

TEST_F(PatchChainTest, ChainViewIsTheNewestState) {
    PackagePtr chain = OpenChain();
    ASSERT_TRUE(chain);
    EXPECT_EQ(SFileGetArchiveCount(chain.get()), 3u);
    EXPECT_EQ(ChainView(chain.get()), State2());
}

// Asks for each name in four ways, by name and by hash, through the chain functions and through
// the plain ones. All must give the same row, and that row must be in the newest package that
// knows the name.
TEST_F(PatchChainTest, LookupsByNameAndHashAnswerTheNewestPackage) {
    PackagePtr chain = OpenChain();
    ASSERT_TRUE(chain);
    std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain.get());
    ASSERT_EQ(packages.size(), 3u);
    TNZPKArchive* base = packages[0];
    TNZPKArchive* patch1 = packages[1];
    TNZPKArchive* patch2 = packages[2];
    EXPECT_EQ(base, chain.get());
    EXPECT_EQ(patch1->dwUserData, 7u);
    EXPECT_EQ(patch2->dwUserData, 8u);

    // keep.txt is in no patch, so base answers for it. The two deleted files are held by the patch
    // that deleted them, not by the older package that still has their data.
    const std::map<std::string, TNZPKArchive*> holder_of = {
        {"a.txt", patch1},    {"dir\\b.bin", patch2},     {"keep.txt", base},
        {"new1.txt", patch1}, {"dir\\new2.txt", patch1},  {"x\\y\\z.txt", patch2},
        {"del1.txt", patch1}, {"dir\\sub\\c.txt", patch2}};
    for (const auto& [name, expected] : holder_of) {
        SCOPED_TRACE(name);
        TNZPKArchive* holder = nullptr;
        TFileEntry* by_name = ChainFindEntryByName(chain.get(), name.c_str(), &holder);
        ASSERT_NE(by_name, nullptr);
        EXPECT_EQ(holder, expected);
        EXPECT_EQ(ChainFindEntryByHash(chain.get(), GetNameHash(name.c_str())), by_name);
        EXPECT_EQ(FindFileEntry_i(chain.get(), name.c_str()), by_name);
        EXPECT_EQ(FindFileEntryByHash_i(chain.get(), GetNameHash(name.c_str())), by_name);
    }
    // Files that a patch deletes are marked, empty rows of that patch: hidden from the view.
    for (const char* gone : {"del1.txt", "dir\\sub\\c.txt"}) {
        // The lookup does return the row of a deleted file, so a caller must test NZPK_FILE_MARKED
        // before it treats the row as a file. The row hides the older data without holding any of
        // its own.
        TFileEntry* e = ChainFindEntryByName(chain.get(), gone);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->dwFlags & NZPK_FILE_MARKED, 0u) << gone;
        EXPECT_EQ(e->dwCmpSize, 0u);
        EXPECT_EQ(ChainView(chain.get()).count(gone), 0u);
    }
}

// Follows the tags from package to package: each patch names the version it starts from and the
// version it leads to, and the second of one patch equals the first of the next.
TEST_F(PatchChainTest, VersionTagsTieEachPatchToItsChain) {
    std::vector<uint8_t> base_tag, full1_tag, full2_tag;
    {
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        PackagePtr full1(Open(dir_.File("full1.zpk"), true));
        PackagePtr full2(Open(dir_.File("full2.zpk"), true));
        ASSERT_TRUE(base && full1 && full2);
        // A package without a patched tag is tagged by its header digest.
        EXPECT_EQ(Tag(SFileGetChainVersionTag(base.get())), Tag(base->Header.MD5_ZPKHeader));
        base_tag = Tag(SFileGetChainVersionTag(base.get()));
        full1_tag = Tag(SFileGetChainVersionTag(full1.get()));
        full2_tag = Tag(SFileGetChainVersionTag(full2.get()));
    }
    PackagePtr chain = OpenChain();
    ASSERT_TRUE(chain);
    std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain.get());
    ASSERT_EQ(packages.size(), 3u);
    // The links are base's tag to full1's in patch1, then full1's to full2's in patch2. If either
    // patch were built against another state, one of these four checks would fail.
    EXPECT_EQ(Tag(SFileGetPatchBaseTag(packages[1])), base_tag);
    EXPECT_EQ(Tag(packages[1]->Header.MD5_PatchedTag), full1_tag);
    EXPECT_EQ(Tag(SFileGetPatchBaseTag(packages[2])), full1_tag);
    EXPECT_EQ(Tag(packages[2]->Header.MD5_PatchedTag), full2_tag);
    // A chain reports the patched tag of its newest package, so base with both patches has the
    // same version as the full package of state 2.
    EXPECT_EQ(Tag(SFileGetChainVersionTag(chain.get())), full2_tag);
    EXPECT_TRUE(
        SFileIsSameTag(SFileGetChainVersionTag(chain.get()), packages[2]->Header.MD5_PatchedTag));
}

// Checks the numbering itself, then each way to use an id, and last a walk over the merged tree.
// Before SFileInitFileIdMap is called the count is 0 and names have no id.
TEST_F(PatchChainTest, FileIdsNumberEveryRowAndAnswerTheNewestRow) {
    PackagePtr chain = OpenChain();
    ASSERT_TRUE(chain);
    EXPECT_EQ(SFileGetFileIdCount(chain.get()), 0u);
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), "a.txt"), 0xFFFFFFFFu);
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));

    uint32_t total = 0;
    std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain.get());
    uint32_t next = 0;
    for (TNZPKArchive* ha : packages) {
        // All rows of the table are counted, deleted files included. If base had 10 rows they
        // would be 0 to 9, and patch1 would go on with 10.
        for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
            // Ids run over the packages in the order of attaching, every row numbered.
            EXPECT_EQ(ha->Rows()[i].dwFileId, static_cast<int32_t>(next++));
        }
        total += ha->dwFileTableSize;
    }
    EXPECT_EQ(SFileGetFileIdCount(chain.get()), total);
    // Each package stores the total of the whole chain, not the number of its own rows.
    for (TNZPKArchive* ha : packages) EXPECT_EQ(ha->dwFileIdCount, total);

    for (const auto& [name, data] : State2()) {
        SCOPED_TRACE(name);
        const uint32_t id = SFileGetFileIdByName(chain.get(), name.c_str());
        ASSERT_NE(id, 0xFFFFFFFFu);
        EXPECT_EQ(SFileGetFileEntryById(chain.get(), id),
                  ChainFindEntryByName(chain.get(), name.c_str()));
        EXPECT_EQ(Backslashed(SFileGetFileNameById(chain.get(), id)), name);
    }
    // The rows of deleted files have ids too, but asking by name treats them as absent. The answer
    // is the same as for an unknown or a null name.
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), "del1.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), "dir\\sub\\c.txt"), 0xFFFFFFFFu);
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), "no such file"), 0xFFFFFFFFu);
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(SFileGetFileEntryById(chain.get(), total), nullptr);
    EXPECT_EQ(SFileGetFileEntryById(chain.get(), 0xFFFFFFFFu), nullptr);
    // An id out of range gives this fixed text instead of null, so a caller can't detect a bad id
    // by a null check on the name.
    EXPECT_STREQ(SFileGetFileNameById(chain.get(), total), "Failed To Get Name");

    // The by-id walker lists the merged tree without the deleted files.
    TNZPKDirWalkerById walker(chain.get());
    std::set<std::string> listed;
    std::vector<uint32_t> stack{SFileGetFileIdByName(chain.get(), "")};
    ASSERT_NE(stack.back(), 0xFFFFFFFFu);
    // One walker serves the whole tree, and OpenDir replaces its listing. The children are
    // therefore read to the end and folders put on the stack before the next one is opened;
    // descending in the middle of a listing would lose its rest.
    while (!stack.empty()) {
        const uint32_t dir = stack.back();
        stack.pop_back();
        ASSERT_TRUE(walker.OpenDir(dir));
        for (uint32_t i = 0; i < walker.GetChildCount(); ++i) {
            const uint32_t id = walker.GetChildId(i);
            TFileEntry* e = SFileGetFileEntryById(chain.get(), id);
            ASSERT_NE(e, nullptr);
            if ((e->dwFlags & NZPK_FILE_DIRECTORY) != 0) {
                stack.push_back(id);
            } else if (!IsInternalZPKFileName(GetFileEntryName(e))) {
                listed.insert(Backslashed(GetFileEntryName(e)));
            }
        }
    }
    std::set<std::string> expected;
    for (const auto& [name, data] : State2()) expected.insert(name);
    EXPECT_EQ(listed, expected);
}

// Counts each kind of call and how often each row is seen. Setting fail_at_ to n makes the nth
// entry answer false.
class RecordingCallback : public ZPKArchieveManagerCallBack {
  public:
    bool OnBegin(ZPKArchiveInterface*, uint32_t total, uint32_t packages) override {
        total_ = total;
        packages_ = packages;
        ++begins_;
        return true;
    }
    bool OnEntry(ZPKArchiveInterface*, ZPKArchiveInterface*, ZPKFileEntryInterface* entry,
                 uint32_t* index) override {
        auto* e = static_cast<TFileEntry*>(entry);
        seen_[e] += 1;
        // The index handed over by the manager must be the row's own id; differences are counted
        // here and checked after the walk.
        if (e->dwFileId != static_cast<int32_t>(*index)) ++id_mismatches_;
        // With fail_at_ at 3 the value drops to 2 and 1, both answering true, and then to 0, so
        // the third entry answers false. A start value of 0 is never decremented and never stops
        // the walk.
        return fail_at_ == 0 || --fail_at_ != 0;
    }
    bool OnArchiveEnd(ZPKArchiveInterface*, ZPKArchiveInterface*) override {
        ++archive_ends_;
        return true;
    }
    bool OnEnd(ZPKArchiveInterface*) override {
        ++ends_;
        return true;
    }

    uint32_t total_ = 0, packages_ = 0, begins_ = 0, archive_ends_ = 0, ends_ = 0;
    uint32_t id_mismatches_ = 0;
    uint32_t fail_at_ = 0;
    std::map<TFileEntry*, int> seen_;
};

TEST_F(PatchChainTest, ChainManagerReportsEveryEntryOnceWithItsId) {
    PackagePtr chain = OpenChain();
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
    RecordingCallback rec;
    ZPKArchieveManagerCallBack* callbacks[] = {&rec};
    ZPKArchieveManager manager;
    ASSERT_TRUE(manager.Traverse(AsArchiveInterface(chain.get()), callbacks, 1));
    EXPECT_EQ(rec.begins_, 1u);
    EXPECT_EQ(rec.packages_, 3u);
    EXPECT_EQ(rec.archive_ends_, 3u);
    EXPECT_EQ(rec.ends_, 1u);
    EXPECT_EQ(rec.total_, SFileGetFileIdCount(chain.get()));
    // As many different rows as there are ids, together with a count of 1 for each below, means
    // that none was left out and none reported twice.
    EXPECT_EQ(rec.seen_.size(), rec.total_);
    for (const auto& [entry, times] : rec.seen_) EXPECT_EQ(times, 1);
    EXPECT_EQ(rec.id_mismatches_, 0u);

    // A callback that answers false stops the walk with 2000000007.
    RecordingCallback stopper;
    stopper.fail_at_ = 3;
    ZPKArchieveManagerCallBack* stopping[] = {&stopper};
    EXPECT_FALSE(manager.Traverse(AsArchiveInterface(chain.get()), stopping, 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_ID_MAP);
    // A stopped walk doesn't reach OnEnd, so a callback can't rely on it for tidying up.
    EXPECT_EQ(stopper.ends_, 0u);
    // A null chain: 2000000007.
    EXPECT_FALSE(manager.Traverse(nullptr, callbacks, 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_ID_MAP);
}

// Goes through the refusals in the order a chain is built: bad arguments first, then an attached
// package used as a base, then a chain whose ids are already made. Each has its own error code and
// must leave the number of packages as it was.
TEST_F(PatchChainTest, AttachingFollowsTheChainRules) {
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(chain);
    // True for a base that has no patch yet and false for a package once it is attached, so the
    // answer tells whether the package heads a chain, not whether patches are present.
    EXPECT_TRUE(SFileIsPatchedArchive(chain.get()));
    EXPECT_FALSE(SFileIsPatchedArchive(nullptr));

    struct Case {
        const char* what;
        TNZPKArchive* base;
        const char* path;
        uint32_t error;
    };
    const std::string missing = dir_.File("missing.zpk");
    const Case cases[] = {
        {"invalid base", nullptr, "x.zpk", zpk::ERROR_INVALID_HANDLE},
        {"null path", chain.get(), nullptr, zpk::ERROR_INVALID_PARAMETER},
        {"empty path", chain.get(), "", zpk::ERROR_INVALID_PARAMETER},
        {"no such file", chain.get(), missing.c_str(), zpk::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Cleared before each case, because two neighbouring cases expect the same code and the
        // second could otherwise pass on what the first left.
        zpk::SetLastError(0);
        EXPECT_FALSE(SFileOpenPatchArchive(c.base, c.path, nullptr, 0, true)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.what;
    }
    // None of the refused attempts was added; the count includes the base itself.
    EXPECT_EQ(SFileGetArchiveCount(chain.get()), 1u);

    ASSERT_TRUE(
        SFileOpenPatchArchive(chain.get(), dir_.File("patch1.zpk").c_str(), nullptr, 0, true));
    TNZPKArchive* attached = ChainPackagesNewestFirst(chain.get()).front();
    ASSERT_NE(attached, chain.get());
    EXPECT_FALSE(SFileIsPatchedArchive(attached));
    // An attached package heads no chain of its own.
    EXPECT_FALSE(
        SFileOpenPatchArchive(attached, dir_.File("patch2.zpk").c_str(), nullptr, 0, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SAME_DEVICE);

    // The ids number the rows of the packages present now, so from here on the chain takes no
    // further one: patch2 would be a valid patch but is refused.
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
    EXPECT_FALSE(
        SFileOpenPatchArchive(chain.get(), dir_.File("patch2.zpk").c_str(), nullptr, 0, true));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(SFileGetArchiveCount(chain.get()), 2u);
    // Ids are made once.
    EXPECT_FALSE(SFileInitFileIdMap(chain.get()));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_ID_MAP);
}

// Changes an attached patch through its own handle and closes only the chain's head. The changes
// must be in the patch file when the chain is opened again.
TEST_F(PatchChainTest, ClosingWithFlushWritesBackChangedPatches) {
    {
        // Both packages are opened for writing. The chain is held by a plain pointer because the
        // test closes it itself.
        TNZPKArchive* chain = Open(dir_.File("base.zpk"));
        ASSERT_NE(chain, nullptr);
        ASSERT_TRUE(
            SFileOpenPatchArchive(chain, dir_.File("patch1.zpk").c_str(), nullptr, 0, false));
        // With a single patch attached, the element after the head in the chain's list is that
        // patch.
        TNZPKArchive* patch = static_cast<list_TNZPKArchive*>(chain->ArchiveChain.next)->ha;
        ASSERT_NE(patch, chain);
        // New data goes where the patch's stored tables are: left unflushed, the patch would
        // no longer open.
        ASSERT_TRUE(AddFile(patch, "late.txt", Contents(30000, 77)));
        // new1.txt comes from this patch and base has no such file, so once it is deleted here the
        // chain has none at all.
        ASSERT_TRUE(SFileDeleteFile(patch, "new1.txt"));
        ASSERT_TRUE(SFileCloseArchive(chain, true)) << zpk::GetLastError();
    }
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(
        SFileOpenPatchArchive(chain.get(), dir_.File("patch1.zpk").c_str(), nullptr, 0, true));
    Tree expected = State1();
    expected.erase("new1.txt");
    expected["late.txt"] = Contents(30000, 77);
    EXPECT_EQ(ChainView(chain.get()), expected);
}

TEST_F(PatchChainTest, PatchHoldsExactlyTheNewAndChangedFiles) {
    // With deletions: changed and new files as data, the deleted file as a marked empty row.
    {
        PackagePtr patch(Open(dir_.File("patch1.zpk"), true));
        ASSERT_TRUE(patch);
        // The files that did not change, such as keep.txt and dir\b.bin, must not appear, and
        // del1.txt appears only as a mark.
        const std::map<std::string, bool> expected = {
            {"a.txt", false}, {"new1.txt", false}, {"dir\\new2.txt", false}, {"del1.txt", true}};
        EXPECT_EQ(OwnFiles(patch.get()), expected);
    }
    // Without deletions, from the same states: no marked rows.
    {
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        PackagePtr full(Open(dir_.File("full1.zpk"), true));
        TNZPKArchive* patch = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("nodel.zpk").c_str(), 0, 100, &patch, 4096));
        // Built directly between the same two states, this patch says nothing of del1.txt; a chain
        // with it would go on showing base's copy.
        ASSERT_TRUE(SFileCreatePatch(base.get(), full.get(), patch, nullptr));
        // The base tag is already in the header in memory once the patch is created, before the
        // package is closed.
        EXPECT_EQ(Tag(patch->Header.MD5_PatchBaseTag), Tag(SFileGetChainVersionTag(base.get())));
        ASSERT_TRUE(SFileCloseArchive(patch, true));
        PackagePtr reopened(Open(dir_.File("nodel.zpk"), true));
        ASSERT_TRUE(reopened);
        const std::map<std::string, bool> expected = {
            {"a.txt", false}, {"new1.txt", false}, {"dir\\new2.txt", false}};
        EXPECT_EQ(OwnFiles(reopened.get()), expected);
        EXPECT_EQ(*ReadFile(reopened.get(), "dir\\new2.txt"), State1().at("dir\\new2.txt"));
    }
    // Base + patch gives the changed tree byte for byte.
    {
        PackagePtr chain(Open(dir_.File("base.zpk"), true));
        ASSERT_TRUE(
            SFileOpenPatchArchive(chain.get(), dir_.File("patch1.zpk").c_str(), nullptr, 0, true));
        EXPECT_EQ(ChainView(chain.get()), State1());
    }
}

TEST_F(PatchChainTest, EqualChainsGiveAnEmptyPatchAndTheMarkBitCounts) {
    Tree marked = State0();
    ASSERT_TRUE(BuildPackage(dir_.File("same.zpk"), State0()));
    {
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("marked.zpk").c_str(), 0, 100, &ha, 4096));
        for (const auto& [name, data] : State0()) {
            // keep.txt gets the same data as in base and differs in the mark bit alone, so only a
            // comparison of flags can bring it into the patch.
            const uint32_t flags = name == "keep.txt" ? kFileFlags | NZPK_FILE_MARKED : kFileFlags;
            ASSERT_TRUE(AddFile(ha, name, data, flags));
        }
        ASSERT_TRUE(SFileCloseArchive(ha, true));
    }
    PackagePtr base(Open(dir_.File("base.zpk"), true));
    struct Case {
        const char* source;
        std::map<std::string, bool> files;
    };
    // Equal trees give no files at all. The marked tree gives just keep.txt, with its mark carried
    // over.
    const Case cases[] = {{"same.zpk", {}}, {"marked.zpk", {{"keep.txt", true}}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        PackagePtr newer(Open(dir_.File(c.source), true));
        const std::string out = dir_.File("out" + std::to_string(n++) + ".zpk");
        ASSERT_NO_FATAL_FAILURE(WritePatch(out, base.get(), newer.get(), false, 100));
        PackagePtr reopened(Open(out, true));
        ASSERT_TRUE(reopened);
        EXPECT_EQ(OwnFiles(reopened.get()), c.files);
        // Both tags are expected in either case, so even a patch without files records which
        // versions it connects.
        EXPECT_EQ(Tag(reopened->Header.MD5_PatchBaseTag), Tag(SFileGetChainVersionTag(base.get())));
        EXPECT_EQ(Tag(reopened->Header.MD5_PatchedTag), Tag(SFileGetChainVersionTag(newer.get())));
    }
}

// Name hashes ignore letter case, so a file or folder renamed in case only is found in the base
// under its old spelling; the patch must still carry it, and the chain and its merge then serve
// the newer spelling.
TEST_F(PatchChainTest, CaseOnlyRenamesTravelInThePatchAndTheChainServesThem) {
    const Tree before = {{"dir\\Read.txt", Contents(3000, 31)},
                         {"Docs\\a.txt", Contents(200, 32)},
                         {"Docs\\sub\\b.txt", Contents(20000, 33)},
                         {"keep.txt", Contents(100, 34)}};
    // The data is the same on both sides, so the spelling is the only reason for a file to enter
    // the patch. keep.txt has the same spelling too and must stay out.
    const Tree after = {{"dir\\READ.TXT", before.at("dir\\Read.txt")},
                        {"docs\\a.txt", before.at("Docs\\a.txt")},
                        {"docs\\sub\\b.txt", before.at("Docs\\sub\\b.txt")},
                        {"keep.txt", before.at("keep.txt")}};
    ASSERT_TRUE(BuildPackage(dir_.File("before.zpk"), before));
    ASSERT_TRUE(BuildPackage(dir_.File("after.zpk"), after));
    // The same three rows are expected with and without deletions. None is marked: the old
    // spelling of a renamed file doesn't count as a deleted file.
    const std::map<std::string, bool> renamed = {
        {"dir\\READ.TXT", false}, {"docs\\a.txt", false}, {"docs\\sub\\b.txt", false}};
    // Finds a row in any letter case and returns the spelling stored in it, so asking for DOCS
    // shows which name the package really holds.
    auto row_name = [](TNZPKArchive* ha, const char* name) {
        TFileEntry* row = FindFileEntry_i(ha, name);
        return row != nullptr ? std::string(GetFileEntryName(row)) : std::string("<none>");
    };
    for (const bool with_deletions : {false, true}) {
        SCOPED_TRACE(with_deletions ? "with deletions" : "without deletions");
        const std::string tag = with_deletions ? "del" : "nodel";
        const std::string patch_path = dir_.File("case_" + tag + ".zpk");
        {
            PackagePtr base(Open(dir_.File("before.zpk"), true));
            PackagePtr newer(Open(dir_.File("after.zpk"), true));
            ASSERT_NO_FATAL_FAILURE(
                WritePatch(patch_path, base.get(), newer.get(), with_deletions, 100));
        }
        {
            PackagePtr patch(Open(patch_path, true));
            ASSERT_TRUE(patch);
            EXPECT_EQ(OwnFiles(patch.get()), renamed);
        }
        PackagePtr chain(Open(dir_.File("before.zpk"), true));
        ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), patch_path.c_str(), nullptr, 0, true));
        EXPECT_EQ(ChainView(chain.get()), after);
        // The trees list files only, so the spelling of the folder rows is checked separately,
        // here in the chain and below in the merged package.
        EXPECT_EQ(row_name(chain.get(), "DOCS"), "docs");
        EXPECT_EQ(row_name(chain.get(), "DOCS\\SUB"), "docs\\sub");

        const std::string merged_path = dir_.File("merged_" + tag + ".zpk");
        TNZPKArchive* merged = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(merged_path.c_str(), 0, 100, &merged, 4096));
        ASSERT_TRUE(CopyAllFiles(chain.get(), merged, nullptr)) << zpk::GetLastError();
        ASSERT_TRUE(SFileCloseArchive(merged, true));
        PackagePtr reopened(Open(merged_path, true));
        ASSERT_TRUE(reopened);
        EXPECT_EQ(ChainView(reopened.get()), after);
        EXPECT_EQ(row_name(reopened.get(), "DOCS"), "docs");
        EXPECT_EQ(row_name(reopened.get(), "DOCS\\SUB"), "docs\\sub");
    }
    // Copied over a package that holds the file in another case, the copy's spelling replaces
    // the row's, as an add of that name does.
    std::filesystem::copy_file(dir_.File("before.zpk"), dir_.File("target.zpk"));
    {
        PackagePtr source(Open(dir_.File("after.zpk"), true));
        // Works on a copy of before.zpk, opened for writing; the rows found there have the old
        // spelling.
        PackagePtr target(Open(dir_.File("target.zpk")));
        ASSERT_TRUE(source && target);
        ASSERT_TRUE(CopyAllFiles(source.get(), target.get(), nullptr)) << zpk::GetLastError();
        ASSERT_TRUE(SFileFlushArchive(target.get()));
    }
    PackagePtr target(Open(dir_.File("target.zpk"), true));
    ASSERT_TRUE(target);
    // Asked for in a third spelling, so the answer can only be the name stored in the row.
    EXPECT_EQ(row_name(target.get(), "dir\\read.txt"), "dir\\READ.TXT");
    EXPECT_EQ(*ReadFile(target.get(), "dir\\READ.TXT"), after.at("dir\\READ.TXT"));
}

// Goes through the public interfaces from opening to release and meets the same rules as the plain
// functions: no ids before the manager makes them, no second time, and no patch attached
// afterwards.
TEST_F(PatchChainTest, FacadeChainManagerBuildsTheIdsOfAChain) {
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ASSERT_NE(lib, nullptr);
    ZPKArchiveInterface* chain = lib->OpenArchive(dir_.File("base.zpk").c_str(), 0, true);
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->OpenPatchArchive(dir_.File("patch1.zpk").c_str(), 0, true));
    EXPECT_TRUE(chain->OpenPatchArchive(dir_.File("patch2.zpk").c_str(), 0, true));
    EXPECT_EQ(chain->GetArchiveCount(), 3u);
    EXPECT_EQ(chain->GetFileIdCount(), 0u);

    ZPKArchieveManagerInterFace* manager = lib->CreateArchiveManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->InitFileIdMap(chain));
    EXPECT_GT(chain->GetFileIdCount(), 0u);
    EXPECT_FALSE(manager->InitFileIdMap(chain));
    EXPECT_EQ(lib->GetLastError(), zpk::ERROR_FILE_ID_MAP);
    EXPECT_FALSE(manager->InitFileIdMap(nullptr));
    // The manager can go as soon as the ids are made. They belong to the chain, and the lookups
    // below still work.
    lib->DestroyArchiveManager(manager);

    const uint32_t id = chain->GetFileIdByName("dir\\b.bin");
    ASSERT_NE(id, ZPK_INVALID_FILE_ID);
    ZPKFileEntryInterface* entry = chain->GetFileEntry(id);
    ASSERT_NE(entry, nullptr);
    // The size must be patch2's 65000 bytes and not the 70000 that base holds.
    EXPECT_EQ(entry->GetFileSize(), State2().at("dir\\b.bin").size());
    EXPECT_EQ(chain->GetFileIdByName("del1.txt"), ZPK_INVALID_FILE_ID);
    EXPECT_FALSE(chain->OpenPatchArchive(dir_.File("patch2.zpk").c_str(), 0, true));
    EXPECT_EQ(chain->GetLastError(), zpk::ERROR_NOT_SAME_DEVICE);
    // The chain is closed before the library interface it was opened from is released.
    EXPECT_TRUE(lib->CloseArchive(chain, false));
    ZPKDllReleaseInterface(lib);
}

// ---- hostile trees ----------------------------------------------------------------------------

TEST_F(PatchChainTest, TransferRecordRefusesCyclicAndOverlyDeepTrees) {
    // A small tree of known depth is first read correctly and then bent by writing parent hashes
    // straight into the rows. The package isn't flushed, so the damage exists in memory only.
    ASSERT_TRUE(BuildPackage(dir_.File("deep.zpk"), {{"p\\q\\r.txt", Contents(500, 9)}}));
    PackagePtr ha(Open(dir_.File("deep.zpk")));
    ASSERT_TRUE(ha);
    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(ha.get(), GetNameHash("p\\q\\r.txt"), &record));
    // The entries run from the file upwards: the file is at 0 and the topmost directory at 3.
    EXPECT_EQ(record.m_parentDirCount, 4u);  // r.txt, p/q, p, root
    EXPECT_EQ(record.m_parent_dir_hash[3], GetNameHash(""));

    // p's parent becomes p/q: p -> p/q -> p.
    TFileEntry* p = GetFileEntryByName(ha.get(), "p");
    TFileEntry* q = GetFileEntryByName(ha.get(), "p/q");
    ASSERT_TRUE(p && q);
    p->ParentHash = q->FileNameHash;
    // Going up from r.txt leads to p/q, then p, then p/q again, so the top is never reached. The
    // climb has to end with an error instead of running forever.
    EXPECT_FALSE(TNZPKOpenPatchedFileByHash(ha.get(), GetNameHash("p\\q\\r.txt"), &record));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
    // The record still held four levels from the successful call; a failing one resets the count,
    // so nothing old can be taken for a result.
    EXPECT_EQ(record.m_parentDirCount, 0u);
    // A patch built from that chain fails with the same code.
    TNZPKArchive* patch = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("cyc_out.zpk").c_str(), 0, 100, &patch, 4096));
    PackagePtr empty(Open(dir_.File("base.zpk"), true));
    EXPECT_FALSE(SFileCreatePatch(empty.get(), ha.get(), patch, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
    // The failed patch is closed without a flush, as its contents are not wanted.
    SFileCloseArchive(patch, false);
    // A self-parent.
    p->ParentHash = p->FileNameHash;
    EXPECT_FALSE(TNZPKOpenPatchedFileByHash(ha.get(), GetNameHash("p"), &record));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
}

// Builds a tree without any cycle that is merely too deep, so the refusal has to come from the
// limit on levels.
TEST_F(PatchChainTest, TransferRecordStopsAtItsDepthBound) {
    Tree many;
    for (int i = 0; i < 600; ++i) many["f" + std::to_string(i)] = "x";
    // Makes room for 700 files, as 600 are added. They start out side by side and are stacked
    // afterwards through their parent hashes.
    ASSERT_TRUE(BuildPackage(dir_.File("many.zpk"), many, 700));
    PackagePtr ha(Open(dir_.File("many.zpk")));
    ASSERT_TRUE(ha);
    // f0 under f1 under f2 ... under f599: 600 levels, more than a record holds.
    for (int i = 0; i < 599; ++i) {
        TFileEntry* child = GetFileEntryByName(ha.get(), ("f" + std::to_string(i)).c_str());
        TFileEntry* parent = GetFileEntryByName(ha.get(), ("f" + std::to_string(i + 1)).c_str());
        ASSERT_TRUE(child && parent);
        child->ParentHash = parent->FileNameHash;
        // The new parent was added as a file. It gets the directory bit so that depth is the only
        // thing wrong with this tree.
        parent->dwFlags |= NZPK_FILE_DIRECTORY;
    }
    TFileTransferRecord record;
    // From f0 the climb passes all 600 rows. Starting at f200 it passes f200 to f599, which is the
    // 400 levels tried below.
    EXPECT_FALSE(TNZPKOpenPatchedFileByHash(ha.get(), GetNameHash("f0"), &record));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
    // 400 levels still fit.
    EXPECT_TRUE(TNZPKOpenPatchedFileByHash(ha.get(), GetNameHash("f200"), &record));
}

// Stores a damaged tree in a package file and then tries to attach that file to a good base.
// Attaching must check the parent links of the new package before it becomes part of the chain.
TEST_F(PatchChainTest, PatchWithBrokenStoredTreeIsRefusedAtAttach) {
    struct Case {
        const char* what;
        // Edits the rows of a package holding p\q\r.txt before it is flushed.
        void (*edit)(TNZPKArchive*);
    };
    // Three kinds of damage: a parent hash that belongs to no row, two folders that are each
    // other's parent, and a parent that exists but is a file.
    const Case cases[] = {
        {"parent names no row",
         [](TNZPKArchive* ha) {
             GetFileEntryByName(ha, "p\\q\\r.txt")->ParentHash = 0x8000000012345678ull;
         }},
        {"cycle",
         [](TNZPKArchive* ha) {
             GetFileEntryByName(ha, "p")->ParentHash = GetFileEntryByName(ha, "p/q")->FileNameHash;
         }},
        {"parent is a file",
         [](TNZPKArchive* ha) {
             GetFileEntryByName(ha, "p\\q\\r.txt")->ParentHash =
                 GetFileEntryByName(ha, "other.txt")->FileNameHash;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.File("broken" + std::to_string(n++) + ".zpk");
        ASSERT_TRUE(BuildPackage(path, {{"p\\q\\r.txt", Contents(500, 9)}, {"other.txt", "o"}}));
        {
            PackagePtr ha(Open(path));
            ASSERT_TRUE(ha);
            c.edit(ha.get());
            // The edits are written straight into the rows, which doesn't register as a change, so
            // the package is marked by hand before the flush.
            MarkPackageChanged(ha.get());
            // Flushing accepts the broken links and stores them, so it is up to the attach to find
            // them.
            ASSERT_TRUE(SFileFlushArchive(ha.get()));
        }
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        EXPECT_FALSE(SFileOpenPatchArchive(base.get(), path.c_str(), nullptr, 0, true));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
        // After the refusal the base must be as before, a chain of one that still shows its full
        // tree.
        EXPECT_EQ(SFileGetArchiveCount(base.get()), 1u);
        EXPECT_EQ(ChainView(base.get()), State0());
    }
}

}  // namespace
