// The worker tasks as the window face starts them: each runs on its own thread and reports to a
// recording sink, whose sequence of events is what the receiver sees. These tests also run under
// ThreadSanitizer (scripts/tsan-parallel.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recording_sink.h"
#include "services/output_target.h"
#include "services/package_context.h"
#include "services/tasks/local_scan.h"
#include "services/tasks/merge_task.h"
#include "services/tasks/package_task.h"
#include "services/tasks/patch_task.h"
#include "services/tasks/search_task.h"
#include "support/test_files.h"
#include "test_packages.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_errors.h"

namespace {

using namespace zpk::services;
using services_test::BuildPackage;
using services_test::RecordingSink;
using test_support::ReadFileText;
using test_support::WriteFileText;
using Events = std::vector<std::string>;

// Sets the cancel flag when the first named item event comes, as a cancel button pressed then.
class CancellingSink : public RecordingSink {
  public:
    explicit CancellingSink(std::shared_ptr<CancelFlag> cancel) : cancel_(std::move(cancel)) {}
    void OnItem(PooledFileInfo record) override {
        if (record) cancel_->Set();
        RecordingSink::OnItem(std::move(record));
    }

  private:
    std::shared_ptr<CancelFlag> cancel_;
};

class PackageTasksTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    std::string Path(const std::string& name) const { return dir_.File(name); }
    void Make(const std::string& name, const std::string& text) {
        const std::filesystem::path path = Path(name);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(WriteFileText(path.string(), text)) << name;
    }
    // Starts a package task on `ctx` reporting to `sink`; waits for the event that ends it.
    Events Run(CPackageContext* ctx, std::shared_ptr<RecordingSink> sink, uint32_t kind,
               const std::string& target, std::vector<std::string> items,
               std::shared_ptr<CancelFlag> cancel = nullptr) {
        auto task = std::make_unique<PackageTask>();
        task->kind = kind;
        task->target = target;
        task->items = std::move(items);
        task->context = ctx;
        task->notify = sink;
        task->cancel = std::move(cancel);
        task->rules = {{"*", {NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}}};
        EXPECT_EQ(StartPackageTask(std::move(task)), 0u);
        const bool refresh_last = kind == kTaskDelete || kind == kTaskRemoveDirectory;
        return refresh_last ? sink->WaitFor("refresh") : sink->WaitForPrefix("done ");
    }

    services_test::PackagerEdition edition_;
    test_support::TempDir dir_{"zpk_tasks_"};
};

TEST_F(PackageTasksTest, APackEndsAtTheItemThatFails) {
    Make("one.txt", "1");
    Make("three.txt", "3");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
    auto sink = std::make_shared<RecordingSink>();
    const Events events =
        Run(&ctx, sink, kTaskPack, "", {Path("one.txt"), Path("missing.txt"), Path("three.txt")});
    EXPECT_EQ(events,
              (Events{"failed " + Path("missing.txt"), "item " + Path("one.txt"), "progress fffe 1",
                      "item -", "item -", "item -", "progress 0 1000", "refresh", "done 2"}));
    EXPECT_EQ(GetPackageInterface(ctx.GetArchive())->FindFileEntry("three.txt"), nullptr);
}

TEST_F(PackageTasksTest, APackLeavesOutWhatThePackageCannotHoldNamedAndPacksTheRest) {
    Make("one.txt", "1");
    Make("b~Pad.txt", "a name the list file cannot give back");
    Make("three.txt", "3");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
    auto sink = std::make_shared<RecordingSink>();
    const Events events =
        Run(&ctx, sink, kTaskPack, "", {Path("one.txt"), Path("b~Pad.txt"), Path("three.txt")});
    // Named before anything is packed; each item ends with its step; the task fails with 87.
    EXPECT_EQ(events, (Events{"failed " + Path("b~Pad.txt"), "item " + Path("one.txt"),
                              "progress fffe 1", "item -", "item -", "item -", "item -",
                              "item " + Path("three.txt"), "progress fffe 1", "item -", "item -",
                              "progress 0 1000", "refresh", "done 87"}));
    ZPKArchiveInterface* archive = GetPackageInterface(ctx.GetArchive());
    EXPECT_NE(archive->FindFileEntry("three.txt"), nullptr);
    EXPECT_EQ(archive->FindFileEntry("b~Pad.txt"), nullptr);
}

