// The package manager's additions, called the way its services call them (public handles and
// interfaces), over a base and two patches. Expected ids come from the chain's file-id table
// and expected digests from the package files' bytes, not from the lookups under test.
#include "zpk/packager_edition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "name_hash.h"
#include "platform/last_error.h"
#include "support/chain_test_util.h"
#include "support/table_fixture.h"
#include "zpk/library_edition.h"
#include "zpk/primitives.h"

using namespace chain_test;

namespace {

// GetFileIdInPackage answers a signed id, so a miss is -1 here, while GetFileIdByName answers an
// unsigned one; comparing the two needs a cast.
constexpr int32_t kNoId = -1;

// base: a.txt dir\b.txt dir\c.txt only_base.txt; p1: a.txt dir\d.txt p1only.txt;
// p2: dir\b.txt new.txt. Opened as one chain, base first, with file ids.
class PackagerEditionTest : public ::testing::Test {
  protected:
    // A failed ASSERT_ in SetUp makes gtest skip the test body, so the tests use chain_ and
    // archive_ without checking them again.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(BuildPackage(File("base.zpk"), {{"a.txt", Contents(300, 1)},
                                                    {"dir\\b.txt", Contents(5000, 2)},
                                                    {"dir\\c.txt", Contents(700, 3)},
                                                    {"only_base.txt", Contents(90, 4)}}));
        ASSERT_TRUE(BuildPackage(File("p1.zpk"), {{"a.txt", Contents(310, 5)},
                                                  {"dir\\d.txt", Contents(800, 6)},
                                                  {"p1only.txt", Contents(40, 7)}}));
        ASSERT_TRUE(BuildPackage(
            File("p2.zpk"), {{"dir\\b.txt", Contents(5100, 8)}, {"new.txt", Contents(60, 9)}}));
        chain_.reset(Open(File("base.zpk"), true));
        ASSERT_TRUE(chain_);
        // The order of attaching sets the chain numbers the digest tests count on: base is 0, p1
        // is 1 and p2 is 2.
        for (const char* patch : {"p1.zpk", "p2.zpk"}) {
            ASSERT_TRUE(SFileOpenPatchArchive(chain_.get(), File(patch).c_str(), nullptr, 0, true));
        }
        // Ids are made last, once both patches are attached, because a chain that already has its
        // ids takes no further package.
        ASSERT_TRUE(SFileInitFileIdMap(chain_.get()));
        archive_ = GetPackageInterface(chain_.get());
    }

    std::string File(const std::string& name) const { return dir_.File(name); }

    // The id whose row is `name` in the package `package` (file-id table walk); -1 when none.
    int32_t IdIn(const std::string& name, const std::string& package) {
        // The owner is compared by pointer, so a name held by several packages gives just the row
        // of the one asked for: a.txt has a row in base and another in p1, and each has its own
        // id.
        ZPKArchiveInterface* owner = archive_->FindArchive(File(package).c_str());
        for (uint32_t id = 0; id < archive_->GetFileIdCount(); ++id) {
            ZPKFileEntryInterface* e = archive_->GetFileEntry(id);
            // The name is compared exactly, letter case and separators included, so callers pass
            // the spelling used to build the package. An id without an entry is skipped.
            if (e != nullptr && e->GetArchive() == owner && name == e->GetFileName())
                return static_cast<int32_t>(id);
        }
        return kNoId;
    }

    // Fetches the row of one package, even where a newer package holds the same name. A marked row
    // is still found this way, which the delete-mark tests need.
    TFileEntry* Entry(const std::string& name, const std::string& package) {
        return FindEntryInPackage(chain_.get(), name.c_str(), File(package).c_str());
    }

    // Members are destroyed in reverse order, so chain_ goes while the directory with its files
    // still exists.
    TempDir dir_;
    PackagePtr chain_;
    // A second view of the object chain_ owns: never released on its own, and good only as long as
    // chain_ is.
    ZPKArchiveInterface* archive_ = nullptr;
};

