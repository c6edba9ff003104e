// The window under real input (QTest mouse and key events on the widgets, texts read back from
// the widgets): the input dialog's empty answer, Escape during a bar drag, the status panes, tool
// tips and right clicks, the keypad Enter, the open dialog's default extension, rows while a task
// runs, the command detail window, a task record that cannot be allocated, the table viewer's
// column and headers, and the start-up order.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRubberBand>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <new>

#include "dialogs.h"
#include "dialogs/table_dialog.h"
#include "inspector_test_support.h"
#include "modal_driver.h"
#include "startup_window.h"
#include "ui_strings.h"

namespace zpk::ui {
namespace {

using namespace test_support;

// Closes every message box that comes up while it lives (with its first button, clicked),
// keeping the texts; so a box nobody expected can never hang a test.
class BoxCloser {
  public:
    // Polls every 10 ms instead of waiting for a signal. A modal box runs its own event loop and
    // timers keep firing inside it, so a tick can close a box while the code that raised it is
    // still blocked. The object must therefore exist before the call that may raise a box.
    BoxCloser() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The cast gives null for a modal widget that is not a message box, so a tick passes
            // over an input or file dialog and leaves it to its own callback.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            texts << box->text();
            // value(0) answers null for a box without buttons instead of failing; such a box is
            // ended with done(0) below.
            QAbstractButton* button = box->buttons().value(0);
            if (button != nullptr) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                box->done(0);
            }
        });
        timer_.start();
    }
    // The texts of the closed boxes in order of appearance, so a test can compare the number of
    // boxes as well as their wording.
    QStringList texts;

  private:
    QTimer timer_;
};

// Answers null both when the dialog has no button box and when the box lacks that standard button.
QPushButton* DialogButton(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(which) : nullptr;
}

// The point is in viewport coordinates, as visualRect gives them, so clicks with it have to go to
// view->viewport(), not to the view itself.
QPoint RowPoint(QAbstractItemView* view, int row) {
    return view->visualRect(view->model()->index(row, 0)).center();
}

// The first row of the list that is a file.
int FirstFileRow(CPackagerView* view) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->RowIsFile(row)) return row;
    }
    // -1 means no row is a file; callers assert a result of 0 or more before they click.
    return -1;
}

// ---- CInputDialog --------------------------------------------------------------------------

