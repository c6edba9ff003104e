// The package context's packing, extracting, deleting, clearing, verifying and re-sizing, on
// small trees and packages made in the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "recording_sink.h"
#include "services/clear_package_data.h"
#include "services/pack_plan.h"
#include "services/package_context.h"
#include "support/test_files.h"
#include "test_packages.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace {

using namespace zpk::services;
using services_test::BuildPackage;
using services_test::RecordingSink;
using test_support::ReadFileText;
using test_support::WriteFileText;

// Sets ZPK_THREADS for a scope.
class ThreadCount {
  public:
    // The old value is copied into before_ before setenv runs, because the pointer getenv returns
    // may no longer be valid afterwards.
    explicit ThreadCount(const char* count) {
        if (const char* was = std::getenv("ZPK_THREADS")) before_ = was;
        setenv("ZPK_THREADS", count, 1);
    }
    ~ThreadCount() {
        // An empty before_ stands for a variable that was unset as well as one set to an empty
        // text; both end up unset.
        if (before_.empty())
            unsetenv("ZPK_THREADS");
        else
            setenv("ZPK_THREADS", before_.c_str(), 1);
    }

  private:
    std::string before_;
};

// googletest makes a fresh fixture object for each test, so no scratch folder is shared between
// tests. Contexts declared in a test body are destroyed before these members, so dir_ outlives the
// packages opened inside it.
class PackageOpsTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps googletest from running the test body, which would otherwise
    // build its paths on an empty folder name.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    std::string Path(const std::string& name) const { return dir_.File(name); }
    // Parent folders are made as needed, so a test can name a deep path at once. The ASSERT
    // returns from this helper alone: after a failed write the test body carries on, with the
    // failure recorded.
    void Make(const std::string& name, const std::string& text) {
        const std::filesystem::path path = Path(name);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(WriteFileText(path.string(), text)) << name;
    }
    // Every regular file below `root`: relative path -> its size and MD5 (short enough to show).
    static std::map<std::string, std::string> Tree(const std::string& root) {
        // The map is ordered by path, so two trees compare equal whatever order the file system
        // lists them in. Folders get no row, so an empty folder goes unnoticed by a comparison.
        std::map<std::string, std::string> files;
        std::error_code ec;
        // Given an error code, the constructor yields the end iterator for a root that does not
        // exist, so the result is an empty map and not an exception.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file())
                files[std::filesystem::relative(it->path(), root).string()] =
                    Summary(ReadFileText(it->path().string()));
        }
        return files;
    }
    // The result is the size, a colon and the first 8 hex digits of the MD5, so the text "small"
    // begins with "5:". A mismatch then prints as one short line instead of 160000 bytes of
    // content.
    static std::string Summary(const std::string& text) {
        uint8_t digest[MD5_DIGEST_SIZE];
        CalculateMD5(text.data(), text.size(), digest);
        return std::to_string(text.size()) + ":" + MD5ToHexString(digest).substr(0, 8);
    }
    // A missing entry and an entry without flags both give 0. A check that a flag is set therefore
    // also proves the entry exists, while a check that it is clear does not.
    static uint32_t FlagsOf(CPackageContext* ctx, const std::string& name) {
        ZPKFileEntryInterface* entry =
            GetPackageInterface(ctx->GetArchive())->FindFileEntry(name.c_str());
        return entry != nullptr ? GetEntryFlags(GetEntryHandle(entry)) : 0;
    }

    services_test::PackagerEdition edition_;
    test_support::TempDir dir_{"zpk_ops_"};
    // Keys are file extensions without the dot, and "*" takes the rest; each value holds the entry
    // flags and then the compression. So src/b.enc gets the encrypting rule, while e.raw gets
    // neither flags nor compression.
    const PackRuleMap rules_{
        {"*", {NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}},
        {"enc", {NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, ZPK_COMPRESSION_ZLIB}},
        {"lz", {NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA}},
        {"raw", {0, 0}}};
};

