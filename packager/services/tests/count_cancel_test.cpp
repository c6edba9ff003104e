// The count worker stopped from another thread while it walks (run under ThreadSanitizer by
// scripts/tsan-parallel.sh): the flag is only read by the worker, the record crosses once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "recording_sink.h"
#include "services/tasks/local_scan.h"

namespace {

namespace fs = std::filesystem;
using zpk::services::CancelFlag;
using zpk::services::CountTask;

class CountCancel : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "count-cancel-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (int d = 0; d < kFolders; ++d) {
            const fs::path folder = root_ / ("d" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < kFiles; ++f) {
                std::ofstream(folder / ("f" + std::to_string(f))) << "x";
            }
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the thread procedure on a thread of its own, as the create wizard does, and sets
    // the flag (when given) from this thread while it runs.
    std::unique_ptr<CountTask> Count(bool cancel) {
        auto sink = std::make_shared<services_test::RecordingSink>();
        auto record = std::make_unique<CountTask>();
        record->local_path = root_.string();
        record->notify = sink;
        record->cancel = std::make_shared<CancelFlag>();
        std::shared_ptr<CancelFlag> flag = record->cancel;
        std::thread worker(zpk::services::CountFilesThreadProc, record.release());
        if (cancel) flag->Set();
        worker.join();
        EXPECT_EQ(sink->Events().size(), 1u);
        return std::move(sink->counted);
    }

    static constexpr int kFolders = 30;
    static constexpr int kFiles = 60;
    static constexpr uint32_t kAll = kFolders * (kFiles + 1) + 2;
    fs::path root_;
};

TEST_F(CountCancel, AFlagSetWhileTheWorkerWalksEndsItWithOneRecord) {
    const std::unique_ptr<CountTask> whole = Count(false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->count, kAll);
    EXPECT_EQ(whole->total_size, uint64_t{kFolders * kFiles});
    for (int run = 0; run < 20; ++run) {
        const std::unique_ptr<CountTask> part = Count(true);
        ASSERT_NE(part, nullptr);
        EXPECT_GE(part->count, 2u);
        EXPECT_LE(part->count, kAll);
        EXPECT_EQ(part->notify, nullptr);
    }
}

}  // namespace
