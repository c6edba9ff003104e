/*
 * Drives a package context through its life on package files built in a temporary folder: closed,
 * opened or created, listed, searched, extracted from, and closed. The context carries the state
 * between calls, so a test often opens one package over another and checks that nothing of the
 * earlier one shows through. Searches and extractions hand pooled records to event sinks; one sink
 * here drops each record at once, the other keeps them, which tests both the hold on the context
 * and the lifetime of the pool. Changes reach the disk through Close(true), whose result reports
 * whether saving worked.
 */
#include "services/package_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "support/test_files.h"
#include "test_packages.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_errors.h"

namespace {

using namespace zpk::services;
using services_test::AddFiles;
using services_test::BuildPackage;
using services_test::PackageFiles;

// Calls the test's hook for every record a search posts, on the searching thread.
class HookSink : public EventSink {
  public:
    explicit HookSink(std::function<void(const tagFileInfo&)> hook) : hook_(std::move(hook)) {}
    void OnItem(PooledFileInfo record) override {
        // The record is owned by this call and leaves with it, so a hook must copy what it needs
        // and not keep the reference.
        if (record) hook_(*record.get());
    }
    void OnProgress(ProgressKind, uint64_t) override {}
    void OnRefresh() override {}
    void OnOpenPackage(const std::string&) override {}
    void OnTaskDone(uint32_t) override {}
    void OnCountDone(std::unique_ptr<CountTask>) override {}

  private:
    std::function<void(const tagFileInfo&)> hook_;
};

class PackageContextTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running with paths that have no folder in
    // front.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    std::string Path(const std::string& name) const { return dir_.File(name); }

    // The names the view shows for `directory` in that order.
    static std::vector<std::string> Names(CPackageContext* ctx, const std::string& directory,
                                          SortState state, SortColumn column,
                                          std::vector<uint64_t>* sizes = nullptr) {
        std::vector<std::string> names;
        tagFileInfo info{};
        // Rows are asked for by rising index until the context refuses one, so the result also
        // shows how many rows it has. Sizes are appended, so a caller reusing the vector clears it
        // first.
        for (uint32_t i = 0; ctx->GetItemText(directory, i, &info, state, column); ++i) {
            names.push_back(GetFileInfoName(info));
            if (sizes != nullptr) sizes->push_back(info.size);
        }
        return names;
    }

    services_test::PackagerEdition edition_;
    test_support::TempDir dir_{"zpk_context_"};
};

TEST_F(PackageContextTest, ClosedContextAnswersWithoutAPackage) {
    CPackageContext ctx;
    EXPECT_FALSE(ctx.IsOpen());
    // Clears an error left by earlier calls, so the code read below can only come from
    // ListDirectory.
    zpk::SetLastError(0);
    EXPECT_EQ(ctx.ListDirectory(""), 0u);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ctx.GetFileCount(), 0u);
    EXPECT_EQ(ctx.GetMaxFileCount(), 0u);
    EXPECT_EQ(ctx.GetTotalMaxFileCount(), 0u);
    EXPECT_FALSE(ctx.HasUnsavedChanges());
    EXPECT_EQ(ctx.GetListItem(kSortAscending, 0), nullptr);
    uint32_t pieces = 7;
    std::string map;
    EXPECT_FALSE(ctx.GetPieceMap(&pieces, &map, "a.txt"));
    tagFileInfo info{};
    EXPECT_FALSE(ctx.GetItemText("", 0, &info, kSortAscending, kColumnName));
    int found = 0;
    // The sink counts records, since a search on a closed context has no result to check: it must
    // simply post nothing.
    EventSinkHolder results(std::make_shared<HookSink>([&](const tagFileInfo&) { ++found; }));
    ctx.Search(&results, SearchCriteria{"*"});
    EXPECT_EQ(found, 0);
    // Closing or discarding a closed context counts as success, so callers need not ask IsOpen
    // first.
    EXPECT_EQ(ctx.Close(true), 0u);
    EXPECT_EQ(ctx.Discard(), 0u);
}

