#include "services/event_sink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/cancel_flag.h"

namespace {

using namespace zpk::services;

// Keeps what it receives, as a window would until it has shown it.
class RecordingSink : public EventSink {
  public:
    void OnItem(PooledFileInfo record) override {
        std::lock_guard<std::mutex> hold(mutex_);
        log_.push_back(record ? "item " + GetFileInfoName(*record.get()) : "step");
        items_.push_back(std::move(record));
        cv_.notify_all();
    }
    void OnProgress(ProgressKind kind, uint64_t value) override {
        Add("progress " + std::to_string(static_cast<uint32_t>(kind)) + " " +
            std::to_string(value));
    }
    void OnRefresh() override { Add("refresh"); }
    void OnOpenPackage(const std::string& path) override { Add("open " + path); }
    void OnTaskDone(uint32_t result) override { Add("done " + std::to_string(result)); }
    void OnCountDone(std::unique_ptr<CountTask> record) override {
        Add("count " + record->local_path + " " + std::to_string(record->count) + " " +
            std::to_string(record->total_size));
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(mutex_);
        return log_;
    }
    // Gives every kept record back, as the window does once it has shown them.
    void DropItems() {
        std::lock_guard<std::mutex> hold(mutex_);
        items_.clear();
    }
    void WaitForItems(size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        cv_.wait(hold, [&] { return items_.size() >= n; });
    }

  private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> hold(mutex_);
        log_.push_back(std::move(line));
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
    std::vector<PooledFileInfo> items_;
};

PooledFileInfo NamedRecord(FileInfoPool* pool, const std::string& name) {
    PooledFileInfo record = PooledFileInfo::Take(pool);
    SetFileInfoName(record.get(), name);
    return record;
}

TEST(EventSink, AnAttachedSinkReceivesEveryEvent) {
    FileInfoPool pool;
    auto sink = std::make_shared<RecordingSink>();
    EventSinkHolder holder(sink);
    EXPECT_FALSE(holder.IsCommandLine());

    holder.PostItem(NamedRecord(&pool, "dir\\a.txt"));
    holder.PostProgress(ProgressKind::kItem, 0);
    holder.PostProgress(ProgressKind::kFileWritten, 1234);
    holder.PostProgress(ProgressKind::kPerMille, 250);
    holder.PostProgress(ProgressKind::kPackEnd, 1000);
    holder.PostRefresh();
    holder.PostOpenPackage("/data/p.zpk");
    holder.PostTaskDone(5);
    auto count = std::make_unique<CountTask>();
    count->local_path = "/data/in";
    count->count = 7;
    count->total_size = 99;
    holder.PostCountDone(std::move(count));

    EXPECT_EQ(sink->Log(),
              (std::vector<std::string>{"item dir\\a.txt", "step", "progress 65534 1234",
                                        "progress 65532 250", "progress 0 1000", "refresh",
                                        "open /data/p.zpk", "done 5", "count /data/in 7 99"}));
    // The sink holds its records until it drops them; then they are back in the pool.
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    sink->DropItems();
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());
}

// After Detach nothing reaches the sink: records go back to their pool (count records are
// freed; the leak check of the sanitizer build would see one that is not), and the holder no
// longer keeps the sink alive. The work still counts as the window face's, not the command
// line's.
TEST(EventSink, ADetachedSinkGetsNothingAndRecordsGoBack) {
    FileInfoPool pool;
    auto sink = std::make_shared<RecordingSink>();
    std::weak_ptr<RecordingSink> watch = sink;
    EventSinkHolder holder(sink);
    holder.Detach();
    EXPECT_FALSE(holder.IsCommandLine());

    holder.PostItem(NamedRecord(&pool, "a"));
    holder.PostItem(NamedRecord(&pool, "b"));
    holder.PostProgress(ProgressKind::kFileBytes, 10);
    holder.PostTaskDone(0);
    holder.PostCountDone(std::make_unique<CountTask>());
    EXPECT_TRUE(sink->Log().empty());
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());

    sink.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(EventSink, NoSinkMeansTheCommandLine) {
    FileInfoPool pool;
    EventSinkHolder holder;
    EXPECT_TRUE(holder.IsCommandLine());
    holder.PostItem(NamedRecord(&pool, "a"));
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());

    holder.Attach(std::make_shared<RecordingSink>());
    EXPECT_FALSE(holder.IsCommandLine());
    holder.Attach(nullptr);
    EXPECT_TRUE(holder.IsCommandLine());
}

// A worker posts until its cancel flag is set; the receiver cancels and detaches while the
// worker may be posting. Every record ends up back in the pool (and, under ThreadSanitizer,
// nothing races).
TEST(EventSink, DetachAndCancelWhileAWorkerPosts) {
    FileInfoPool pool;
    auto sink = std::make_shared<RecordingSink>();
    auto holder = std::make_shared<EventSinkHolder>(sink);
    auto cancel = std::make_shared<CancelFlag>();

    std::thread worker([&pool, holder, cancel] {
        for (int i = 0; !cancel->IsSet(); ++i) {
            holder->PostItem(NamedRecord(&pool, "item " + std::to_string(i)));
            holder->PostProgress(ProgressKind::kFileWritten, static_cast<uint64_t>(i));
        }
        holder->PostTaskDone(0);
    });
    sink->WaitForItems(20);
    cancel->Set();
    holder->Detach();
    worker.join();

    sink->DropItems();
    EXPECT_GE(pool.GetAllocatedCount(), 1u);
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());
}

}  // namespace
