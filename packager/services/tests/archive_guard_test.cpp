/*
 * Tests the package guard, the share probe and the verify callback on real files and handles. The
 * fixture builds a new two-file package for each guard test, and WriterCanOpen then opens it
 * separately for writing, so a guard is judged by whether the package is still held rather than by
 * its own answers. The probe test locks a plain file instead, and the callback test collects the
 * posted values in a sink. Last errors are read right after the call that failed, before another
 * call can replace them.
 */
#include "services/archive_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/share_probe.h"
#include "services/verify_callback.h"
#include "support/test_files.h"
#include "test_packages.h"

namespace {

using namespace zpk::services;
using services_test::BuildPackage;

class ArchiveGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(BuildPackage(package_, {{"a.txt", "a"}, {"b.bin", std::string(20000, 'b')}}));
    }

    // Whether a writer could open the package now: the library's writer lock says whether
    // someone still has it open for writing.
    bool WriterCanOpen() const {
        TNZPKArchive* ha = nullptr;
        if (!SFileOpenArchive(package_.c_str(), 0, &ha, 0)) return false;
        SFileCloseArchive(ha, false);
        return true;
    }

    services_test::PackagerEdition edition_;
    test_support::TempDir dir_{"zpk_guard_"};
    // Must stay below dir_: members are built in declaration order, and this initializer calls
    // dir_.File.
    const std::string package_ = dir_.File("g.zpk");
};

TEST_F(ArchiveGuardTest, BorrowingGuardNeverClosesThePackage) {
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(package_.c_str(), 0, &ha, 0));
    {
        CPackageArchiveGuard guard(ha);
        EXPECT_TRUE(guard.IsComplete());
        EXPECT_TRUE(guard.Close());
        EXPECT_EQ(guard.Get(), nullptr);
    }
    { CPackageArchiveGuard also(ha); }
    EXPECT_FALSE(WriterCanOpen()) << "the owner still has it open";
    // This is the error of the failed open inside WriterCanOpen, which returns at once without
    // closing anything.
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(SFileCloseArchive(ha, true));
    EXPECT_TRUE(WriterCanOpen());
}

TEST_F(ArchiveGuardTest, OwningGuardOpensOnceAndClosesWhenDone) {
    {
        CPackageArchiveGuard guard;
        EXPECT_TRUE(guard.Close()) << "nothing to close";
        ASSERT_TRUE(guard.Open(package_));
        TNZPKArchive* first = guard.Get();
        // A guard that already holds a package refuses a second one, even read-only, and keeps its
        // first handle.
        EXPECT_FALSE(guard.Open(package_, NZPK_OPEN_READ_ONLY));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(guard.Get(), first);

        CPackageArchiveGuard second;
        EXPECT_FALSE(second.Open(package_)) << "the probe sees the first writer";
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
        // The first guard still has the package open for writing here, so read-only access gets
        // past the conflict that stopped the previous call.
        EXPECT_TRUE(second.Open(package_, NZPK_OPEN_READ_ONLY, 0, true));
        EXPECT_TRUE(second.IsComplete());
    }
    EXPECT_TRUE(WriterCanOpen()) << "both guards closed their packages";

    CPackageArchiveGuard missing;
    EXPECT_FALSE(missing.Open(dir_.File("missing.zpk")));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.IsComplete());
    EXPECT_EQ(missing.FindArchiveByDigest("00"), nullptr);
}

TEST_F(ArchiveGuardTest, ClearedDataMakesThePackageIncomplete) {
    CPackageArchiveGuard guard;
    ASSERT_TRUE(guard.Open(package_));
    ASSERT_TRUE(guard.IsComplete());
    ASSERT_TRUE(SFileClearFileData(guard.Get(), "b.bin"));
    EXPECT_FALSE(guard.IsComplete());
}

TEST(ShareModeProbe, SeesEveryOtherLockHolder) {
    test_support::TempDir dir("zpk_probe_");
    const std::string path = dir.File("f.zpk");
    ASSERT_TRUE(test_support::WriteFileText(path, "bytes"));
    EXPECT_TRUE(ProbeShareMode(path));
    EXPECT_TRUE(ProbeShareMode(path)) << "the probe leaves no lock behind";
    {
        // Holder and probe run in one process, so the lock must conflict between two opens of the
        // same file; classic per-process fcntl locks would not. The block ends the holder's life,
        // and the probe after it succeeds again.
        zpk::PosixFile holder;
        ASSERT_TRUE(holder.Open(path, zpk::FileOpenMode::ReadOnly));
        ASSERT_TRUE(holder.TryLockExclusive());
        EXPECT_FALSE(ProbeShareMode(path));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(ProbeShareMode(path));
    EXPECT_FALSE(ProbeShareMode(dir.File("missing")));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
}

// Keeps only the per-mille values, in order of arrival, and drops every other event.
class PerMilleSink : public EventSink {
  public:
    void OnItem(PooledFileInfo) override {}
    void OnProgress(ProgressKind kind, uint64_t value) override {
        if (kind == ProgressKind::kPerMille) values.push_back(value);
    }
    void OnRefresh() override {}
    void OnOpenPackage(const std::string&) override {}
    void OnTaskDone(uint32_t) override {}
    void OnCountDone(std::unique_ptr<CountTask>) override {}
    std::vector<uint64_t> values;
};

TEST(VerifyCallback, PostsPerMilleOfThePiecesDone) {
    struct Case {
        uint32_t total;
        std::vector<uint64_t> want;  // after each piece, in order
    } cases[] = {
        {4, {250, 500, 750, 1000}},
        {3, {333, 666, 1000}},
        {1, {1000}},
    };
    for (const Case& c : cases) {
        auto sink = std::make_shared<PerMilleSink>();
        EventSinkHolder holder(sink);
        CVerifyCallback callback(&holder);
        // The index counts from 0 and names the piece just done. With 3 pieces, index 0 gives 1000
        // / 3 = 333 and index 1 gives 2000 / 3 = 666, both rounded down, and the last gives
        // exactly 1000.
        for (uint32_t i = 0; i < c.total; ++i) callback.OnProgress(c.total, i);
        EXPECT_EQ(sink->values, c.want) << c.total << " pieces";
    }
    auto sink = std::make_shared<PerMilleSink>();
    EventSinkHolder holder(sink);
    CVerifyCallback(&holder).OnProgress(0, 0);
    EXPECT_EQ(sink->values, std::vector<uint64_t>{1000}) << "no pieces: done";
    CVerifyCallback(nullptr).OnProgress(4, 0);  // nowhere to post: nothing happens
}

}  // namespace