TEST_F(PackageTasksTest, ADeleteReports5WhenANameFails) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"a.txt", "a"}, {"b.txt", "b"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    auto sink = std::make_shared<RecordingSink>();
    // A name the list file cannot give back cannot be a marker either: named with why.
    EXPECT_EQ(Run(&ctx, sink, kTaskDelete, "", {"a.txt", "b~Pad.txt", "b.txt"}),
              (Events{"item -", "failed b~Pad.txt", "progress 3e8 0", "done 5", "refresh"}));
    auto none = std::make_shared<RecordingSink>();
    EXPECT_EQ(Run(&ctx, none, kTaskDelete, "", {}),
              (Events{"progress 3e8 0", "done 5", "refresh"}));
}

TEST_F(PackageTasksTest, ACancelledExtractStopsAfterTheCurrentItem) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    auto cancel = std::make_shared<CancelFlag>();
    auto sink = std::make_shared<CancellingSink>(cancel);
    EXPECT_EQ(Run(&ctx, sink, kTaskExtract, Path("out"), {"a.txt", "b.txt", "c.txt"}, cancel),
              (Events{"item a.txt", "item -", "item -", "progress 0 1000", "done 0"}));
    EXPECT_TRUE(std::filesystem::exists(Path("out/a.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("out/b.txt")));
}

TEST_F(PackageTasksTest, AVerifyChecksThePackageOrOneFile) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"a.txt", "a"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    struct Case {
        const char* target;
        Events events;
    };
    const Case cases[] = {
        {"", {"progress fffc 1000", "done 0"}},
        {"a.txt", {"progress fffc 1000", "done 0"}},
        {"b.txt", {"done 2"}},
    };
    for (const Case& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        EXPECT_EQ(Run(&ctx, sink, kTaskVerify, c.target, {}), c.events) << c.target;
    }
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(Run(&ctx, sink, 10, "", {}), Events{"done 87"});
}

TEST_F(PackageTasksTest, TheCountComesBackInItsRecord) {
    Make("tree/a.txt", "12345");
    Make("tree/sub/b.txt", "123");
    auto sink = std::make_shared<RecordingSink>();
    auto task = std::make_unique<CountTask>();
    task->local_path = Path("tree");
    task->notify = sink;
    ASSERT_EQ(StartCountTask(std::move(task)), 0u);
    // Two files and a folder, and two more.
    EXPECT_EQ(sink->WaitForPrefix("count "), Events{"count 5"});
    ASSERT_NE(sink->counted, nullptr);
    EXPECT_EQ(sink->counted->total_size, 8u);
    EXPECT_EQ(sink->counted->local_path, Path("tree"));
    EXPECT_EQ(sink->counted->notify, nullptr);

    // A cancelled count stops before the first entry.
    auto cancelled = std::make_shared<RecordingSink>();
    task = std::make_unique<CountTask>();
    task->local_path = Path("tree");
    task->notify = cancelled;
    task->cancel = std::make_shared<CancelFlag>();
    task->cancel->Set();
    ASSERT_EQ(StartCountTask(std::move(task)), 0u);
    EXPECT_EQ(cancelled->WaitForPrefix("count "), Events{"count 2"});
}

TEST_F(PackageTasksTest, ASearchPostsEachMatchThenItsEnd) {
    ASSERT_TRUE(
        BuildPackage(Path("p.zpk"), {{"abc.txt", "a"}, {"d\\abd.txt", "b"}, {"x.txt", "c"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    auto sink = std::make_shared<RecordingSink>();
    auto task = std::make_unique<SearchTask>();
    task->notify = sink;
    task->context = &ctx;
    task->criteria.text = "ab";
    ASSERT_EQ(StartSearchTask(std::move(task)), 0u);
    Events events = sink->WaitForPrefix("done ");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "done 0");
    std::sort(events.begin(), events.end() - 1);
    EXPECT_EQ(events[0], "item abc.txt");
    EXPECT_EQ(events[1], "item d\\abd.txt");
}

// Runs a merge task to its end; its events.
Events RunMerge(const std::vector<std::string>& packages, const std::string& output,
                std::shared_ptr<RecordingSink> sink) {
    auto merge = std::make_unique<MergeTask>();
    merge->packages = packages;
    merge->output = output;
    merge->notify = sink;
    EXPECT_EQ(StartMergeTask(std::move(merge)), 0u);
    return sink->WaitForPrefix("done ");
}

// Runs a patch task between packages to its end; its events.
Events RunPackagePatch(const std::string& base, const std::string& newer, const std::string& output,
                       std::shared_ptr<RecordingSink> sink) {
    auto patch = std::make_unique<PatchTask>();
    patch->notify = sink;
    patch->base = {base};
    patch->latest = {newer};
    patch->patch_file = output;
    EXPECT_EQ(StartPatchTask(std::move(patch)), 0u);
    return sink->WaitForPrefix("done ");
}

// Runs a patch task from newer folders to its end; its events. With `own_name` each folder's
// own name begins the names in the patch.
Events RunFolderPatch(const std::string& base, std::vector<std::string> folders,
                      const std::string& output, std::shared_ptr<RecordingSink> sink,
                      bool own_name = false) {
    auto patch = std::make_unique<PatchTask>();
    patch->notify = sink;
    patch->base = {base};
    patch->latest = std::move(folders);
    patch->patch_file = output;
    patch->latest_is_directory = true;
    patch->include_directory_name = own_name;
    EXPECT_EQ(StartPatchTask(std::move(patch)), 0u);
    return sink->WaitForPrefix("done ");
}

// A patch from a folder holds the files that differ from the base; merged with its base it
// gives one package with every file, though the patch has more rows than the base.
TEST_F(PackageTasksTest, APatchFromAFolderMergesWithItsBase) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"same.txt", "same"}, {"changed.txt", "old"}},
                             kDefaultSectorSize));
    Make("new/same.txt", "same");
    Make("new/changed.txt", "new contents");
    for (int i = 0; i < 80; ++i) Make("new/more/f" + std::to_string(i) + ".txt", std::to_string(i));
    auto sink = std::make_shared<RecordingSink>();
    auto patch = std::make_unique<PatchTask>();
    patch->notify = sink;
    patch->base = {Path("base.zpk")};
    patch->latest = {Path("new")};
    patch->patch_file = Path("p1.zpk");
    patch->rules = {{"*", {NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}}};
    patch->latest_is_directory = true;
    ASSERT_EQ(StartPatchTask(std::move(patch)), 0u);
    EXPECT_EQ(sink->WaitForPrefix("done "), (Events{"item -", "item -", "done 0"}));
    {
        CPackageContext alone;
        ASSERT_EQ(alone.Open(Path("p1.zpk"), true), 0u);
        ZPKArchiveInterface* archive = GetPackageInterface(alone.GetArchive());
        EXPECT_EQ(archive->FindFileEntry("same.txt"), nullptr);
        EXPECT_NE(archive->FindFileEntry("changed.txt"), nullptr);
    }
    auto merged = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("merged.zpk"), merged),
              (Events{"item -", "item -", "done 0"}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("merged.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/changed.txt")), "new contents");
    EXPECT_EQ(ReadFileText(Path("out/same.txt")), "same");
    EXPECT_EQ(ReadFileText(Path("out/more/f79.txt")), "79");
}

