// The window face, headless (offscreen platform): a main window over a real package, its tree
// and list, view commands under the progress dialog, cancel, event order and record return.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "dialogs.h"
#include "main_frame.h"
#include "modal_driver.h"
#include "packager_app.h"
#include "progress_dialog.h"
#include "prompter.h"
#include "services/package_context.h"
#include "task_sink.h"
#include "ui_strings.h"
#include "window_test_support.h"
#include "zpk/library_edition.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace fs = std::filesystem;
using namespace zpk::ui;

using namespace zpk::ui::test_support;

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
    int row = RowNamed("a.txt");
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
    ASSERT_TRUE(frame_->TriggerCommand(33126));  // clear, after its question
    ASSERT_EQ(prompter_->messages.size(), 2);
    EXPECT_EQ(prompter_->messages[1], "Clear data fail");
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
    // Create patch saves and closes the package before its dialog (closed here at once).
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    ASSERT_TRUE(frame_->TriggerCommand(33114));
    EXPECT_FALSE(frame_->Action(33004)->isEnabled());
    Open();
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

TEST_F(WindowTest, AHostileEntryIsRefusedOnExtractAndNothingLandsOutside) {
    const std::string evil_bytes = "hostile bytes that must not land anywhere";
    package_ = (fs::path(dir_) / "hostile.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"x\\..\\..\\evil", evil_bytes}, {"good.txt", "good"}}));
    Open();
    const fs::path out = fs::path(dir_) / "w1" / "w2" / "out";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    // The extract fails and names the refused entry.
    ASSERT_EQ(prompter_->messages.size(), 1) << prompter_->messages.join("|").toStdString();
    EXPECT_TRUE(prompter_->messages[0].startsWith("The operation has failed"));
    EXPECT_TRUE(prompter_->messages[0].contains("x\\..\\..\\evil"))
        << prompter_->messages[0].toStdString();
    // Whatever else was written stays inside the chosen folder.
    for (const auto& [name, bytes] : Tree(out)) EXPECT_NE(bytes, evil_bytes) << name;
    // Nothing of it anywhere in the scratch folder (the package itself aside).
    for (const auto& [name, bytes] : Tree(dir_)) {
        if (name.ends_with(".zpk")) continue;
        EXPECT_NE(bytes, evil_bytes) << name;
        EXPECT_EQ(fs::path(name).filename().string().find("evil"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "w1" / "evil"));
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "w1" / "w2" / "evil"));
}

TEST_F(WindowTest, APasswordIsAskedForAndNeverStored) {
    package_ = (fs::path(dir_) / "locked.zpk").string();
    // Keyed with "secret", as the command line keys it (it lower-cases what it is given).
    ASSERT_TRUE(BuildPackage(package_ + "?password=secret", {{"a.txt", "alpha"}}));
    const QString path = QString::fromStdString(package_);
    // A wrong code: "code error!".
    prompter_->inputs = {QStringLiteral("wrong")};
    EXPECT_FALSE(frame_->GetDocument()->OnOpenDocument(path));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages[0], "code error!");
    // Cancelled: box 530 with the reason filled in.
    prompter_->inputs = {std::nullopt};
    EXPECT_FALSE(frame_->GetDocument()->OnOpenDocument(path));
    ASSERT_EQ(prompter_->messages.size(), 2);
    EXPECT_TRUE(prompter_->messages[1].startsWith("Open package fail"));
    EXPECT_FALSE(prompter_->messages[1].contains("%s")) << prompter_->messages[1].toStdString();
    // "Secret" typed opens it (tried as typed, then lower-cased), read-only.
    prompter_->inputs = {QStringLiteral("Secret")};
    ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(path));
    EXPECT_EQ(prompter_->messages.size(), 2);
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsReadOnly());
    frame_->UpdateAllViews();
    bool listed = false;
    for (int row = 0; row < frame_->GetView()->model()->rowCount(); ++row) {
        listed = listed || Cell(row, 0) == "a.txt";
    }
    EXPECT_TRUE(listed);
    // The same through the open command's path, with the caller's read-only choice kept.
    prompter_->inputs = {QStringLiteral("secret")};
    ASSERT_TRUE(frame_->GetDocument()->OpenPackage(path, false));
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsReadOnly());
    // The window goes (its profile is written) and no file of the config folder holds it.
    frame_.reset();
    const char* config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    size_t files = 0;
    for (const auto& [name, bytes] : Tree(config)) {
        ++files;
        std::string lower = bytes;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lower.find("secret"), std::string::npos) << name;
    }
    EXPECT_GT(files, 0u);  // the profile was written there
}

