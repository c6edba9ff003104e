#include "parallel_for.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class ParallelForTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { ::setenv("ZPK_THREADS", GetParam(), 1); }
    void TearDown() override { ::unsetenv("ZPK_THREADS"); }
};

TEST_P(ParallelForTest, OrderedReportsComeInOrderEachAfterItsItem) {
    constexpr size_t kCount = 500;
    std::vector<std::atomic<bool>> done(kCount);
    std::vector<size_t> reported;
    bool each_after_its_item = true;
    ParallelForOrdered(
        kCount,
        [&](size_t i) {
            // Early items take longest, so later ones finish first on several threads.
            if (i < 8) std::this_thread::sleep_for(std::chrono::milliseconds(8 - i));
            done[i] = true;
        },
        [&](size_t i) {
            each_after_its_item = each_after_its_item && done[i].load();
            reported.push_back(i);
        });
    ASSERT_EQ(reported.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(reported[i], i);
    EXPECT_TRUE(each_after_its_item);
    ParallelForOrdered(
        0, [](size_t) { FAIL(); }, [](size_t) { FAIL(); });
}

// Jobs start jobs of their own and run from several threads at once: every item runs once and
// every call returns, however busy the kept threads are.
TEST_P(ParallelForTest, NestedAndConcurrentJobsAllFinish) {
    constexpr size_t kOuter = 24, kInner = 40;
    std::vector<std::atomic<int>> hits(kOuter * kInner * 2);
    auto run = [&](size_t base) {
        ParallelFor(kOuter, [&](size_t o) {
            ParallelForOrdered(
                kInner, [&](size_t i) { ++hits[base + o * kInner + i]; }, [](size_t) {});
        });
    };
    std::thread other([&] { run(kOuter * kInner); });
    run(0);
    other.join();
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelForTest, ::testing::Values("1", "3", "32"));

}  // namespace