// Runs one table of name and package pairs through GetFileIdInPackage and compares each with a
// walk over all ids. The lookup must stay inside the named package: only_base.txt asked of p1
// gives -1 although the base of the same chain holds it.
TEST_F(PackagerEditionTest, FileIdComesFromTheNamedPackageAlone) {
    struct Case {
        const char* name;
        std::string package;  // as the chain opened it, or another spelling
        const char* holder;   // the package whose row answers; null: -1
    };
    const Case cases[] = {
        {"a.txt", File("base.zpk"), "base.zpk"},
        {"a.txt", File("p1.zpk"), "p1.zpk"},
        {"dir\\b.txt", File("base.zpk"), "base.zpk"},  // the chain's newest row is p2's
        {"dir\\b.txt", File("p2.zpk"), "p2.zpk"},
        {"dir", File("base.zpk"), "base.zpk"},  // directories have ids too
        {"only_base.txt", File("p1.zpk"), nullptr},
        {"missing.txt", File("base.zpk"), nullptr},
        {"a.txt", File("other.zpk"), nullptr},
        {"a.txt", dir_.Path() + "//base.zpk", nullptr},  // paths compare byte for byte
        {"a.txt", File("base.zpk?password=x"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.package);
        const int32_t expected = c.holder != nullptr ? IdIn(c.name, c.holder) : kNoId;
        if (c.holder != nullptr) {
            // Without this check a walk that found nothing would give -1, and a lookup that failed
            // as well would agree with it and pass.
            ASSERT_NE(expected, kNoId);
        }
        EXPECT_EQ(GetFileIdInPackage(archive_, c.name, c.package.c_str()), expected);
    }
    // The plain lookup answers p2's newer row, so it must differ from base's id. The loop above
    // has already shown that base's row exists, so the difference can't come from a -1.
    EXPECT_NE(archive_->GetFileIdByName("dir\\b.txt"),
              static_cast<uint32_t>(IdIn("dir\\b.txt", "base.zpk")));

    // A pseudo name stands for its hash.
    const std::string pseudo = ".File" + std::to_string(GetNameHash("a.txt")) + ".";
    // The pseudo name is the decimal hash between ".File" and a closing dot. It is looked up
    // within the given package just like the plain name, so base's row answers here and not p1's.
    EXPECT_EQ(GetFileIdInPackage(archive_, pseudo.c_str(), File("base.zpk").c_str()),
              IdIn("a.txt", "base.zpk"));

    // A null for the name, the package or the archive gives -1, the same answer as a name that
    // isn't there.
    EXPECT_EQ(GetFileIdInPackage(archive_, nullptr, File("base.zpk").c_str()), kNoId);
    EXPECT_EQ(GetFileIdInPackage(archive_, "a.txt", nullptr), kNoId);
    EXPECT_EQ(GetFileIdInPackage(nullptr, "a.txt", File("base.zpk").c_str()), kNoId);
}

// Separates two lookups: the row lookup still returns a marked row, while the id lookup treats it
// as absent. Code that gets a row from FindEntryInPackage must therefore look at the flags itself.
TEST_F(PackagerEditionTest, MarkedEntryIsFoundButHasNoId) {
    TFileEntry* p1only = Entry("p1only.txt", "p1.zpk");
    ASSERT_NE(p1only, nullptr);
    SetEntryDeleteMark(p1only);
    // Both bits are masked but just one is expected, so this checks that the mark is set and also
    // that NZPK_FILE_DELETE_MARKER, a different bit, stays clear.
    EXPECT_EQ(GetEntryFlags(p1only) & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER),
              NZPK_FILE_MARKED);
    // The same pointer comes back, so marking neither moves nor removes the row.
    EXPECT_EQ(Entry("p1only.txt", "p1.zpk"), p1only);
    EXPECT_EQ(GetFileIdInPackage(archive_, "p1only.txt", File("p1.zpk").c_str()), kNoId);

    // The mark belongs to one package's row: the same name elsewhere keeps its id.
    SetEntryDeleteMark(Entry("a.txt", "base.zpk"));
    EXPECT_EQ(GetFileIdInPackage(archive_, "a.txt", File("base.zpk").c_str()), kNoId);
    EXPECT_EQ(GetFileIdInPackage(archive_, "a.txt", File("p1.zpk").c_str()),
              IdIn("a.txt", "p1.zpk"));
}

