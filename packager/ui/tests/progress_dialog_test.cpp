// The progress dialog under a worker that reports tens of thousands of files: the real dialog
// and the real extraction, headless. The worker's events pass through a watching sink that
// notes what the worker did and when, so the dialog's behaviour is judged against the worker's
// own course: how often the bar was painted for the files it reported, and whether a Cancel
// clicked while the worker ran reached it before its last file.
#include "progress_dialog.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "main_frame.h"
#include "services/tasks/package_task.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Passes every event on to the dialog's sink and notes the worker's course: its first event,
// its named items, when it saw the cancel flag set, and its end. `on_item` runs on the worker
// for each named item, with the count so far.
class WatchingSink : public zpk::services::EventSink {
  public:
    WatchingSink(std::shared_ptr<zpk::services::EventSink> inner,
                 std::shared_ptr<zpk::services::CancelFlag> cancel)
        : inner_(std::move(inner)), cancel_(std::move(cancel)) {}

    void OnItem(zpk::services::PooledFileInfo record) override {
        Note();
        if (record) {
            const int count = ++items;
            if (on_item) on_item(count);
        }
        inner_->OnItem(std::move(record));
    }
    void OnProgress(zpk::services::ProgressKind kind, uint64_t value) override {
        Note();
        inner_->OnProgress(kind, value);
    }
    void OnRefresh() override { inner_->OnRefresh(); }
    void OnOpenPackage(const std::string& path) override { inner_->OnOpenPackage(path); }
    void OnTaskDone(uint32_t result) override {
        Note();
        ended = Clock::now();
        items_at_end = items.load();
        inner_->OnTaskDone(result);
    }
    void OnCountDone(std::unique_ptr<zpk::services::CountTask> record) override {
        inner_->OnCountDone(std::move(record));
    }
    void OnFileFailed(const std::string& path, const std::string& reason) override {
        inner_->OnFileFailed(path, reason);
    }

    std::function<void(int)> on_item;
    std::atomic<int> items{0};
    Clock::time_point started{};
    Clock::time_point ended{};
    int items_at_end = 0;
    // The named items the worker had reported when it first found the cancel flag set; -1 never.
    int items_at_cancel = -1;
    Clock::time_point cancel_seen{};

  private:
    void Note() {
        if (started == Clock::time_point{}) started = Clock::now();
        if (items_at_cancel < 0 && cancel_ && cancel_->IsSet()) {
            items_at_cancel = items.load();
            cancel_seen = Clock::now();
        }
    }

    std::shared_ptr<zpk::services::EventSink> inner_;
    std::shared_ptr<zpk::services::CancelFlag> cancel_;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

constexpr int kFiles = 60000;

class ProgressDialogTest : public WindowTest {
  protected:
    // Many small files, at the package's root (extracting all of them is one item per file) or
    // in one folder (one item for all), opened in the window.
    void OpenMany(const std::string& folder) {
        package_ = (fs::path(dir_) / "many.zpk").string();
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(package_.c_str(), 0, kFiles + 16, &ha, 4096));
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = folder + "f" + std::to_string(i) + ".txt";
            const std::string data = "file " + std::to_string(i) + "\n";
            TNZPKFile* hf = nullptr;
            ASSERT_TRUE(
                SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()), 0, &hf));
            ASSERT_TRUE(SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()),
                                       ZPK_COMPRESSION_ZLIB));
            ASSERT_TRUE(SFileFinishFile(hf));
        }
        ASSERT_TRUE(SFileCloseArchive(ha, true));
        Open();
        // And the list file.
        ASSERT_EQ(frame_->GetView()->model()->rowCount(), folder.empty() ? kFiles + 1 : 2);
    }
    void SetUp() override {
        WindowTest::SetUp();
        out_ = fs::path(dir_) / "out";
        fs::create_directories(out_);
        prompter_->folder = QString::fromStdString(out_.string());
        // The real worker, its events watched on the way.
        frame_->starter = [this](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
            sink_ = std::make_shared<WatchingSink>(task->notify, task->cancel);
            sink_->on_item = on_item_;
            task->notify = sink_;
            return zpk::services::StartPackageTask(std::move(task));
        };
        frame_->on_progress_dialog = [this](CProgressDialog* dialog) {
            dialog_ = dialog;
            bar_paints_ = std::make_unique<PaintCounter>(dialog->findChild<QProgressBar*>());
            QObject::connect(dialog, &QDialog::finished, [this, dialog] {
                dialog_end_ = Clock::now();
                draws_ = dialog->Draws();
                events_ = dialog->EventsTaken();
                cancel_enabled_at_end_ = dialog->CancelEnabled();
            });
        };
    }

    // How many files the extraction left in the folder, and whether each holds its bytes
    // (read back by Python); the list file aside.
    int ExtractedFiles(bool* contents_ok) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import os, sys\n"
                                     "top = sys.argv[1]\n"
                                     "names = [os.path.relpath(os.path.join(d, n), top) "
                                     "for d, ds, fs in os.walk(top) for n in fs "
                                     "if n != '(listfile)']\n"
                                     "bad = [n for n in names if open(os.path.join(top, n), "
                                     "'rb').read() != ('file %s\\n' % "
                                     "os.path.basename(n)[1:-4]).encode()]\n"
                                     "print(len(names), len(bad))"),
                      QString::fromStdString(out_.string())});
        if (!python.waitForFinished(120000) || python.exitCode() != 0) return -1;
        const QStringList counts = QString::fromUtf8(python.readAllStandardOutput()).split(' ');
        *contents_ok = counts.size() == 2 && counts[1].trimmed() == "0";
        return counts[0].toInt();
    }

    fs::path out_;
    std::shared_ptr<WatchingSink> sink_;
    std::function<void(int)> on_item_;
    CProgressDialog* dialog_ = nullptr;
    std::unique_ptr<PaintCounter> bar_paints_;
    Clock::time_point dialog_end_{};
    uint64_t draws_ = 0;
    uint64_t events_ = 0;
    bool cancel_enabled_at_end_ = true;
};