// Temporaries that killed runs left beside a patch or a merged package are removed before the
// output is made, each named; the task goes on as usual.
TEST_F(PackageTasksTest, TemporariesOfKilledRunsBesideTheOutputAreRemovedAndNamed) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"a.txt", "a"}}, kDefaultSectorSize));
    Make("new/a.txt", "changed");
    const std::string stale_patch = Path("p1.zpk.partial-00000000000000a1");
    const std::string stale_merge = Path("merged.zpk.partial-00000000000000b2");
    Make("p1.zpk.partial-00000000000000a1", "left by a killed patch");
    Make("merged.zpk.partial-00000000000000b2", "left by a killed merge");
    Make("p1.zpk.partial-notes.txt", "the user's own file");
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunFolderPatch(Path("base.zpk"), {Path("new")}, Path("p1.zpk"), sink),
              (Events{"item -", "failed " + stale_patch, "item -", "done 0"}));
    EXPECT_EQ(sink->Reasons(), std::vector<std::string>{kStaleTemporaryRemoved});
    EXPECT_FALSE(std::filesystem::exists(stale_patch));
    EXPECT_EQ(ReadFileText(Path("p1.zpk.partial-notes.txt")), "the user's own file");
    auto merged = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("merged.zpk"), merged),
              (Events{"item -", "failed " + stale_merge, "item -", "done 0"}));
    EXPECT_FALSE(std::filesystem::exists(stale_merge));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("merged.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), "changed");
}