// Shows that GetFileIdInPackage can change a row: a lookup by the real name stores that name in a
// row known by its hash alone, while a lookup by pseudo name leaves the row as it is.
TEST(PackagerEditionNames, AnEntryWithoutItsNameTakesTheNameItWasFoundBy) {
    TempDir dir;
    ASSERT_TRUE(BuildPackage(dir.File("p.zpk"), {{"a.txt", "x"}, {"b.txt", "y"}}));
    const std::string path = dir.File("p.zpk");
    // Without the list file every row is known by its hash alone.
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_NO_LISTFILE, &ha, 0));
    // Ownership is taken right after opening, so a failing ASSERT_ further down still lets the
    // package go.
    PackagePtr pkg(ha);
    ZPKArchiveInterface* archive = GetPackageInterface(pkg.get());
    const std::string pseudo = ".File" + std::to_string(GetNameHash("a.txt")) + ".";
    EXPECT_EQ(GetFileIdInPackage(archive, pseudo.c_str(), path.c_str()), kNoId) << "no ids yet";
    // A single package needs its id map as well; the same lookup gave -1 a moment ago and succeeds
    // after this call.
    ASSERT_TRUE(archive->InitFileIdMap());

    const int32_t id = GetFileIdInPackage(archive, pseudo.c_str(), path.c_str());
    ASSERT_NE(id, kNoId);
    EXPECT_EQ(std::string(archive->GetFileNameById(id)), pseudo) << "a pseudo name names nothing";
    // The order counts. This lookup writes a.txt into the row, so the check that the row still
    // shows its pseudo name has to come before it. Both names lead to the same hash and therefore
    // the same id.
    EXPECT_EQ(GetFileIdInPackage(archive, "a.txt", path.c_str()), id);
    EXPECT_EQ(std::string(archive->GetFileNameById(id)), "a.txt");
}

// Reads each package file as raw bytes, turns the stored digest into hex and compares it with the
// text the library gives for that chain number. The second half checks that failing calls leave
// the buffer alone.
TEST_F(PackagerEditionTest, DigestTextOfEachChainNumberIsTheStoredHeaderDigest) {
    const char* order[] = {"base.zpk", "p1.zpk", "p2.zpk"};
    for (uint32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(order[n]);
        const std::string bytes = test_support::ReadFileText(File(order[n]));
        // The digest is 16 bytes from offset 156, so it ends at 172; a shorter file would be read
        // past its end.
        ASSERT_GE(bytes.size(), 172u);
        const std::string stored =
            DigestToHex(reinterpret_cast<const uint8_t*>(bytes.data()) + 156, 16);
        char text[64];
        ASSERT_TRUE(GetPackageDigestText(archive_, text, n, sizeof(text)));
        EXPECT_EQ(std::string(text), stored);
        // Checks the chain number against a second route, the lookup by path, so that a wrong
        // order of packages shows up even apart from the digests.
        EXPECT_EQ(GetChainPackage(chain_.get(), n),
                  GetPackageHandle(archive_->FindArchive(File(order[n]).c_str())));
    }
    // Three packages have the numbers 0 to 2, so 3 is the first number out of range and gives
    // null.
    EXPECT_EQ(GetChainPackage(chain_.get(), 3), nullptr);

    char untouched[40];
    std::memset(untouched, '#', sizeof(untouched));
    // Besides the first number past the end, the largest value is tried, where a bound check
    // written as n + 1 would wrap to 0 and let it through.
    for (uint32_t n : {3u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(GetPackageDigestText(archive_, untouched, n, sizeof(untouched)));
    }
    EXPECT_FALSE(GetPackageDigestText(nullptr, untouched, 0, sizeof(untouched)));
    // The length is given because the buffer is all '#' and has no terminator; building the string
    // from the pointer alone would read past the array.
    EXPECT_EQ(std::string(untouched, sizeof(untouched)), std::string(sizeof(untouched), '#'));
    // 33 bytes would be enough for the whole text, so the null buffer alone is the reason for this
    // failure.
    EXPECT_FALSE(GetPackageDigestText(archive_, nullptr, 0, 33));
}

// Takes the full text once, then asks again with smaller, exact and larger sizes. A short buffer
// is no error: the call succeeds and gives as many leading digits as fit before the terminator.
TEST_F(PackagerEditionTest, DigestTextIsCutToTheBuffer) {
    char whole[MD5_HEX_BUFFER_SIZE];
    ASSERT_TRUE(GetPackageDigestText(archive_, whole, 1, sizeof(whole)));
    const std::string full = whole;
    ASSERT_EQ(full.size(), 32u);
    // 0 has no room even for a terminator, 1 holds just that, 2 holds one digit, 17 holds 16
    // digits, 32 loses the last digit, 33 fits exactly and 48 leaves room over.
    for (uint32_t size : {0u, 1u, 2u, 17u, 32u, 33u, 48u}) {
        SCOPED_TRACE(size);
        // The buffer is larger than the largest size tried, so a write past the stated size lands
        // in memory that the check below looks at.
        std::vector<char> buffer(64, '#');
        ASSERT_TRUE(GetPackageDigestText(archive_, buffer.data(), 1, size));
        // Size 17 gives 16 digits and size 48 gives 32. Size 0 is handled apart because the
        // unsigned size - 1 would wrap to a huge value and yield 32.
        const size_t digits = size == 0 ? 0 : std::min<size_t>(size - 1, 32);
        EXPECT_EQ(std::string(buffer.data(), digits), full.substr(0, digits));
        if (size != 0) {
            EXPECT_EQ(buffer[digits], '\0');
        }
        // Nothing past the terminator (or at all, for a size of 0) is written.
        const size_t written = size == 0 ? 0 : digits + 1;
        // For size 17 there are 16 digits and a terminator, so the remaining 47 characters must
        // still be '#'.
        EXPECT_EQ(std::string(buffer.begin() + written, buffer.end()),
                  std::string(64 - written, '#'));
    }
}

// A lister the library did not make.
class ForeignLister : public ZPKDirListerInterfaceByID {
  public:
    // Answers true, so a false from ListDirByIdUnfiltered can't be this class's own refusal.
    bool OpenDir(uint32_t) override { return true; }
    uint32_t GetChildCount() override { return 0; }
    uint32_t GetChildId(uint32_t) override { return ZPK_INVALID_FILE_ID; }
};

// Reads whatever listing the lister holds now and keeps its order, which the check of the sorting
// needs.
std::vector<uint32_t> Ids(ZPKDirListerInterfaceByID* lister) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < lister->GetChildCount(); ++i) ids.push_back(lister->GetChildId(i));
    return ids;
}