TEST_F(PackageOpsTest, APackIsTheSameWhateverTheThreadCountAndExtractsBack) {
    // Rules that the parallel add stores with (zlib, LZMA) between ones it does not.
    const std::string big = test_support::RandomBytes(70000, 3) + std::string(90000, 'z');
    Make("src/a.txt", std::string(50000, 'a'));
    // The text in big is 160000 bytes long: 70000 random ones that hardly shrink, then 90000 equal
    // ones that shrink to almost nothing. Each rule thus meets both kinds of data within one file.
    Make("src/b.enc", big);
    Make("src/c.lz", big);
    Make("src/d/e.raw", big);
    Make("src/d/f.txt", "small");
    Make("src/g.txt", big);
    // The same tree goes into p1.zpk with ZPK_THREADS at 1 and into p8.zpk with it at 8. The
    // variable is set before the context is made and restored at the end of each round.
    for (const char* threads : {"1", "8"}) {
        ThreadCount count(threads);
        CPackageContext ctx;
        ASSERT_EQ(ctx.Create(Path(std::string("p") + threads + ".zpk"), 64), 0u);
        // The prefix comes first and the folder keeps its own name, so src/b.enc is held as
        // top\src\b.enc.
        ASSERT_EQ(ctx.Pack("top\\", Path("src/"), {}, rules_, 0, false, nullptr), 0u);
        EXPECT_EQ(FlagsOf(&ctx, "top\\src\\b.enc") & NZPK_FILE_ENCRYPTED, NZPK_FILE_ENCRYPTED);
        // The package has to be closed with saving before its bytes are compared below.
        ASSERT_EQ(ctx.Close(true), 0u);
    }
    // Comparing whole files covers the order and position of the entries as well as their
    // contents: parallel work must not show in the result.
    EXPECT_EQ(test_support::ReadFileBytes(Path("p1.zpk")),
              test_support::ReadFileBytes(Path("p8.zpk")));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p8.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(Tree(Path("out/top/src")), Tree(Path("src")));
    // A folder keeps its own name and loses its parents; a file goes under its own name.
    ASSERT_EQ(ctx.Extract("top\\src\\d", Path("one")), 0u);
    // Names are accepted with forward slashes too, although the package spells them with
    // backslashes.
    ASSERT_EQ(ctx.Extract("top/src/d/f.txt", Path("one")), 0u);
    EXPECT_EQ(Tree(Path("one")), (std::map<std::string, std::string>{{"d/e.raw", Summary(big)},
                                                                     {"d/f.txt", Summary("small")},
                                                                     {"f.txt", Summary("small")}}));
    EXPECT_EQ(ctx.Extract("top\\missing", Path("one")), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ctx.ExtractDirectory("nowhere", Path("one")), zpk::ERROR_FILE_NOT_FOUND);
}

TEST_F(PackageOpsTest, TheOverrideStoresAndWhatThePackageCannotHoldIsLeftOutNamed) {
    // 3000 equal letters would shrink a lot under the zlib rule for "*", so a compressed size of
    // exactly 3000 further down shows that the override beat the rule.
    Make("src/!first.txt", std::string(3000, 'f'));
    Make("src/b~Pad.txt", "a name the list file cannot give back");
    Make("src/tab\tname.txt", "a name extraction refuses");
    Make("src/last.txt", "packed after them");
    // 4.5 GB that take no room: left out by its size before anything reads it.
    Make("src/huge.bin", "");
    // 4500 << 20 is 4718592000 bytes, above the 4294967296 that 32 bits can count. The LL suffix
    // makes the shift 64-bit; a plain int would overflow. truncate only extends the length, so the
    // file stays sparse.
    ASSERT_EQ(truncate(Path("src/huge.bin").c_str(), 4500LL << 20), 0);
    auto sink = std::make_shared<RecordingSink>();
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
    ctx.SetNotifyTarget(sink, nullptr);
    // The call reports an error although the other files went in: a failing code from Pack does
    // not mean that nothing was packed.
    EXPECT_EQ(ctx.Pack("", Path("src/"), {}, rules_, kCompressionStore, false, nullptr),
              zpk::ERROR_INVALID_PARAMETER);
    ZPKArchiveInterface* archive = GetPackageInterface(ctx.GetArchive());
    ZPKFileEntryInterface* first = archive->FindFileEntry("src\\!first.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetCompressedSize(), 3000u);  // stored, not compressed
    EXPECT_NE(archive->FindFileEntry("src\\last.txt"), nullptr);
    for (const char* name : {"src\\b~Pad.txt", "src\\tab\tname.txt", "src\\huge.bin"})
        EXPECT_EQ(archive->FindFileEntry(name), nullptr) << name;
    std::set<std::string> failed;
    // Cutting off the 7 characters of "failed " leaves the path on disk. Other events are skipped,
    // and the set makes the order of the reports irrelevant.
    for (const std::string& e : sink->Events())
        if (e.rfind("failed ", 0) == 0) failed.insert(e.substr(7));
    EXPECT_EQ(failed, (std::set<std::string>{Path("src/b~Pad.txt"), Path("src/tab\tname.txt"),
                                             Path("src/huge.bin")}));
    // Saving and reading back shows that the package is complete and usable even after a pack that
    // answered with an error.
    ASSERT_EQ(ctx.Close(true), 0u);
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{
                                     {"src/!first.txt", Summary(std::string(3000, 'f'))},
                                     {"src/last.txt", Summary("packed after them")}}));
}

