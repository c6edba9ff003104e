// The patch dialog and its list control, headless: real drop events on the lists, the list
// commands at a right-click point, and patches made by the worker from a base package (made by
// nzpk) and a newer folder, checked with tools we did not write.
#include "dialogs/patch_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <deque>
#include <random>

#include "chain_dialog_test_support.h"
#include "dialogs/list_ctrl_ex.h"
#include "dialogs/options_dialog.h"
#include "dialogs/package_name_suggestion.h"
#include "dialogs/timer_bar.h"
#include "main_frame.h"
#include "ui_strings.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

TEST(PackageNameSuggestionTest, TagGoesBeforeTheExtensionOfTheLastComponent) {
    struct Case {
        const char* first;
        const char* tag;
        QStringList inputs;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/a.zpk", "_patch", {}, "/d/a_patch.zpk"},
        {"/d/A.ZPK", "_patch", {}, "/d/A_patch.ZPK"},
        {"/d/p1.zpk", "_merge", {}, "/d/p1_merge.zpk"},
        // ".zpk" inside a folder name is no extension: the base itself is never suggested.
        {"/d.zpk/base", "_patch", {}, "/d.zpk/base_patch.zpk"},
        {"/d.zpk/b.zpk", "_patch", {}, "/d.zpk/b_patch.zpk"},
        // A base chain that already holds a_patch.zpk gets another name.
        {"/d/a.zpk",
         "_patch",
         {"/d/a.zpk", "/d/a_patch.zpk", "/d/a_patch2.zpk"},
         "/d/a_patch3.zpk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuggestPackageName(c.first, c.tag, c.inputs), QString(c.expected)) << c.first;
    }
}

TEST(TimerBarTest, StepsGoOnFromTheSharedCounterAndWrap) {
    App();
    TimerBarCounter counter;
    QProgressBar first, second;
    CTimerBar one(&first, &counter, nullptr);
    one.Step();
    EXPECT_GE(counter.value, 10u);
    EXPECT_LE(counter.value, 19u);
    const uint32_t after_one = counter.value;
    CTimerBar two(&second, &counter, nullptr);  // a later dialog of the same class
    two.Step();
    EXPECT_GE(counter.value, after_one + 10);
    EXPECT_EQ(second.value(), static_cast<int>(counter.value % 1000));
    counter.value = 0xFFFFFFF0u;  // the next step reaches the top: back to 0
    two.Step();
    EXPECT_EQ(counter.value, 0u);
    two.Start();
    EXPECT_TRUE(two.IsRunning());
    two.Finish();
    EXPECT_FALSE(two.IsRunning());
    EXPECT_EQ(second.value(), 1000);
}

class PatchDialogTest : public ChainDialogTest {
  protected:
    // Opens the package and packs a new file into it through "Pack file" (33009): its data is
    // in the package, its row not written yet. The packed file's local path.
    fs::path OpenWithAnUnsavedFile() {
        Open();
        const fs::path added = fs::path(dir_) / "added" / "new.bin";
        WriteFile(added, 300000, 'n');
        prompter_->files = {Q(added.string())};
        EXPECT_TRUE(frame_->TriggerCommand(33009));
        EXPECT_TRUE(WaitFor([&] { return RowNamed("new.bin") >= 0; }));
        return added;
    }
};

TEST_F(PatchDialogTest, DropsOnTheListsKeepTheirOwnKinds) {
    const std::string a = dir_ + "/a.zpk";
    WriteFile(a, 10, 'x');
    WriteFile(dir_ + "/b.txt", 10, 'y');
    fs::create_directories(dir_ + "/folder");
    fs::create_directories(dir_ + "/box.zpk");  // a folder is never a base package
    CPatchDialog dialog(nullptr);
    dialog.show();
    const QStringList dropped = {Q(a), Q(dir_ + "/b.txt"), Q(dir_ + "/folder"),
                                 Q(dir_ + "/box.zpk")};
    DropOn(dialog.BaseList(), dropped);
    EXPECT_EQ(dialog.BaseList()->Rows(), QStringList{Q(a)});
    EXPECT_EQ(dialog.PatchFileEdit()->text(), Q(dir_ + "/a_patch.zpk"));
    DropOn(dialog.BaseList(), {Q(a)});  // once only
    EXPECT_EQ(dialog.BaseList()->RowCount(), 1);

    // The latest list takes folders and packages; Include directory follows its first row.
    EXPECT_TRUE(dialog.IncludeDirectory()->isChecked());
    EXPECT_FALSE(dialog.IncludeDirectory()->isEnabled());
    DropOn(dialog.LatestList(), dropped);
    EXPECT_EQ(dialog.LatestList()->Rows(),
              (QStringList{Q(a), Q(dir_ + "/folder"), Q(dir_ + "/box.zpk")}));
    EXPECT_FALSE(dialog.IncludeDirectory()->isEnabled());
    CPatchDialog folders(nullptr);
    folders.show();
    DropOn(folders.LatestList(), {Q(dir_ + "/folder"), Q(a)});
    EXPECT_TRUE(folders.IncludeDirectory()->isEnabled());
    EXPECT_TRUE(folders.PatchFileEdit()->text().isEmpty());
}

TEST_F(PatchDialogTest, ListCommandsWorkOnTheRowUnderTheRightClick) {
    CPatchDialog dialog(nullptr);
    dialog.show();
    for (const char* name : {"/1.zpk", "/2.zpk", "/3.zpk"})
        dialog.BaseList()->AppendRow(Q(dir_ + name));
    const QStringList start = dialog.BaseList()->Rows();
    auto enabled = [&](int menu_id, const char* id) {
        std::unique_ptr<QMenu> menu = dialog.BuildListMenu(menu_id);
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(id));
        return action != nullptr && action->isEnabled();
    };
    // Off the rows: only the append items.
    dialog.SetRightClickPoint(dialog.LatestList()->viewport()->mapToGlobal(QPoint(5, 5)));
    EXPECT_FALSE(enabled(CPatchDialog::kMenuLatest, "cmd_33104"));
    EXPECT_FALSE(enabled(CPatchDialog::kMenuLatest, "cmd_33106"));
    EXPECT_TRUE(enabled(CPatchDialog::kMenuLatest, "cmd_33107"));
    EXPECT_TRUE(enabled(CPatchDialog::kMenuLatest, "cmd_33108"));
    EXPECT_EQ(dialog.BuildListMenu(CPatchDialog::kMenuBase)->findChild<QAction*>("cmd_33108"),
              nullptr);

    dialog.SetRightClickPoint(RowPoint(dialog.BaseList(), 0));
    EXPECT_TRUE(enabled(CPatchDialog::kMenuBase, "cmd_33105"));
    dialog.OnMoveUp();  // the first row stays
    EXPECT_EQ(dialog.BaseList()->Rows(), start);
    dialog.SetRightClickPoint(RowPoint(dialog.BaseList(), 2));
    dialog.OnMoveDown();  // the last row stays
    EXPECT_EQ(dialog.BaseList()->Rows(), start);
    dialog.OnMoveUp();
    EXPECT_EQ(dialog.BaseList()->Rows(), (QStringList{start[0], start[2], start[1]}));
    dialog.SetRightClickPoint(RowPoint(dialog.BaseList(), 0));
    dialog.OnMoveDown();
    EXPECT_EQ(dialog.BaseList()->Rows(), (QStringList{start[2], start[0], start[1]}));
    dialog.OnDeletePackage();
    EXPECT_EQ(dialog.BaseList()->Rows(), (QStringList{start[0], start[1]}));

    // Appending a folder twice names it.
    prompter_->folder = Q(dir_);
    dialog.OnAppendDirectory();
    dialog.OnAppendDirectory();
    EXPECT_EQ(dialog.LatestList()->Rows(), QStringList{Q(dir_)});
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages[0],
              QString::fromUtf8("Invalid path\xef\xbc\x9apath has exist\n") + Q(dir_));
}