// Lists one directory three times with one walker, under each edition: its own listing, the
// unfiltered one, and its own again. The children of dir are spread over the packages, with b in
// base and p2, c in base and d in p1.
TEST_F(PackagerEditionTest, UnfilteredListingKeepsMarkedChildrenInEveryEdition) {
    // p2 marks its dir\b.txt (the newest row of the name), base marks dir\c.txt.
    SetEntryDeleteMark(Entry("dir\\b.txt", "p2.zpk"));
    SetEntryDeleteMark(Entry("dir\\c.txt", "base.zpk"));
    const uint32_t dir_id = archive_->GetFileIdByName("dir");
    // p2's row is expected for b because it is the newest of that name; base's row of the same
    // name must not be listed beside it.
    const uint32_t b = IdIn("dir\\b.txt", "p2.zpk");
    const uint32_t c = IdIn("dir\\c.txt", "base.zpk");
    const uint32_t d = IdIn("dir\\d.txt", "p1.zpk");

    // The edition is a setting of the library and not of a package, so the old value is kept here
    // and put back after the loop.
    const ZPKLibraryEdition before = ZPKGetLibraryEdition();
    for (ZPKLibraryEdition edition : {ZPKLibraryEdition::Nzpk, ZPKLibraryEdition::Packager}) {
        SCOPED_TRACE(static_cast<int>(edition));
        ZPKSetLibraryEdition(edition);
        // The walker is made after the edition is set, so its creation and its listings run under
        // the edition being tested.
        ZPKDirListerInterfaceByID* lister = archive_->CreateDirWalkerById();
        ASSERT_NE(lister, nullptr);
        ASSERT_TRUE(lister->OpenDir(dir_id));
        // Only d is left. Base's own row for dir\b.txt carries no mark, yet it doesn't show
        // through p2's marked one.
        EXPECT_EQ(Ids(lister), std::vector<uint32_t>{d});

        ASSERT_TRUE(ListDirByIdUnfiltered(lister, dir_id));
        const std::vector<uint32_t> all = Ids(lister);
        EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()), (std::set<uint32_t>{b, c, d}));
        std::vector<uint64_t> hashes;
        for (uint32_t id : all) hashes.push_back(GetNameHash(archive_->GetFileNameById(id)));
        // The unfiltered children come in ascending order of name hash, which is neither the order
        // of ids nor the alphabet. The set comparison above ignores order, so it is checked here.
        EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));

        ASSERT_TRUE(lister->OpenDir(dir_id));
        EXPECT_EQ(Ids(lister), std::vector<uint32_t>{d}) << "the walker's own listing is unchanged";
        archive_->ReleaseDirWalkerById(lister);
    }
    ZPKSetLibraryEdition(before);
}

