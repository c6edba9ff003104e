// The pack file list, headless: its rows and attributes from lstat, the check marks and what OK
// hands back, the "Show Me Every Time" key in Packager.ini (read back by Python), packs from the
// window that leave out what was unchecked (read back by nzpk), and the dialogs' drop list
// refusing a drag out of a package list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <set>

#include "dialogs.h"
#include "dialogs/list_ctrl_ex.h"
#include "modal_driver.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Runs a program to its end, waiting at most 60 seconds, and returns its standard output decoded
// as UTF-8. Standard error is not part of the result. When `code` is given it receives the exit
// code, or -1 if the process crashed; without it a failed script can only show up as a text that
// differs from the expected one, so such callers compare the output.
QString RunTool(const QString& program, const QStringList& arguments, int* code = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (code != nullptr) {
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// [UIOptions] UpdateRuleAnyTime as Python's configparser reads it; "-" when absent.
QString IniShowKey(const fs::path& ini) {
    // Interpolation is off so that a '%' in some value is taken as plain text. The fallback keeps
    // two cases apart: a missing file, section or key prints "-", while a key with an empty value
    // prints an empty line.
    static const char kScript[] =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.read(sys.argv[1],encoding='utf-8')\n"
        "print(c.get('UIOptions','UpdateRuleAnyTime',fallback='-'))\n";
    // Trimming takes off the newline that print adds, so an empty value comes back as an empty
    // string.
    return RunTool(QStringLiteral("python3"), {"-c", kScript, Q(ini)}).trimmed();
}

// Runs the real dialog for the window's pack confirmation; counts how often it was asked.
struct FileListPrompter : ScriptedPrompter {
    int asked = 0;
    // Blocks in exec() until something closes the dialog, so a test that expects the question must
    // call AnswerFileList beforehand. The dialog edits `*files` in place on OK; false tells the
    // window that the user cancelled. The count goes up before the dialog runs, so cancelled
    // questions are counted too.
    bool ConfirmFileList(QWidget* parent, QStringList* files) override {
        ++asked;
        CFileListDialog dialog(files, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

// Window fixture whose file list question is the real dialog and whose working directory is the
// test's own folder. That keeps the key each test reads or writes in a Packager.ini of its own.
class FileListDialogTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Both raw pointers are taken before the move, since the unique_ptr is null afterwards.
        // `prompter_` must be redirected as well: the tests set their answers and read the
        // messages through it, and it has to be the same object the window asks.
        auto prompter = std::make_unique<FileListPrompter>();
        file_list_prompter_ = prompter.get();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);  // Packager.ini lives in the working directory
    }
    void TearDown() override {
        // The old directory comes back first, so that the base class is not torn down while the
        // process still works inside dir_.
        fs::current_path(old_cwd_);
        WindowTest::TearDown();
    }
    fs::path Ini() const { return fs::path(dir_) / "Packager.ini"; }
    // Replaces the whole file by this one key. The stream is a temporary, so it is flushed and
    // closed at the end of the statement and a dialog built on the next line reads the complete
    // file.
    void WriteIni(const std::string& value) {
        std::ofstream(Ini()) << "[UIOptions]\nUpdateRuleAnyTime=" << value << "\n";
    }
    static QStringList Column(const CFileListDialog& dialog, int column) {
        QStringList texts;
        for (int row = 0; row < dialog.List()->rowCount(); ++row) {
            texts << dialog.List()->item(row, column)->text();
        }
        return texts;
    }
    // The check marks live on column 0, the "No" cell; the states come back in row order.
    static QList<Qt::CheckState> Checks(const CFileListDialog& dialog) {
        QList<Qt::CheckState> states;
        for (int row = 0; row < dialog.List()->rowCount(); ++row) {
            states << dialog.List()->item(row, 0)->checkState();
        }
        return states;
    }
    // The next file list the window shows: rows in `uncheck` lose their check mark, then OK
    // (or Cancel when `cancel`).
    void AnswerFileList(QList<int> uncheck, bool cancel = false) {
        // Only schedules the answer, so it must be called before the command that opens the
        // dialog, which does not return until the dialog closes. The values are captured by copy
        // because the lambda runs later. It polls every 10 ms for about 500 tries, roughly five
        // seconds, and then gives up silently; the tests therefore also check how often the
        // question was asked.
        WhenModal<CFileListDialog>([uncheck, cancel](CFileListDialog* dialog) {
            // The rows must exist: item() returns null for a row the table does not have.
            for (int row : uncheck) dialog->List()->item(row, 0)->setCheckState(Qt::Unchecked);
            dialog->findChild<QPushButton*>(cancel ? "button_2" : "button_1")->click();
        });
    }
    // The package's names as nzpk lists them, once the window has let go of it.
    std::set<std::string> PackageNames() {
        EXPECT_TRUE(frame_->TriggerCommand(33116));
        std::set<std::string> names;
#ifdef ZPK_NZPK_PATH
        int code = -1;
        const QString out = RunTool(QStringLiteral(ZPK_NZPK_PATH), {"list", Q(package_)}, &code);
        EXPECT_EQ(code, 0);
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            // The name is the first tab-separated field of a line. A set makes the comparison
            // independent of the order in which nzpk lists them. Without ZPK_NZPK_PATH the set
            // stays empty, so callers compare it under the same #ifdef.
            names.insert(line.section('\t', 0, 0).toStdString());
        }
#endif
        return names;
    }

    // Not owned: the same object as prompter_, kept with its own type so that tests can reach
    // `asked`.
    FileListPrompter* file_list_prompter_ = nullptr;
    fs::path old_cwd_;
};

TEST_F(FileListDialogTest, ShowsEachPathWithItsAttributesAndSizeAllChecked) {
    const fs::path root = fs::path(dir_) / "local";
    // The sizes sit on the unit borders: 1023 is still shown in bytes, 1024 becomes 1.00 KB and
    // 1048576, which is 1024 * 1024, becomes 1.00 MB.
    WriteFile(root / "normal.txt", 1023, 'n');
    WriteFile(root / ".hidden", 1024, 'h');
    WriteFile(root / "readonly.bin", 1048576, 'r');
    // No write bit for anybody: this is what the row must show as Readonly.
    chmod((root / "readonly.bin").c_str(), 0444);
    fs::create_directories(root / "folder");
    fs::create_directories(root / ".git");
    chmod((root / ".git").c_str(), 0555);
    const std::string target = "folder";
    // The size of a symbolic link is the length of its target text, so with the target "folder"
    // the row must read "6 B".
    fs::create_directory_symlink(target, root / "link");
    struct Row {
        std::string path;
        const char* attributes;
        QString size;
    };
    // Attributes combine in a fixed order, Directory, Hidden, Readonly, as .git shows with its
    // leading dot and mode 0555. "Normal" stands for a path with none of them. The sizes of
    // directories stay empty.
    const Row rows[] = {
        {(root / "normal.txt").string(), "Normal", "1023 B"},
        {(root / ".hidden").string(), "Hidden", "1.00 KB"},
        {(root / "readonly.bin").string(), "Readonly", "1.00 MB"},
        {(root / "folder").string() + "/", "Directory", ""},  // as pack directory hands it
        {(root / ".git").string(), "Directory,Hidden,Readonly", ""},
        // The link itself, not the folder it points at.
        {(root / "link").string(), "Normal", QString("%1 B").arg(target.size())},
        {(root / "gone.txt").string(), "", ""},  // cannot be read: empty cells, still checked
    };
    QStringList files;
    for (const Row& row : rows) files << QString::fromStdString(row.path);
    // The dialog keeps a pointer to `files`, so the list has to outlive it.
    CFileListDialog dialog(&files);

    EXPECT_EQ(dialog.windowTitle(), QString("Pack File List"));
    QTableWidget* list = dialog.List();
    // Stops here on a wrong count, because the loop below would otherwise dereference header items
    // that do not exist.
    ASSERT_EQ(list->columnCount(), 4);
    const QStringList headers = {"No", "Name", "Attributes", "Size"};
    const int widths[] = {60, 300, 120, 120};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(list->horizontalHeaderItem(column)->text(), headers[column]);
        EXPECT_EQ(list->columnWidth(column), widths[column]) << column;
    }
    // The header starts with image 1 although all rows are checked; the first click on it
    // therefore checks rather than clears.
    EXPECT_EQ(dialog.HeaderImage(), 1);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(dialog.ShowEveryTimeBox()->text(), QString("Show Me Every Time"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("button_1084")->text(), QString("Filter Rule..."));

    ASSERT_EQ(list->rowCount(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < list->rowCount(); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(list->item(i, 0)->text(), QString::number(i));
        EXPECT_EQ(list->item(i, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(list->item(i, 1)->text(), QString::fromStdString(rows[i].path));
        EXPECT_EQ(list->item(i, 2)->text(), QString(rows[i].attributes));
        EXPECT_EQ(list->item(i, 3)->text(), rows[i].size);
        // The static helper, called with the path alone, must agree with the cell the dialog
        // filled.
        EXPECT_EQ(CFileListDialog::FormatAttributes(QString::fromStdString(rows[i].path)),
                  QString(rows[i].attributes));
    }
    // Gives the directory its write permission back before the fixture is torn down.
    chmod((root / ".git").c_str(), 0755);
}

TEST_F(FileListDialogTest, OkKeepsTheCheckedPathsInOrderAndCancelKeepsTheList) {
    const QStringList all = {Q(source_ / "a.txt"), Q(source_ / "b10.bin"), Q(source_ / "b9.bin"),
                             Q(source_ / "sub") + "/"};
    {
        QStringList files = all;
        CFileListDialog dialog(&files);
        // Of the four rows 1 and 3 lose their mark, so OK must leave entries 0 and 2, in the
        // caller's order. The dialog is never shown; click() works on its buttons all the same.
        dialog.List()->item(1, 0)->setCheckState(Qt::Unchecked);
        dialog.List()->item(3, 0)->setCheckState(Qt::Unchecked);
        dialog.findChild<QPushButton*>("button_1")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(files, (QStringList{all[0], all[2]}));
    }
    {
        QStringList files = all;
        CFileListDialog dialog(&files);
        // A row is unchecked before Cancel, so a dialog that wrote its marks back on either button
        // would be caught.
        dialog.List()->item(0, 0)->setCheckState(Qt::Unchecked);
        dialog.findChild<QPushButton*>("button_2")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(files, all);
    }
    {
        // Without a caller's list OK does nothing and the dialog stays open.
        CFileListDialog dialog(nullptr);
        // Shown here, unlike in the blocks above, because isVisible() is what proves that OK did
        // not close it.
        dialog.show();
        dialog.findChild<QPushButton*>("button_1")->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        dialog.reject();
    }
}

TEST_F(FileListDialogTest, TheNoHeaderChecksAndClearsEveryRow) {
    QStringList files = {Q(source_ / "a.txt"), Q(source_ / "b10.bin"), Q(source_ / "b9.bin")};
    CFileListDialog dialog(&files);
    QHeaderView* header = dialog.List()->horizontalHeader();
    const QList<Qt::CheckState> checked(3, Qt::Checked);
    const QList<Qt::CheckState> cleared(3, Qt::Unchecked);

    // Emitting the header's signal takes the place of a mouse click on the column title.
    emit header->sectionClicked(1);  // only "No" acts
    EXPECT_EQ(dialog.HeaderImage(), 1);
    EXPECT_EQ(Checks(dialog), checked);

    // One row is cleared first, so that the checking click has something to change; with all rows
    // checked a click that did nothing would pass as well.
    dialog.List()->item(1, 0)->setCheckState(Qt::Unchecked);
    emit header->sectionClicked(0);
    EXPECT_EQ(dialog.HeaderImage(), 2);
    EXPECT_EQ(Checks(dialog), checked);
    // The click follows the header image, not the rows: image 1 checks all and turns to 2, image 2
    // clears all and turns back to 1.
    emit header->sectionClicked(0);
    EXPECT_EQ(dialog.HeaderImage(), 1);
    EXPECT_EQ(Checks(dialog), cleared);

    // Two clicks leave every row unchecked: OK empties the caller's list.
    dialog.findChild<QPushButton*>("button_1")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(FileListDialogTest, ShowMeEveryTimeReadsAndWritesTheKeyAtOnce) {
    QStringList files = {Q(source_ / "a.txt")};
    {
        // No file: the default, YES.
        ASSERT_FALSE(fs::exists(Ini()));
        CFileListDialog dialog(&files);
        QCheckBox* box = dialog.ShowEveryTimeBox();
        EXPECT_TRUE(box->isChecked());
        box->click();
        EXPECT_EQ(IniShowKey(Ini()), QString("NO"));  // written before the dialog closes
        box->click();
        EXPECT_EQ(IniShowKey(Ini()), QString("YES"));
        dialog.reject();
    }
    // Only "yes", in whatever case, turns the box on. An empty value counts as off, unlike a
    // missing file, and so does "TRUE".
    const std::pair<const char*, bool> values[] = {{"yes", true}, {"Yes", true}, {"NO", false},
                                                   {"no", false}, {"", false},   {"TRUE", false}};
    for (const auto& [value, on] : values) {
        WriteIni(value);
        CFileListDialog dialog(&files);
        EXPECT_EQ(dialog.ShowEveryTimeBox()->isChecked(), on) << "'" << value << "'";
        dialog.reject();
        // The text in the file must be the one written above, with its case kept, so merely
        // opening the dialog does not normalise it.
        EXPECT_EQ(IniShowKey(Ini()), QString(value).trimmed()) << "Cancel writes nothing";
    }
}

TEST_F(FileListDialogTest, UncheckedFilesAreLeftOutOfPacksFromTheWindow) {
    const fs::path local = fs::path(dir_) / "new";
    WriteFile(local / "x.txt", 10, 'x');
    WriteFile(local / "y.txt", 20, 'y');
    WriteFile(local / "z.txt", 30, 'z');
    WriteFile(local / "drop1.txt", 40, '1');
    WriteFile(local / "drop2.txt", 50, '2');
    WriteFile(local / "tree" / "t.txt", 60, 't');
    Open();

    // Pack file: y unchecked.
    prompter_->files = {Q(local / "x.txt"), Q(local / "y.txt"), Q(local / "z.txt")};
    // Row 1 of x, y, z is y.txt. The answer is queued before the command because the command
    // blocks until the dialog has closed.
    AnswerFileList({1});
    ASSERT_TRUE(frame_->TriggerCommand(33009));
    // Dropped files: the first unchecked.
    AnswerFileList({0});
    // A drop onto the window asks the same question as the pack command.
    frame_->OnDropFiles({Q(local / "drop1.txt"), Q(local / "drop2.txt")});
    // Pack directory with its one row unchecked: nothing is packed, and nothing is asked.
    prompter_->folder = Q(local / "tree");
    bool progress_shown = false;
    // Hooked in only after the two packs that do run, so a true here can come only from the steps
    // below.
    frame_->on_progress_dialog = [&](CProgressDialog*) { progress_shown = true; };
    // The list holds the folder as a single row, not the files in it; unchecking row 0 leaves
    // nothing to pack.
    AnswerFileList({0});
    ASSERT_TRUE(frame_->TriggerCommand(33010));
    EXPECT_FALSE(progress_shown);
    // Cancel: nothing packed either.
    prompter_->files = {Q(local / "tree" / "t.txt")};
    AnswerFileList({}, true);
    ASSERT_TRUE(frame_->TriggerCommand(33009));
    EXPECT_FALSE(progress_shown);

    // Pack file, drop, pack directory and the cancelled pack file: four questions, including the
    // two that packed nothing.
    EXPECT_EQ(file_list_prompter_->asked, 4);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
#ifdef ZPK_NZPK_PATH
    std::set<std::string> names = PackageNames();
    // "(listfile)" is none of the files packed here, so it is taken out before the exact
    // comparison. The rest are the four files already in the package plus x, z and drop2; y, drop1
    // and t.txt must be missing.
    names.erase("(listfile)");
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b10.bin", "b9.bin", "sub\\d.dat", "x.txt",
                                            "z.txt", "drop2.txt"}));
#endif
}

TEST_F(FileListDialogTest, WithTheKeyOffTheWindowPacksEverythingWithoutAsking) {
    // Written before the window opens the package. The mixed case checks that the window, like the
    // dialog, does not depend on the spelling "NO".
    WriteIni("No");
    const fs::path local = fs::path(dir_) / "new";
    WriteFile(local / "x.txt", 10, 'x');
    WriteFile(local / "y.txt", 20, 'y');
    Open();
    prompter_->files = {Q(local / "x.txt"), Q(local / "y.txt")};
    // No answer is queued, so an unexpected question would block in exec() instead of passing
    // unseen.
    ASSERT_TRUE(frame_->TriggerCommand(33009));
    EXPECT_EQ(file_list_prompter_->asked, 0);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
#ifdef ZPK_NZPK_PATH
    const std::set<std::string> names = PackageNames();
    EXPECT_EQ(names.count("x.txt") + names.count("y.txt"), 2u);
#endif
}

// Counts the times the URL list is asked for: a drag out of a package list would start
// extracting its files then.
struct CountingMimeData : QMimeData {
    // Mutable because Qt asks for the data through a const method.
    mutable int url_requests = 0;
    // QMimeData::urls() ends up here, so a read of the list is counted whichever way the widget
    // makes it. The base class then supplies the stored value, so the drag behaves like an
    // ordinary one.
    QVariant retrieveData(const QString& type, QMetaType preferred) const override {
        if (type == QStringLiteral("text/uri-list")) ++url_requests;
        return QMimeData::retrieveData(type, preferred);
    }
};

TEST(ListCtrlExDropTest, RefusesADragOutOfAPackageListWithoutReadingItsUrls) {
    // Comes first, since Qt needs an application object before a widget can be made.
    App();
    const std::string dir = MakeTempDir();
    WriteFile(fs::path(dir) / "f.txt", 3, 'f');
    CListCtrlEx list(1082);
    // Large enough that the event positions used below lie inside the viewport.
    list.resize(200, 200);
    list.show();
    int dropped = 0;
    QObject::connect(&list, &CListCtrlEx::filesDropped, [&dropped] { ++dropped; });
    // The own drag goes first: `dropped` runs on across both passes, so it must still be 0 after
    // the first and exactly 1 after the second.
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own drag" : "file manager drag");
        CountingMimeData data;
        data.setUrls({QUrl::fromLocalFile(Q(fs::path(dir) / "f.txt"))});
        // Both drags carry the same URL; this extra format is the only difference, so it alone
        // must decide the refusal.
        if (own) {
            data.setData(
                QStringLiteral("application/x-package-ole-73163faa-02db-4c6a-b551-405cc332e5fa"),
                QByteArray(1, '\0'));
        }
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared before each event is sent, so that an accepted event afterwards was accepted by
        // the list.
        enter.setAccepted(false);
        QApplication::sendEvent(list.viewport(), &enter);
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        QApplication::sendEvent(list.viewport(), &move);
        // Sent even after a refused enter and move, so the drop handler has to refuse by itself
        // and not rely on the earlier events.
        QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QApplication::sendEvent(list.viewport(), &drop);
        EXPECT_EQ(enter.isAccepted(), !own);
        EXPECT_EQ(move.isAccepted(), !own);
        EXPECT_EQ(drop.isAccepted(), !own);
        if (own) {
            EXPECT_EQ(data.url_requests, 0);
            EXPECT_EQ(dropped, 0);
        } else {
            EXPECT_GT(data.url_requests, 0);  // the count does see a read
            EXPECT_EQ(dropped, 1);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
