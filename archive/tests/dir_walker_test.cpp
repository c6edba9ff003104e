// Directory walkers by name and by file id, over one package and over a chain.
#include "dir_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "name_hash.h"
#include "support/facade_fixture.h"

namespace {

using facade_fixture::PackageTest;

// Sorts the hashes, so callers may give the names in whatever order reads best.
std::vector<uint64_t> Hashes(std::initializer_list<const char*> names) {
    std::vector<uint64_t> h;
    for (const char* n : names) h.push_back(GetNameHash(n));
    std::sort(h.begin(), h.end());
    return h;
}

// Keeps the walker's own order. Comparing the result with Hashes() therefore checks the ascending
// order and the absence of duplicates along with the content.
std::vector<uint64_t> Listing(ZPKDirListerInterface* w) {
    std::vector<uint64_t> out;
    for (uint32_t i = 0; i < w->GetChildCount(); ++i) out.push_back(w->GetChildHash(i));
    return out;
}

// Turns ids into names and collects them in a set, which loses order and repeats. A test that
// cares about the order has to read the ids itself.
std::set<std::string> ListingById(ZPKArchiveInterface* pkg, ZPKDirListerInterfaceByID* w) {
    std::set<std::string> out;
    for (uint32_t i = 0; i < w->GetChildCount(); ++i)
        out.insert(pkg->GetFileNameById(w->GetChildId(i)));
    return out;
}

// Reaches the internal row behind the public interface, so that a test can set flags or cut links
// directly.
TFileEntry* Row(ZPKArchiveInterface* pkg, const char* name) {
    return FindFileEntry_i(static_cast<TNZPKArchive*>(pkg), name);
}

// Every test starts from the same package of four files. The directories "a" and "a\b" are not
// listed here; they come from the paths of the files.
class DirWalker : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        Build("base.zpk",
              {{"a\\x.txt", "x"}, {"a\\y.txt", "y"}, {"a\\b\\z.txt", "z"}, {"top.txt", "t"}});
    }
};

TEST_F(DirWalker, ByNameListsChildrenOnceInAscendingHashOrder) {
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    ZPKDirListerInterface* w = pkg->CreateDirWalker();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetChildCount(), 0u) << "nothing before the first listing";
    ASSERT_TRUE(w->OpenDir("a"));
    EXPECT_EQ(Listing(w), Hashes({"a\\x.txt", "a\\y.txt", "a\\b"}));
    ASSERT_TRUE(w->OpenDir("a\\b"));
    EXPECT_EQ(Listing(w), Hashes({"a\\b\\z.txt"}));
    ASSERT_TRUE(w->OpenDir(""));
    // The root listing is checked for order and for one entry each of "a" and "top.txt", without
    // fixing how many entries it has in all.
    const std::vector<uint64_t> root = Listing(w);
    EXPECT_TRUE(std::is_sorted(root.begin(), root.end()));
    EXPECT_TRUE(std::count(root.begin(), root.end(), GetNameHash("a")) == 1);
    EXPECT_TRUE(std::count(root.begin(), root.end(), GetNameHash("top.txt")) == 1);
    // A file or a missing name is no directory: false, and the last listing stays.
    EXPECT_FALSE(w->OpenDir("top.txt"));
    EXPECT_FALSE(w->OpenDir("nope"));
    EXPECT_EQ(Listing(w), root);
    EXPECT_EQ(w->GetChildHash(w->GetChildCount()), 0u) << "past the end answers 0";
    pkg->ReleaseDirWalker(w);
    // Releasing a null walker must be harmless.
    pkg->ReleaseDirWalker(nullptr);
}

TEST_F(DirWalker, ByIdNeedsFileIdsAndYieldsIds) {
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    // Without the file id map there are no ids to yield, so no walker is handed out.
    EXPECT_EQ(pkg->CreateDirWalkerById(), nullptr);
    ASSERT_TRUE(pkg->InitFileIdMap());
    ZPKDirListerInterfaceByID* w = pkg->CreateDirWalkerById();
    ASSERT_NE(w, nullptr);
    // Directories have file ids as well, and OpenDir takes one of those.
    ASSERT_TRUE(w->OpenDir(pkg->GetFileIdByName("a")));
    EXPECT_EQ(ListingById(pkg, w), (std::set<std::string>{"a\\x.txt", "a\\y.txt", "a\\b"}));
    // Ids come in ascending order of the children's name hashes.
    std::vector<uint64_t> order;
    for (uint32_t i = 0; i < w->GetChildCount(); ++i)
        order.push_back(GetNameHash(pkg->GetFileNameById(w->GetChildId(i))));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(w->GetChildId(w->GetChildCount()), ZPK_INVALID_FILE_ID);
    // Kept to show that neither refused call below throws away the listing that is already there.
    const uint32_t count = w->GetChildCount();
    EXPECT_FALSE(w->OpenDir(pkg->GetFileIdByName("top.txt")));
    EXPECT_FALSE(w->OpenDir(ZPK_INVALID_FILE_ID));
    EXPECT_EQ(w->GetChildCount(), count);
    pkg->ReleaseDirWalkerById(w);
}

