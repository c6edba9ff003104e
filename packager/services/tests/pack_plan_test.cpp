/*
 * Exercises the planning of a pack against real files in a scratch folder. PlanPackItem turns one
 * operand and a target into a PackPlan: the files to pack under their package names, a stop_code
 * that ends the pack, and a left_out_code for something dropped while the pack goes on. The
 * LeaveOut functions then run over pointers to the planned files and mark entries left out instead
 * of erasing them. Reports go through the notify holder to a recording sink, which gathers them
 * for the whole test, so an expected list covers each call made on that sink so far, in order.
 */
#include "services/pack_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "recording_sink.h"
#include "support/test_files.h"

namespace {

using namespace zpk::services;
using services_test::RecordingSink;
using test_support::WriteFileText;

// choice_ holds pointers to exclude_ and rules_, so a test can assign a new skip list at any
// moment and the next PlanPackItem call sees it. The lists must therefore live as long as choice_
// is in use.
class PackPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        notify_.Attach(sink_);
        choice_.exclude = &exclude_;
        choice_.rules = &rules_;
    }
    std::string Path(const std::string& name) const { return dir_.File(name); }
    // Takes a path relative to the scratch folder and makes the folders it needs. A failed
    // assertion here returns from Make alone; the calling test runs on.
    void Make(const std::string& name, const std::string& text = "x") {
        const std::string path = Path(name);
        // The search starts behind the scratch folder's own path, so just the separators below it
        // count: "t/sub/deep.txt" makes t, then t/sub. The result of mkdir is not looked at
        // because the folder often exists from an earlier call; a real failure shows up when the
        // file is written.
        for (size_t at = path.find('/', dir_.Path().size() + 1); at != std::string::npos;
             at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        ASSERT_TRUE(WriteFileText(path, text)) << name;
    }
    // Keeps the plan's order, so comparisons with it check the walk order too. It does not look at
    // left_out, so marked entries are listed as well.
    static std::vector<std::string> Names(const PackPlan& plan) {
        std::vector<std::string> names;
        for (const PackFile& f : plan.files) names.push_back(f.name);
        return names;
    }

    test_support::TempDir dir_{"zpk_plan_"};
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    EventSinkHolder notify_;
    PatternList exclude_;
    PackRuleMap rules_{{"*", {0x200, 2}}};
    PackChoice choice_;
};

// Byte order puts 'C' (0x43) before 'a' (0x61) and 'b' (0x62), and a folder's contents come at the
// place where its own name sorts: a\y.txt and a\z.txt stand between C.txt and b.txt.
TEST_F(PackPlanTest, AFolderKeepsItsNameAndIsWalkedInByteOrderDepthFirst) {
    Make("data/b.txt");
    Make("data/a/z.txt");
    Make("data/a/y.txt");
    Make("data/C.txt");
    // For a folder operand the target is a prefix whether or not it ends with a separator, and
    // either separator comes out as one backslash.
    for (const char* target : {"", "p", "p\\", "p/"}) {
        PackPlan plan;
        PlanPackItem(target, Path("data/"), choice_, &notify_, &plan);
        const std::string base = std::string(target).empty() ? "" : "p\\";
        EXPECT_EQ(Names(plan),
                  (std::vector<std::string>{base + "data\\C.txt", base + "data\\a\\y.txt",
                                            base + "data\\a\\z.txt", base + "data\\b.txt"}))
            << target;
        EXPECT_EQ(plan.stop_code, 0u);
    }
}