TEST(InputDialogTest, OkWithAnEmptyFieldSays516AndStaysOpen) {
    App();
    SetPrompter(nullptr);  // the real message boxes
    CInputDialog dialog;
    dialog.SetTexts(QStringLiteral("iput code:"), QStringLiteral("iput code:: "), QString());
    bool open_after_empty_ok = false;
    BoxCloser boxes;
    // Registered before exec(), because exec() blocks until the dialog ends. The callback works on
    // the open dialog, and the locals it captures by reference outlive that call.
    WhenModal<CInputDialog>([&](CInputDialog* shown) {
        QPushButton* ok = DialogButton(shown, QDialogButtonBox::Ok);
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        // The wait runs the event loop for about five ticks of the closer's 10 ms timer, so the
        // box is gone before the dialog's visibility is read.
        QTest::qWait(50);  // the box comes and is closed
        open_after_empty_ok = shown->isVisible();
        // Enter in the empty field is OK too.
        QTest::keyClick(shown->Edit(), Qt::Key_Return);
        QTest::qWait(50);
        // Only now does the field hold text. The click on OK and the Enter each met an empty field
        // and give the two expected box texts; this third attempt is accepted and raises none.
        QTest::keyClicks(shown->Edit(), QStringLiteral("s3cret"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    const int result = dialog.exec();
    EXPECT_TRUE(open_after_empty_ok);
    EXPECT_EQ(boxes.texts,
              (QStringList{QStringLiteral("Input is empty"), QStringLiteral("Input is empty")}));
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.Result(), QStringLiteral("s3cret"));
}

// The field comes up filled with the current count. The test empties it, presses OK, then cancels,
// so the count must be the same before and after, and an empty field must be refused before any
// number is read from it.
TEST_F(WindowTest, AnEmptyMaxEntryCountIsNotReadAsZero) {
    Open();
    SetPrompter(nullptr);
    const uint32_t before = frame_->GetDocument()->GetContext().GetFileCount();
    BoxCloser boxes;
    bool open_after_empty_ok = false;
    WhenModal<CInputDialog>([&](CInputDialog* shown) {
        EXPECT_EQ(shown->Edit()->text(), QString::number(before));
        // Ctrl+A and Backspace delete the preset number through real key events, which leaves the
        // field as a user would have emptied it.
        QTest::keyClick(shown->Edit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(shown->Edit(), Qt::Key_Backspace);
        QTest::mouseClick(DialogButton(shown, QDialogButtonBox::Ok), Qt::LeftButton);
        QTest::qWait(50);
        open_after_empty_ok = shown->isVisible();
        // The dialog is still open after the refused OK, and TriggerCommand below returns only
        // when it ends, so Cancel is needed here.
        QTest::mouseClick(DialogButton(shown, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    ASSERT_TRUE(frame_->TriggerCommand(33124));
    EXPECT_TRUE(open_after_empty_ok);
    // 516 only: no "must be bigger than the real file count" for a 0 nobody typed.
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Input is empty")});
    EXPECT_EQ(frame_->GetDocument()->GetContext().GetFileCount(), before);
}

// ---- Escape during a bar drag --------------------------------------------------------------

using TableViewerInputTest = HiddenModeTest;

// Runs the same drag twice. With Escape in the middle, the band goes, the sizes stay and the
// viewer remains open; without it, the release moves the bar. The second half shows that the first
// drag would have had an effect.
TEST_F(TableViewerInputTest, EscapeDuringABarDragLeavesThePanesAndTheViewerOpen) {
    Open();
    CTableDialog dialog(frame_->GetDocument());
    dialog.resize(900, 600);
    dialog.show();
    // The splitter gets its real width only once the layout has been processed. Sizes or handle
    // positions read earlier would not be the ones the drag works on.
    ASSERT_TRUE(WaitFor([&] { return dialog.left_splitter()->width() > 800; }));
    QSplitterHandle* handle = dialog.left_splitter()->handle(1);
    const QPoint at = handle->rect().center();
    const QList<int> before = dialog.left_splitter()->sizes();
    // Looks the band up anew at each call, since it can be created and destroyed during a drag; no
    // band at all counts as a hidden one.
    auto band = [&] {
        auto* rubber = dialog.left_splitter()->findChild<QRubberBand*>();
        return rubber != nullptr && rubber->isVisible();
    };

    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(79, 0));
    EXPECT_TRUE(band());                                  // the band follows the mouse ...
    EXPECT_EQ(dialog.left_splitter()->sizes(), before);   // ... the panes wait for the release
    QTest::keyClick(dialog.item_list(), Qt::Key_Escape);  // where the focus is
    // An object released with deleteLater lives until its DeferredDelete event is delivered.
    // Sending these events now makes the next lookup see the splitter without a band that is
    // merely waiting for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(band());
    // The mouse goes on moving with the button still down, further than before. If the drag had
    // survived the Escape, this move would bring the band back or the release would shift the
    // panes by about 120 pixels.
    QTest::mouseMove(handle, at + QPoint(120, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(120, 0));
    QApplication::processEvents();
    EXPECT_EQ(dialog.left_splitter()->sizes(), before);
    EXPECT_TRUE(dialog.isVisible());
    // 0 is the value of Rejected and also the result before a dialog ends, so the visibility check
    // above is what tells an open viewer from a closed one; this line rules out an accepted one.
    EXPECT_EQ(dialog.result(), 0);

    // The same drag without Escape moves the bar by 79 pixels on release; Escape afterwards
    // closes the viewer as it always does.
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(79, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(79, 0));
    // The limit leaves 9 of the 79 pixels as slack: with a left pane of 300 before the drag, it
    // has to be wider than 370 afterwards.
    EXPECT_GT(dialog.left_splitter()->sizes().front(), before.front() + 70);
    QTest::keyClick(dialog.item_list(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// Unlike the table viewer's bar, this one moves the panes during the drag. Escape therefore keeps
// the position reached so far; it neither returns to the start nor lets later mouse moves count.
TEST_F(WindowTest, EscapeEndsALiveDragOfTheViewsBarWhereItIs) {
    Open();
    frame_->resize(1000, 640);
    CSSplitter* splitter = frame_->GetView()->splitter();
    ASSERT_TRUE(WaitFor([&] { return splitter->width() > 900; }));
    // A bar of 3 pixels between tree and list.
    EXPECT_EQ(splitter->handleWidth(), 3);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: a tree ending at
    // pixel 299 and a list starting at 303 give 303 - 299 - 1 = 3.
    EXPECT_EQ(frame_->GetView()->list()->geometry().left() -
                  frame_->GetView()->tree()->geometry().right() - 1,
              3);
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint at = handle->rect().center();
    const int left = splitter->sizes().front();
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(60, 0));
    // Taken before the Escape, as the reference for the end. A drag still alive would add about 40
    // pixels by the release at +100, and a cancelled one would fall back to the value in left;
    // both differ from this.
    const int moved = splitter->sizes().front();
    EXPECT_GT(moved, left + 50);  // live: the panes follow
    QTest::keyClick(frame_->GetView()->list(), Qt::Key_Escape);
    QTest::mouseMove(handle, at + QPoint(100, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(100, 0));
    EXPECT_EQ(splitter->sizes().front(), moved);  // the drag ended at the Escape
    EXPECT_TRUE(frame_->isVisible());
}

// ---- status bar, tool bar, menu bar ----------------------------------------------------------

TEST_F(WindowTest, PaneWidthsAndToolTipsAfterAResize) {
    Open();
    auto* pane = frame_->findChild<QLabel*>(QStringLiteral("pane_33201"));
    ASSERT_NE(pane, nullptr);
    // The window shrinks and then grows, so the pane has to follow in both directions. The quarter
    // is cut to a whole number: 1600 gives 400, 1000 gives 250, and 1234 gives 30850 / 100 = 308.
    for (const QSize size : {QSize(1600, 900), QSize(1000, 640), QSize(1234, 700)}) {
        frame_->resize(size);
        ASSERT_TRUE(WaitFor([&] {
            // Both conditions are needed: the pane could already be a quarter of the old bar width
            // before the resize has reached the status bar.
            return frame_->statusBar()->width() == size.width() &&
                   pane->width() == frame_->statusBar()->width() * 25 / 100;
        })) << size.width()
            << ": pane " << pane->width() << " of " << frame_->statusBar()->width();
    }
    frame_->resize(1600, 900);
    ASSERT_TRUE(WaitFor([&] { return pane->width() == 400; }));

    auto* tool_bar = frame_->findChild<QToolBar*>(QStringLiteral("toolbar_59392"));
    ASSERT_NE(tool_bar, nullptr);
    const std::vector<std::pair<int, QString>> tips = {{33002, "Open"},      {33001, "Create"},
                                                       {33009, "Pack File"}, {33004, "Extract"},
                                                       {33005, "View"},      {33011, "Delete"}};
    for (const auto& [id, tip] : tips) {
        auto* button = qobject_cast<QToolButton*>(tool_bar->widgetForAction(frame_->Action(id)));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->text(), tip) << id;  // the label under the picture
        const QPoint at = button->rect().center();
        // The tool tip event is sent directly, which avoids the hover delay. It carries the local
        // position for the button and the global one for placing the tip.
        QHelpEvent hover(QEvent::ToolTip, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &hover);
        ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); })) << id;
        EXPECT_EQ(QToolTip::text(), tip) << id;
        // The tip does not vanish at once after hideText(), so the loop waits for it to go.
        // Otherwise the next button's wait for a visible tip could end on the old one and compare
        // the wrong text.
        QToolTip::hideText();
        ASSERT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
    }
}

TEST_F(WindowTest, ARightClickOnTheMenuBarOpensNothingAndTheToolBarKeepsItsMenu) {
    // Clicks on the window, so that the platform's context menu request follows the press.
    QWindow* window = frame_->windowHandle();
    ASSERT_NE(window, nullptr);
    QMenuBar* bar = frame_->menuBar();
    // The click goes to the window, so the point near the bar's right end has to be mapped from
    // bar to frame coordinates.
    QTest::mouseClick(window, Qt::RightButton, {},
                      bar->mapTo(frame_.get(), QPoint(bar->width() - 20, bar->height() / 2)));
    // A popup might come up only after the click returns, so the event loop runs for a while
    // before its absence is checked.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    auto* tool_bar = frame_->findChild<QToolBar*>(QStringLiteral("toolbar_59392"));
    ASSERT_NE(tool_bar, nullptr);
    QStringList offered;
    QTimer poll;
    poll.setInterval(10);
    // The poll starts before the click, so the menu is found whether it opens during the click or
    // afterwards. The timer stops first so that the entries are collected once, and their texts
    // are copied before the menu is closed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        poll.stop();
        for (QAction* action : menu->actions()) offered << action->text();
        menu->close();
    });
    poll.start();
    QTest::mouseClick(
        window, Qt::RightButton, {},
        tool_bar->mapTo(frame_.get(), QPoint(tool_bar->width() - 10, tool_bar->height() / 2)));
    EXPECT_TRUE(WaitFor([&] { return !offered.isEmpty(); }));
    EXPECT_EQ(offered, QStringList{QStringLiteral("Toggle button label")});
}

TEST_F(WindowTest, OpenWithHasNoStatusPrompt) {
    Open();
    QTreeView* list = frame_->GetView()->list();
    const int file = FirstFileRow(frame_->GetView());
    ASSERT_GE(file, 0);
    // A file has to be selected before UpdateCommands(), so that the commands in the menu have the
    // state that belongs to a selected file.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, file));
    frame_->UpdateCommands();
    QMenu* operation = nullptr;
    for (QAction* popup : frame_->menuBar()->actions()) {
        // The menu is found by its text, in which the ampersand of the shortcut letter is part of
        // the string.
        if (popup->text() == QStringLiteral("&Operation")) operation = popup->menu();
    }
    ASSERT_NE(operation, nullptr);
    operation->popup(frame_->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return operation->isVisible(); }));
    // Moves the mouse over a command's entry in the open menu and answers what the status bar then
    // shows. The short wait lets the hover be processed before the message is read.
    auto hover = [&](int id) {
        const QPoint at = operation->actionGeometry(frame_->Action(id)).center();
        QTest::mouseMove(operation, at);
        QTest::qWait(20);
        return frame_->statusBar()->currentMessage();
    };
    EXPECT_EQ(hover(33005), QStringLiteral("Open file"));
    // The entry is visited right after one that has a prompt, so an empty message means that "Open
    // file" was taken away, not just that nothing had been shown yet.
    EXPECT_EQ(hover(32804), QString());  // no "Opwn with..."
    EXPECT_EQ(hover(33009), QStringLiteral("Pack files into package"));
    operation->close();
}

// ---- the list: changed rows, keypad Enter, rows while busy -----------------------------------

TEST_F(WindowTest, PaneZeroShowsTheRowThatChangedAndWholeListChangesLeaveThePanes) {
    Open();
    CPackagerView* view = frame_->GetView();
    QTreeView* list = view->list();
    // Rows 0, 1 and 2 are used by number below.
    ASSERT_GE(view->model()->rowCount(), 4);
    auto pane = [&](int id) { return frame_->StatusText(id); };

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 1));
    EXPECT_EQ(pane(0), view->ItemPath(1));
    EXPECT_EQ(pane(33201), QStringLiteral("Choose 1 items"));
    // The focus alone moves: its row is the one that changed.
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(pane(0), view->ItemPath(2));
    EXPECT_EQ(pane(33201), QStringLiteral("Choose 1 items"));
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);  // selects the focus row
    EXPECT_EQ(pane(0), view->ItemPath(2));
    EXPECT_EQ(pane(33201), QStringLiteral("Choose 2 items"));
    // Select all: a change of the whole list, the panes stay.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // Makes sure that Ctrl+A did select every row; without this, the unchanged panes below could
    // also mean that the key was ignored.
    ASSERT_EQ(view->SelectedRows().size(), static_cast<size_t>(view->model()->rowCount()));
    EXPECT_EQ(pane(0), view->ItemPath(2));
    EXPECT_EQ(pane(33201), QStringLiteral("Choose 2 items"));
    // A row that loses its selection: its path and the count after the change.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(list, 0));
    EXPECT_EQ(pane(0), view->ItemPath(0));
    // The count is taken afresh from the selection: with 4 rows all selected, taking one out gives
    // 3, although the pane still said 2 just before.
    EXPECT_EQ(pane(33201), QStringLiteral("Choose %1 items").arg(view->model()->rowCount() - 1));

    // In a folder the path starts with the folder's.
    QTreeWidgetItem* root = view->tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 1);
    // Choosing the folder in the tree refills the list at once, so its single row can be checked
    // and clicked without a wait.
    view->tree()->setCurrentItem(root->child(0));
    ASSERT_EQ(view->model()->rowCount(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 0));
    EXPECT_EQ(pane(0), QStringLiteral("sub\\d.dat"));
    EXPECT_EQ(pane(33201), QStringLiteral("Choose 1 items"));
}