TEST_F(PatchDialogTest, EmptyListsStartNothing) {
    CPatchDialog dialog(nullptr);
    dialog.show();
    // "Filter rule setup..." runs the options dialog modally.
    bool options = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        options = dynamic_cast<COptionsDialog*>(modal) != nullptr;
        if (modal != nullptr) modal->close();
    });
    dialog.findChild<QPushButton*>("button_1032")->click();
    EXPECT_TRUE(options);
    dialog.BaseList()->AppendRow(Q(base_));
    dialog.OnGeneratePatch();
    EXPECT_FALSE(dialog.IsGenerating());
    EXPECT_EQ(prompter_->messages, QStringList{"Please check the input"});
}

#ifdef ZPK_NZPK_PATH

TEST_F(PatchDialogTest, AFolderPatchCarriesTheBaseTagAndOpensAsTheLatestTree) {
    const QString patch = Q(dir_ + "/base_patch.zpk");
    {
        CPatchDialog dialog(nullptr);
        dialog.show();
        DropOn(dialog.BaseList(), {Q(base_)});
        DropOn(dialog.LatestList(), {Q(latest_.string())});
        ASSERT_EQ(dialog.PatchFileEdit()->text(), patch);
        ASSERT_TRUE(dialog.IncludeDirectory()->isEnabled());
        dialog.IncludeDirectory()->setChecked(false);  // names as nzpk made them
        prompter_->answers = {MsgAnswer::kNo};
        dialog.OnGeneratePatch();
        ASSERT_TRUE(dialog.IsGenerating());
        EXPECT_FALSE(dialog.GenerateButton()->isEnabled());
        EXPECT_FALSE(dialog.CloseButton()->isEnabled());
        dialog.close();  // ignored while the worker runs
        dialog.reject();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
        // No: the dialog stays, ready for another run.
        EXPECT_EQ(prompter_->messages,
                  QStringList{QString::fromUtf8("Create patch success\xef\xbc\x8copen it now?")});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.GenerateButton()->isEnabled());
        EXPECT_TRUE(dialog.CloseButton()->isEnabled());
        EXPECT_EQ(dialog.Bar()->value(), 1000);
    }
    EXPECT_EQ(CompareTags(base_, patch.toStdString()), "");
    // Only the changed and added files went in.
    const std::optional<QString> listing = RunNzpkTool({"list", patch});
    ASSERT_TRUE(listing.has_value());
    QStringList names;
    for (const QString& line : listing->split('\n', Qt::SkipEmptyParts)) {
        const QString name = line.section('\t', 0, 0);
        if (name != "(listfile)") names << name;
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"added.txt", "docs\\f1.txt", "f0.txt", "lib\\deep\\f2.txt",
                                  "new\\folder\\g.bin"}));

    // The base and its patch open as one chain and extract as the latest tree.
    OpenThroughMultiOpen(frame_.get(), {Q(base_), patch}, false);
    EXPECT_EQ(frame_->GetDocument()->GetContext().GetPatchList(),
              std::vector<std::string>{patch.toStdString()});
    EXPECT_EQ(ExtractAll(), Tree(latest_));
}