// For a file the end of the target decides. With a trailing separator it is a folder and the
// file's name is appended; without one it is the complete package name, so "docs\other.txt"
// renames readme.txt.
TEST_F(PackPlanTest, AFileGoesUnderItsOwnNameOrTheTargetGiven) {
    Make("readme.txt");
    struct Case {
        const char* target;
        const char* name;
    };
    for (const Case& c :
         {Case{"", "readme.txt"}, Case{"docs\\", "docs\\readme.txt"},
          Case{"docs/", "docs\\readme.txt"}, Case{"docs\\other.txt", "docs\\other.txt"}}) {
        PackPlan plan;
        PlanPackItem(c.target, Path("readme.txt"), choice_, &notify_, &plan);
        EXPECT_EQ(Names(plan), std::vector<std::string>{c.name}) << c.target;
    }
    // A named file that does not exist sets stop_code, unlike the entries in the tests below that
    // are dropped while the pack goes on.
    PackPlan missing;
    PlanPackItem("", Path("missing.txt"), choice_, &notify_, &missing);
    EXPECT_EQ(missing.stop_code, zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(sink_->Events(), std::vector<std::string>{"failed " + Path("missing.txt")});
}

TEST_F(PackPlanTest, FiltersApplyAndLinksAreNamedNotFollowed) {
    Make("t/keep.txt");
    Make("t/empty.txt", "");
    Make("t/.hidden/inside.txt");
    Make("t/sub/deep.txt");
    ASSERT_EQ(symlink(Path("t/sub").c_str(), Path("t/link").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0600), 0);
    // The two filters drop empty.txt and the whole .hidden folder without an event. The FIFO is
    // still reported, although its size is 0 too, and a followed link would have added
    // t\link\deep.txt.
    exclude_ = {"_ZERO_", "_HIDDEN_"};
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    EXPECT_EQ(Names(plan), (std::vector<std::string>{"t\\keep.txt", "t\\sub\\deep.txt"}));
    EXPECT_EQ(plan.stop_code, 0u);
    EXPECT_EQ(sink_->Events(),
              (std::vector<std::string>{"failed " + Path("t/fifo"), "failed " + Path("t/link")}));
}

// The backslash separates folders in package names, so a local file called "b\c.txt" would turn
// into c.txt inside b. A folder with such a name is reported once, for itself, and nothing is said
// of the files in it.
TEST_F(PackPlanTest, ALocalNameThePackageCannotHoldIsNamedAndLeftOutAndTheWalkGoesOn) {
    Make("t/a.txt");
    Make("t/b\\c.txt");
    Make("t/d\\e/inside.txt");
    Make("t/f.txt");
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    EXPECT_EQ(Names(plan), (std::vector<std::string>{"t\\a.txt", "t\\f.txt"}));
    EXPECT_EQ(plan.stop_code, 0u);
    EXPECT_EQ(plan.left_out_code, zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"failed " + Path("t/b\\c.txt"),
                                                         "failed " + Path("t/d\\e")}));
}

TEST_F(PackPlanTest, AFolderThatCannotBeListedIsNamedAndLeftOutAndTheWalkGoesOn) {
    if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    Make("t/a.txt");
    Make("t/closed/x.txt");
    Make("t/z.txt");
    ASSERT_EQ(chmod(Path("t/closed").c_str(), 0), 0);
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    // The mode is restored before the checks, so the scratch folder can be listed and emptied
    // again whatever they find.
    chmod(Path("t/closed").c_str(), 0755);
    EXPECT_EQ(Names(plan), (std::vector<std::string>{"t\\a.txt", "t\\z.txt"}));
    EXPECT_EQ(plan.stop_code, 0u);
    EXPECT_EQ(plan.left_out_code, zpk::ERROR_ACCESS_DENIED);
    EXPECT_EQ(sink_->Events(), std::vector<std::string>{"failed " + Path("t/closed/")});
}