TEST_F(PackagerEditionTest, UnfilteredListingOfWhatIsNoDirectoryFails) {
    ZPKDirListerInterfaceByID* lister = archive_->CreateDirWalkerById();
    ASSERT_NE(lister, nullptr);
    // A successful listing comes first: with three known children, a listing that was kept can be
    // told from one that was emptied by the failing calls.
    ASSERT_TRUE(ListDirByIdUnfiltered(lister, archive_->GetFileIdByName("dir")));
    const std::vector<uint32_t> listed = Ids(lister);
    ASSERT_EQ(listed.size(), 3u);
    // Three kinds of wrong id: a file's, the first one past the last, and the invalid value.
    for (uint32_t id :
         {archive_->GetFileIdByName("a.txt"), archive_->GetFileIdCount(), ZPK_INVALID_FILE_ID}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(ListDirByIdUnfiltered(lister, id));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(Ids(lister), listed) << "the previous listing stays";
    }
    archive_->ReleaseDirWalkerById(lister);

    ForeignLister foreign;
    // The casts give both list elements one type. A lister of another class and a null one fail
    // with ERROR_INVALID_PARAMETER, whereas a wrong id on a proper lister gives
    // ERROR_FILE_NOT_FOUND.
    for (ZPKDirListerInterfaceByID* other : {static_cast<ZPKDirListerInterfaceByID*>(&foreign),
                                             static_cast<ZPKDirListerInterfaceByID*>(nullptr)}) {
        EXPECT_FALSE(ListDirByIdUnfiltered(other, 0));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    }
}

TEST(PackagerEditionFields, TableSizeCountsRowsOnceUsedAndMaximumIsTheCreatedOne) {
    TempDir dir;
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir.File("n.zpk").c_str(), 0, 100, &ha, 4096));
    PackagePtr pkg(ha);
    EXPECT_EQ(GetArchiveMaxFileCount(ha), 102u);  // two rows more than asked for
    struct Step {
        const char* name;  // added, or deleted when `remove`
        bool remove;
        uint32_t growth;
        const char* why;
    };
    // The steps share one package and build on each other: d\z.txt costs a single row because the
    // step before it already made the row for d. Changing the order changes the growth numbers.
    const Step steps[] = {
        {"x.txt", false, 2, "the top directory's row and the file"},
        {"d\\e\\y.txt", false, 3, "two directory rows and the file"},
        {"d\\z.txt", false, 1, "the file alone"},
        {"x.txt", true, 0, "a deleted row stays counted"},
        {"x.txt", false, 0, "and is taken over by the same name"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        // Growth is measured against the size just before the step, so the test doesn't depend on
        // how many rows a new package starts with.
        const uint32_t before = GetFileTableSize(ha);
        ASSERT_TRUE(s.remove ? SFileDeleteFile(ha, s.name) : AddFile(ha, s.name, "data"));
        EXPECT_EQ(GetFileTableSize(ha), before + s.growth);
    }
    EXPECT_EQ(GetFileTableSize(nullptr), 0u);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetArchiveMaxFileCount(nullptr), 0u);
}