TEST_F(WindowTest, TheKeypadEnterOpensAsEnterDoes) {
    Open();
    std::vector<std::pair<uint32_t, std::string>> started;  // kind, open-with program
    // Stands in for the real task start: it notes what was asked for, then reports success before
    // returning. Each key press thus begins with the previous task already finished.
    frame_->starter = [&](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        started.emplace_back(task->kind, task->open_with);
        task->notify->OnTaskDone(0);
        return 0;
    };
    // The prompter's answer when a program has to be chosen. Only the press with Shift uses it,
    // which is why the first and third tasks have an empty program.
    prompter_->files = {QStringLiteral("/bin/true")};
    const StandInProgram opener(dir_ + "/programs", "xdg-open");
    QTreeView* list = frame_->GetView()->list();
    const int file = FirstFileRow(frame_->GetView());
    ASSERT_GE(file, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, file));
    frame_->UpdateCommands();
    // Shortcuts belong to the active window (offscreen, nothing gives it back after a dialog).
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        frame_->activateWindow();
        // A failed ASSERT in a lambda leaves only the lambda and the test goes on. The size check
        // after the three presses then stops it before a missing entry is indexed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
        QTest::keyClick(list, key, modifiers);
    };
    press(Qt::Key_Enter, Qt::KeypadModifier);
    press(Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier);
    press(Qt::Key_Return, Qt::NoModifier);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], std::make_pair(uint32_t{zpk::services::kTaskOpenFile}, std::string()));
    EXPECT_EQ(started[1],
              std::make_pair(uint32_t{zpk::services::kTaskOpenFile}, std::string("/bin/true")));
    EXPECT_EQ(started[2], std::make_pair(uint32_t{zpk::services::kTaskOpenFile}, std::string()));
}