TEST_F(PackageOpsTest, AFileThatCannotBeReadIsLeftOutNamedAndTheRestGoesIn) {
    Make("src/a.txt", "a");
    Make("src/gone.txt", "gone");
    Make("src/z.txt", std::string(70000, 'z'));
    for (const char* threads : {"1", "8"}) {
        // Four rounds in all: each thread count is tried with both ways of treating a file that
        // cannot be read.
        for (bool leave_out : {true, false}) {
            ThreadCount count(threads);
            // The round before unlinked this file, so it must be there again for the planning walk
            // to find it.
            Make("src/gone.txt", "gone");
            auto sink = std::make_shared<RecordingSink>();
            CPackageContext ctx;
            ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
            ctx.SetNotifyTarget(sink, nullptr);
            PackChoice choice;
            choice.rules = &rules_;
            std::vector<PackPlan> plans(1);
            // Planning walks the folder and records what to add; PackPlanned does the adding
            // later. Splitting the two steps is what lets the test remove a file in between.
            PlanPackItem("", Path("src/"), choice, ctx.GetNotifyTarget(), &plans[0]);
            plans[0].leave_out_unreadable = leave_out;
            // Gone between the walk and its add, as a file that cannot be opened.
            ASSERT_EQ(unlink(Path("src/gone.txt").c_str()), 0);
            bool left_out = false;
            // With leave_out_unreadable set, the returned code is 0 even though a file is missing
            // from the package. A caller has to look at left_out as well, and gets the cause from
            // FirstLeftOutCode, which reads it out of the plans.
            const uint32_t code = ctx.PackPlanned(&plans, false, {}, &left_out);
            ZPKArchiveInterface* archive = GetPackageInterface(ctx.GetArchive());
            EXPECT_EQ(archive->FindFileEntry("src\\gone.txt"), nullptr);
            const std::vector<std::string> reasons = sink->Reasons();
            // One reason is expected in both modes: the file that ends the pack is named just like
            // one that is left out.
            ASSERT_EQ(reasons.size(), 1u);
            if (leave_out) {
                // Named and left out; the rest goes in and the operation fails.
                EXPECT_EQ(code, 0u);
                EXPECT_TRUE(left_out);
                EXPECT_EQ(FirstLeftOutCode(plans), zpk::ERROR_FILE_NOT_FOUND);
                // z.txt sorts after gone.txt, so whether it is in the package tells if the pack
                // went on past the file that failed.
                EXPECT_NE(archive->FindFileEntry("src\\z.txt"), nullptr) << threads;
                EXPECT_EQ(reasons[0].rfind("it cannot be read (error 2: ", 0), 0u) << reasons[0];
            } else {
                // A patch: the pack ends there.
                EXPECT_EQ(code, zpk::ERROR_FILE_NOT_FOUND);
                EXPECT_EQ(archive->FindFileEntry("src\\z.txt"), nullptr) << threads;
            }
            // The unfinished package is dropped so that the next round can create p.zpk anew.
            ctx.Discard();
        }
    }
}

TEST_F(PackageOpsTest, ThePackageBeingWrittenIsNeverPackedIntoItself) {
    Make("self/a.txt", "a");
    Make("self/sub/b.txt", "b");
    // A new package inside the folder packed, through Pack and through PackItems (the create
    // wizard's pack): its temporary file is there while the folder is walked.
    for (bool items : {false, true}) {
        const std::string package = Path("self/self.zpk");
        CPackageContext ctx;
        ASSERT_EQ(ctx.Create(package, 64), 0u);
        const uint32_t packed =
            items ? ctx.PackItems("", {Path("self/")}, {}, rules_, 0, false, nullptr)
                  : ctx.Pack("", Path("self/"), {}, rules_, 0, false, nullptr);
        ASSERT_EQ(packed, 0u);
        ASSERT_EQ(ctx.Close(true), 0u);
        ASSERT_EQ(ctx.Open(package, true), 0u);
        ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
        EXPECT_EQ(Tree(Path("out")),
                  (std::map<std::string, std::string>{{"self/a.txt", Summary("a")},
                                                      {"self/sub/b.txt", Summary("b")}}));
        // The context lets go of the package before the file is removed. Both the output and the
        // package must be gone before the second round, or its results would mix with those of the
        // first.
        ctx.Close(false);
        std::filesystem::remove_all(Path("out"));
        std::filesystem::remove(package);
    }
    // An existing package that takes the folder it lies in: neither itself nor its journal.
    ASSERT_TRUE(BuildPackage(Path("self/p.zpk"), {{"old.txt", "old"}}));
    // Plain text is enough here, because the file is to be skipped for its name beside the package
    // and not for what it contains.
    Make("self/p.zpk-journal", "a journal left beside it");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("self/p.zpk"), false), 0u);
    ASSERT_EQ(ctx.Pack("", Path("self/"), {}, rules_, 0, false, nullptr), 0u);
    ZPKArchiveInterface* archive = GetPackageInterface(ctx.GetArchive());
    // This positive check comes first, since the two absences below would also hold if the pack
    // had added nothing.
    EXPECT_NE(archive->FindFileEntry("self\\sub\\b.txt"), nullptr);
    EXPECT_EQ(archive->FindFileEntry("self\\p.zpk"), nullptr);
    EXPECT_EQ(archive->FindFileEntry("self\\p.zpk-journal"), nullptr);
    ctx.Close(false);
}