TEST(PackagerEditionFields, DeleteMarkReachesThePackageFile) {
    TempDir dir;
    const std::string path = dir.File("m.zpk");
    ASSERT_TRUE(BuildPackage(path, {{"a.txt", "a"}, {"b.txt", "b"}}));
    {
        PackagePtr pkg(Open(path));
        ASSERT_TRUE(pkg);
        EXPECT_EQ(GetPackageFlags(pkg.get()) & NZPK_FLAG_CHANGED, 0u);
        SetEntryDeleteMark(FindEntryInPackage(pkg.get(), "a.txt", path.c_str()));
        // The package is told of its change in a step of its own, before it is closed with true
        // and written back.
        SetPackageChangedFlag(pkg.get());
        EXPECT_NE(GetPackageFlags(pkg.get()) & NZPK_FLAG_CHANGED, 0u);
        // release() hands the package to the closing call; otherwise the smart pointer would close
        // it a second time at the end of the scope.
        ASSERT_TRUE(SFileCloseArchive(pkg.release(), true));
    }
    PackagePtr pkg(Open(path, true));
    ASSERT_TRUE(pkg);
    EXPECT_NE(
        GetEntryFlags(FindEntryInPackage(pkg.get(), "a.txt", path.c_str())) & NZPK_FILE_MARKED, 0u);
    EXPECT_EQ(
        GetEntryFlags(FindEntryInPackage(pkg.get(), "b.txt", path.c_str())) & NZPK_FILE_MARKED, 0u);
    EXPECT_EQ(SFileGetFileIdByName(pkg.get(), "a.txt"), ZPK_INVALID_FILE_ID);
}

TEST_F(PackagerEditionTest, HandlesAndInterfacesConvertBothWays) {
    EXPECT_EQ(GetPackageHandle(archive_), chain_.get());
    EXPECT_EQ(GetPackageHandle(nullptr), nullptr);
    // new.txt is held by p2 alone, so the conversions are tried on a row of an attached patch and
    // not of the chain's head.
    ZPKFileEntryInterface* e = archive_->FindFileEntry("new.txt");
    ASSERT_NE(e, nullptr);
    TFileEntry* row = GetEntryHandle(e);
    EXPECT_EQ(row, Entry("new.txt", "p2.zpk"));
    EXPECT_EQ(GetEntryInterface(row), e);
    EXPECT_EQ(GetEntryHandle(nullptr), nullptr);
    EXPECT_EQ(GetEntryFlags(nullptr), 0u);
    // An attached patch reached through its own handle is a chain of one.
    TNZPKArchive* p2 = GetChainPackage(chain_.get(), 2);
    EXPECT_EQ(GetChainPackage(p2, 0), p2);
    EXPECT_EQ(GetChainPackage(p2, 1), nullptr);
}

TEST(PackagerEditionText, DigestToHexIsLowerCaseTwoDigitsPerByte) {
    const uint8_t two[] = {0x0F, 0xA0};
    uint8_t sixteen[16];
    // i * 17 is i * 0x11, so each byte has two equal digits: 1 gives 11, 10 gives aa and 15 gives
    // 255, ff, which still fits in a byte.
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i * 17);
    struct Case {
        const uint8_t* bytes;
        size_t count;
        const char* text;
    };
    // A null pointer with a count and a valid pointer with count 0 both give an empty text. 0x0F
    // shows that the leading zero of a byte is kept.
    const Case cases[] = {
        {nullptr, 16, ""},
        {two, 0, ""},
        {two, 2, "0fa0"},
        {sixteen, 16, "00112233445566778899aabbccddeeff"},
    };
    for (const Case& c : cases) EXPECT_EQ(DigestToHex(c.bytes, c.count), c.text);
}

}  // namespace

// ---- the package manager's clear, extraction and merge ------------------------------------------

TEST(PackagerEditionClear, TheLayoutIsTheHeadersAndTheHeaderMayLieBehindOtherBytes) {
    TempDir dir;
    const std::string path = dir.File("offset.zpk");
    table_fixture::BuildOptions options;
    options.header_offset = 512;
    ASSERT_TRUE(table_fixture::BuildPackageFile(path, {{"a.txt", Contents(20000, 1)}}, options));
    PackagePtr pkg(Open(path));
    ASSERT_TRUE(pkg);
    ZPKPackageLayout layout;
    ASSERT_TRUE(ZPKGetPackageLayout(pkg.get(), &layout));
    const std::vector<uint8_t> bytes = table_fixture::ReadAll(path);
    ZPKPackageHeader stored;
    // The expected values are parsed from the file's bytes at offset 512, independently of what
    // the open package holds in memory.
    ZPKHeaderFromBytes(bytes.data() + 512, &stored);
    EXPECT_EQ(layout.header_position, 512u);
    EXPECT_EQ(layout.header_size, stored.HeaderSize);
    // The table positions equal the header's stored fields as they are, with the 512 bytes in
    // front not added; only header_position carries that offset.
    EXPECT_EQ(layout.het_position, stored.HetTablePos64);
    EXPECT_EQ(layout.bet_size, stored.BetTableSize64);
    EXPECT_EQ(layout.md5_table_position, stored.MD5TablePos64);
    EXPECT_EQ(layout.bitmap_position, stored.BitmapPos64);
    EXPECT_EQ(layout.bitmap_size, stored.BitmapSize64);
    EXPECT_EQ(layout.piece_size, stored.dwMD5PieceSize);
    EXPECT_EQ(layout.raw_chunk_size, stored.dwRawChunkSize);
    // The file size counts the whole file, including the 512 bytes before the header.
    EXPECT_EQ(layout.file_size, bytes.size());
    EXPECT_FALSE(ZPKGetPackageLayout(nullptr, &layout));
}