TEST_F(WindowTest, EveryRowShowsEmptyWhileATaskRuns) {
    Open();
    QTreeView* list = frame_->GetView()->list();
    const int rows = frame_->GetView()->model()->rowCount();
    ASSERT_GE(rows, 4);
    // The row last drawn is the one the list keeps.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 1));
    ASSERT_FALSE(list->model()->index(1, 0).data().toString().isEmpty());
    QStringList busy;
    // The cells are read inside the starter, because the frame counts as busy from here until
    // OnTaskDone. Reading after TriggerCommand would find it idle again.
    frame_->starter = [&](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < 5; ++column) {
                busy << list->model()->index(row, column).data().toString();
            }
        }
        task->notify->OnTaskDone(0);
        return 0;
    };
    ASSERT_TRUE(frame_->TriggerCommand(33132));  // verify
    // Guards the next check, as all_of is true for an empty list: if the starter had not run,
    // nothing would have been tested. With 4 rows, 20 texts are expected.
    ASSERT_EQ(busy.size(), rows * 5);
    EXPECT_TRUE(std::all_of(busy.begin(), busy.end(), [](const QString& t) { return t.isEmpty(); }))
        << busy.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(list->model()->index(1, 0).data().toString().isEmpty());  // idle again
}

// ---- dialogs of the frame --------------------------------------------------------------------