TEST_F(PackageOpsTest, TheRootHasNoNameDeleteAndRemoveDirectoryRefuseIt) {
    ASSERT_TRUE(
        BuildPackage(Path("p.zpk"), {{"a.txt", std::string(40000, 'a')}, {"d\\b.txt", "b"}}));
    const std::vector<uint8_t> before = test_support::ReadFileBytes(Path("p.zpk"));
    auto sink = std::make_shared<RecordingSink>();
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    ctx.SetNotifyTarget(sink, nullptr);
    // Each spelling consists of nothing but separators, or of nothing at all, so no name is left
    // once they are taken away.
    for (const char* root : {"", "\\", "/", "\\\\", "/\\/"}) {
        EXPECT_EQ(ctx.Delete(root), zpk::ERROR_INVALID_PARAMETER) << root;
        EXPECT_EQ(ctx.RemoveDirectory(root), zpk::ERROR_INVALID_PARAMETER) << root;
    }
    // A refusal must come before any change is noted; otherwise closing with true would rewrite a
    // package nobody altered.
    EXPECT_FALSE(ctx.IsModified());
    EXPECT_FALSE(ctx.HasUnsavedChanges());
    // Five spellings through two calls make ten refusals, each reported by exactly one event.
    EXPECT_EQ(sink->Events().size(), 10u);
    for (const std::string& reason : sink->Reasons())
        EXPECT_EQ(reason.rfind("the package root has no name", 0), 0u) << reason;
    // Closing with true is the stricter choice here: even when asked to save, a package without
    // changes has to keep its bytes.
    ASSERT_EQ(ctx.Close(true), 0u);
    EXPECT_EQ(test_support::ReadFileBytes(Path("p.zpk")), before);
    // A folder is still deleted by its name.
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    EXPECT_EQ(ctx.Delete("d\\"), 0u);
    EXPECT_NE(FlagsOf(&ctx, "d\\b.txt") & NZPK_FILE_MARKED, 0u);
    EXPECT_EQ(FlagsOf(&ctx, "a.txt") & NZPK_FILE_MARKED, 0u);
}

TEST_F(PackageOpsTest, CaseTwinsAreLeftOutAndThePackAnswers183) {
    // Byte order puts 'R' (0x52) before 'r' (0x72), so Read.me is met first and takes the name.
    // The two can only lie side by side on a file system that tells letter case apart.
    Make("src/Read.me", "first in byte order");
    Make("src/read.me", "left out");
    Make("src/z.txt", "packed after the twin");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
    // The twin costs its own place and turns the answer into 183, but z.txt, which comes after it,
    // is still packed.
    EXPECT_EQ(ctx.Pack("", Path("src/"), {}, rules_, 0, false, nullptr), zpk::ERROR_ALREADY_EXISTS);
    ASSERT_EQ(ctx.Close(true), 0u);
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{
                                     {"src/Read.me", Summary("first in byte order")},
                                     {"src/z.txt", Summary("packed after the twin")}}));
}

TEST_F(PackageOpsTest, ANameThePackageHoldsIsNamedAndTheRestGoesIn) {
    Make("src/held.txt", "packed first");
    // The default rule adds through the parallel writer, an encrypting one file by file.
    const PackRuleMap encrypting = {{"*", {0x10200, 2}}};
    for (const char* threads : {"1", "8"}) {
        for (const PackRuleMap* rules : {&rules_, &encrypting}) {
            ThreadCount count(threads);
            {
                // The inner scope ends this context before the same package is opened again below.
                CPackageContext ctx;
                ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
                ASSERT_EQ(ctx.Pack("", Path("src/"), {}, *rules, 0, false, nullptr), 0u);
                ASSERT_EQ(ctx.Close(true), 0u);
            }
            // Now a.txt sorts before the held name and z.txt after it, so the files on both sides
            // of the clash are tested. held.txt gets new contents to show that the package keeps
            // the old ones.
            Make("src/a.txt", "before it");
            Make("src/held.txt", "changed, never packed");
            Make("src/z.txt", std::string(70000, 'z'));
            auto sink = std::make_shared<RecordingSink>();
            CPackageContext ctx;
            ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
            ctx.SetNotifyTarget(sink, nullptr);
            EXPECT_EQ(ctx.Pack("", Path("src/"), {}, *rules, 0, false, nullptr),
                      zpk::ERROR_ALREADY_EXISTS);
            const std::vector<std::string> reasons = sink->Reasons();
            // A single reason means the two new files were added without complaint, on the
            // parallel path and on the file-by-file one.
            ASSERT_EQ(reasons.size(), 1u) << threads;
            EXPECT_EQ(reasons[0].rfind("the package already holds src\\held.txt (error 183: ", 0),
                      0u)
                << reasons[0];
            ASSERT_EQ(ctx.Close(true), 0u);
            ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
            std::filesystem::remove_all(Path("out"));
            ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
            EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{
                                             {"src/a.txt", Summary("before it")},
                                             {"src/held.txt", Summary("packed first")},
                                             {"src/z.txt", Summary(std::string(70000, 'z'))}}))
                << threads;
            // From here on the round restores the starting state. The first pack of the next round
            // must find held.txt alone, with its first contents; a leftover a.txt or z.txt would
            // be packed too early and clash as well.
            ASSERT_EQ(ctx.Close(false), 0u);
            std::filesystem::remove(Path("p.zpk"));
            std::filesystem::remove(Path("src/a.txt"));
            std::filesystem::remove(Path("src/z.txt"));
            Make("src/held.txt", "packed first");
        }
    }
}