TEST_F(PackPlanTest, AnItemNamedOnItsOwnMustBeAFileALinkToOneIsFollowed) {
    Make("t/a.txt", "contents");
    ASSERT_EQ(symlink(Path("t/a.txt").c_str(), Path("t/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("t/nowhere").c_str(), Path("t/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0600), 0);
    exclude_ = {"_ZERO_"};  // a FIFO has size 0: it must still be named
    PackPlan link;
    PlanPackItem("", Path("t/link"), choice_, &notify_, &link);
    EXPECT_EQ(Names(link), std::vector<std::string>{"link"});
    // The 8 bytes are those of "contents": the size comes from the file the link points to, while
    // the package name stays that of the link.
    EXPECT_EQ(link.files[0].size, 8u);
    EXPECT_EQ(link.left_out_code, 0u);
    // Neither ends the pack. A dangling link differs here from a name that does not exist at all,
    // which sets stop_code.
    for (const char* name : {"t/fifo", "t/dangling"}) {
        PackPlan plan;
        PlanPackItem("", Path(name), choice_, &notify_, &plan);
        EXPECT_TRUE(plan.files.empty()) << name;
        EXPECT_EQ(plan.stop_code, 0u) << name;
        EXPECT_NE(plan.left_out_code, 0u) << name;
    }
    EXPECT_EQ(sink_->Events(), (std::vector<std::string>{"failed " + Path("t/fifo"),
                                                         "failed " + Path("t/dangling")}));
}

TEST_F(PackPlanTest, AFileTheUserNamedIsNamedWhenTheListsLeaveItOut) {
    Make("t/empty.txt", "");
    Make("t/.hidden", "h");
    Make("t/a.bin", "b");
    exclude_ = {"_ZERO_", "_HIDDEN_", ".bin"};
    // The same three files are dropped in both rounds. Without named_explicitly this happens
    // silently with code 0; with it each one gives a code and a reason, so the first three reasons
    // below all come from the second round.
    for (bool named : {false, true}) {
        for (const char* name : {"t/empty.txt", "t/.hidden", "t/a.bin"}) {
            PackPlan plan;
            plan.named_explicitly = named;
            PlanPackItem("", Path(name), choice_, &notify_, &plan);
            EXPECT_TRUE(plan.files.empty()) << name;
            EXPECT_EQ(plan.left_out_code, named ? zpk::ERROR_INVALID_PARAMETER : 0u) << name;
        }
    }
    // The skip list is emptied so that the include list alone can be the reason a.bin is dropped.
    // The list is local to this test, and choice_ points to it until the test ends.
    const PatternList include = {".txt"};
    choice_.include = &include;
    exclude_.clear();
    PackPlan plan;
    plan.named_explicitly = true;
    PlanPackItem("", Path("t/a.bin"), choice_, &notify_, &plan);
    EXPECT_EQ(plan.left_out_code, zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sink_->Reasons(),
              (std::vector<std::string>{
                  "an empty file, which the skip list's _ZERO_ leaves out: left out",
                  "a hidden name, which the skip list's _HIDDEN_ leaves out: left out",
                  "the skip list leaves it out: left out",
                  "it does not match the include list: left out"}));
}

TEST_F(PackPlanTest, AFoldersEntriesFollowTheWalksRulesNotThoseOfNamedFiles) {
    // The same entries, once below a walked folder and once each as a folder's entry: both
    // plans hold the same files under the same names (the folder's level aside) and name the
    // same entries; nothing is a failure.
    Make("t/a.txt");
    Make("t/empty.txt", "");
    Make("t/.hidden", "h");
    Make("t/.hdir/in.txt");
    Make("t/.svn/entries");
    Make("t/x.bin", "b");
    Make("t/sub/.svn/deep");
    Make("t/sub/b.txt");
    ASSERT_EQ(symlink(Path("t/a.txt").c_str(), Path("t/link").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0600), 0);
    exclude_ = {"_ZERO_", "_HIDDEN_", ".svn", ".bin"};
    PackPlan walked;
    PlanPackItem("", Path("t/"), choice_, &notify_, &walked);
    const std::vector<std::string> walk_events = sink_->Events();
    EXPECT_EQ(Names(walked), (std::vector<std::string>{"t\\a.txt", "t\\sub\\b.txt"}));
    EXPECT_EQ(walk_events,
              (std::vector<std::string>{"failed " + Path("t/fifo"), "failed " + Path("t/link")}));

    // A second sink keeps these events apart from those of the walk, so the two lists can be
    // compared whole.
    auto sink = std::make_shared<RecordingSink>();
    EventSinkHolder notify;
    notify.Attach(sink);
    std::vector<std::string> names;
    // The entries stand in byte order, as the walk meets them; otherwise the names and events
    // would differ in order alone. A trailing slash marks a folder.
    for (const char* entry :
         {".hdir/", ".hidden", ".svn/", "a.txt", "empty.txt", "fifo", "link", "sub/", "x.bin"}) {
        PackPlan plan;
        plan.folder_entry = true;
        plan.leave_out_unreadable = true;
        PlanPackItem("p\\", Path(std::string("t/") + entry), choice_, &notify, &plan);
        // This holds for the FIFO and the link as well: they are reported, but as folder entries
        // they do not count as failures, whereas a FIFO named on its own gets a nonzero code.
        EXPECT_EQ(plan.left_out_code, 0u) << entry;
        EXPECT_EQ(plan.stop_code, 0u) << entry;
        for (const std::string& name : Names(plan)) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p\\a.txt", "p\\sub\\b.txt"}));
    EXPECT_EQ(sink->Events(), walk_events);

    // An entry gone since its folder was listed is named and left out as a failure; the
    // pack goes on with the others.
    PackPlan gone;
    gone.folder_entry = true;
    PlanPackItem("", Path("t/gone.txt"), choice_, &notify, &gone);
    EXPECT_TRUE(gone.files.empty());
    EXPECT_EQ(gone.stop_code, 0u);
    // The same code that lands in stop_code for a plainly named missing file lands in
    // left_out_code once folder_entry is set.
    EXPECT_EQ(gone.left_out_code, zpk::ERROR_FILE_NOT_FOUND);
}

TEST_F(PackPlanTest, WhatAPackageCannotHoldIsNamedWithItsReasonAndLeftOut) {
    // The size limit is tested on both sides: 0xFFFFFFFF is kept and 0x100000000, one byte more,
    // is refused. UINT64_MAX is kept although it is larger, so it is not taken as a byte count.
    // The long name has 602 characters against the 511 allowed.
    struct Case {
        std::string name;
        uint64_t size;
        const char* reason;  // null: kept
    } cases[] = {
        {"ok\\a.txt", 5, nullptr},
        {"ok\\largest.bin", 0xFFFFFFFFull, nullptr},
        {"ok\\unknown.size", UINT64_MAX, nullptr},
        {"t\\tab\tname", 1, "the name holds a control character, which extraction refuses"},
        {"t\\bel\aname", 1, "the name holds a control character, which extraction refuses"},
        {"t\\bad~Pname", 1,
         "the name holds \"~P\" behind its last \"~\", which the name list cannot store"},
        {"t\\" + std::string(600, 'n'), 1, "a package name holds at most 511"},
        {"(listfile)", 1, "the package's own name list"},
        {"t\\huge.bin", 0x100000000ull, "the package format cannot hold a file of 4 GB or more"},
    };
    std::vector<PackFile> files;
    for (const Case& c : cases) {
        PackFile file;
        file.local_path = "/local/" + c.name;
        file.name = c.name;
        file.size = c.size;
        files.push_back(file);
    }
    // The package name is short and valid, so the local path, one character longer than PATH_MAX,
    // is the sole ground for refusal.
    PackFile long_path;
    long_path.local_path = "/" + std::string(PATH_MAX, 'p');
    long_path.name = "short.txt";
    files.push_back(long_path);
    // The pointers are taken after the last push_back, since a growing vector may move its
    // elements and leave earlier pointers dangling.
    std::vector<PackFile*> all;
    for (PackFile& f : files) all.push_back(&f);
    // Six of the nine cases have a reason, and the long path makes seven.
    EXPECT_EQ(LeaveOutUnstorable(all, &notify_), 7u);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(files[i].left_out, cases[i].reason != nullptr) << cases[i].name;
        EXPECT_EQ(files[i].left_out_code,
                  cases[i].reason != nullptr ? zpk::ERROR_INVALID_PARAMETER : 0u);
        if (cases[i].reason != nullptr) expected.push_back(cases[i].reason);
    }
    EXPECT_TRUE(files.back().left_out);
    expected.push_back("its local path is longer than the system takes");
    const std::vector<std::string> reasons = sink_->Reasons();
    ASSERT_EQ(reasons.size(), expected.size());
    for (size_t i = 0; i < reasons.size(); ++i)
        EXPECT_NE(reasons[i].find(expected[i]), std::string::npos) << reasons[i];
}

// After a failed add: whether the file itself is why, so that it is left out and the pack goes
// on. A file that changed size since the walk (one that shrank while it was read fails its add)
// is its own fault; one that reads as planned is not, and the pack ends there.
TEST_F(PackPlanTest, AFailedAddIsTheFilesFaultWhenItIsGoneOrChangedSize) {
    Make("t/same.txt", std::string(100, 's'));
    Make("t/shrunk.txt", std::string(10, 's'));
    // A planned size of UINT64_MAX gives nothing to compare with, so the 100-byte file is not at
    // fault. For the 10-byte file a plan of 9 counts as changed just like a larger one: growth is
    // a fault too. 3000000000 does not fit a signed 32-bit number, so the text also shows that the
    // size is printed in full.
    const struct {
        const char* name;
        uint64_t planned;
        uint32_t code;  // 0: not the file's fault
        const char* reason;
    } cases[] = {
        {"t/same.txt", 100, 0, ""},
        {"t/same.txt", UINT64_MAX, 0, ""},
        {"t/shrunk.txt", 3000000000u, zpk::ERROR_HANDLE_EOF,
         "it changed size while it was being packed (3000000000 bytes when the pack began, 10 "
         "now): left out"},
        {"t/shrunk.txt", 9, zpk::ERROR_HANDLE_EOF,
         "it changed size while it was being packed (9 bytes when the pack began, 10 now): "
         "left out"},
        {"t/gone.txt", 100, zpk::ERROR_FILE_NOT_FOUND, "it cannot be read (error 2: "},
    };
    for (const auto& c : cases) {
        PackFile file;
        file.local_path = Path(c.name);
        file.name = c.name;
        file.size = c.planned;
        std::string reason;
        uint32_t code = 0;
        EXPECT_EQ(LocalFileCannotBeAdded(file, &reason, &code), c.code != 0) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // rfind from position 0 tests whether the reason starts with the expected text, which
        // leaves the system's own wording after "error 2: " open. Where no fault is expected the
        // prefix is empty, and the outcome rests on the return value and the code.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
    }
}

// The writer names its temporary "<package>.partial-" and 16 hex digits; a user's file that
// merely starts like one is the user's and is packed.
TEST_F(PackPlanTest, ThePackageBeingWrittenIsLeftOutWithoutAWord) {
    // Three of the ten match: the package, its journal and the temporary with exactly 16 hex
    // digits. The files in sub have matching names but lie in another folder, so they are kept.
    for (const char* name : {"p.zpk", "p.zpk.partial-0123456789abcdef", "p.zpk-journal", "p.zpkx",
                             "p.zpk.partial", "p.zpk.partial-a1b2", "p.zpk.partial-notes.txt",
                             "q.zpk", "sub/p.zpk", "sub/p.zpk.partial-0123456789abcdef"})
        Make(std::string("t/") + name);
    ASSERT_EQ(symlink(Path("t").c_str(), Path("alias").c_str()), 0);
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    std::vector<PackFile*> all;
    for (PackFile& f : plan.files) all.push_back(&f);
    // Named through a link to its folder: the same folder all the same.
    EXPECT_EQ(LeaveOutPackageFiles(all, Path("alias/p.zpk")), 3u);
    std::vector<std::string> kept;
    for (const PackFile& f : plan.files) {
        if (!f.left_out) kept.push_back(f.name);
        // Leaving out the package's own files is no failure, so even the marked entries keep code
        // 0.
        EXPECT_EQ(f.left_out_code, 0u);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"t\\p.zpk.partial", "t\\p.zpk.partial-a1b2",
                                              "t\\p.zpk.partial-notes.txt", "t\\p.zpkx", "t\\q.zpk",
                                              "t\\sub\\p.zpk",
                                              "t\\sub\\p.zpk.partial-0123456789abcdef"}));
    EXPECT_TRUE(sink_->Events().empty());
}