TEST_F(WindowTest, APasswordTheCommandLineSetOpensWhateverItHolds) {
    package_ = (fs::path(dir_) / "keyed.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"a.txt", "alpha"}}));
    // Locked as `Packager encrypt p.zpk "Ä&B=?/ x"` locks it: ASCII letters lowered, the rest
    // (an '&' that a path option would end at, a non-ASCII capital) as typed.
    {
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(SFileOpenArchive(package_.c_str(), 0, &ha, 0));
        SetArchivePassword(ha, "\xC3\x84&b=?/ x");
        ASSERT_TRUE(SFileCloseArchive(ha, true));
    }
    const QString path = QString::fromStdString(package_);
    prompter_->inputs = {QString::fromUtf8("\xC3\x84&B=?/ X")};
    ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(path));
    EXPECT_TRUE(prompter_->messages.empty());
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsReadOnly());
}

TEST_F(WindowTest, AHundredThousandEntryFolderFetchesOnlyTheDrawnRows) {
    package_ = (fs::path(dir_) / "big.zpk").string();
    std::vector<std::pair<std::string, std::string>> files;
    constexpr int kCount = 100000;
    files.reserve(kCount);
    for (int i = 0; i < kCount; ++i) files.emplace_back("big\\f" + std::to_string(i), "x");
    ASSERT_TRUE(BuildPackage(package_, files, 131072));
    frame_->resize(800, 600);
    Open();
    CPackagerView* view = frame_->GetView();
    QTreeWidget* tree = view->tree();
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
    CPackageListModel* model = view->model();
    model->fetches = 0;
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    ASSERT_EQ(model->rowCount(), kCount);
    ASSERT_TRUE(WaitFor([&] { return model->fetches > 0; }));  // drawn
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const int visible = view->list()->viewport()->height() / 10 + 2;
    EXPECT_LE(model->fetches, static_cast<uint64_t>(visible * 4)) << model->fetches;
    // Scrolled to the end: again only the rows in view.
    const uint64_t before = model->fetches;
    view->list()->scrollToBottom();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_GT(model->fetches, before);
    EXPECT_LE(model->fetches - before, static_cast<uint64_t>(visible * 4)) << model->fetches;
    EXPECT_TRUE(Cell(kCount - 1, 0).startsWith("f"));
}

TEST_F(WindowTest, SetMaxEntryCountRefusesTooSmallAnswersAndRelistsAfter) {
    Open();
    zpk::services::CPackageContext& context = frame_->GetDocument()->GetContext();
    const uint32_t real = context.GetMaxFileCount();
    const uint32_t initial = context.GetFileCount();
    ASSERT_LT(real + 1, initial);
    const QString quoted = QStringLiteral("\"%1\"").arg(real);
    // "abc" reads as 0; 0 and the real count itself are refused, naming the real count.
    for (const QString& answer :
         {QStringLiteral("abc"), QStringLiteral("0"), QString::number(real)}) {
        prompter_->messages.clear();
        prompter_->inputs = {answer};
        ASSERT_TRUE(frame_->TriggerCommand(33124)) << answer.toStdString();
        ASSERT_EQ(prompter_->messages.size(), 1) << answer.toStdString();
        EXPECT_TRUE(prompter_->messages[0].endsWith(quoted))
            << prompter_->messages[0].toStdString();
        EXPECT_EQ(context.GetFileCount(), initial);
    }
    // Between the real count and the current one: question 162 (answered Yes), then set.
    prompter_->messages.clear();
    prompter_->inputs = {QString::number(real + 1)};
    const int refreshes = frame_->GetView()->model()->rowCount();
    ASSERT_TRUE(frame_->TriggerCommand(33124));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].contains(QString::number(real + 1)));
    EXPECT_TRUE(prompter_->messages[0].contains(QString::number(initial)));
    EXPECT_TRUE(prompter_->messages[0].endsWith("continue to update?"));
    EXPECT_GE(context.GetFileCount(), real + 1);  // the library may round it up
    EXPECT_LT(context.GetFileCount(), initial);
    // The view was rebuilt: the list file row is gone, the files are still listed.
    bool listfile = false;
    bool file = false;
    for (int row = 0; row < frame_->GetView()->model()->rowCount(); ++row) {
        listfile = listfile || Cell(row, 0) == "(listfile)";
        file = file || Cell(row, 0) == "a.txt";
    }
    EXPECT_FALSE(listfile);
    EXPECT_TRUE(file);
    EXPECT_EQ(frame_->GetView()->model()->rowCount(), refreshes - 1);
    // Above the library's limit: refused naming it.
    prompter_->messages.clear();
    prompter_->inputs = {QStringLiteral("4294967294")};
    ASSERT_TRUE(frame_->TriggerCommand(33124));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].contains("4294967293"));
}