TEST_F(PackageOpsTest, TheBudgetGrowsIn1026RowSteps) {
    for (int i = 0; i < 3000; ++i) Make("many/f" + std::to_string(i), "x");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 1024), 0u);
    // The row count is read before and after the pack and only the difference is checked, so the
    // test does not depend on how many rows a new package begins with.
    const uint32_t made = ctx.GetFileCount();
    ASSERT_EQ(ctx.Pack("", Path("many/"), {}, rules_, 0, false, nullptr), 0u);
    const uint32_t grown = ctx.GetFileCount();
    EXPECT_GT(grown, made + 2000);
    // Together with the check above, the smallest growth that passes is 2 x 1026 = 2052 rows: one
    // step of 1026 would be too little, and 2001 is no multiple of it.
    EXPECT_EQ((grown - made) % 1026, 0u);
    // At least 260 rows must lie between the maximum the context reports and the rows the package
    // really has.
    EXPECT_LE(ctx.GetMaxFileCount() + 260, grown);
    ASSERT_EQ(ctx.Close(true), 0u);
}

TEST_F(PackageOpsTest, HostileNamesAreRefusedAndNamedAndTheRestExtracts) {
    ASSERT_TRUE(BuildPackage(Path("hostile.zpk"), {{"..\\..\\escape.txt", "escape"},
                                                   {"\\abs.txt", "abs"},
                                                   {"C:\\x.txt", "drive"},
                                                   {"good\\a.txt", "good"},
                                                   {"top.txt", "top"}}));
    auto sink = std::make_shared<RecordingSink>();
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("hostile.zpk"), true), 0u);
    ctx.SetNotifyTarget(sink, nullptr);
    // The output lies two folders deep on purpose. From w1/w2/OUT, the name ..\..\escape.txt would
    // lead to w1/escape.txt, which is still inside the scratch folder, where the search at the end
    // of the test would find it.
    const std::string out = Path("w1/w2/OUT");
    // One refused name makes the whole call fail, yet the entries with acceptable names are still
    // written.
    EXPECT_EQ(ctx.Extract("*", out), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"good/a.txt", Summary("good")},
                                                             {"top.txt", Summary("top")}}));
    std::set<std::string> failed;
    for (const std::string& e : sink->Events())
        if (e.rfind("failed ", 0) == 0) failed.insert(e.substr(7));
    // Refused entries are reported under their names in the package, not under a path on disk as
    // the pack does for files it leaves out.
    EXPECT_EQ(failed, (std::set<std::string>{"..\\..\\escape.txt", "\\abs.txt", "C:\\x.txt"}));
    // Nothing of them anywhere in the scratch folder.
    for (const auto& [name, summary] : Tree(dir_.Path())) {
        // The search goes by contents and not by name, so a refused entry written under some
        // altered name would be caught too.
        for (const char* text : {"escape", "abs", "drive"})
            EXPECT_NE(summary, Summary(text)) << name;
    }
}