TEST_F(PackPlanTest, LaterCaseTwinsAreLeftOutAndNamedOverAllItems) {
    Make("one/Read.me");
    Make("one/x/a.txt");
    Make("two/read.ME");
    Make("two/X");
    // Both plans exist before any pointer into them is taken; the marks set through those pointers
    // are then read back from the plans.
    std::vector<PackPlan> plans(2);
    PlanPackItem("", Path("one/"), choice_, &notify_, &plans[0]);
    PlanPackItem("one\\", Path("two/"), choice_, &notify_, &plans[1]);
    // The second item's files land in the first one's folder, as two operands may.
    plans[1].files[0].name = "one\\read.ME";
    plans[1].files[1].name = "one\\X";
    std::vector<PackFile*> all;
    for (PackPlan& p : plans)
        for (PackFile& f : p.files) all.push_back(&f);
    // The first in byte order is packed, whichever item it came from: "one\X" goes before
    // "one\x\a.txt", whose folder it clashes with.
    EXPECT_EQ(LeaveOutCaseTwins(all, &notify_), 2u);
    // By byte order the names run one\Read.me, one\X, one\read.ME, one\x\a.txt. The first two are
    // kept, and each of the others clashes with one of them when case is ignored.
    EXPECT_FALSE(plans[0].files[0].left_out);
    EXPECT_TRUE(plans[0].files[1].left_out);
    EXPECT_TRUE(plans[1].files[0].left_out);
    EXPECT_FALSE(plans[1].files[1].left_out);
    const std::vector<std::string> reasons = sink_->Reasons();
    ASSERT_EQ(reasons.size(), 2u);
    // The reasons follow the order of the pointers, not byte order: the first item's one\x\a.txt
    // is reported before the second item's one\read.ME. Each reason names the kept file it clashes
    // with.
    EXPECT_NE(reasons[0].find("from one\\X "), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[1].find("from one\\Read.me "), std::string::npos) << reasons[1];
}

}  // namespace