TEST_F(PatchDialogTest, APatchFromANewerPackageTakesOnlyThePackageRows) {
    const std::string newer = dir_ + "/newer.zpk";
    ASSERT_TRUE(RunNzpkTool({"create", Q(latest_.string()), Q(newer)}).has_value());
    const QString patch = Q(dir_ + "/from_packages.zpk");
    {
        CPatchDialog dialog(nullptr);
        dialog.show();
        DropOn(dialog.BaseList(), {Q(base_)});
        // The folder row stays out: the first row is a package.
        DropOn(dialog.LatestList(), {Q(newer), Q(latest_.string())});
        EXPECT_FALSE(dialog.IncludeDirectory()->isEnabled());
        dialog.PatchFileEdit()->setText(patch);
        prompter_->answers = {MsgAnswer::kCancel};
        dialog.OnGeneratePatch();
        ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
        ASSERT_EQ(prompter_->messages.size(), 1);
        EXPECT_TRUE(prompter_->messages[0].startsWith("Create patch success"));
    }
    EXPECT_EQ(CompareTags(base_, patch.toStdString()), "");
    OpenThroughMultiOpen(frame_.get(), {Q(base_), patch}, true);
    EXPECT_EQ(ExtractAll(), Tree(latest_));
}

// A patch between packages takes the newer package's stored data as it is: a changed file
// whose data that package lacks (its pieces cleared) would reach the patch broken. The patch
// fails naming it, and nothing reaches the target: no new file, and a file already there stays
// byte for byte.
TEST_F(PatchDialogTest, ANewerPackageThatLacksAChangedFilesDataGivesNoPatch) {
    const std::string newer = dir_ + "/newer.zpk";
    ASSERT_TRUE(RunNzpkTool({"create", Q(latest_.string()), Q(newer)}).has_value());
    ASSERT_TRUE(ClearStoredFile(newer, "f0.txt"));
    const std::string patch = dir_ + "/from_packages.zpk";
    const std::string old_bytes = dir_ + "/old_bytes";
    struct Case {
        bool old_file;
        QString message;
    };
    const Case cases[] = {
        {false,
         "Create patch fail!\n1636\n\nf0.txt its data does not match its digests (error 1392: "
         "damaged data)"},
        {true, "Create patch fail!\n183\n\n" + Q(patch) + " error 183: already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_file ? "over an old file" : "no file at the target");
        prompter_->messages.clear();
        if (c.old_file) {
            WriteFile(patch, 5000, 'o');
            fs::copy_file(patch, old_bytes, fs::copy_options::overwrite_existing);
        }
        CPatchDialog dialog(nullptr);
        dialog.show();
        DropOn(dialog.BaseList(), {Q(base_)});
        DropOn(dialog.LatestList(), {Q(newer)});
        dialog.PatchFileEdit()->setText(Q(patch));
        QTest::mouseClick(dialog.GenerateButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog.IsGenerating());
        ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
        EXPECT_EQ(prompter_->messages, QStringList{c.message})
            << prompter_->messages.join('|').toStdString();
        EXPECT_FALSE(dialog.isVisible());  // a failure ends the dialog
        if (c.old_file)
            EXPECT_TRUE(SameBytes(patch, old_bytes));
        else
            EXPECT_FALSE(fs::exists(patch));
        EXPECT_TRUE(PartialFiles(dir_).isEmpty()) << PartialFiles(dir_).join(' ').toStdString();
    }
}

TEST_F(PatchDialogTest, ADialogThatGoesWhileGeneratingWaitsForItsWorker) {
    const std::string patch = dir_ + "/base_patch.zpk";
    {
        CPatchDialog dialog(nullptr);
        dialog.show();
        DropOn(dialog.BaseList(), {Q(base_)});
        DropOn(dialog.LatestList(), {Q(latest_.string())});
        dialog.IncludeDirectory()->setChecked(false);
        dialog.OnGeneratePatch();
        ASSERT_TRUE(dialog.IsGenerating());
    }
    // The worker ended before the dialog did, and its events went nowhere.
    EXPECT_TRUE(fs::exists(patch));
    QApplication::processEvents();
    EXPECT_TRUE(prompter_->messages.isEmpty());
}

TEST_F(PatchDialogTest, CaseTwinsEndAsAFailureNamingTheLaterOne) {
    WriteFile(latest_ / "netfilter" / "xt_connmark.h", 300, 'l');
    WriteFile(latest_ / "netfilter" / "xt_CONNMARK.h", 200, 'U');
    CPatchDialog dialog(nullptr);
    dialog.show();
    DropOn(dialog.BaseList(), {Q(base_)});
    DropOn(dialog.LatestList(), {Q(latest_.string())});
    dialog.IncludeDirectory()->setChecked(false);
    dialog.OnGeneratePatch();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString text = prompter_->messages[0];
    EXPECT_TRUE(text.startsWith("Create patch fail!\n1636\n\n")) << text.toStdString();
    // In byte order "xt_CONNMARK.h" comes first and is packed; the later one is named.
    EXPECT_TRUE(text.contains(Q((latest_ / "netfilter" / "xt_connmark.h").string()) +
                              " its name differs only in case from netfilter\\xt_CONNMARK.h"))
        << text.toStdString();
    EXPECT_FALSE(text.contains(Q((latest_ / "netfilter" / "xt_CONNMARK.h").string())));
    EXPECT_FALSE(dialog.isVisible());  // a failure ends the dialog
}

TEST_F(PatchDialogTest, ANameTwoNewerFoldersGiveEndsAsAFailureNamingTheLaterFile) {
    const fs::path second = fs::path(dir_) / "second";
    WriteFile(second / "f0.txt", 300, 's');  // f0.txt is in the latest tree too
    WriteFile(second / "only.txt", 300, 'o');
    CPatchDialog dialog(nullptr);
    dialog.show();
    DropOn(dialog.BaseList(), {Q(base_)});
    DropOn(dialog.LatestList(), {Q(latest_.string()), Q(second.string())});
    ASSERT_EQ(dialog.LatestList()->RowCount(), 2);
    dialog.IncludeDirectory()->setChecked(false);
    dialog.OnGeneratePatch();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString text = prompter_->messages[0];
    EXPECT_TRUE(text.startsWith("Create patch fail!\n1636\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(Q((second / "f0.txt").string()) + " its name f0.txt is that of " +
                              Q((latest_ / "f0.txt").string())))
        << text.toStdString();
}

TEST_F(PatchDialogTest, ATemporaryOfAKilledRunIsRemovedAndNamedBeforeTheSuccessQuestion) {
    // A temporary that a killed run left beside the patch: the patch is made, and the
    // temporary is named before the question whether to open it.
    const std::string stale = dir_ + "/base_patch.zpk.partial-0000000000000abc";
    WriteFile(stale, 100, 't');
    CPatchDialog dialog(nullptr);
    dialog.show();
    DropOn(dialog.BaseList(), {Q(base_)});
    DropOn(dialog.LatestList(), {Q(latest_.string())});
    dialog.IncludeDirectory()->setChecked(false);
    prompter_->answers = {MsgAnswer::kNo};
    dialog.OnGeneratePatch();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsGenerating(); }));
    ASSERT_EQ(prompter_->messages.size(), 2) << prompter_->messages.join('|').toStdString();
    EXPECT_EQ(prompter_->messages[0],
              "These files were left out or removed:\n\n" + Q(stale) +
                  " a temporary file left by a run that did not finish: removed")
        << prompter_->messages[0].toStdString();
    EXPECT_TRUE(prompter_->messages[1].startsWith("Create patch success"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir_ + "/base_patch.zpk"));
}