TEST_F(WindowTest, OpenTakesANameTypedWithoutExtensionAsAPackage) {
    SetPrompter(nullptr);
    BoxCloser boxes;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The name typed below is relative, so the dialog has to stand in the test folder for "p"
        // to lead to package_.
        dialog->setDirectory(QString::fromStdString(dir_));
        // This object name belongs to the file dialog made of Qt's own widgets; a native dialog
        // would have no such child and the assertion below would stop the callback.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(name, nullptr);
        ASSERT_NE(buttons, nullptr);
        QTest::keyClicks(name, QStringLiteral("p"));
        // The name completer's list may have come up over the field: it goes first.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(WaitFor([&] { return open->isEnabled(); }));
        QTest::mouseClick(open, Qt::LeftButton);
        // Ends a dialog that refused the name, so that TriggerCommand returns and the checks below
        // fail instead of the test hanging.
        if (dialog->isVisible()) dialog->reject();  // "p" itself was not taken
    });
    ASSERT_TRUE(frame_->TriggerCommand(33002));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(frame_->GetDocument()->GetPathName(), QString::fromStdString(package_));
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
}

TEST_F(WindowTest, TheCommandDetailOpensAt800By500WithItsEditFillingIt) {
    QSize shown, edit_size, resized, edit_resized;
    QString caption;
    // Everything is measured inside the callback, while the dialog is open, and compared after the
    // command has returned.
    WhenModal<CCmdDetailDialog>([&](CCmdDetailDialog* dialog) {
        shown = dialog->size();
        caption = dialog->windowTitle();
        edit_size = dialog->Edit()->geometry().size();
        dialog->resize(640, 420);
        // Lets the layout react to the resize before the edit's geometry is read.
        QApplication::processEvents();
        resized = dialog->size();
        edit_resized = dialog->Edit()->geometry().size();
        // The key goes to the edit, which has to pass it on to the dialog; this is also what ends
        // the modal call.
        QTest::keyClick(dialog->Edit(), Qt::Key_Escape);
    });
    ASSERT_TRUE(frame_->TriggerCommand(32811));
    EXPECT_EQ(shown, QSize(800, 500));
    EXPECT_EQ(edit_size, shown);
    EXPECT_EQ(caption, QStringLiteral("Command line options"));
    EXPECT_EQ(resized, QSize(640, 420));
    EXPECT_EQ(edit_resized, resized);
}