TEST_F(WindowTest, TheSplitterPositionSurvivesARestart) {
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    settings.remove(QStringLiteral("splt/init_v50003/VertSplitPos"));
    settings.sync();
    frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
    frame_->show();
    ASSERT_TRUE(WaitFor([&] { return frame_->GetView()->splitter()->width() > 400; }));
    EXPECT_EQ(frame_->GetView()->splitter()->sizes().front(), 200);  // the first run
    // The user drags the bar (what the splitter's moved signal runs), then the program ends.
    frame_->GetView()->splitter()->setSizes({321, 600});
    frame_->GetView()->splitter()->SavePosition();
    frame_.reset();
    frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
    frame_->show();
    ASSERT_TRUE(WaitFor([&] { return frame_->GetView()->splitter()->width() > 400; }));
    EXPECT_EQ(frame_->GetView()->splitter()->sizes().front(), 321);
}

#ifdef ZPK_NZPK_PATH
namespace {
// A copy of some of /usr/share/doc: regular, non-empty files only, no links, no case twins
// (the first in byte order kept).
size_t CopyDocTree(const fs::path& to, size_t limit) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink() || !it->is_regular_file() || it->file_size() == 0) continue;
        if (access(it->path().c_str(), R_OK) != 0) continue;
        found.push_back(fs::relative(it->path(), "/usr/share/doc"));
    }
    std::sort(found.begin(), found.end());
    std::set<std::string> lowered;
    size_t copied = 0;
    for (const fs::path& rel : found) {
        if (copied == limit) break;
        const std::string name = rel.string();
        if (name.find('\\') != std::string::npos) continue;
        std::string low = name;
        std::transform(low.begin(), low.end(), low.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Neither the file nor any folder on its way may clash in case with one already kept.
        bool twin = false;
        for (size_t cut = 0; (cut = low.find('/', cut)) != std::string::npos; ++cut) {
            if (lowered.count(low.substr(0, cut) + "|file")) twin = true;
        }
        if (twin || lowered.count(low + "|file") || lowered.count(low + "|dir")) continue;
        bool dir_twin = false;
        for (size_t cut = 0; (cut = name.find('/', cut)) != std::string::npos; ++cut) {
            const std::string prefix_low = low.substr(0, cut) + "|dir";
            const std::string prefix = name.substr(0, cut);
            if (lowered.count(prefix_low) && !fs::exists(to / prefix)) dir_twin = true;
        }
        if (dir_twin) continue;
        fs::create_directories((to / rel).parent_path());
        fs::copy_file(fs::path("/usr/share/doc") / rel, to / rel);
        lowered.insert(low + "|file");
        for (size_t cut = 0; (cut = low.find('/', cut)) != std::string::npos; ++cut) {
            lowered.insert(low.substr(0, cut) + "|dir");
        }
        ++copied;
    }
    return copied;
}

QString RunNzpk(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(ZPK_NZPK_PATH), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}
}  // namespace

TEST_F(WindowTest, ADocTreeMatchesNzpkListAndExtractsIdentically) {
    const fs::path doc = fs::path(dir_) / "doc";
    ASSERT_GT(CopyDocTree(doc, 400), 20u);
    package_ = (fs::path(dir_) / "doc.zpk").string();
    ASSERT_FALSE(RunNzpk({QStringLiteral("create"), QString::fromStdString(doc.string()),
                          QString::fromStdString(package_)})
                     .isEmpty());
    const QString listing = RunNzpk({QStringLiteral("list"), QString::fromStdString(package_)});
    std::map<std::string, std::string> expected;  // name -> size as the list shows it
    std::set<std::string> expected_dirs;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        expected[parts[0].toStdString()] =
            CPackagerView::FormatSize(parts[1].toULongLong()).toStdString();
        for (qsizetype cut = parts[0].indexOf(QLatin1Char('\\')); cut >= 0;
             cut = parts[0].indexOf(QLatin1Char('\\'), cut + 1)) {
            expected_dirs.insert(parts[0].left(cut).toStdString());
        }
    }
    ASSERT_EQ(expected.size(), Tree(doc).size());
    Open();
    // Every folder of the tree, and every row of each folder's list.
    CPackagerView* view = frame_->GetView();
    std::map<std::string, std::string> shown;
    std::set<std::string> shown_dirs;
    std::vector<QTreeWidgetItem*> pending = {view->tree()->topLevelItem(0)};
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        view->tree()->setCurrentItem(item);  // selecting a folder fills in its subfolders
        for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
        const QString folder = view->GetSelectedTreePath();
        if (!folder.isEmpty()) shown_dirs.insert(folder.toStdString());
        const QString prefix = folder.isEmpty() ? folder : folder + QLatin1Char('\\');
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            if (!view->RowIsFile(row) || Cell(row, 0) == "(listfile)") continue;
            shown[(prefix + Cell(row, 0)).toStdString()] = Cell(row, 1).toStdString();
        }
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown_dirs, expected_dirs);
    // Extract all from the root, then the copy reads back as the source.
    view->tree()->setCurrentItem(view->tree()->topLevelItem(0));
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    fs::remove(out / "(listfile)");
    EXPECT_TRUE(Tree(out) == Tree(doc));
}
#endif

