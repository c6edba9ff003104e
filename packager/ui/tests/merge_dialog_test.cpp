// The merge and multi-open dialogs, headless: drops, a merge of a base and its patch checked
// with nzpk, the merged package opened in the window, and chains opened read-only or alone.
#include "dialogs/merge_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "chain_dialog_test_support.h"
#include "dialogs/multi_open_dialog.h"
#include "services/tasks/patch_task.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// Drives the merge and multi-open dialogs through their drop lists, menu handlers and buttons, on
// the base package and latest folder that the chain fixture provides. A merge runs on after
// OnMerge returns, so the tests queue the prompter's answers first, start it, and wait until
// IsMerging() turns false before they look at messages or files. MakePatch supplies the second
// link of the chain, and merged packages are judged by extracting them with nzpk and comparing the
// tree with the latest folder.
class MergeDialogTest : public ChainDialogTest {
  protected:
    // A patch of the base from the latest folder, made by the worker directly.
    std::string MakePatch() {
        // Returns only the path and reports no error itself; the tests find a bad patch by what
        // the merge makes of it.
        const std::string patch = dir_ + "/base_patch.zpk";
        auto task = std::make_unique<zpk::services::PatchTask>();
        task->base = {base_};
        task->latest = {latest_.string()};
        task->patch_file = patch;
        task->latest_is_directory = true;
        task->notify = std::make_shared<CTaskSink>(nullptr, nullptr);  // events dropped
        // Has to happen before the release below, while the task can still be reached. The cast is
        // needed because the task holds its sink by a base type.
        static_cast<CTaskSink*>(task->notify.get())->Detach();
        // Called as a plain function, so the work is done on the test's thread. release() hands
        // the task over to it.
        zpk::services::PatchThreadProc(task.release());
        return patch;
    }
};

TEST_F(MergeDialogTest, DropsTakeOnlyNewPackagesAndSuggestTheMergedName) {
    const std::string p1 = dir_ + "/p1.zpk", p2 = dir_ + "/p2.zpk";
    WriteFile(p1, 4, 'p');
    WriteFile(p2, 4, 'q');
    WriteFile(dir_ + "/notes.txt", 4, 'n');
    fs::create_directories(dir_ + "/folder");
    // The folder and the text file come first, so the suggested name shows that the first accepted
    // package, p1, is used and not the first dropped item. The packages are four arbitrary bytes
    // long: a drop goes by the name and does not look into the file.
    const QStringList dropped = {Q(dir_ + "/folder"), Q(dir_ + "/notes.txt"), Q(p1), Q(p2)};
    CMergeDialog merge(nullptr);
    merge.show();
    DropOn(merge.PackageList(), dropped);
    // p2 is in the list already, so dropping it again adds no second row.
    DropOn(merge.PackageList(), {Q(p2)});
    EXPECT_EQ(merge.PackageList()->Rows(), (QStringList{Q(p1), Q(p2)}));
    EXPECT_EQ(merge.MergedFileEdit()->text(), Q(dir_ + "/p1_merge.zpk"));
    CMultiOpenDialog open(frame_->GetDocument());
    open.show();
    DropOn(open.PackageList(), dropped);
    DropOn(open.PackageList(), {Q(p1)});
    EXPECT_EQ(open.PackageList()->Rows(), (QStringList{Q(p1), Q(p2)}));

    // Appending through the menu takes what was chosen, only over the list.
    prompter_->files = {Q(dir_ + "/notes.txt")};
    // A point over the Merge button lies outside the list, so the append is ignored and the count
    // stays at 2.
    merge.SetRightClickPoint(merge.MergeButton()->mapToGlobal(QPoint(2, 2)));
    merge.OnAppendPackage();
    EXPECT_EQ(merge.PackageList()->RowCount(), 2);
    merge.SetRightClickPoint(RowPoint(merge.PackageList(), 1));
    // The menu accepts notes.txt, which the drop refused.
    merge.OnAppendPackage();
    EXPECT_EQ(merge.PackageList()->RowCount(), 3);
    // Row 1, p2, changes places with p1; the appended row stays last.
    merge.OnMoveUp();
    EXPECT_EQ(merge.PackageList()->Rows(), (QStringList{Q(p2), Q(p1), Q(dir_ + "/notes.txt")}));
}

TEST_F(MergeDialogTest, AnEmptyListMergesNothingAndAFailureEndsTheDialog) {
    CMergeDialog dialog(nullptr);
    dialog.show();
    dialog.OnMerge();
    EXPECT_FALSE(dialog.IsMerging());
    EXPECT_TRUE(prompter_->messages.isEmpty());
    const std::string bad = dir_ + "/bad.zpk";
    // 4096 equal bytes with a package's extension: the list takes the file and the merge fails
    // only when it tries to open it.
    WriteFile(bad, 4096, 'z');
    DropOn(dialog.PackageList(), {Q(bad)});
    dialog.MergedFileEdit()->setText(Q(dir_ + "/m.zpk"));
    dialog.OnMerge();
    // The merge must have started, so the failure below is reported by the running merge and not
    // by a check in OnMerge.
    ASSERT_TRUE(dialog.IsMerging());
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsMerging(); }));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].startsWith("Merge fail!\n"))
        << prompter_->messages[0].toStdString();
    // A failure must carry a real error code, not 0.
    EXPECT_NE(prompter_->messages[0], "Merge fail!\n0");
    // The box names the package that could not be opened.
    EXPECT_TRUE(prompter_->messages[0].contains(Q(bad))) << prompter_->messages[0].toStdString();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(fs::exists(dir_ + "/m.zpk"));
}