TEST_F(WindowTest, ATaskRecordThatCannotBeAllocatedSays519AndNothingRuns) {
    Open();
    bool ran = false;
    // Raised only if a progress dialog appears, so it stays false when each of the three commands
    // stops at the failed allocation.
    frame_->on_progress_dialog = [&](CProgressDialog*) { ran = true; };
    frame_->on_task_allocation = [] { throw std::bad_alloc(); };
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    // With a folder to extract to, the command gets past that question and reaches the allocation.
    prompter_->folder = QString::fromStdString(out.string());
    ASSERT_TRUE(frame_->TriggerCommand(33132));  // verify
    ASSERT_TRUE(frame_->TriggerCommand(33004));  // extract all
    frame_->ClosePackageWithProgress();
    const QString text = LoadString(519);
    // The list is compared whole: verify, extract and close give one message each, with no second
    // message from a caller further up.
    EXPECT_EQ(prompter_->messages, (QStringList{text, text, text}));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());  // the close did not run
    frame_->on_task_allocation = nullptr;
}

// ---- the table viewer's columns ----------------------------------------------------------

// The width a column fitted to its content and its header has.
int Fitted(QTableView* view) {
    // QTableView makes sizeHintForColumn protected while its base class has it public, so the call
    // goes through the base; being virtual, it still runs the table's own version. The larger hint
    // wins: content 310 and header 90 give 310.
    return std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0),
                    view->horizontalHeader()->sectionSizeHint(0));
}

