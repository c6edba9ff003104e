#include "services/memory_mgr.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "services/file_info.h"

namespace {

using zpk::services::CMemoryMgr;
using zpk::services::tagFileInfo;

TEST(MemoryMgr, GivesBackTheLastFreedRecordFirst) {
    CMemoryMgr<tagFileInfo> pool;
    tagFileInfo* a = pool.Alloc();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.GetAllocatedCount(), 1u);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(), a);

    tagFileInfo* b = pool.Alloc();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, a);
    pool.Free(a);
    pool.Free(b);
    pool.Free(nullptr);  // ignored
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    EXPECT_EQ(pool.Alloc(), b);
    EXPECT_EQ(pool.Alloc(), a);
    EXPECT_EQ(pool.GetAllocatedCount(), 2u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);

    pool.FreeAll();
    EXPECT_EQ(pool.GetAllocatedCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    ASSERT_NE(pool.Alloc(), nullptr);  // a new record
    EXPECT_EQ(pool.GetAllocatedCount(), 1u);
}

// A worker takes records and hands them to a receiver thread, which gives them back, while
// both also take and return records of their own: every record comes back, none is lent out
// twice at once, and (run under ThreadSanitizer) no access races.
TEST(MemoryMgr, TwoThreadsTakeAndReturnRecords) {
    CMemoryMgr<tagFileInfo> pool;
    constexpr int kItems = 5000;
    std::mutex m;
    std::condition_variable cv;
    std::deque<tagFileInfo*> queue;
    bool done = false;

    auto take_and_return_own = [&pool](uint64_t tag) {
        tagFileInfo* own = pool.Alloc();
        ASSERT_NE(own, nullptr);
        own->size = tag;
        own->stored_size = tag;
        EXPECT_EQ(own->size, own->stored_size);
        pool.Free(own);
    };

    std::thread worker([&] {
        for (int i = 0; i < kItems; ++i) {
            tagFileInfo* r = pool.Alloc();
            ASSERT_NE(r, nullptr);
            r->size = static_cast<uint64_t>(i);
            r->flags = 0x80000000u;
            take_and_return_own(~static_cast<uint64_t>(i));
            std::lock_guard<std::mutex> hold(m);
            queue.push_back(r);
            cv.notify_one();
        }
        std::lock_guard<std::mutex> hold(m);
        done = true;
        cv.notify_one();
    });

    int received = 0;
    for (;;) {
        tagFileInfo* r = nullptr;
        {
            std::unique_lock<std::mutex> hold(m);
            cv.wait(hold, [&] { return !queue.empty() || done; });
            if (queue.empty()) break;
            r = queue.front();
            queue.pop_front();
        }
        // In order, and untouched while it was on its way: no one else had it meanwhile.
        EXPECT_EQ(r->size, static_cast<uint64_t>(received));
        EXPECT_EQ(r->flags, 0x80000000u);
        ++received;
        take_and_return_own(static_cast<uint64_t>(received) << 20);
        pool.Free(r);
    }
    worker.join();
    EXPECT_EQ(received, kItems);
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());
}

}  // namespace