#ifdef ZPK_NZPK_PATH

TEST_F(MergeDialogTest, AMergedChainExtractsAsTheLatestTreeAndOpensOnYes) {
    const std::string patch = MakePatch();
    ASSERT_EQ(CompareTags(base_, patch), "");
    const std::string merged = dir_ + "/m.zpk";
    // The dialog knows nothing of the window; this callback is the way its Yes answer reaches the
    // frame.
    CMergeDialog dialog([this](const QString& path) { frame_->RequestOpenPackage(path); });
    dialog.show();
    DropOn(dialog.PackageList(), {Q(base_), Q(patch)});
    // The suggestion comes from the first row, the base. It is then replaced by an explicit
    // target.
    EXPECT_EQ(dialog.MergedFileEdit()->text(), Q(dir_ + "/base_merge.zpk"));
    dialog.MergedFileEdit()->setText(Q(merged));
    prompter_->answers = {MsgAnswer::kYes};
    dialog.OnMerge();
    ASSERT_TRUE(dialog.IsMerging());
    // Disabled while running, so a second merge cannot be started on the same list.
    EXPECT_FALSE(dialog.MergeButton()->isEnabled());
    dialog.close();  // ignored while merging
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsMerging(); }));
    EXPECT_EQ(prompter_->messages, QStringList{"Merge success, open it now?"});
    EXPECT_FALSE(dialog.isVisible());  // Yes ends the dialog
    EXPECT_EQ(dialog.Bar()->value(), 1000);

    const fs::path out = fs::path(dir_) / "nzpk_out";
    ASSERT_TRUE(RunNzpkTool({"extract", Q(merged), Q(out.string())}).has_value());
    // The latest folder has no such file, so it would spoil the comparison of the trees.
    fs::remove(out / "(listfile)");
    EXPECT_TRUE(Tree(out) == Tree(latest_));

    // The open request is queued: the window shows m.zpk once the dialog has gone.
    ASSERT_TRUE(WaitFor([&] { return frame_->GetDocument()->GetPathName() == Q(merged); }));
    EXPECT_EQ(frame_->windowTitle(), Q(merged));
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    // The merged package stands alone: it opens without a patch behind it.
    EXPECT_TRUE(frame_->GetDocument()->GetContext().GetPatchList().empty());
}

TEST_F(MergeDialogTest, ATemporaryOfAKilledMergeIsRemovedAndNamed) {
    const std::string patch = MakePatch();
    const std::string merged = dir_ + "/m.zpk";
    // Same shape as the merge's own temporary names: the target, ".partial-" and 16 hex digits.
    const std::string stale = merged + ".partial-00000000000000fe";
    WriteFile(stale, 100, 't');
    CMergeDialog dialog(nullptr);
    dialog.show();
    DropOn(dialog.PackageList(), {Q(base_), Q(patch)});
    dialog.MergedFileEdit()->setText(Q(merged));
    // With No the missing callback of this dialog is not needed.
    prompter_->answers = {MsgAnswer::kNo};
    dialog.OnMerge();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsMerging(); }));
    // The report on the removed file comes before the question about opening, and both name what
    // happened in one run.
    EXPECT_EQ(prompter_->messages,
              (QStringList{"These files were left out or removed:\n\n" + Q(stale) +
                               " a temporary file left by a run that did not finish: removed",
                           "Merge success, open it now?"}));
    EXPECT_FALSE(fs::exists(stale));
    const fs::path out = fs::path(dir_) / "nzpk_out";
    ASSERT_TRUE(RunNzpkTool({"extract", Q(merged), Q(out.string())}).has_value());
    fs::remove(out / "(listfile)");
    EXPECT_TRUE(Tree(out) == Tree(latest_));
}

