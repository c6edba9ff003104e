// The window face, headless (offscreen platform): a main window over a real package, its tree
// and list, view commands under the progress dialog, cancel, event order and record return.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main_frame.h"
#include "packager_app.h"
#include "progress_dialog.h"
#include "prompter.h"
#include "services/package_context.h"
#include "task_sink.h"
#include "zpk/library_edition.h"

namespace fs = std::filesystem;
using namespace zpk::ui;

namespace {

std::string MakeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "zpkui-XXXXXX").string();
    return mkdtemp(pattern.data());
}

QApplication* App() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The profile goes to a folder of this run, never the user's.
        setenv("XDG_CONFIG_HOME", MakeTempDir().c_str(), 1);
        const std::string runtime = MakeTempDir();
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
        static int argc = 1;
        static char name[] = "window_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

// Answers every prompt from a script and keeps what was shown.
struct ScriptedPrompter : Prompter {
    QStringList messages;
    QString folder;
    QStringList files;
    QString input;
    bool input_ok = true;
    MsgAnswer Message(QWidget*, const QString& text, const QString&, MsgIcon, MsgButtons buttons,
                      bool) override {
        messages << text;
        return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOk;
    }
    bool Input(QWidget*, const QString&, const QString&, QString* text, int, bool) override {
        if (input_ok) *text = input;
        return input_ok;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, bool) override { return files; }
    bool ChooseFolder(QWidget*, const QString&, QString* out) override {
        *out = folder;
        return !folder.isEmpty();
    }
    bool ConfirmFileList(QWidget*, const QStringList&) override { return true; }
};

void WriteFile(const fs::path& path, size_t size, char fill) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
        dir_ = MakeTempDir();
        source_ = fs::path(dir_) / "src";
        WriteFile(source_ / "a.txt", 1023, 'a');
        WriteFile(source_ / "b10.bin", 1024, 'b');
        WriteFile(source_ / "b9.bin", 1048575, 'c');
        WriteFile(source_ / "sub" / "d.dat", 1048576, 'd');
        package_ = (fs::path(dir_) / "p.zpk").string();
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package_, 64), 0u);
        const std::vector<std::string> items = {
            (source_ / "a.txt").string(), (source_ / "b10.bin").string(),
            (source_ / "b9.bin").string(), (source_ / "sub" / "").string()};
        ASSERT_EQ(context.PackItems("", items, {}, {{"*", {0x200, 2}}}, 0, false, nullptr), 0u);
        ASSERT_EQ(context.Close(true), 0u);
        frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
        frame_->show();
    }
    void TearDown() override {
        frame_.reset();
        SetPrompter(nullptr);
        fs::remove_all(dir_);
    }
    void Open() {
        ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(QString::fromStdString(package_)));
        frame_->UpdateAllViews();
    }
    QString Cell(int row, int column) { return frame_->GetView()->RowText(row, column); }

    ScriptedPrompter* prompter_ = nullptr;
    std::string dir_;
    fs::path source_;
    std::string package_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace

TEST(FormatSizeTest, UnitsAtTheirBorders) {
    EXPECT_EQ(CPackagerView::FormatSize(1023), "1023 B");
    EXPECT_EQ(CPackagerView::FormatSize(1024), "1.00 KB");
    EXPECT_EQ(CPackagerView::FormatSize(1048575), "1024.00 KB");
    EXPECT_EQ(CPackagerView::FormatSize(1048576), "1.00 MB");
    EXPECT_EQ(CPackagerView::FormatSize(5ull << 30), "5120.00 MB");
}

TEST(ProgressTextTest, RemainingTime) {
    EXPECT_EQ(CProgressDialog::FormatRemaining(100, 200, 10.0), "00:00:00");  // done past total
    EXPECT_EQ(CProgressDialog::FormatRemaining(100, 0, 0.0), "00:00:00");
    EXPECT_EQ(CProgressDialog::FormatRemaining(3661, 0, 1.0), "01:01:01");
    EXPECT_EQ(CProgressDialog::FormatRemaining(100000, 0, 1.0), "23:59:59");
}