TEST_F(PackageContextTest, FlagWordsAsText) {
    // Words are joined in a fixed order, with "not exist" last when the top bit is clear. So 0
    // gives that word alone, while 0x7FFFFFFF gives the other four and then it.
    struct Case {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x80000000u | 0x200, "Compressed"},
        {0, "not exist"},
        {0x80000000u | 0x200 | 0x10000, "Compressed,Encrypted"},
        {0x80000000u | 0x100, "Compressed"},  // any compression bit
        {0x80000000u, ""},
        {0x80000000u | 0x40000000u | 0x01000000u, "Deleted mark,Single Unit"},
        {0xFFFFFFFFu, "Compressed,Encrypted,Deleted mark,Single Unit"},
        {0x7FFFFFFFu, "Compressed,Encrypted,Deleted mark,Single Unit,not exist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPackageContext::FormatFileFlags(c.flags), c.text) << std::hex << c.flags;
}

TEST_F(PackageContextTest, ListsAFolderInTheViewsOrders) {
    const std::string package = Path("view.zpk");
    // The names tell natural order from byte order: by bytes "b10.txt" comes before "b9.txt" and
    // "Dir10" before "dir1", while the view compares numbers by value and ignores case.
    ASSERT_TRUE(BuildPackage(package, {{"b10.txt", std::string(30, 'x')},
                                       {"b9.txt", std::string(10, 'y')},
                                       {"A.dat", std::string(20, 'z')},
                                       {"dir2\\x", "x"},
                                       {"Dir10\\y", "y"},
                                       {"dir1\\z\\w", "w"}}));
    CPackageContext ctx;
    EXPECT_EQ(ctx.ListDirectory(""), 0u) << "closed";
    ASSERT_EQ(ctx.Open(package, true), 0u);

    const std::vector<std::string> folders = {"dir1", "dir2", "Dir10"};
    const std::vector<std::string> files = {"(listfile)", "A.dat", "b9.txt", "b10.txt"};
    std::vector<std::string> want = folders;
    want.insert(want.end(), files.begin(), files.end());
    EXPECT_EQ(Names(&ctx, "", kSortAscending, kColumnName), want);
    // Descending is the exact reverse of the whole list, so the folders move behind the files.
    want.assign(files.rbegin(), files.rend());
    want.insert(want.end(), folders.rbegin(), folders.rend());
    EXPECT_EQ(Names(&ctx, "/", kSortDescending, kColumnName), want);

    // Package order keeps folders first as well; every child once.
    std::vector<std::string> listed = Names(&ctx, "\\", kSortPackageOrder, kColumnName);
    // Three folders and four files, the package's own "(listfile)" among them. "dir1\z" is not
    // counted, as it lies a level deeper.
    ASSERT_EQ(listed.size(), 7u);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 3),
              std::set<std::string>(folders.begin(), folders.end()));

    // Sizes ascending and descending; equal sizes (the folders) keep package order.
    std::vector<uint64_t> sizes;
    listed = Names(&ctx, "", kSortAscending, kColumnSize, &sizes);
    // The first three rows are folders, so the check starts behind them. The size of "(listfile)"
    // is not fixed here, so names are compared just for files of known size: 10 before 20.
    EXPECT_TRUE(std::is_sorted(sizes.begin() + 3, sizes.end()));
    EXPECT_LT(std::find(listed.begin(), listed.end(), "b9.txt"),
              std::find(listed.begin(), listed.end(), "A.dat"));
    sizes.clear();
    listed = Names(&ctx, "", kSortDescending, kColumnSize, &sizes);
    // Going down, the four files come first, so the range ends before the folders; the known sizes
    // run 30, 20, 10.
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.begin() + 4, std::greater<>()));
    auto at = [&](const char* name) { return std::find(listed.begin(), listed.end(), name); };
    EXPECT_LT(at("b10.txt"), at("A.dat"));
    EXPECT_LT(at("A.dat"), at("b9.txt"));

    // The type column: extension without case, then the name.
    listed = Names(&ctx, "", kSortAscending, kColumnType);
    // "(listfile)" has no extension and leads, then comes "dat", then the two "txt" files, where
    // the name decides and 9 goes before 10.
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 3, listed.end()),
              (std::vector<std::string>{"(listfile)", "A.dat", "b9.txt", "b10.txt"}));

    // The record gets name, flags and sizes; its spare word stays.
    tagFileInfo info{};
    info.spare = 0xABCD;
    // Index 4 lies behind three folders and "(listfile)", which makes it "A.dat" with its 20
    // bytes.
    ASSERT_TRUE(ctx.GetItemText("", 4, &info, kSortAscending, kColumnName));
    EXPECT_EQ(GetFileInfoName(info), "A.dat");
    EXPECT_EQ(info.size, 20u);
    EXPECT_NE(info.flags & NZPK_FILE_EXISTS, 0u);
    EXPECT_EQ(info.spare, 0xABCDu);
    // Seven rows end at index 6, so 7 is the first index to be refused.
    EXPECT_FALSE(ctx.GetItemText("", 7, &info, kSortAscending, kColumnName));

    // Deeper folders, and names that are no folder.
    EXPECT_EQ(Names(&ctx, "dir1/z", kSortAscending, kColumnName),
              (std::vector<std::string>{"dir1\\z\\w"}));
    // The name of a file and an unknown name both list nothing, as an empty folder would.
    EXPECT_EQ(ctx.ListDirectory("b9.txt"), 0u);
    EXPECT_EQ(ctx.ListDirectory("no such folder"), 0u);

    uint32_t count = 0;
    // The old entry must be gone afterwards: RefreshList replaces the vector's content and does
    // not append. Its order is left open, hence the sort, which by bytes puts "Dir10" first.
    std::vector<std::string> subdirectories = {"stale"};
    ctx.RefreshList("", &count, &subdirectories);
    EXPECT_EQ(count, 7u);
    std::sort(subdirectories.begin(), subdirectories.end());
    EXPECT_EQ(subdirectories, (std::vector<std::string>{"Dir10", "dir1", "dir2"}));

    ctx.Close(true);
    EXPECT_EQ(ctx.GetListItem(kSortAscending, 0), nullptr) << "closing empties the lists";
}