// The copy takes the chain's stored data as it is: a file whose data the chain lacks (its
// pieces cleared in the base) would reach the merged package broken. The merge fails naming it,
// and nothing reaches the target: no new file, and a file already there stays byte for byte.
TEST_F(MergeDialogTest, AChainThatLacksAFilesDataIsNamedAndNothingIsPublished) {
    // The patch has to be made first, while the base still holds the data of f9.txt.
    const std::string patch = MakePatch();
    ASSERT_TRUE(ClearStoredFile(base_, "f9.txt"));
    const std::string merged = dir_ + "/m.zpk";
    const std::string old_bytes = dir_ + "/old_bytes";
    struct Case {
        bool old_file;
        QString message;
    };
    // The order matters: the first case must leave no file at the target, or the second could not
    // tell its own old file from a leftover. With an old file the message names only the target,
    // not f9.txt.
    const Case cases[] = {
        {false,
         "Merge fail!\n995\n\nf9.txt its data does not match its digests (error 1392: damaged "
         "data)"},
        {true, "Merge fail!\n183\n\n" + Q(merged) + " error 183: already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_file ? "over an old file" : "no file at the target");
        prompter_->messages.clear();
        if (c.old_file) {
            WriteFile(merged, 5000, 'o');
            // A copy made before the merge, to compare the target with afterwards.
            fs::copy_file(merged, old_bytes, fs::copy_options::overwrite_existing);
        }
        CMergeDialog dialog(nullptr);
        dialog.show();
        DropOn(dialog.PackageList(), {Q(base_), Q(patch)});
        dialog.MergedFileEdit()->setText(Q(merged));
        QTest::mouseClick(dialog.MergeButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog.IsMerging());
        ASSERT_TRUE(WaitFor([&] { return !dialog.IsMerging(); }));
        EXPECT_EQ(prompter_->messages, QStringList{c.message})
            << prompter_->messages.join('|').toStdString();
        EXPECT_FALSE(dialog.isVisible());  // a failure ends the dialog
        if (c.old_file)
            EXPECT_TRUE(SameBytes(merged, old_bytes));
        else
            EXPECT_FALSE(fs::exists(merged));
        // A failed merge must not leave its temporary file next to the target either.
        EXPECT_TRUE(PartialFiles(dir_).isEmpty()) << PartialFiles(dir_).join(' ').toStdString();
    }
}

#endif

TEST_F(MergeDialogTest, ReadOnlyModeHoldsAfterAPasswordPrompt) {
    const std::string locked = dir_ + "/locked.zpk";
    // The password is given to the builder as part of the path; the file on disk is plain
    // locked.zpk, which is why opening it has to ask.
    ASSERT_TRUE(BuildPackage(locked + "?password=secret", {{"a.txt", "hidden"}}));
    prompter_->inputs = {QString("secret")};
    OpenThroughMultiOpen(frame_.get(), {Q(locked)}, true);
    EXPECT_TRUE(prompter_->inputs.empty());  // the password was asked for
    zpk::services::CPackageContext& context = frame_->GetDocument()->GetContext();
    ASSERT_TRUE(context.IsOpen());
    EXPECT_TRUE(context.IsReadOnly());
    // Brings the actions up to date with the new document state before their enabled flags are
    // read. 33009 and 33010 are the pack commands, and TriggerCommand returns false for one that
    // is disabled.
    frame_->UpdateCommands();
    EXPECT_FALSE(frame_->Action(33009)->isEnabled());
    EXPECT_FALSE(frame_->Action(33010)->isEnabled());
    EXPECT_FALSE(frame_->TriggerCommand(33009));
}

TEST_F(MergeDialogTest, OneRowOpensThatPackageAloneAndAnEmptyListNothing) {
    {
        CMultiOpenDialog dialog(frame_->GetDocument());
        dialog.show();
        // OK on an empty list closes the dialog as accepted, yet opens nothing and says nothing.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_TRUE(prompter_->messages.isEmpty());

    OpenThroughMultiOpen(frame_.get(), {Q(package_)}, false);
    zpk::services::CPackageContext& context = frame_->GetDocument()->GetContext();
    ASSERT_TRUE(context.IsOpen());
    EXPECT_EQ(context.GetPackagePath(), package_);
    EXPECT_TRUE(context.GetPatchList().empty());
    EXPECT_FALSE(context.IsReadOnly());
    frame_->UpdateCommands();
    // The counterpart of the read-only test: opened for writing, the pack command is available.
    EXPECT_TRUE(frame_->Action(33009)->isEnabled());
}

TEST_F(MergeDialogTest, TheListFileIsRecordedOnce) {
    CMultiOpenDialog dialog(frame_->GetDocument());
    dialog.show();
    const QString list = Q(dir_ + "/names.lst");
    prompter_->files = {list};
    dialog.OnBrowseListFile();
    // Choosing the same path a second time must find the existing entry instead of adding another.
    dialog.OnBrowseListFile();
    EXPECT_EQ(dialog.ListFileBox()->count(), 1);
    EXPECT_EQ(dialog.ListFileBox()->currentText(), list);
    EXPECT_EQ(dialog.PackageList()->RowCount(), 0);  // nothing reads it
}

TEST_F(MergeDialogTest, TheFrameOpensTheMergeAndMultiOpenDialogs) {
    for (const auto& [id, name] :
         {std::pair{33115, "merge_dialog"}, {33003, "multi_open_dialog"}}) {
        QString seen;
        // Queued before the command, because TriggerCommand does not return until the dialog is
        // closed; the timer fires inside the dialog's own event loop. It must close the dialog, or
        // the command would never come back.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            seen = modal != nullptr ? modal->objectName() : QString();
            if (modal != nullptr) modal->close();
        });
        ASSERT_TRUE(frame_->TriggerCommand(id));
        EXPECT_EQ(seen, name);
    }
    EXPECT_TRUE(prompter_->messages.isEmpty());
}

}  // namespace