TEST_F(PackageTasksTest, APatchBetweenPackagesHoldsTheirDifference) {
    ASSERT_TRUE(
        BuildPackage(Path("base.zpk"), {{"a.txt", "a"}, {"b.txt", "b"}}, kDefaultSectorSize));
    ASSERT_TRUE(BuildPackage(Path("new.zpk"), {{"a.txt", "A"}, {"b.txt", "b"}, {"c\\d.txt", "d"}},
                             kDefaultSectorSize));
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunPackagePatch(Path("base.zpk"), Path("new.zpk"), Path("p1.zpk"), sink),
              (Events{"item -", "item -", "item -", "done 0"}));
    CPackageContext chain;
    ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {Path("p1.zpk")}, true, true), 0u);
    ASSERT_EQ(chain.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), "A");
    EXPECT_EQ(ReadFileText(Path("out/b.txt")), "b");
    EXPECT_EQ(ReadFileText(Path("out/c/d.txt")), "d");
}

// Text of `size` bytes that compresses poorly, so that a file spans pieces of its own.
std::string Noise(size_t size, uint32_t seed) {
    std::string text(size, '\0');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return text;
}

// Zeroes a file's stored data and marks its pieces missing, as the clear tool does.
void ClearFileData(const std::string& package, const std::string& name) {
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(package, false), 0u);
    ASSERT_TRUE(SFileClearFileData(ctx.GetArchive(), name.c_str())) << name;
    ASSERT_EQ(ctx.Close(true), 0u);
}

// A base and a patch of it: big.txt unchanged, a.txt changed, c.txt added.
void BuildChain(const std::string& dir) {
    ASSERT_TRUE(BuildPackage(dir + "/base.zpk",
                             {{"a.txt", Noise(70000, 1)}, {"big.txt", Noise(300000, 2)}},
                             kDefaultSectorSize));
    ASSERT_TRUE(BuildPackage(
        dir + "/new.zpk",
        {{"a.txt", Noise(70000, 3)}, {"big.txt", Noise(300000, 2)}, {"c.txt", Noise(50000, 4)}},
        kDefaultSectorSize));
}

// True when nothing but `names` is in the folder (no temporary of the output left behind).
bool FolderHoldsOnly(const std::string& folder, std::set<std::string> names) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found == names;
}

const char kLostData[] = "its data does not match its digests (error 1392: damaged data)";

// The copy takes the chain's stored data as it is: a file whose data the chain lacks (its
// pieces cleared) would reach the merged package broken. The merged package is checked before
// it is published: the file is named, nothing reaches the target, and the merge fails (995).
TEST_F(PackageTasksTest, AMergeOfAChainThatLacksAFilesDataNamesItAndPublishesNothing) {
    ASSERT_NO_FATAL_FAILURE(BuildChain(dir_.Path()));
    ASSERT_EQ(RunPackagePatch(Path("base.zpk"), Path("new.zpk"), Path("p1.zpk"),
                              std::make_shared<RecordingSink>())
                  .back(),
              "done 0");
    std::filesystem::remove(Path("new.zpk"));
    ASSERT_NO_FATAL_FAILURE(ClearFileData(Path("base.zpk"), "big.txt"));
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("m.zpk"), sink),
              (Events{"item -", "item -", "failed big.txt", "done 995"}));
    EXPECT_EQ(sink->Reasons(), std::vector<std::string>{kLostData});
    EXPECT_TRUE(FolderHoldsOnly(dir_.Path(), {"base.zpk", "p1.zpk"}));

    // The base's a.txt is cleared too, but the patch holds a.txt anew: only big.txt is named.
    ASSERT_NO_FATAL_FAILURE(ClearFileData(Path("base.zpk"), "a.txt"));
    auto again = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("m.zpk"), again),
              (Events{"item -", "item -", "failed big.txt", "done 995"}));
    EXPECT_TRUE(FolderHoldsOnly(dir_.Path(), {"base.zpk", "p1.zpk"}));
}