TEST_F(PackageOpsTest, EntriesSpellingAFolderInOtherCasesLandInThatOneFolder) {
    // Names are case-blind: one folder row, entries that spell it three ways.
    ASSERT_TRUE(BuildPackage(Path("cases.zpk"), {{"Docs\\a.txt", "a"},
                                                 {"docs\\b.txt", "b"},
                                                 {"DOCS\\Sub\\c.txt", "c"},
                                                 {"docs\\SUB\\d.txt", "d"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("cases.zpk"), true), 0u);
    // The expected spelling is that of the entry listed first for each folder: Docs comes from
    // a.txt and Sub from c.txt. On a file system that tells case apart, following each entry's own
    // spelling would give several folders.
    const std::map<std::string, std::string> one_folder = {{"Docs/a.txt", Summary("a")},
                                                           {"Docs/b.txt", Summary("b")},
                                                           {"Docs/Sub/c.txt", Summary("c")},
                                                           {"Docs/Sub/d.txt", Summary("d")}};
    EXPECT_EQ(ctx.Extract("*", Path("all")), 0u);
    EXPECT_EQ(Tree(Path("all")), one_folder);
    // The folder asked for in another case still comes out as one folder, spelled as its row.
    EXPECT_EQ(ctx.Extract("docs", Path("one")), 0u);
    EXPECT_EQ(Tree(Path("one")), one_folder);
}

TEST_F(PackageOpsTest, DeleteMarksFilesAndWritesAMarkerForAnUnknownName) {
    ASSERT_TRUE(
        BuildPackage(Path("p.zpk"), {{"a.txt", "a"}, {"d\\b.txt", "b"}, {"d\\e\\c.txt", "c"}}));
    // The marker comes from memory: the working folder stays as it was.
    const std::string work = Path("cwd");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    char before[4096];
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // results are checked.
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    {
        CPackageContext ctx;
        ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
        // Nothing in the package has this name, and the call still succeeds by adding an empty
        // entry that is flagged as marked.
        EXPECT_EQ(ctx.Delete("gone\\new.txt"), 0u);
        // Deleting a folder reaches the files at every depth below it, so d\e\c.txt is marked
        // along with d\b.txt.
        EXPECT_EQ(ctx.Delete("d"), 0u);
        ASSERT_EQ(ctx.Close(true), 0u);
    }
    ASSERT_EQ(chdir(before), 0);
    EXPECT_TRUE(std::filesystem::is_empty(work));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    ZPKFileEntryInterface* marker =
        GetPackageInterface(ctx.GetArchive())->FindFileEntry("gone\\new.txt");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->GetFileSize(), 0u);
    EXPECT_EQ(marker->IsMarked(), 1u);
    for (const char* name : {"d\\b.txt", "d\\e\\c.txt"})
        EXPECT_NE(FlagsOf(&ctx, name) & NZPK_FILE_MARKED, 0u) << name;
    // The rows of the folders themselves stay unmarked; a deletion shows only on the files in
    // them.
    for (const char* name : {"a.txt", "d", "d\\e"})
        EXPECT_EQ(FlagsOf(&ctx, name) & NZPK_FILE_MARKED, 0u) << name;
    // A folder extraction leaves marked files out; one asked for by name still comes.
    ASSERT_EQ(ctx.Extract("*", Path("out")), 0u);
    EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{{"a.txt", Summary("a")}}));
    ASSERT_EQ(ctx.Extract("d\\b.txt", Path("out")), 0u);
    EXPECT_EQ(ReadFileText(Path("out/b.txt")), "b");
    // After a clear, a flush would digest zeroed pieces: changes are refused.
    EXPECT_EQ(ctx.Clear(), 0u);
    // Deleting, re-sizing and packing are all refused with the same code once the package has been
    // cleared.
    EXPECT_EQ(ctx.Delete("a.txt"), zpk::ERROR_ACCESS_DENIED);
    EXPECT_EQ(ctx.SetMaxFileCount(100), zpk::ERROR_ACCESS_DENIED);
    EXPECT_EQ(ctx.Pack("", Path("out/a.txt"), {}, rules_, 0, false, nullptr),
              zpk::ERROR_ACCESS_DENIED);
}