TEST(PackagerEditionClear, ZerosGoExactlyWhereAskedAndNeverPastTheEnd) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackage(path, {{"a.txt", Contents(40000, 2)}}));
    const std::vector<uint8_t> before = table_fixture::ReadAll(path);
    {
        PackagePtr read_only(Open(path, true));
        ASSERT_TRUE(read_only);
        EXPECT_FALSE(ZPKZeroFillPackageRange(read_only.get(), 0, 1));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    }
    {
        PackagePtr pkg(Open(path));
        ASSERT_TRUE(pkg);
        // Keeps the unsigned length below from wrapping: a size of 2001 gives a length of 801,
        // while a size under 1200 would give a huge number.
        ASSERT_GT(before.size(), 2000u);
        // The range starts at 200 and is 1200 shorter than the file, so it ends 1000 bytes before
        // the end. With 41000 bytes, 200 to 39999 are zeroed.
        ASSERT_TRUE(ZPKZeroFillPackageRange(pkg.get(), 200, before.size() - 1200));
        // Ten bytes are left from this offset and eleven are asked for. The range is refused as a
        // whole; the comparison below shows that the last bytes were not touched.
        EXPECT_FALSE(ZPKZeroFillPackageRange(pkg.get(), before.size() - 10, 11));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        EXPECT_TRUE(ZPKZeroFillPackageRange(pkg.get(), 0, 0));
    }
    // Read after the scope has closed the package, so the comparison covers the bytes as closing
    // leaves them.
    const std::vector<uint8_t> after = table_fixture::ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const bool zeroed = i >= 200 && i < before.size() - 1000;
        ASSERT_EQ(after[i], zeroed ? 0 : before[i]) << i;
    }
}

TEST(PackagerEditionExtract, EachFileGoesToItsPlaceAndResultsComeInOrder) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackage(path, {{"a\\b\\x.txt", "x"}, {"a\\b\\c\\y.txt", Contents(70000, 3)}}));
    PackagePtr pkg(Open(path, true));
    ASSERT_TRUE(pkg);
    // Each job pairs a name in the package with a place below the output folder. The third place
    // would leave that folder and the fourth name isn't in the package.
    const std::vector<ZPKPlacedExtractJob> jobs = {{"a\\b\\x.txt", "b\\x.txt"},
                                                   {"a\\b\\c\\y.txt", "b\\c\\y.txt"},
                                                   {"a\\b\\x.txt", "..\\x.txt"},
                                                   {"a\\missing.txt", "missing.txt"}};
    class Collect : public ZPKFileJobReport {
      public:
        // Appends without a lock, so it relies on FileDone being called by one thread at a time,
        // even with four workers.
        void FileDone(size_t index, const ZPKFileJobResult& r) override {
            indexes.push_back(index);
            outcomes.push_back(r.outcome);
        }
        std::vector<size_t> indexes;
        std::vector<uint32_t> outcomes;
    };
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        ::setenv("ZPK_THREADS", threads, 1);
        // Each thread count gets its own folder, so the second run can't pass on files the first
        // one left behind.
        const std::string out = dir.File(std::string("out") + threads);
        std::filesystem::create_directories(out);
        Collect report;
        // The call succeeds although two of the four jobs fail; a caller has to read each job's
        // outcome from the report.
        ASSERT_TRUE(
            ZPKExtractFilesPlaced(pkg.get(), out.c_str(), jobs.data(), jobs.size(), &report));
        EXPECT_EQ(report.indexes, (std::vector<size_t>{0, 1, 2, 3}));
        EXPECT_EQ(report.outcomes,
                  (std::vector<uint32_t>{ZPKFileJobResult::OK, ZPKFileJobResult::OK,
                                         ZPKFileJobResult::NAME_REFUSED,
                                         ZPKFileJobResult::EXTRACT_FAILED}));
        EXPECT_EQ(test_support::ReadFileText(out + "/b/x.txt"), "x");
        EXPECT_EQ(test_support::ReadFileText(out + "/b/c/y.txt"), Contents(70000, 3));
        // From the output folder, ..\x.txt would land here in its parent.
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt")));
    }
    ::unsetenv("ZPK_THREADS");
}