TEST_F(PackageContextTest, CountersFollowTheFileTable) {
    // Seven files and one folder: ten rows with the root and the list file.
    const std::string package = Path("ten.zpk");
    ASSERT_TRUE(BuildPackage(package, {{"a1", "1"},
                                       {"a2", "2"},
                                       {"a3", "3"},
                                       {"a4", "4"},
                                       {"a5", "5"},
                                       {"a6", "6"},
                                       {"d\\f", "7"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, true), 0u);
    EXPECT_EQ(ctx.GetTotalMaxFileCount(), 12u);
    EXPECT_EQ(ctx.GetMaxFileCount(), 12u);
    EXPECT_EQ(ctx.GetFileCount(), 66u) << "64 files and the two rows every package adds";

    // Create takes over from the package still open, without a Close between. Room for 1024 files
    // is reported as 1026 before any file is added.
    ASSERT_EQ(ctx.Create(Path("new.zpk"), 1024), 0u);
    EXPECT_EQ(ctx.GetFileCount(), 1026u);
    EXPECT_EQ(ctx.Close(true), 0u);
}

TEST_F(PackageContextTest, ModifiedFollowsCompletenessOfAPlainOpen) {
    const std::string package = Path("p.zpk");
    ASSERT_TRUE(
        BuildPackage(package, {{"keep.txt", "kept"}, {"gone.bin", std::string(9000, 'g')}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, false), 0u);
    EXPECT_FALSE(ctx.IsModified());
    EXPECT_FALSE(ctx.IsReadOnly());
    // Needs the writable open above. The entry stays in the package while its data goes, which
    // leaves the package incomplete once Close saves it.
    ASSERT_TRUE(SFileClearFileData(ctx.GetArchive(), "gone.bin"));
    ASSERT_EQ(ctx.Close(true), 0u);

    for (bool read_only : {false, true}) {
        // Nothing was edited since this open, so IsModified speaks of missing pieces here, and it
        // must do so whether or not the package may be written.
        ASSERT_EQ(ctx.Open(package, read_only), 0u);
        EXPECT_TRUE(ctx.IsModified()) << "pieces are missing";
        EXPECT_EQ(ctx.IsReadOnly(), read_only);
        ASSERT_EQ(ctx.OpenWithPatches(package, {}, read_only, true), 0u);
        EXPECT_TRUE(ctx.IsModified()) << "a chain without patches counts like a plain open";
        EXPECT_EQ(ctx.IsReadOnly(), read_only);
    }
    const std::string whole = Path("whole.zpk");
    ASSERT_TRUE(BuildPackage(whole, {{"a", "a"}}));
    ASSERT_EQ(ctx.OpenWithPatches(whole, {}, false, false), 0u);
    EXPECT_FALSE(ctx.IsModified());
    EXPECT_TRUE(ctx.GetPatchList().empty());
}

TEST_F(PackageContextTest, CreateAfterAReadOnlyOpenPacks) {
    const std::string package = Path("ro.zpk");
    ASSERT_TRUE(BuildPackage(package, {{"a", "a"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, true), 0u);
    ASSERT_TRUE(ctx.IsReadOnly());

    const std::string target = Path("fresh.zpk");
    // The read-only state belongs to the package opened before; if it survived Create, adding a
    // file below would fail.
    ASSERT_EQ(ctx.Create(target, 32), 0u);
    EXPECT_FALSE(ctx.IsReadOnly());
    EXPECT_FALSE(ctx.IsModified());
    EXPECT_EQ(ctx.GetPackagePath(), target);
    ASSERT_TRUE(AddFiles(ctx.GetArchive(), {{"new.txt", "packed"}})) << zpk::GetLastError();
    EXPECT_TRUE(ctx.HasUnsavedChanges());
    // Until Close(true) saves it, the new package exists only in the context, and that is why
    // HasUnsavedChanges is true while the target is absent.
    EXPECT_FALSE(zpk::FileExists(target));
    EXPECT_EQ(ctx.Close(true), 0u);

    ASSERT_EQ(ctx.Open(target, true), 0u);
    EXPECT_FALSE(ctx.HasUnsavedChanges());
    uint32_t pieces = 0;
    std::string map;
    ASSERT_TRUE(ctx.GetPieceMap(&pieces, &map, "new.txt"));
    // Six bytes fit into one piece, and the map holds one character for each piece, '1' for a
    // piece that is present.
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(map, "1");
}

TEST_F(PackageContextTest, CloseAnswersWhatSavingGave) {
    const std::string target = Path("late.zpk");
    CPackageContext ctx;
    // Succeeds because the target is still free; the clash arises later and can only show when
    // Close saves.
    ASSERT_EQ(ctx.Create(target, 16), 0u);
    // Someone else puts a file at the target meanwhile: it is never replaced.
    ASSERT_TRUE(test_support::WriteFileText(target, "foreign"));
    EXPECT_EQ(ctx.Close(true), zpk::ERROR_ALREADY_EXISTS);
    // A failed save still closes the context, so a caller cannot simply call Close again to retry.
    EXPECT_FALSE(ctx.IsOpen());
    EXPECT_EQ(test_support::ReadFileText(target), "foreign");
    // Now the target is taken from the start, so Create itself refuses and leaves the context
    // closed.
    EXPECT_EQ(ctx.Create(target, 16), zpk::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ctx.IsOpen());
}

TEST_F(PackageContextTest, OptionsNeverReachTheStoredPath) {
    const std::string package = Path("keyed.zpk");
    ASSERT_TRUE(BuildPackage(package + "?password=pw", {{"a", "a"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, true, "pw"), 0u);
    EXPECT_EQ(ctx.GetPackagePath(), package);
    ASSERT_EQ(ctx.Open(package + "?password=pw", true), 0u);
    EXPECT_EQ(ctx.GetPackagePath(), package);
    // The password of the two successful opens is not remembered, and a failed open leaves the
    // context closed instead of going back to the earlier package.
    EXPECT_EQ(ctx.Open(package, true), zpk::ERROR_WRONG_PASSWORD);
    EXPECT_FALSE(ctx.IsOpen());
    EXPECT_EQ(ctx.Open(package + "?password=pw", false, "other"), zpk::ERROR_WRONG_PASSWORD)
        << "a password given on its own replaces the path's options";
    // Even after a failed open the path is kept, again without its options.
    EXPECT_EQ(ctx.GetPackagePath(), package);
}

// The password reaches the library on its own: one holding what the path option syntax ends
// at ('&') opens what it locked.
TEST_F(PackageContextTest, APasswordOpensWhateverItHolds) {
    const std::string package = Path("amp.zpk");
    ASSERT_TRUE(BuildPackage(package, {{"a", "a"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, false), 0u);
    // Set on the open archive, the password takes effect in the file through the saving Close
    // below.
    SetArchivePassword(ctx.GetArchive(), "a&b=c?d");
    ASSERT_EQ(ctx.Close(true), 0u);
    EXPECT_EQ(ctx.Open(package, true), zpk::ERROR_WRONG_PASSWORD);
    // "a" is what would remain if the password were cut at its '&'. It must fail, or the lock
    // would have been made with the shortened text.
    EXPECT_EQ(ctx.Open(package, true, "a"), zpk::ERROR_WRONG_PASSWORD);
    EXPECT_EQ(ctx.Open(package, false, "a&b=c?d"), 0u);
    EXPECT_FALSE(ctx.IsReadOnly());
}

// A search posts while it holds the context: the holder may call in again, other threads see
// the context busy.
TEST_F(PackageContextTest, ATaskHoldsTheContextForOtherThreadsOnly) {
    const std::string package = Path("busy.zpk");
    ASSERT_TRUE(BuildPackage(package, {{"a.txt", "a"}, {"b.txt", "b"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, true), 0u);
    EXPECT_TRUE(ctx.IsIdle());
    int records = 0;
    // Both flags start at the value the test does not want, so a hook that never ran could not
    // pass.
    bool idle_for_holder = false;
    bool idle_for_other = true;
    uint32_t count_inside = 0;
    EventSinkHolder results(std::make_shared<HookSink>([&](const tagFileInfo&) {
        ++records;
        idle_for_holder = ctx.IsIdle();
        // A second thread is needed because the hook runs on the thread that holds the context. It
        // is joined inside the hook, while the hold lasts; IsIdle must therefore answer at once,
        // since waiting for the context would block this join forever.
        std::thread other([&] { idle_for_other = ctx.IsIdle(); });
        other.join();
        count_inside = ctx.GetMaxFileCount();
    }));
    // Only "a.txt" contains the letter, so exactly one record reaches the hook.
    ctx.Search(&results, SearchCriteria{"a"});
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(idle_for_holder);
    EXPECT_FALSE(idle_for_other);
    EXPECT_EQ(count_inside, ctx.GetMaxFileCount());
    EXPECT_TRUE(ctx.IsIdle());
    // Free equals allocated only when no record is still out, which holds because the sink lets go
    // of each one as its call ends.
    EXPECT_EQ(ctx.GetFileInfoPool()->GetFreeCount(), ctx.GetFileInfoPool()->GetAllocatedCount())
        << "every posted record is back in the pool";
}

// In a chain, a file's pieces are those of the package that holds it.
TEST_F(PackageContextTest, PieceMapOfAPatchedFileReadsThePatch) {
    const std::string base = Path("base.zpk");
    const std::string patch = Path("patch.zpk");
    ASSERT_TRUE(BuildPackage(base, {{"small.txt", "small"}}));
    ASSERT_TRUE(
        BuildPackage(patch, {{"a.txt", "a"}, {"big.bin", test_support::RandomBytes(50000, 3)}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.OpenWithPatches(base, {patch}, true, false), 0u);
    // Receives the size of the base's bitmap. The base is kept tiny and the patch large, so that
    // the piece numbers of "big.bin" run beyond it.
    uint32_t base_bitmap = 0;
    ASSERT_NE(SFileGetBitmap(ctx.GetArchive(), &base_bitmap), nullptr);
    uint32_t pieces = 0;
    std::string map;
    ASSERT_TRUE(ctx.GetPieceMap(&pieces, &map, "big.bin"));
    ASSERT_GE(pieces, 4u);
    ZPKFileEntryInterface* entry = GetPackageInterface(ctx.GetArchive())->FindFileEntry("big.bin");
    ASSERT_NE(entry, nullptr);
    ASSERT_GT(entry->GetFirstPieceIndex() + pieces, base_bitmap) << "reaches past the base's";
    // The last pieces have no bits in the base's bitmap, so a full row of '1' shows that the
    // patch's bitmap was read.
    EXPECT_EQ(map, std::string(pieces, '1'));
}

// Keeps every record it is given, as a window's queue does until it shows them.
class KeepingSink : public EventSink {
  public:
    void OnItem(PooledFileInfo record) override {
        std::lock_guard<std::mutex> hold(mutex);
        // Moving the record in passes its ownership to the vector, so it returns to the pool only
        // when the sink or the vector lets go.
        if (record) kept.push_back(std::move(record));
    }
    void OnProgress(ProgressKind, uint64_t) override {}
    void OnRefresh() override {}
    void OnOpenPackage(const std::string&) override {}
    void OnTaskDone(uint32_t) override {}
    void OnCountDone(std::unique_ptr<CountTask>) override {}

    std::mutex mutex;
    std::vector<PooledFileInfo> kept;
};

// A context that goes while an event sink still holds its listing records: the records go back
// into a pool that is still there, whether the context's own holder drops the sink or a
// receiver elsewhere (a window) keeps it and reads the records afterwards. Under ASan the old
// member order gave a heap-use-after-free in the pool.
TEST_F(PackageContextTest, RecordsHeldBySinksOutliveTheirContext) {
    const std::string package = Path("records.zpk");
    ASSERT_TRUE(BuildPackage(package, {{"a.txt", "a"}, {"b.txt", "b"}}));
    for (const bool receiver_keeps_sink : {false, true}) {
        SCOPED_TRACE(receiver_keeps_sink ? "the receiver keeps the sink" : "the context drops it");
        // Each pass needs new sinks, as both are released before it ends.
        auto sink = std::make_shared<KeepingSink>();
        auto results = std::make_shared<KeepingSink>();
        {
            // On the heap, as the window's document keeps it.
            auto ctx = std::make_unique<CPackageContext>();
            ASSERT_EQ(ctx->Open(package, true), 0u);
            // The context now shares ownership of the sink, and the extraction below posts its
            // record there; search results go to the holder passed to Search.
            ctx->SetNotifyTarget(sink, nullptr);
            ASSERT_EQ(ctx->Extract("a.txt", Path("out")), 0u);
            // Declared after the context, so it is destroyed first. The outer pointer keeps its
            // sink, and the search records with it, alive in both passes.
            EventSinkHolder search(results);
            ctx->Search(&search, SearchCriteria{"*"});
            ASSERT_EQ(sink->kept.size(), 1u);
            ASSERT_GE(results->kept.size(), 2u);
            // From here the context's own reference is the last one, so leaving the block destroys
            // the sink and its record in the middle of the context's destruction.
            if (!receiver_keeps_sink) sink.reset();  // only the context holds it now
        }
        if (sink != nullptr) {
            // The context is gone by now, so reading the name shows that the record's memory did
            // not go with it.
            EXPECT_EQ(GetFileInfoName(*sink->kept.front().get()), "a.txt");
            sink.reset();
        }
        std::set<std::string> names;
        for (const PooledFileInfo& record : results->kept)
            names.insert(GetFileInfoName(*record.get()));
        EXPECT_TRUE(names.count("b.txt")) << "search records stay readable";
        // Returns the search records to the pool after the context's end, in both passes; the pool
        // must live until its last record is back.
        results.reset();
    }
}

}  // namespace