TEST_F(ProgressDialogTest, ExtractingSixtyThousandFilesPaintsTheBarFromBatches) {
    OpenMany("");
    ASSERT_TRUE(frame_->TriggerCommand(33004));  // nothing selected: every row
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    bool contents_ok = false;
    EXPECT_EQ(ExtractedFiles(&contents_ok), kFiles);
    EXPECT_TRUE(contents_ok);
    ASSERT_TRUE(sink_);
    ASSERT_EQ(sink_->items_at_end, kFiles + 1);
    // Every event was taken, yet the bar was drawn and painted a small fraction of that often:
    // a worker of any speed reports many files per draw.
    EXPECT_GT(events_, static_cast<uint64_t>(2 * kFiles));
    EXPECT_LT(draws_ * 20, static_cast<uint64_t>(kFiles)) << draws_ << " draws";
    EXPECT_LT(bar_paints_->paints * 20, kFiles) << bar_paints_->paints << " paints";
    std::printf(
        "extract of %d files: worker %.0f ms, dialog ended %.0f ms after the worker; %llu events, "
        "%llu draws, %d bar paints\n",
        kFiles, Ms(sink_->started, sink_->ended), Ms(sink_->ended, dialog_end_),
        static_cast<unsigned long long>(events_), static_cast<unsigned long long>(draws_),
        bar_paints_->paints);
}

class ProgressDialogCancelTest : public ProgressDialogTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgressDialogCancelTest, ACancelClickedWhileTheWorkerRunsStopsItBeforeItsLastFile) {
    OpenMany(GetParam());
    // Half a second into the work (or at the 10,000th file, should the worker be faster), a
    // click on Cancel is queued for the window thread, as the platform queues the user's click.
    std::atomic<bool> clicked{false};
    std::atomic<int> clicked_at{0};
    Clock::time_point click_time{};
    on_item_ = [&](int count) {
        if (clicked) return;
        if (Ms(sink_->started, Clock::now()) < 500 && count < 10000) return;
        clicked = true;
        clicked_at = count;
        click_time = Clock::now();
        QMetaObject::invokeMethod(
            dialog_,
            [this] { QTest::mouseClick(dialog_->findChild<QPushButton*>(), Qt::LeftButton); },
            Qt::QueuedConnection);
    };
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    ASSERT_TRUE(sink_);
    ASSERT_TRUE(clicked);
    // The window thread took the click while the worker ran: the worker saw the flag between
    // two files and stopped there, well before its last one.
    ASSERT_GE(sink_->items_at_cancel, 0) << "the cancel never reached the worker";
    EXPECT_LT(sink_->items_at_end, kFiles);
    EXPECT_FALSE(cancel_enabled_at_end_);
    bool contents_ok = false;
    const int extracted = ExtractedFiles(&contents_ok);
    EXPECT_LT(extracted, kFiles);
    EXPECT_TRUE(contents_ok);  // what was extracted is whole
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    std::printf(
        "cancel clicked at file %d (%.0f ms into the work), seen by the worker at file %d "
        "(%.0f ms later); worker ended at file %d, dialog %.0f ms after it\n",
        clicked_at.load(), Ms(sink_->started, click_time), sink_->items_at_cancel,
        Ms(click_time, sink_->cancel_seen), sink_->items_at_end, Ms(sink_->ended, dialog_end_));
}

// The files at the root (an item each), or all in one folder (one item, extracted in runs).
INSTANTIATE_TEST_SUITE_P(RootOrFolder, ProgressDialogCancelTest, ::testing::Values("", "many\\"));

}  // namespace