TEST(PackagerEditionMerge, CopyAllFilesGivesTheChainsViewInOnePackage) {
    TempDir dir;
    ASSERT_TRUE(BuildPackage(dir.File("base.zpk"), {{"a.txt", "a"}, {"d\\b.txt", "b"}}));
    ASSERT_TRUE(BuildPackage(dir.File("newer.zpk"), {{"a.txt", "A"}, {"d\\c.txt", "c"}}));
    PackagePtr base(Open(dir.File("base.zpk"), true));
    PackagePtr newer(Open(dir.File("newer.zpk"), true));
    ASSERT_TRUE(base && newer);
    // The patch is written without deletions, so d\b.txt, which the newer package lacks, stays in
    // the chain's view next to the new d\c.txt.
    WritePatch(dir.File("patch.zpk"), base.get(), newer.get(), false, 20);
    PackagePtr chain(Open(dir.File("base.zpk"), true));
    ASSERT_TRUE(
        SFileOpenPatchArchive(chain.get(), dir.File("patch.zpk").c_str(), nullptr, 0, true));
    TNZPKArchive* merged = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir.File("merged.zpk").c_str(), 0, 20, &merged, 4096));
    ASSERT_TRUE(CopyAllFiles(chain.get(), merged, nullptr)) << zpk::GetLastError();
    ASSERT_TRUE(SFileCloseArchive(merged, true));
    PackagePtr result(Open(dir.File("merged.zpk"), true));
    ASSERT_TRUE(result);
    EXPECT_EQ(ChainView(result.get()), ChainView(chain.get()));
    // Checks one file against a literal, since two views that were wrong in the same way would
    // still be equal.
    EXPECT_EQ(ChainView(result.get()).at("a.txt"), "A");
}

TEST(PackagerEditionPassword, TheNextSaveKeysTheTablesAndAnEmptyTextRemovesThePassword) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackage(path, {{"a.txt", "alpha"}, {"d\\b.txt", "beta"}}));
    // Opens for writing, sets the password and closes with a flush. An ASSERT_ inside a lambda
    // leaves just the lambda, so the test goes on after a failure here.
    const auto set_and_save = [&](const std::string& open_as, const char* password) {
        PackagePtr pkg(Open(open_as));
        ASSERT_TRUE(pkg);
        SetArchivePassword(pkg.get(), nullptr);  // does nothing
        EXPECT_EQ(GetPackageFlags(pkg.get()) & NZPK_FLAG_CHANGED, 0u);
        SetArchivePassword(pkg.get(), password);
        EXPECT_NE(GetPackageFlags(pkg.get()) & NZPK_FLAG_CHANGED, 0u);
        ASSERT_TRUE(SFileCloseArchive(pkg.release(), true));
    };
    // The row is looked up under the plain path even when the package was opened with a password
    // suffix, because the suffix is not part of the package's path.
    const auto readable_as = [&](const std::string& open_as) {
        PackagePtr pkg(Open(open_as, true));
        return pkg && FindEntryInPackage(pkg.get(), "d\\b.txt", path.c_str()) != nullptr;
    };
    set_and_save(path, "secret");
    EXPECT_FALSE(readable_as(path));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_WRONG_PASSWORD);
    // Passwords are compared with letter case: Secret doesn't open what secret does.
    EXPECT_FALSE(readable_as(path + "?password=Secret"));
    EXPECT_TRUE(readable_as(path + "?password=secret"));
    // The package must be opened with its present password before that can be changed.
    set_and_save(path + "?password=secret", "");
    EXPECT_TRUE(readable_as(path));
}