TEST_F(PatchDialogTest, TheFrameSavesAndClosesThePackageBeforeThePatchDialog) {
    Open();
    QString seen;
    bool was_open = true;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        seen = modal != nullptr ? modal->objectName() : QString();
        was_open = frame_->GetDocument()->GetContext().IsOpen();
        if (modal != nullptr) modal->close();
    });
    ASSERT_TRUE(frame_->TriggerCommand(33114));
    EXPECT_EQ(seen, "patch_dialog");
    EXPECT_FALSE(was_open);
    EXPECT_TRUE(prompter_->messages.isEmpty());
}

namespace {
// Files this process writes may not grow past `bytes` while it lives (a save that must extend
// the package fails with EFBIG instead of killing the process).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_signal_);
    }

  private:
    struct rlimit old_ {};
    sighandler_t old_signal_;
};

}  // namespace

TEST_F(PatchDialogTest, ASaveThatFailsBeforeThePatchDialogKeepsThePackageOpen) {
    const fs::path added = OpenWithAnUnsavedFile();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(frame_->GetDocument()->GetContext().HasUnsavedChanges());
    prompter_->messages.clear();
    bool dialog_shown = false;
    const auto watch = [&] {
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            dialog_shown = dynamic_cast<CPatchDialog*>(modal) != nullptr;
            if (modal != nullptr) modal->close();
        });
    };
    {
        // The package may not grow: its rows cannot be written.
        FileSizeLimit limit(fs::file_size(package_));
        watch();
        ASSERT_TRUE(frame_->TriggerCommand(33114));
    }
    QApplication::processEvents();
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString& box = prompter_->messages[0];
    EXPECT_TRUE(box.startsWith(LoadString(167))) << box.toStdString();
    EXPECT_TRUE(box.contains(Q(package_) + " cannot be saved (error ")) << box.toStdString();
    EXPECT_FALSE(dialog_shown);
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_TRUE(frame_->GetDocument()->GetContext().HasUnsavedChanges());
    EXPECT_GE(RowNamed("new.bin"), 0);

    // Without the limit: saved, closed, and the patch dialog opens as before.
    prompter_->messages.clear();
    watch();
    ASSERT_TRUE(frame_->TriggerCommand(33114));
    EXPECT_TRUE(dialog_shown);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    const fs::path out = fs::path(dir_) / "out";
    QProcess nzpk;
    nzpk.start(QStringLiteral(ZPK_NZPK_PATH),
               {QStringLiteral("extract"), Q(package_), Q(out.string())});
    ASSERT_TRUE(nzpk.waitForFinished(60000));
    EXPECT_EQ(nzpk.exitCode(), 0);
    EXPECT_EQ(ReadFile(out / "new.bin"), ReadFile(added));
}

TEST_F(PatchDialogTest, CloseFileKeepsAPackageWhoseSaveFailsOpen) {
    const fs::path added = OpenWithAnUnsavedFile();
    ASSERT_FALSE(HasFailure());
    prompter_->messages.clear();
    {
        FileSizeLimit limit(fs::file_size(package_));
        ASSERT_TRUE(frame_->TriggerCommand(33116));
    }
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].contains(Q(package_) + " cannot be saved (error "))
        << prompter_->messages[0].toStdString();
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_GE(RowNamed("new.bin"), 0);
    EXPECT_EQ(frame_->windowTitle(), Q(package_));
    // Closed for good once the save can be made.
    ASSERT_TRUE(frame_->TriggerCommand(33116));
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_EQ(prompter_->messages.size(), 1);
}

#endif

}  // namespace