// The chain lacks only data a patch replaced: the merge goes on as before and the merged
// package holds the newer files.
TEST_F(PackageTasksTest, AMergeSkipsDataAPatchReplacedAndPublishesTheRest) {
    ASSERT_NO_FATAL_FAILURE(BuildChain(dir_.Path()));
    ASSERT_EQ(RunPackagePatch(Path("base.zpk"), Path("new.zpk"), Path("p1.zpk"),
                              std::make_shared<RecordingSink>())
                  .back(),
              "done 0");
    ASSERT_NO_FATAL_FAILURE(ClearFileData(Path("base.zpk"), "a.txt"));
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("m.zpk"),
                       std::make_shared<RecordingSink>()),
              (Events{"item -", "item -", "done 0"}));
    CPackageContext merged;
    ASSERT_EQ(merged.Open(Path("m.zpk"), true), 0u);
    EXPECT_EQ(merged.VerifyPackage(), 0u);
    ASSERT_EQ(merged.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), Noise(70000, 3));
    EXPECT_EQ(ReadFileText(Path("out/big.txt")), Noise(300000, 2));
    EXPECT_EQ(ReadFileText(Path("out/c.txt")), Noise(50000, 4));
}

// A patch between packages takes the newer package's stored data as it is: a changed file
// whose data that package lacks is named, nothing reaches the target and the task fails
// (1636); the same newer package whole gives the patch as before.
TEST_F(PackageTasksTest, APatchFromANewerPackageThatLacksAChangedFilesDataPublishesNothing) {
    ASSERT_NO_FATAL_FAILURE(BuildChain(dir_.Path()));
    ASSERT_TRUE(std::filesystem::copy_file(Path("new.zpk"), Path("whole.zpk")));
    ASSERT_NO_FATAL_FAILURE(ClearFileData(Path("new.zpk"), "a.txt"));
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunPackagePatch(Path("base.zpk"), Path("new.zpk"), Path("p1.zpk"), sink),
              (Events{"item -", "item -", "item -", "failed a.txt", "done 1636"}));
    EXPECT_EQ(sink->Reasons(), std::vector<std::string>{kLostData});
    EXPECT_TRUE(FolderHoldsOnly(dir_.Path(), {"base.zpk", "new.zpk", "whole.zpk"}));

    EXPECT_EQ(RunPackagePatch(Path("base.zpk"), Path("whole.zpk"), Path("p1.zpk"),
                              std::make_shared<RecordingSink>()),
              (Events{"item -", "item -", "item -", "done 0"}));
    CPackageContext chain;
    ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {Path("p1.zpk")}, true, true), 0u);
    ASSERT_EQ(chain.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), Noise(70000, 3));
    EXPECT_EQ(ReadFileText(Path("out/c.txt")), Noise(50000, 4));
}

// The files under `root`, as relative paths spelt as the file system holds them.
std::set<std::string> FilesUnder(const std::string& root) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_regular_file())
            names.insert(std::filesystem::relative(item.path(), root).generic_string());
    }
    return names;
}

// The base finds a name whatever its letter case (name hashes fold it), so the change test
// compares the spelling too: a rename in case only is a change, a separator is not.
TEST_F(PackageTasksTest, TheChangeTestSeesARenameInLetterCase) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"data\\readme.txt", "read me"}}));
    Make("read.txt", "read me");
    CPackageContext base;
    ASSERT_EQ(base.Open(Path("base.zpk"), true), 0u);
    const struct {
        const char* name;
        bool changed;
    } cases[] = {{"data\\readme.txt", false},
                 {"data/readme.txt", false},
                 {"data\\README.TXT", true},
                 {"DATA\\readme.txt", true},
                 {"data\\other.txt", true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsFileChanged(base.GetArchive(), Path("read.txt"), c.name), c.changed) << c.name;
}