TEST_F(DirWalker, MarkedChildrenOnlyInTheByNameListing) {
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    // The flag is set on the row while the child stays linked under "a". The by-name walker still
    // lists it, and the by-id walker leaves it out.
    Row(pkg, "a\\y.txt")->dwFlags |= NZPK_FILE_MARKED;
    ZPKDirListerInterface* by_name = pkg->CreateDirWalker();
    ASSERT_TRUE(by_name->OpenDir("a"));
    EXPECT_EQ(Listing(by_name), Hashes({"a\\x.txt", "a\\y.txt", "a\\b"}));
    pkg->ReleaseDirWalker(by_name);
    ASSERT_TRUE(pkg->InitFileIdMap());
    ZPKDirListerInterfaceByID* by_id = pkg->CreateDirWalkerById();
    ASSERT_TRUE(by_id->OpenDir(pkg->GetFileIdByName("a")));
    EXPECT_EQ(ListingById(pkg, by_id), (std::set<std::string>{"a\\x.txt", "a\\b"}));
    pkg->ReleaseDirWalkerById(by_id);
}

TEST_F(DirWalker, EmptyDirectoryListsNothing) {
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    // Take the only child out of a\b: the directory stays, empty.
    TFileEntry* z = Row(pkg, "a\\b\\z.txt");
    ASSERT_NE(z, nullptr);
    // Only the link to the parent's list is cut. The row of a\b remains, so OpenDir succeeds and
    // gives a count of 0 rather than failing.
    TListRemove(&z->SiblingNode);
    ZPKDirListerInterface* w = pkg->CreateDirWalker();
    ASSERT_TRUE(w->OpenDir("a\\b"));
    EXPECT_EQ(w->GetChildCount(), 0u);
    pkg->ReleaseDirWalker(w);
}

TEST_F(DirWalker, ChainListingMergesPackages) {
    // The patch holds a\x.txt again, a new a\w.txt and a directory of its own.
    Build("patch.zpk", {{"a\\x.txt", "x2"}, {"a\\w.txt", "w"}, {"p\\q.txt", "q"}});
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    ASSERT_TRUE(pkg->OpenPatchArchive(Path("patch.zpk").c_str(), 0, true));
    ZPKDirListerInterface* w = pkg->CreateDirWalker();
    ASSERT_TRUE(w->OpenDir("a"));
    // The base gives three children and the patch two, but a\x.txt is in both and is listed once,
    // which leaves four.
    EXPECT_EQ(Listing(w), Hashes({"a\\x.txt", "a\\y.txt", "a\\b", "a\\w.txt"}));
    // Only the patch has this directory, yet a walker made from the base finds it.
    ASSERT_TRUE(w->OpenDir("p"));
    EXPECT_EQ(Listing(w), Hashes({"p\\q.txt"}));
    pkg->ReleaseDirWalker(w);

    // By id, a child that the patch marks as deleted is gone even though the base holds it.
    ASSERT_TRUE(pkg->InitFileIdMap());
    ZPKArchiveInterface* patch = pkg->FindArchive(Path("patch.zpk").c_str());
    ASSERT_NE(patch, nullptr);
    // The lookup goes through the patch, so its row is marked and the base's row for a\x.txt stays
    // as it was. The walker must let the marked row hide the older one.
    FindFileEntry_i(static_cast<TNZPKArchive*>(patch), "a\\x.txt")->dwFlags |= NZPK_FILE_MARKED;
    ZPKDirListerInterfaceByID* by_id = pkg->CreateDirWalkerById();
    ASSERT_TRUE(by_id->OpenDir(pkg->GetFileIdByName("a")));
    EXPECT_EQ(ListingById(pkg, by_id), (std::set<std::string>{"a\\y.txt", "a\\b", "a\\w.txt"}));
    ASSERT_TRUE(by_id->OpenDir(pkg->GetFileIdByName("p")));
    EXPECT_EQ(ListingById(pkg, by_id), (std::set<std::string>{"p\\q.txt"}));
    pkg->ReleaseDirWalkerById(by_id);
}

TEST_F(DirWalker, ADirectoryLinkedUnderItselfDoesNotHangTheWalk) {
    ZPKArchiveInterface* pkg = Open("base.zpk");
    ASSERT_NE(pkg, nullptr);
    TFileEntry* a = Row(pkg, "a");
    ASSERT_NE(a, nullptr);
    TListPushBack(&a->Children, &a->SiblingNode);  // damage: a is its own child
    ZPKDirListerInterface* w = pkg->CreateDirWalker();
    ASSERT_TRUE(w->OpenDir("a"));
    // "a" appears once among its own children, because a listing covers one level and does not go
    // down into them.
    EXPECT_EQ(Listing(w), Hashes({"a\\x.txt", "a\\y.txt", "a\\b", "a"}));
    pkg->ReleaseDirWalker(w);
    // Takes the self-link out again before the package is closed.
    TListRemove(&a->SiblingNode);
}

TEST(PathStack, LastInFirstOut) {
    TPathStack s;
    EXPECT_TRUE(s.IsEmpty());
    // Popping an empty stack gives null. The empty string pushed below is a real entry and must
    // not be confused with that.
    EXPECT_EQ(s.Pop(), nullptr);
    const char* a = "";
    const char* b = "dir";
    s.Push(a);
    s.Push(b);
    EXPECT_FALSE(s.IsEmpty());
    // EXPECT_EQ on two char pointers compares addresses, so the stack has to return the very
    // pointer that was pushed.
    EXPECT_EQ(s.Pop(), b);
    EXPECT_EQ(s.Pop(), a);
    EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
