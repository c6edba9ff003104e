#include "services/pack_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

class PackPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        notify_.Attach(sink_);
        choice_.exclude = &exclude_;
        choice_.rules = &rules_;
    }
    std::string Path(const std::string& name) const { return dir_.File(name); }
    void Make(const std::string& name, const std::string& text = "x") {
        const std::string path = Path(name);
        for (size_t at = path.find('/', dir_.Path().size() + 1); at != std::string::npos;
             at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        ASSERT_TRUE(WriteFileText(path, text)) << name;
    }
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

TEST_F(PackPlanTest, AFolderKeepsItsNameAndIsWalkedInByteOrderDepthFirst) {
    Make("data/b.txt");
    Make("data/a/z.txt");
    Make("data/a/y.txt");
    Make("data/C.txt");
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
    exclude_ = {"_ZERO_", "_HIDDEN_"};
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    EXPECT_EQ(Names(plan), (std::vector<std::string>{"t\\keep.txt", "t\\sub\\deep.txt"}));
    EXPECT_EQ(plan.stop_code, 0u);
    EXPECT_EQ(sink_->Events(),
              (std::vector<std::string>{"failed " + Path("t/fifo"), "failed " + Path("t/link")}));
}

TEST_F(PackPlanTest, ANameThePackageCannotHoldEndsTheWalkThere) {
    Make("t/a.txt");
    Make("t/b\\c.txt");
    Make("t/d.txt");
    PackPlan plan;
    PlanPackItem("", Path("t/"), choice_, &notify_, &plan);
    EXPECT_EQ(plan.stop_code, zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plan.stop_at, 1u);
    EXPECT_EQ(sink_->Events(), std::vector<std::string>{"failed " + Path("t/b\\c.txt")});
}

TEST_F(PackPlanTest, LaterCaseTwinsAreLeftOutAndNamedOverAllItems) {
    Make("one/Read.me");
    Make("one/x/a.txt");
    Make("two/read.ME");
    Make("two/X");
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
    EXPECT_FALSE(plans[0].files[0].left_out);
    EXPECT_TRUE(plans[0].files[1].left_out);
    EXPECT_TRUE(plans[1].files[0].left_out);
    EXPECT_FALSE(plans[1].files[1].left_out);
    const std::vector<std::string> reasons = sink_->Reasons();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_NE(reasons[0].find("from one\\X "), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[1].find("from one\\Read.me "), std::string::npos) << reasons[1];
}

}  // namespace