TEST_F(PackageTasksTest, APatchFromAFolderCarriesRenamesInLetterCase) {
    ASSERT_TRUE(BuildPackage(
        Path("base.zpk"),
        {{"data\\readme.txt", "read me"}, {"Docs\\sub\\a.txt", "a"}, {"keep.txt", "keep"}},
        kDefaultSectorSize));
    Make("new/data/README.TXT", "read me");
    Make("new/docs/sub/a.txt", "a");
    Make("new/keep.txt", "keep");
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunFolderPatch(Path("base.zpk"), {Path("new")}, Path("p1.zpk"), sink),
              (Events{"item -", "item -", "done 0"}));
    const std::set<std::string> expected = {"data/README.TXT", "docs/sub/a.txt", "keep.txt"};
    // The chain as the window opens it, and its merge, both give the newer spelling.
    {
        CPackageContext chain;
        ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {Path("p1.zpk")}, true, true), 0u);
        ASSERT_EQ(chain.Extract("*", Path("out")), 0u);
        EXPECT_EQ(FilesUnder(Path("out")), expected);
    }
    auto merged = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunMerge({Path("base.zpk"), Path("p1.zpk")}, Path("merged.zpk"), merged),
              (Events{"item -", "item -", "done 0"}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("merged.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out_merged")), 0u);
    EXPECT_EQ(FilesUnder(Path("out_merged")), expected);
    EXPECT_EQ(ReadFileText(Path("out_merged/data/README.TXT")), "read me");
}

TEST_F(PackageTasksTest, ACaseTwinGivesACompletePatchAnd1636) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"a.txt", "a"}}));
    Make("new/NEW.txt", "first in byte order");
    Make("new/new.txt", "left out");
    Make("new/z.txt", "z");
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunFolderPatch(Path("base.zpk"), {Path("new")}, Path("p1.zpk"), sink, true),
              (Events{"item -", "item -", "failed " + Path("new/new.txt"), "done 1636"}));
    // The patch belongs to its base and holds the rest.
    CPackageContext chain;
    ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {Path("p1.zpk")}, true, true), 0u);
    ASSERT_EQ(chain.Extract("*", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/new/NEW.txt")), "first in byte order");
    EXPECT_EQ(ReadFileText(Path("out/new/z.txt")), "z");
    EXPECT_FALSE(std::filesystem::exists(Path("out/new/new.txt")));
}

// Several newer folders give one tree: a name two of them give is the first folder's, as the
// first of case twins holds its name; the later file is named and the task fails, whether the
// names begin below the folders or with their own (equal) names.
TEST_F(PackageTasksTest, AFileNameTwoFoldersGiveIsTheFirstFoldersAndTheLaterIsNamed) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"keep.txt", "k"}}));
    Make("one/data/x.txt", "from the first folder");
    Make("two/data/x.txt", "from the second folder");
    Make("two/data/only.txt", "only in the second");
    const struct {
        std::vector<std::string> folders;
        bool own_name;
        std::string later;
        std::string prefix;  // of the names in the package
    } cases[] = {{{Path("one/data"), Path("two/data")}, false, Path("two/data/x.txt"), ""},
                 {{Path("one/data"), Path("two/data")}, true, Path("two/data/x.txt"), "data/"},
                 {{Path("two/data"), Path("one/data")}, false, Path("one/data/x.txt"), ""}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        const std::string patch_file = Path("p" + std::to_string(++round) + ".zpk");
        auto sink = std::make_shared<RecordingSink>();
        EXPECT_EQ(RunFolderPatch(Path("base.zpk"), c.folders, patch_file, sink, c.own_name),
                  (Events{"item -", "item -", "failed " + c.later, "done 1636"}));
        const std::string first =
            c.later == Path("two/data/x.txt") ? Path("one/data/x.txt") : Path("two/data/x.txt");
        const std::string name = c.own_name ? "data\\x.txt" : "x.txt";
        EXPECT_EQ(sink->Reasons(),
                  std::vector<std::string>{"its name " + name + " is that of " + first +
                                           ", from a folder before it: left out"});
        // The patch holds the rest, with the first folder's file under the shared name.
        CPackageContext chain;
        ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {patch_file}, true, true), 0u);
        const std::string out = Path("out" + std::to_string(round));
        ASSERT_EQ(chain.Extract("*", out), 0u);
        EXPECT_EQ(ReadFileText(out + "/" + c.prefix + "x.txt"), ReadFileText(first));
        EXPECT_EQ(ReadFileText(out + "/" + c.prefix + "only.txt"), "only in the second");
        EXPECT_EQ(ReadFileText(out + "/keep.txt"), "k");
    }
}