TEST_F(WindowTest, TreeAndListShowThePackageSorted) {
    Open();
    QTreeWidget* tree = frame_->GetView()->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "p.zpk");
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "sub");
    CPackageListModel* model = frame_->GetView()->model();
    // The root: sub, a.txt, b10.bin, b9.bin and the list file.
    ASSERT_GE(model->rowCount(), 4);
    // First click selects the column, the second sorts ascending (folders first, natural
    // order), the third descending, the fourth removes the sort.
    CPackagerView* view = frame_->GetView();
    view->OnListColumnClick(0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    view->OnListColumnClick(0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("Name   \xe2\x86\x91"));
    EXPECT_EQ(Cell(0, 0), "sub");
    EXPECT_EQ(Cell(0, 1), "");
    EXPECT_EQ(Cell(0, 3), "Directory");
    EXPECT_EQ(Cell(1, 0), "(listfile)");  // "(" sorts before letters
    EXPECT_EQ(Cell(2, 0), "a.txt");
    EXPECT_EQ(Cell(2, 1), "1023 B");
    EXPECT_EQ(Cell(3, 0), "b9.bin");
    EXPECT_EQ(Cell(3, 1), "1024.00 KB");
    EXPECT_EQ(Cell(4, 0), "b10.bin");
    EXPECT_EQ(Cell(4, 1), "1.00 KB");
    view->OnListColumnClick(0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("Name   \xe2\x86\x93"));
    EXPECT_EQ(Cell(model->rowCount() - 1, 0), "sub");  // files first when descending
    view->OnListColumnClick(0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    // Selecting the folder lists it.
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), "d.dat");
    EXPECT_EQ(Cell(0, 1), "1.00 MB");
}

TEST_F(WindowTest, ExtractAllRunsUnderTheProgressDialog) {
    Open();
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    std::string trace;
    frame_->on_progress_dialog = [&](CProgressDialog* dialog) {
        QObject::connect(dialog, &QDialog::finished,
                         [&trace, dialog] { trace = dialog->EventTrace(); });
    };
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    EXPECT_EQ(ReadFile(out / "a.txt"), ReadFile(source_ / "a.txt"));
    EXPECT_EQ(ReadFile(out / "b9.bin"), ReadFile(source_ / "b9.bin"));
    EXPECT_EQ(ReadFile(out / "sub" / "d.dat"), ReadFile(source_ / "sub" / "d.dat"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), 'D');  // done is the last event of an extract
    EXPECT_TRUE(frame_->Action(33004)->isEnabled());
}

TEST_F(WindowTest, VerifyPassesAndDeleteRefreshesAfterDone) {
    Open();
    ASSERT_TRUE(frame_->TriggerCommand(33132));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages[0], "Data verify pass");
    // Select a.txt (row order with no sort is the package's) and delete it.
    CPackagerView* view = frame_->GetView();
    int row = -1;
    for (int i = 0; i < view->model()->rowCount(); ++i) {
        if (Cell(i, 0) == "a.txt") row = i;
    }
    ASSERT_GE(row, 0);
    view->list()->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(frame_->Action(33011)->isEnabled());
    std::string trace;
    frame_->on_progress_dialog = [&](CProgressDialog* dialog) {
        QObject::connect(dialog, &QDialog::finished,
                         [&trace, dialog] { trace = dialog->EventTrace(); });
    };
    ASSERT_TRUE(frame_->TriggerCommand(33011));
    EXPECT_EQ(prompter_->messages.back(), "Clear data completely");
    // The refresh comes after done and still reaches the frame, which rebuilds the views.
    EXPECT_TRUE(WaitFor([&] { return frame_->refreshes >= 1; }));
    EXPECT_EQ(trace.find('D'), trace.size() - 1 - (trace.back() == 'R' ? 1 : 0));
    EXPECT_TRUE(view->SelectedRows().empty());
}