// Under LeakSanitizer: fontconfig keeps a cache for the life of the process, which the checker
// counts as a leak. Only that system library is excused, by name.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Scripted answers, but boxes of names are shown by the product's own dialog prompter.
struct RealNamesPrompter : ScriptedPrompter {
    std::unique_ptr<Prompter> dialogs;
    MsgAnswer MessageWithNames(QWidget* parent, const QString& text, const QString& caption,
                               MsgIcon icon, const QStringList& names) override {
        messages << text;
        return dialogs->MessageWithNames(parent, text, caption, icon, names);
    }
};

// Whether `inner` lies inside `outer`, for the messages.
::testing::AssertionResult Inside(const QRect& inner, const QRect& outer) {
    if (outer.contains(inner)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << inner.x() << "," << inner.y() << " " << inner.width() << "x" << inner.height()
           << " is not inside " << outer.x() << "," << outer.y() << " " << outer.width() << "x"
           << outer.height();
}

}  // namespace

TEST_F(WindowTest, FiveThousandFailedNamesFitTheScreenInAScrollingList) {
    // 5,000 entries whose names extraction refuses: extracting them fails for each.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 5000; ++i) {
        files.emplace_back("x\\..\\..\\evil" + std::to_string(i), "bytes");
    }
    package_ = (fs::path(dir_) / "refused.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, files, 5100));
    Open();
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    auto names = std::make_unique<RealNamesPrompter>();
    RealNamesPrompter* real = names.get();
    prompter_ = names.get();
    prompter_->folder = QString::fromStdString(out.string());
    SetPrompter(nullptr);  // the dialog prompter comes back; it is lent to ours
    real->dialogs = SetPrompter(std::move(names));

    int listed = -1;
    QString count;
    QRect box_rect;
    QRect ok_rect;
    QRect screen_rect;
    bool scrolls = false;
    WhenModal<CNamesBox>([&](CNamesBox* box) {
        listed = box->List()->count();
        count = box->CountLabel()->text();
        box_rect = box->frameGeometry();
        screen_rect = box->screen()->availableGeometry();
        ok_rect = QRect(box->OkButton()->mapTo(box, QPoint(0, 0)), box->OkButton()->size());
        scrolls = box->List()->verticalScrollBar()->maximum() > 0;
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    ASSERT_EQ(real->messages.size(), 1);
    EXPECT_TRUE(real->messages[0].startsWith("The operation has failed"));
    EXPECT_EQ(listed, 5000);
    EXPECT_EQ(count, "5000 files:");
    EXPECT_TRUE(scrolls);
    EXPECT_TRUE(Inside(box_rect, screen_rect));
    EXPECT_TRUE(Inside(ok_rect, QRect(QPoint(0, 0), box_rect.size())));

    // On a 1600 x 900 screen, the same box with its OK button.
    QStringList failed;
    for (int i = 0; i < 5000; ++i) failed << QStringLiteral("x\\..\\..\\evil%1 refused").arg(i);
    CNamesBox box(MsgIcon::kStop, "Packager", LoadString(167), failed);
    const QRect screen(0, 0, 1600, 900);
    box.FitTo(screen);
    box.show();
    QApplication::processEvents();
    EXPECT_TRUE(Inside(box.frameGeometry(), screen));
    EXPECT_LE(box.height(), 900 * 4 / 5);
    EXPECT_TRUE(Inside(QRect(box.OkButton()->mapTo(&box, QPoint(0, 0)), box.OkButton()->size()),
                       box.rect()));
    EXPECT_GT(box.List()->height(), 10 * box.List()->sizeHintForRow(0));
    EXPECT_GT(box.List()->verticalScrollBar()->maximum(), 0);
    std::printf("names box: %d x %d on %d x %d (%d names)\n", box.width(), box.height(),
                screen.width(), screen.height(), box.List()->count());
}

TEST_F(WindowTest, ExtractAndOpenSayWhatFailedAndAnEmptyExtractSaysSo) {
    Open();
    bool progress_shown = false;
    frame_->on_progress_dialog = [&](CProgressDialog*) { progress_shown = true; };
    // A folder no file can be made in, whoever runs this (sysfs takes none, not even root's).
    prompter_->folder = "/sys";
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].startsWith("The files cannot be extracted to\n/sys\n"))
        << prompter_->messages[0].toStdString();
    EXPECT_TRUE(prompter_->messages[0].contains("error 5")) << prompter_->messages[0].toStdString();
    EXPECT_FALSE(prompter_->messages[0].contains("Please verify package"));
    EXPECT_FALSE(progress_shown);

    // Open with no xdg-open on the search path, and open with a chosen file that is no program.
    CPackagerView* view = frame_->GetView();
    int row = RowNamed("a.txt");
    ASSERT_GE(row, 0);
    view->list()->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    const std::string empty = dir_ + "/no-programs";
    fs::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    const bool opened = frame_->TriggerCommand(33005);
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(opened);
    ASSERT_EQ(prompter_->messages.size(), 2);
    EXPECT_TRUE(prompter_->messages[1].contains("xdg-open") &&
                prompter_->messages[1].contains("is not installed"))
        << prompter_->messages[1].toStdString();
    prompter_->files = {QString::fromStdString((source_ / "a.txt").string())};
    ASSERT_TRUE(frame_->TriggerCommand(32804));
    ASSERT_EQ(prompter_->messages.size(), 3);
    EXPECT_EQ(prompter_->messages[2], "The file cannot be opened with\n" +
                                          QString::fromStdString((source_ / "a.txt").string()) +
                                          "\n\nIt is not a program that can be run.");
    for (const QString& message : prompter_->messages) {
        EXPECT_FALSE(message.contains("Please verify package")) << message.toStdString();
    }
    EXPECT_FALSE(progress_shown);

    // A folder whose only file was deleted: nothing is written, and that is said.
    ASSERT_EQ(frame_->GetDocument()->GetContext().Delete("sub\\d.dat"), 0u);
    frame_->UpdateAllViews();
    row = RowNamed("sub");
    ASSERT_GE(row, 0);
    view->list()->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    EXPECT_TRUE(progress_shown);
    ASSERT_EQ(prompter_->messages.size(), 4);
    EXPECT_EQ(prompter_->messages[3],
              "Nothing was extracted: the chosen entries hold no files "
              "(deleted files are not extracted).");
    EXPECT_TRUE(Tree(out).empty());
}