// The twins are found over the whole newer folder, not only over what changed: a file the base
// holds unchanged keeps its name, and its twin must not replace it in the chain unnoticed.
TEST_F(PackageTasksTest, ACaseTwinOfAnUnchangedFileIsLeftOutToo) {
    const struct {
        const char* unchanged;  // as the base holds it, and unchanged in the newer folder
        const char* twin;       // added in the newer folder
        const char* served;     // the spelling the chain serves: the first in byte order
        const char* left_out;
    } cases[] = {{"a.txt", "A.txt", "A.txt", "a.txt"}, {"A.txt", "a.txt", "A.txt", "a.txt"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twin);
        const std::string dir = "r" + std::to_string(++round) + "/";
        Make(dir + "new/" + c.unchanged, "kept");
        Make(dir + "new/" + c.twin, "the twin");
        Make(dir + "new/z.txt", "z");
        ASSERT_TRUE(
            BuildPackage(Path(dir + "base.zpk"),
                         {{std::string("new\\") + c.unchanged, "kept"}, {"new\\z.txt", "z"}}));
        auto sink = std::make_shared<RecordingSink>();
        EXPECT_EQ(
            RunFolderPatch(Path(dir + "base.zpk"), {Path(dir + "new")}, Path(dir + "p1.zpk"), sink,
                           true),
            (Events{"item -", "item -", "failed " + Path(dir + "new/" + c.left_out), "done 1636"}));
        CPackageContext chain;
        ASSERT_EQ(chain.OpenWithPatches(Path(dir + "base.zpk"), {Path(dir + "p1.zpk")}, true, true),
                  0u);
        ASSERT_EQ(chain.Extract("*", Path(dir + "out")), 0u);
        EXPECT_EQ(FilesUnder(Path(dir + "out")),
                  (std::set<std::string>{std::string("new/") + c.served, "new/z.txt"}));
        const std::string wanted = std::string(c.served) == c.unchanged ? "kept" : "the twin";
        EXPECT_EQ(ReadFileText(Path(dir + "out/new/" + c.served)), wanted);
    }
}

// Folders of 250-byte names below `root` down to the first whose path is longer than the system
// opens, and a file in it: that folder cannot be listed, whoever runs the test (root lists any
// other). Removed through descriptors, since its path is too long for remove_all.
class TooDeepFolder {
  public:
    explicit TooDeepFolder(const std::string& root) : path_(root) {
        fds_.push_back(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (path_.size() < PATH_MAX && fds_.back() >= 0) {
            mkdirat(fds_.back(), name_.c_str(), 0755);
            fds_.push_back(openat(fds_.back(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            path_ += "/" + name_;
        }
        const int file = openat(fds_.back(), "x.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) close(file);
    }
    ~TooDeepFolder() {
        unlinkat(fds_.back(), "x.txt", 0);
        for (size_t i = fds_.size() - 1; i > 0; --i) {
            close(fds_[i]);
            unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
        }
        close(fds_[0]);
    }
    TooDeepFolder(const TooDeepFolder&) = delete;
    TooDeepFolder& operator=(const TooDeepFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    const std::string name_ = std::string(250, 'd');
    std::string path_;
    std::vector<int> fds_;
};

// A folder of the newer tree that cannot be listed is named; the patch holds the rest and the
// task fails, as for a case twin, instead of leaving that folder's changes out unnoticed.
TEST_F(PackageTasksTest, AFolderThatCannotBeListedIsNamedAndThePatchFails) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"a.txt", "a"}}));
    Make("new/a.txt", "changed");
    Make("new/z.txt", "z");
    const TooDeepFolder deep(Path("new"));
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_EQ(RunFolderPatch(Path("base.zpk"), {Path("new")}, Path("p1.zpk"), sink),
              (Events{"item -", "item -", "failed " + deep.Path() + "/", "done 1636"}));
    const std::vector<std::string> reasons = sink->Reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind("the folder cannot be listed (error ", 0), 0u) << reasons[0];
    CPackageContext chain;
    ASSERT_EQ(chain.OpenWithPatches(Path("base.zpk"), {Path("p1.zpk")}, true, true), 0u);
    ASSERT_EQ(chain.Extract("*", Path("out")), 0u);
    EXPECT_EQ(FilesUnder(Path("out")), (std::set<std::string>{"a.txt", "z.txt"}));
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), "changed");
}

}  // namespace