TEST_F(PackageOpsTest, ClearWaitsForSavedChangesAndVerifyNamesNoUnknownFile) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"a.txt", std::string(40000, 'a')}, {"b.txt", "b"}}));
    Make("new.txt", "new");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    EXPECT_EQ(ctx.VerifyPackage(), 0u);
    EXPECT_EQ(ctx.VerifyFile("a.txt"), 0u);
    EXPECT_EQ(ctx.VerifyFile("unknown.txt"), zpk::ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(ctx.Pack("", Path("new.txt"), {}, rules_, 0, false, nullptr), 0u);
    // The file packed just above has not been saved yet, and clearing is refused while such a
    // change is waiting.
    EXPECT_EQ(ctx.Clear(), zpk::ERROR_ACCESS_DENIED);
    // ClearFiles answers with a bool and leaves its code in the last error, whereas Clear returns
    // the code itself.
    EXPECT_FALSE(ctx.ClearFiles({"a.txt"}, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // IsModified is false although a packed file still waits to be saved, so it does not answer
    // whether saving is needed.
    EXPECT_FALSE(ctx.IsModified());
}

// A whole-package check names each damaged file once, in row order, and says why it failed.
TEST_F(PackageOpsTest, VerifyNamesTheDamagedFiles) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"a.txt", test_support::RandomBytes(40000, 1)},
                                             {"b.txt", "b"},
                                             {"c.txt", test_support::RandomBytes(40000, 2)}}));
    std::vector<uint64_t> damage;
    {
        CPackageContext ctx;
        ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
        VerifyFindings findings;
        // The field starts with a wrong value on purpose: a clean check has to reset it to 0 and
        // not just leave it alone.
        findings.code = 5;
        EXPECT_EQ(ctx.VerifyPackage(&findings), 0u);
        EXPECT_EQ(findings.code, 0u);
        EXPECT_GT(findings.piece_count, 0u);
        EXPECT_EQ(findings.failed_pieces, 0u);
        EXPECT_TRUE(findings.damaged_files.empty());
        for (const char* name : {"a.txt", "c.txt"}) {
            ZPKFileEntryInterface* entry =
                GetPackageInterface(ctx.GetArchive())->FindFileEntry(name);
            ASSERT_NE(entry, nullptr) << name;
            // The middle of the stored data keeps the damage well inside this file. With about
            // 40000 stored bytes, the position is some 20000 bytes past the start.
            damage.push_back(entry->GetFileOffset() + entry->GetCompressedSize() / 2);
        }
    }
    std::vector<uint8_t> bytes = test_support::ReadFileBytes(Path("p.zpk"));
    // XOR with a non-zero value changes a byte whatever it held, so the damage is certain. One
    // byte is touched in each of the two files; b.txt stays sound as the control.
    for (uint64_t at : damage) bytes.at(at) ^= 0x55;
    ASSERT_TRUE(test_support::WriteFileBytes(Path("p.zpk"), bytes));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    VerifyFindings findings;
    // The return value says that the check failed, not how often: it is 1 here with two damaged
    // files. The counts are in the findings.
    EXPECT_EQ(ctx.VerifyPackage(&findings), 1u);
    EXPECT_EQ(findings.code, zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(findings.failed_pieces, 2u);
    ASSERT_EQ(findings.damaged_files.size(), 2u);
    EXPECT_EQ(findings.damaged_files[0].first, "a.txt");
    EXPECT_EQ(findings.damaged_files[1].first, "c.txt");
    EXPECT_EQ(findings.damaged_files[0].second.rfind("damaged data in piece ", 0), 0u)
        << findings.damaged_files[0].second;
    EXPECT_EQ(ctx.VerifyPackage(), 1u) << "the findings are optional";
    // One file: its first failed piece and why, nothing for a sound file, 2 for none.
    EXPECT_EQ(ctx.VerifyFile("c.txt", &findings), 128u);
    EXPECT_EQ(findings.code, zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(findings.failed_pieces, 1u);
    EXPECT_GE(findings.piece_count, 1u);
    ASSERT_EQ(findings.damaged_files.size(), 1u);
    EXPECT_EQ(findings.damaged_files[0].first, "c.txt");
    EXPECT_EQ(findings.damaged_files[0].second.rfind("damaged data in piece ", 0), 0u);
    EXPECT_EQ(ctx.VerifyFile("b.txt", &findings), 0u);
    EXPECT_EQ(findings.code, 0u);
    EXPECT_TRUE(findings.damaged_files.empty());
    EXPECT_EQ(ctx.VerifyFile("none.txt", &findings), 2u);
    EXPECT_EQ(findings.code, zpk::ERROR_FILE_NOT_FOUND);
}

TEST_F(PackageOpsTest, TheMaximumEntryCountChangesAndTheRootIsListedAgain) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"d\\a.txt", "a"}}));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    // Listing d moves the context away from the root, so that the item read after the change can
    // show which folder is current.
    ctx.ListDirectory("d");
    // The count below comes out 2 above the maximum asked for. With 0xFFFFFFFE that sum would wrap
    // round to 0 in 32 bits, so the value has to be refused.
    EXPECT_EQ(ctx.SetMaxFileCount(0xFFFFFFFE), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ctx.SetMaxFileCount(500), 0u);
    EXPECT_EQ(ctx.GetFileCount(), 502u);
    tagFileInfo info{};
    // Row 0 is the folder d itself, which is an item of the root; the listing of d would have
    // given a.txt.
    ASSERT_TRUE(ctx.GetItemText("", 0, &info, kSortPackageOrder, kColumnName));
    EXPECT_EQ(GetFileInfoName(info), "d");
    EXPECT_EQ(ctx.SetMaxFileCount(1), zpk::ERROR_DISK_FULL);  // the library's code
}