TEST_F(TableViewerInputTest, TheItemColumnFitsOnOpenAndOnEveryResize) {
    // Has to be set before Open(), which opens the package named here.
    package_ = (fs::path(dir_) / "long.zpk").string();
    const std::string long_name = "a folder with a long name\\and a file with a long name too.txt";
    ASSERT_TRUE(BuildPackage(package_, {{long_name, "x"}, {"b", "yy"}}));
    Open();
    CTableDialog dialog(frame_->GetDocument());
    dialog.resize(900, 600);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.left_splitter()->width() > 800; }));
    QTableView* items = dialog.item_list();
    int content = 0;
    bool listed = false;
    for (int row = 0; row < items->model()->rowCount(); ++row) {
        const QString text = items->model()->index(row, 0).data().toString();
        // Measures the plain text with the font, independently of the size hints in Fitted(), so
        // the width is checked against two sources.
        content = std::max(content, items->fontMetrics().horizontalAdvance(text));
        listed = listed || text.contains(QString::fromStdString(long_name));
    }
    ASSERT_TRUE(listed);
    EXPECT_GT(items->columnWidth(0), 200);
    EXPECT_GE(items->columnWidth(0), content);
    EXPECT_EQ(items->columnWidth(0), Fitted(items));
    // Narrowed by hand, then the window is resized: fitted again.
    items->setColumnWidth(0, 60);
    dialog.resize(1000, 640);
    // The dialog was 900 wide before, so a splitter wider than 900 proves that the new size has
    // been laid out.
    ASSERT_TRUE(WaitFor([&] { return dialog.left_splitter()->width() > 900; }));
    EXPECT_EQ(items->columnWidth(0), Fitted(items));
}

TEST_F(TableViewerInputTest, ReselectingTheHashTableShowsPlainHeadersAndKeepsTheSort) {
    package_ = (fs::path(dir_) / "sort.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"f10", "a"}, {"g", "bb"}, {"f2", "ccc"}, {"f1", "d"}}));
    Open();
    CTableDialog dialog(frame_->GetDocument());
    dialog.resize(900, 600);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.left_splitter()->width() > 800; }));
    QTableView* items = dialog.item_list();
    items->setFocus();
    // Goes to the last item and one up, then reports whether that is the hash table, so a change
    // in the order of the items fails the assertion instead of testing another table.
    auto to_hash_table = [&] {
        QTest::keyClick(items, Qt::Key_End, Qt::ControlModifier);  // the bitmap
        QTest::keyClick(items, Qt::Key_Up);                        // the hash table
        return items->currentIndex().data().toString().endsWith(QStringLiteral(": Hash Table"));
    };
    ASSERT_TRUE(to_hash_table());
    QHeaderView* header = dialog.raw_table()->horizontalHeader();
    // Clicks 8 pixels inside the section, since a press right at its edge would grab the border
    // for resizing instead of sorting.
    auto click_header = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
    };
    auto title = [&](int column) {
        return dialog.raw_table()->model()->headerData(column, Qt::Horizontal).toString();
    };
    auto SlotColumn = [&] {
        QStringList texts;
        for (int row = 0; row < dialog.raw_table()->model()->rowCount(); ++row) {
            texts << dialog.raw_table()->model()->index(row, 0).data().toString();
        }
        return texts;
    };
    const QStringList slot_order = SlotColumn();
    // The given widths are the least; no column's texts show cut in the fixed font.
    for (int column = 0; column < kRawColumns; ++column) {
        QTableView* raw = dialog.raw_table();
        // Checks two lower limits: the given width of the column and the width its cell texts
        // need.
        EXPECT_GE(raw->columnWidth(column), RawColumnWidth(column)) << column;
        EXPECT_GE(raw->columnWidth(column),
                  static_cast<QAbstractItemView*>(raw)->sizeHintForColumn(column))
            << column;
    }
    click_header(0);  // the remembered column: ascending at once
    ASSERT_EQ(title(0), QStringLiteral("HET No \u2191"));
    click_header(0);
    ASSERT_EQ(title(0), QStringLiteral("HET No \u2193"));
    const QStringList descending = SlotColumn();
    // If both orders were equal, the later check that the rows keep their order could not tell a
    // kept sort from a lost one.
    ASSERT_NE(descending, slot_order);

    // Leaves the hash table, so that returning to it is a real change of selection and the table
    // is filled again.
    QTest::keyClick(items, Qt::Key_Home, Qt::ControlModifier);  // the header item
    ASSERT_TRUE(to_hash_table());
    EXPECT_EQ(title(0), QStringLiteral("HET No"));  // the columns are made anew
    EXPECT_EQ(SlotColumn(), descending);            // the rows keep their order
    EXPECT_EQ(dialog.sort_state(), 2);
    // Proves that the state itself was kept behind the plain header: clicks go from ascending to
    // descending to slot order, so a forgotten state would give an ascending sort with an arrow
    // here.
    click_header(0);  // from the descending state: back to slot order
    EXPECT_EQ(title(0), QStringLiteral("HET No"));
    EXPECT_EQ(SlotColumn(), slot_order);
}