TEST_F(WindowTest, CancelReachesTheWorkerAndCloseIsRefusedWhileBusy) {
    Open();
    std::atomic<bool> saw_cancel{false};
    frame_->starter = [&](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        std::shared_ptr<zpk::services::EventSink> sink = task->notify;
        std::shared_ptr<zpk::services::CancelFlag> cancel = task->cancel;
        std::thread([sink, cancel, &saw_cancel] {
            for (int i = 0; i < 4000 && !cancel->IsSet(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            saw_cancel = cancel->IsSet();
            sink->OnProgress(zpk::services::ProgressKind::kPackEnd, 1000);
            sink->OnTaskDone(saw_cancel ? 1223 : 0);
        }).detach();
        return 0;
    };
    frame_->on_progress_dialog = [&](CProgressDialog* dialog) {
        QTimer::singleShot(50, dialog, [this, dialog] {
            frame_->close();   // busy: 518, the window stays
            dialog->reject();  // Esc acts as Cancel
            dialog->reject();  // a second time changes nothing
        });
    };
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    EXPECT_TRUE(saw_cancel);
    ASSERT_EQ(prompter_->messages.size(), 2);
    EXPECT_EQ(prompter_->messages[0],
              "Background threads are running, unable to close the program");
    EXPECT_TRUE(prompter_->messages[1].startsWith("The operation has failed"));
    EXPECT_TRUE(frame_->isVisible());
}

TEST_F(WindowTest, AWorkerThatCannotStartEndsTheDialog) {
    Open();
    frame_->starter = [](std::unique_ptr<zpk::services::PackageTask>) -> uint32_t { return 8; };
    ASSERT_TRUE(frame_->TriggerCommand(33126));  // clear
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages[0], "Clear data fail");
}

TEST_F(WindowTest, CommandsFollowTheState) {
    EXPECT_FALSE(frame_->Action(33004)->isEnabled());
    EXPECT_FALSE(frame_->TriggerCommand(33004));  // dropped silently
    EXPECT_TRUE(prompter_->messages.isEmpty());
    EXPECT_TRUE(frame_->Action(33002)->isEnabled());
    Open();
    EXPECT_TRUE(frame_->Action(33004)->isEnabled());
    EXPECT_TRUE(frame_->Action(33009)->isEnabled());
    EXPECT_FALSE(frame_->Action(33011)->isEnabled());  // no selection
    EXPECT_FALSE(frame_->Action(33006)->isEnabled());
    ASSERT_TRUE(frame_->TriggerCommand(33114));
    EXPECT_TRUE(prompter_->messages.back().contains("not built yet"));
    ASSERT_TRUE(frame_->TriggerCommand(33116));  // close file
    EXPECT_FALSE(frame_->Action(33004)->isEnabled());
    EXPECT_EQ(frame_->GetView()->tree()->topLevelItemCount(), 0);
}

TEST(TaskSinkTest, QueuedRecordsGoBackToThePoolWhenTheReceiverGoes) {
    App();
    zpk::services::FileInfoPool pool;
    QObject receiver;
    auto frame_port = std::make_shared<CEventPort>(&receiver);
    auto sink = std::make_shared<CTaskSink>(&receiver, frame_port);
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            auto record = zpk::services::PooledFileInfo::Take(&pool);
            zpk::services::SetFileInfoName(record.get(), "x");
            sink->OnItem(std::move(record));
        }
        sink->OnRefresh();
        sink->OnTaskDone(0);
    });
    worker.join();
    EXPECT_EQ(sink->QueuedForTest(), 7u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    sink->Detach();
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());  // all given back
    // After the receiver went, records are dropped at once.
    sink->OnItem(zpk::services::PooledFileInfo::Take(&pool));
    EXPECT_EQ(pool.GetFreeCount(), pool.GetAllocatedCount());
    EXPECT_EQ(sink->QueuedForTest(), 0u);
}

// Under LeakSanitizer: fontconfig keeps a cache for the life of the process, which the checker
// counts as a leak. Only that system library is excused, by name.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