// A writer killed in a change leaves the changed package and its journal. Opening it from the
// window rolls the change back, and the window says so once, naming the package; opening it
// again says nothing.
TEST_F(WindowTest, OpeningAPackageWhoseWriterWasKilledSaysTheChangeWasRolledBack) {
    const std::string before = ReadFile(package_);
    const std::string journal_path = package_ + "-journal";
    std::string changed, journal;
    {
        zpk::services::CPackageContext writer;
        ASSERT_EQ(writer.Open(package_, false), 0u);
        WriteFile(fs::path(dir_) / "late" / "e.bin", 300000, 'e');
        ASSERT_EQ(writer.PackItems("", {(fs::path(dir_) / "late" / "e.bin").string()}, {},
                                   {{"*", {0x200, 2}}}, 0, false, nullptr),
                  0u);
        ASSERT_TRUE(fs::exists(journal_path));
        changed = ReadFile(package_);
        journal = ReadFile(journal_path);
        writer.Close(false);
    }
    ASSERT_NE(changed, before);
    // What the killed writer left behind.
    std::ofstream(package_, std::ios::binary | std::ios::trunc) << changed;
    std::ofstream(journal_path, std::ios::binary | std::ios::trunc) << journal;

    prompter_->messages.clear();
    prompter_->files = {QString::fromStdString(package_)};
    ASSERT_TRUE(frame_->TriggerCommand(33002));  // &Open...
    ASSERT_EQ(prompter_->messages.size(), 1) << prompter_->messages.join('|').toStdString();
    EXPECT_EQ(prompter_->messages[0],
              "An unfinished change (its writer stopped) was rolled back:\n" +
                  QString::fromStdString(package_));
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_FALSE(fs::exists(journal_path));
    EXPECT_EQ(RowNamed("e.bin"), -1);
    EXPECT_GE(RowNamed("a.txt"), 0);

    prompter_->messages.clear();
    ASSERT_TRUE(frame_->TriggerCommand(33002));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
    frame_->GetDocument()->GetContext().Close(false);
    EXPECT_EQ(ReadFile(package_), before);
}