TEST_F(PackageOpsTest, OpenFileStartsTheProgramWithTheExtractedFile) {
    ASSERT_TRUE(BuildPackage(Path("p.zpk"), {{"docs\\note.txt", "a note"}}));
    // A recording xdg-open first on PATH.
    const std::string bin = Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    const std::string record = Path("opened.txt");
    // The script writes to a .tmp name and then renames it. A rename within one folder happens in
    // one step, so the waiting loop below cannot see the record half written.
    Make("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > " + record + ".tmp && mv " + record +
                             ".tmp " + record + "\n");
    ASSERT_EQ(chmod(Path("bin/xdg-open").c_str(), 0755), 0);
    const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The scratch folder goes in front, so the recording script is found before an installed
    // xdg-open.
    setenv("PATH", (bin + ":" + path_before).c_str(), 1);
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), true), 0u);
    const uint32_t started = ctx.OpenFile("docs\\note.txt", "");
    // PATH is restored before the ASSERT, which would leave the function on failure and pass the
    // changed PATH on to later tests.
    setenv("PATH", path_before.c_str(), 1);
    ASSERT_EQ(started, 0u);
    // The started program runs on its own, so the record may appear after OpenFile has returned.
    // The loop waits at most 500 x 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) usleep(10000);
    const std::string opened = ReadFileText(record);
    EXPECT_EQ(std::filesystem::path(opened).filename(), "note.txt");
    EXPECT_EQ(ReadFileText(opened), "a note");
    EXPECT_EQ(ctx.OpenFile("docs\\note.txt", Path("no/such/program")), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ctx.OpenFile("docs\\none.txt", ""), zpk::ERROR_FILE_NOT_FOUND);
}

TEST_F(PackageOpsTest, ClearPackageDataRefusesBeforeItWritesAnything) {
    ASSERT_TRUE(
        BuildPackage(Path("p.zpk"), {{"a.txt", std::string(40000, 'a')}, {"d\\b.txt", "b"}}));
    ASSERT_TRUE(BuildPackage(Path("other.zpk"), {{"x.txt", "x"}}));
    const std::vector<uint8_t> before = test_support::ReadFileBytes(Path("p.zpk"));
    CPackageContext ctx;
    ASSERT_EQ(ctx.Open(Path("p.zpk"), false), 0u);
    CPackageContext other;
    ASSERT_EQ(other.Open(Path("other.zpk"), true), 0u);
    ZPKArchiveInterface* archive = GetPackageInterface(ctx.GetArchive());
    // This valid entry stands first in each list below. Clearing entries one by one while checking
    // them would zero its data before the bad one is met, and the byte comparison at the end would
    // show it.
    ZPKFileEntryInterface* good = archive->FindFileEntry("a.txt");
    ASSERT_NE(good, nullptr);
    struct Case {
        const char* what;
        ZPKFileEntryInterface* entry;
    };
    const Case cases[] = {
        {"a null entry", nullptr},
        {"a folder", archive->FindFileEntry("d")},
        {"an entry of another package",
         GetPackageInterface(other.GetArchive())->FindFileEntry("x.txt")},
    };
    for (const Case& c : cases) {
        // Resetting the code first proves that the value read afterwards was set by this call and
        // not left over from the case before.
        zpk::SetLastError(0);
        EXPECT_FALSE(ClearPackageData(ctx.GetArchive(), {good, c.entry})) << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER) << c.what;
    }
    // A bitmap that would end beyond the file is damage, not a range to zero.
    ZPKPackageLayout layout;
    ASSERT_TRUE(ZPKGetPackageLayout(ctx.GetArchive(), &layout));
    // Only this local copy of the layout is altered. A start one byte before the end and a size of
    // 10 make the bitmap reach 9 bytes past the file.
    layout.bitmap_position = layout.file_size - 1;
    layout.bitmap_size = 10;
    EXPECT_FALSE(FillGaps(ctx.GetArchive(), layout, {}));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    ASSERT_EQ(ctx.Close(false), 0u);
    // Equal bytes after four refused calls show that the checks are finished before the first
    // write.
    EXPECT_EQ(test_support::ReadFileBytes(Path("p.zpk")), before);
}

TEST_F(PackageOpsTest, PrintedProgressNamesEachFileFromTheCurrentPack) {
    Make("src/one.txt", std::string(50000, '1'));
    Make("src/zero.txt", "");
    CPackageContext ctx;
    ASSERT_EQ(ctx.Create(Path("p.zpk"), 64), 0u);
    testing::internal::CaptureStdout();
    // The sixth argument turns the printed progress on; the other tests here pass false.
    const uint32_t result = ctx.Pack("top\\", Path("src/"), {}, rules_, 0, true, nullptr);
    // The capture ends before any check runs, so that googletest's own failure messages are not
    // swallowed with the progress text.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0u);
    // An empty file is done at once (100%), and each file is named when it is complete, also
    // one the library never passed a name for.
    EXPECT_NE(printed.find("100.0%\r\ntop\\src\\one.txt:..complete\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("100.0%\r\ntop\\src\\zero.txt:..complete\n"), std::string::npos)
        << printed;
}

}  // namespace