// ---- start-up ---------------------------------------------------------------------------------

// Answers as the scripted prompter and notes whether the main window showed at each message.
struct VisibilityPrompter : ScriptedPrompter {
    // Set after the window is built, because the prompter is installed first. Null counts as not
    // visible.
    QWidget* frame = nullptr;
    std::vector<bool> visible;
    MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons, bool no_default) override {
        // Noted before the answer is given, so it records the window as it was when the message
        // came up.
        visible.push_back(frame != nullptr && frame->isVisible());
        return ScriptedPrompter::Message(parent, text, caption, icon, buttons, no_default);
    }
};

TEST_F(WindowTest, TheStartUpPackageOpensBeforeTheWindowShows) {
    auto owned = std::make_unique<VisibilityPrompter>();
    // Ownership goes to SetPrompter in the next line; this plain pointer keeps the recorded
    // messages within reach and is valid as long as the prompter stays installed.
    VisibilityPrompter* prompter = owned.get();
    SetPrompter(std::move(owned));
    const fs::path bad = fs::path(dir_) / "bad.zpk";
    // 4096 equal bytes have no package header, so the file exists but opening it has to fail.
    WriteFile(bad, 4096, 'z');

    frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
    prompter->frame = frame_.get();
    EXPECT_FALSE(OpenStartupPackageAndShow(frame_.get(), "open", bad.string()));
    ASSERT_EQ(prompter->messages.size(), 1);
    EXPECT_TRUE(prompter->messages.front().startsWith(QStringLiteral("Open package fail")));
    EXPECT_EQ(prompter->visible, std::vector<bool>{false});  // box 530 alone
    EXPECT_FALSE(frame_->isVisible());

    frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
    // The assignment above destroyed the previous window, so the prompter has to be pointed at the
    // new one before a message can come.
    prompter->frame = frame_.get();
    EXPECT_TRUE(OpenStartupPackageAndShow(frame_.get(), "open", package_));
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_EQ(frame_->windowTitle(), QString::fromStdString(package_));
    EXPECT_GE(frame_->GetView()->model()->rowCount(), 4);
    // Still the one message of the failed start: opening a good package adds none.
    EXPECT_EQ(prompter->messages.size(), 1);

    // No package operand, or one that does not exist: the empty window.
    frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
    EXPECT_TRUE(
        OpenStartupPackageAndShow(frame_.get(), "open", (fs::path(dir_) / "no.zpk").string()));
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Packager"));
}

}  // namespace
}  // namespace zpk::ui
