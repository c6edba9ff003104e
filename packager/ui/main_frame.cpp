// The main window and the package commands.
#include "main_frame.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <new>

#include "dialogs.h"
#include "dialogs/completeness_dialog.h"
#include "dialogs/create_wizard_dialog.h"
#include "dialogs/merge_dialog.h"
#include "dialogs/multi_open_dialog.h"
#include "dialogs/options_dialog.h"
#include "dialogs/patch_dialog.h"
#include "dialogs/search_dialog.h"
#include "dialogs/table_dialog.h"
#include "menu_update.h"
#include "packager_app.h"
#include "platform/last_error.h"
#include "prompter.h"
#include "services/file_report.h"
#include "services/ini_file.h"
#include "services/tasks/local_scan.h"
#include "services/work_folder.h"
#include "shell_images.h"
#include "true_color_tool_bar.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {
// Recent entries use the command ids 57616 to 57625, one for each of the ten slots;
// UpdateCommandState tests exactly this range.
constexpr int kMaxRecent = 10;
constexpr int kFirstRecentCommand = 57616;

// Whether files can be made in `folder`, with the reason when not: a file is made there and
// removed again. The access bits do not tell (a privileged user passes them on a file system
// that takes no files).
bool FolderTakesFiles(const QString& folder, QString* reason) {
    // mkstemp replaces the six X in place, so the string must be writable, and afterwards it holds
    // the real name that unlink needs.
    std::string probe = folder.toStdString() + "/.zpk-write-test-XXXXXX";
    const int fd = mkstemp(probe.data());
    // errno is turned into the last error at once, before another call can overwrite it. Nothing
    // was made in this case, so there is nothing to close or remove.
    if (fd < 0) {
        *reason = QString::fromStdString(services::ErrorReason(SetLastErrorFromErrno()));
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Copies the application's rules into the services' own type, name by name. The braces fill the
// target by position, so flags must stay before compression.
services::PackRuleMap ServiceRules(const packager::PackRuleMap& rules) {
    services::PackRuleMap out;
    for (const auto& [name, rule] : rules) out[name] = {rule.file_flags, rule.compression};
    return out;
}
}  // namespace

CMainFrame::CMainFrame(packager::CPackagerApp* app)
    : app_(app),
      doc_(std::make_unique<CPackagerDoc>(this)),
      port_(std::make_shared<CEventPort>(this)) {
    setObjectName(QStringLiteral("main_frame"));
    setWindowTitle(LoadString(57344));
    // The callback captures nothing of this window, so it does not depend on the window's
    // lifetime.
    CFileListDialog::SetFilterRuleOpener([](QWidget* parent) {
        COptionsDialog options(parent);
        options.exec();
    });
    view_ = new CPackagerView(doc_.get(), this, this);
    setCentralWidget(view_);

    // Idle first: asking whether a package is open waits for the context's lock, which a
    // running task holds.
    auto open = [this] { return IsIdle() && doc_->GetContext().IsOpen(); };
    // Only the first selected row decides. A selection that starts with a file may still contain
    // folders, so OnOpenFile filters its rows again and OnVerifyFile insists on a single row.
    auto file_rows = [this, open] {
        const std::vector<int> rows = view_->SelectedRows();
        return open() && !rows.empty() && view_->RowIsFile(rows.front());
    };
    // Files and folders both pass here; only an empty selection or a first row with an empty first
    // column disables the command.
    auto selection = [this, open] {
        const std::vector<int> rows = view_->SelectedRows();
        return open() && !rows.empty() && !view_->RowText(rows.front(), 0).isEmpty();
    };
    // Packing changes the package, so a read-only one disables both pack commands. The read-only
    // question comes after open(), which has already made sure that no task holds the context.
    auto pack = [this, open] { return open() && !doc_->GetContext().IsReadOnly(); };
    auto idle = [this] { return IsIdle(); };
    // Commands with this test stay enabled while a task runs. For Exit that is harmless, as
    // closeEvent does its own idle check and refuses.
    auto always = [] { return true; };
    auto never = [] { return false; };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    AddCommand(
        file, 33001, QStringLiteral("&New"), idle, [this] { OnFileNew(); },
        QKeySequence(Qt::CTRL | Qt::Key_N));
    AddCommand(
        file, 33002, QStringLiteral("&Open..."), idle, [this] { OnFileOpen(); },
        QKeySequence(Qt::CTRL | Qt::Key_O));
    AddCommand(file, 33003, QStringLiteral("Open multi files..."), idle,
               [this] { OnOpenMultiFiles(); });
    file->addSeparator();
    AddCommand(file, 33116, QStringLiteral("&Close file"), open, [this] { OnCloseFile(); });
    file->addSeparator();
    recent_menu_ = file->addMenu(QStringLiteral("Recent files"));
    file->addSeparator();
    AddCommand(
        file, 57665, QStringLiteral("E&xit"), always, [this] { close(); },
        QKeySequence(Qt::ALT | Qt::Key_F4));

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // Made before the menu entries below, because the View menu takes the bar's own toggle action
    // and the label command reads the bar's current style.
    tool_bar_ = new CTrueColorToolBar(QStringLiteral("Tool bar"), this);
    addToolBar(tool_bar_);
    tool_bar_->setObjectName(QStringLiteral("toolbar_59392"));
    tool_bar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QAction* show_tool_bar = tool_bar_->toggleViewAction();
    show_tool_bar->setText(QStringLiteral("Tool bar"));
    view->addAction(show_tool_bar);
    QAction* show_status = view->addAction(QStringLiteral("Status bar"));
    show_status->setCheckable(true);
    show_status->setChecked(true);
    connect(show_status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addSeparator();
    // The style itself is the state: the handler reads it, switches to the other one and sets the
    // check mark to match. With labels shown, a run gives icons only and an unchecked entry; the
    // next run reverses both.
    AddCommand(view, 33109, QStringLiteral("Toggel button label"), always, [this] {
        const bool labels = tool_bar_->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
        tool_bar_->setToolButtonStyle(labels ? Qt::ToolButtonIconOnly
                                             : Qt::ToolButtonTextUnderIcon);
        Action(33109)->setChecked(!labels);
    });
    Action(33109)->setCheckable(true);
    Action(33109)->setChecked(true);

    QMenu* op = menuBar()->addMenu(QStringLiteral("&Operation"));
    AddCommand(
        op, 33005, QStringLiteral("Open file"), file_rows, [this] { OnOpenFile(false); },
        QKeySequence(Qt::Key_Return));
    AddCommand(
        op, 32804, QStringLiteral("Open with..."), file_rows, [this] { OnOpenFile(true); },
        QKeySequence(Qt::SHIFT | Qt::Key_Return));
    // The keypad's Enter is Enter too.
    Action(33005)->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // setShortcuts replaces the key that AddCommand set, so the Return variant has to be listed
    // again beside Enter.
    Action(32804)->setShortcuts(
        {QKeySequence(Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::SHIFT | Qt::Key_Enter)});
    op->addSeparator();
    AddCommand(
        op, 33009, QStringLiteral("Pack file"), pack, [this] { OnPackFile(); },
        QKeySequence(Qt::Key_Insert));
    AddCommand(op, 33010, QStringLiteral("Pack directory"), pack, [this] { OnPackDirectory(); });
    op->addSeparator();
    AddCommand(
        op, 33004, QStringLiteral("Extract file"), open, [this] { OnExtractFile(); },
        QKeySequence(Qt::ALT | Qt::Key_E));
    AddCommand(
        op, 33011, QStringLiteral("Delete file"), selection,
        [this] { OnDeleteFile(services::kTaskDelete); }, QKeySequence(Qt::Key_Delete));
    AddCommand(op, 33124, QStringLiteral("Set max entry count"), open,
               [this] { OnSetMaxEntryCount(); });
    AddCommand(op, 33203, QStringLiteral("Get real entry count"), open,
               [this] { OnGetRealEntryCount(); });
    op->addSeparator();
    op->addSeparator();
    AddCommand(op, 33126, QStringLiteral("Clear data"), open, [this] { OnClearData(); });
    op->addSeparator();
    AddCommand(op, 33119, QStringLiteral("Copy file name"), selection,
               [this] { OnCopyFileText(false); });
    AddCommand(op, 33120, QStringLiteral("Copy file path"), selection,
               [this] { OnCopyFileText(true); });
    op->addSeparator();
    AddCommand(op, 33006, QStringLiteral("View Properties"), never, [] {});
    AddCommand(
        op, 33117, QStringLiteral("ZPK Table Viewer"),
        [this, open] { return open() && view_->IsHiddenMode(); },
        [this] {
            // Unsaved changes stop the viewer with a message, as they stop both verify commands;
            // the dialog is not even constructed.
            if (doc_->GetContext().HasUnsavedChanges()) {
                GetPrompter().Message(this, LoadString(547), LoadString(546), MsgIcon::kNone);
                return;
            }
            CTableDialog dialog(doc_.get());
            dialog.exec();
        });
    op->addSeparator();
    AddCommand(op, 33132, QStringLiteral("Verify Package"), open, [this] { OnVerifyPackage(); });
    AddCommand(op, 33133, QStringLiteral("Verify File Data"), file_rows,
               [this] { OnVerifyFile(); });
    AddCommand(op, 33136, QStringLiteral("View Package Completeness"), open, [this] {
        CPackagerInfoDialog dialog(doc_.get());
        dialog.exec();
    });
    // Commands no menu carries; they still run when they reach the frame.
    AddCommand(nullptr, 33007, LoadString(33007), open,
               [this] { RunSearchDialog(doc_.get(), this); });
    AddCommand(nullptr, 33138, QStringLiteral("Delete directory"), selection,
               [this] { OnDeleteFile(services::kTaskRemoveDirectory); });
    AddCommand(nullptr, 33140, QStringLiteral("Piece map"), selection,
               [this] { OnShowPieceMap(); });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    AddCommand(tools, 33110, QStringLiteral("Options..."), always, [this] { OnOptions(); });
    tools->addSeparator();
    AddCommand(tools, 33114, QStringLiteral("Create patch..."), always,
               [this] { OnCreatePatch(); });
    AddCommand(tools, 33115, QStringLiteral("Merge patches..."), always,
               [this] { OnMergePatches(); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    AddCommand(help, 32808, QStringLiteral("About..."), always, [this] { ShowAboutBox(this); });
    help->addSeparator();
    AddCommand(help, 32811, QStringLiteral("Command line options"), always, [this] {
        CCmdDetailDialog dialog(QString::fromStdString(app_->GetHelpText()), this);
        dialog.exec();
    });

    // A 0 stands for a separator. The other ids must have been registered by AddCommand above,
    // since Action answers null for an unknown id.
    for (int id : {33002, 0, 33001, 0, 33009, 33004, 33005, 33011}) {
        if (id == 0) {
            tool_bar_->addSeparator();
            continue;
        }
        tool_bar_->addAction(Action(id));
    }
    // The cast is valid because the bar was created as a CTrueColorToolBar above. It comes after
    // the loop, once the buttons exist.
    static_cast<CTrueColorToolBar*>(tool_bar_)->LoadTrueColorToolBar(
        64, kToolBarImages, kToolBarImages, kToolBarDisabledImages);
    setWindowIcon(QIcon(LoadImageResource(kProgramIcon)));
    tool_bar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tool_bar_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnContextMenu(tool_bar_->mapToGlobal(pos)); });

    // Pane 0 takes the free width through its stretch of 1, while the second pane has a fixed
    // width. The 120 is only a start value: eventFilter sets it to a quarter of the status bar at
    // each resize, which is why the filter is installed here.
    pane0_ = new QLabel(this);
    pane0_->setObjectName(QStringLiteral("pane_0"));
    pane33201_ = new QLabel(this);
    pane33201_->setObjectName(QStringLiteral("pane_33201"));
    pane33201_->setFixedWidth(120);
    statusBar()->addWidget(pane0_, 1);
    statusBar()->addPermanentWidget(pane33201_);
    statusBar()->installEventFilter(this);
    OnUpdateRecentFileMenu();
    auto update = [this](int id) { return UpdateCommandState(id); };
    // The File popup refills the recent list first, so its submenu item follows the list.
    for (QAction* popup : menuBar()->actions()) {
        // This walks the menu bar's top-level entries, so it has to run after all menus are added.
        // The recent list is a submenu and not among them, hence its own call after the loop.
        if (popup->menu() == nullptr) continue;
        InstallPopupUpdate(popup->menu(), update,
                           popup->menu() == file
                               ? std::function<void()>([this] { OnUpdateRecentFileMenu(); })
                               : std::function<void()>());
    }
    InstallPopupUpdate(recent_menu_, update, [this] { OnUpdateRecentFileMenu(); });
    resize(1000, 640);
    // Sets the first enabled states; until here the actions have Qt's default, which is enabled.
    UpdateCommands();
}

CMainFrame::~CMainFrame() {
    // The port is shared, so another holder can keep it longer than the window it was made with.
    // It is closed first, while the window and its members are still whole.
    port_->Close();
    // Hidden while the document still lives: hiding lays the list out again, which reads the
    // package context; QWidget's destructor would do it after the document is gone.
    hide();
}

// Registers one command: its action, its enabled test and its handler, all found again by id.
// Menu, tool bar and shortcut share the one action, and its trigger goes through TriggerCommand
// rather than straight to the handler, so the test is repeated at the moment of use. Ids must be
// unique: a second registration would replace the table entry while the first action stays on the
// window and triggers the new handler.
void CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, std::function<bool()> enabled,
                            std::function<void()> run, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(QStringLiteral("cmd_%1").arg(id));
    const QString prompt = CommandPrompt(id);
    if (!prompt.isEmpty()) action->setStatusTip(prompt);
    // The text after the line break is the button's label and its tool tip.
    const QString label = CommandLabel(id);
    if (!label.isEmpty()) {
        action->setIconText(label);
        action->setToolTip(label);
    }
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // Adding the action to the window itself keeps its shortcut working when it is in no menu.
    addAction(action);
    if (menu != nullptr) menu->addAction(action);
    commands_[id] = Command{action, std::move(enabled), std::move(run)};
    connect(action, &QAction::triggered, this, [this, id] { TriggerCommand(id); });
}

// Null for an id that was never registered; the constructor uses the result unchecked, so it may
// ask only for commands it has already added.
QAction* CMainFrame::Action(int id) const {
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second.action;
}

// Two sources count: the flag that RunTask holds for the time of its dialog, and the context's own
// state. The flag is tested first, so during RunTask the context is not asked at all.
bool CMainFrame::IsIdle() { return !task_running_ && doc_->GetContext().IsIdle(); }

// Runs every command's test, at both ends of RunTask and after each triggered command. A test must
// therefore not block, which is why those that ask about the package check IsIdle first.
void CMainFrame::UpdateCommands() {
    for (auto& [id, command] : commands_) command.action->setEnabled(command.enabled());
}

// The test is asked again here, as the action may still show an older state and callers can pass
// an id directly. True means that the handler ran, not that it succeeded; false means an unknown
// id or a disabled command.
bool CMainFrame::TriggerCommand(int id) {
    const auto it = commands_.find(id);
    if (it == commands_.end() || !it->second.enabled()) return false;
    it->second.run();
    UpdateCommands();
    return true;
}

void CMainFrame::NotBuiltYet(int id) {
    GetPrompter().Message(this, QStringLiteral("This command is not built yet (%1).").arg(id),
                          LoadString(57344), MsgIcon::kInformation);
}

// Any pane number other than 33201 goes to the first pane.
void CMainFrame::SetStatusText(const QString& text, int pane) {
    (pane == 33201 ? pane33201_ : pane0_)->setText(text);
}

QString CMainFrame::StatusText(int pane) const {
    return (pane == 33201 ? pane33201_ : pane0_)->text();
}

void CMainFrame::UpdateAllViews() { view_->OnUpdate(); }

// Moves a path to the front of the stored list without duplicates. With File1 = a and File2 = b,
// adding b first collects only a, then puts b before it, so File1 = b and File2 = a.
void CMainFrame::AddRecentFile(const QString& path) {
    if (path.isEmpty()) return;
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    QStringList files;
    for (int i = 1; i <= kMaxRecent; ++i) {
        const QString file =
            settings.value(QStringLiteral("Recent File List/File%1").arg(i)).toString();
        if (!file.isEmpty() && file != path) files << file;
    }
    files.prepend(path);
    // Every slot is rewritten. With ten other files stored the list now has eleven, and the last
    // is not written; with fewer, the keys past the end are removed so that no old entry stays
    // behind.
    for (int i = 1; i <= kMaxRecent; ++i) {
        const QString key = QStringLiteral("Recent File List/File%1").arg(i);
        if (i <= files.size()) {
            settings.setValue(key, files[i - 1]);
        } else {
            settings.remove(key);
        }
    }
    OnUpdateRecentFileMenu();
}

// Answers whether the entry with this id is enabled, for the popup updates. No value means that
// the id is neither a command nor in the recent range, so this window has no opinion on it.
std::optional<bool> CMainFrame::UpdateCommandState(int id) {
    if (const auto it = commands_.find(id); it != commands_.end()) return it->second.enabled();
    // A recent package opens only while no task holds the context.
    if (id >= kFirstRecentCommand && id < kFirstRecentCommand + kMaxRecent) {
        const QString name = QStringLiteral("cmd_%1").arg(id);
        for (QAction* entry : recent_menu_->actions()) {
            // The "<No Recent Files>" placeholder has the first recent id but no path as data, so
            // it stays disabled here too.
            if (entry->objectName() == name) return IsIdle() && !entry->data().toString().isEmpty();
        }
        return false;
    }
    return std::nullopt;
}

// Rebuilds the submenu from the settings, which are the only store of the list. Empty slots are
// skipped and do not use up a number: if File1 is empty and File2 holds a path, that path is shown
// as 1 and gets id 57616.
void CMainFrame::OnUpdateRecentFileMenu() {
    recent_menu_->clear();
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    int shown = 0;
    for (int i = 1; i <= kMaxRecent; ++i) {
        const QString file =
            settings.value(QStringLiteral("Recent File List/File%1").arg(i)).toString();
        if (file.isEmpty()) continue;
        QAction* action =
            recent_menu_->addAction(QStringLiteral("&%1 %2").arg(shown + 1).arg(file));
        // The increment comes after use: the id takes the old count, while the label above has
        // already used the count plus one.
        action->setObjectName(QStringLiteral("cmd_%1").arg(kFirstRecentCommand + shown++));
        action->setData(file);
        // The idle state is checked again on the click, because it may have changed since the
        // entry was built. The path is captured by value, so it does not depend on the loop.
        connect(action, &QAction::triggered, this, [this, file] {
            if (IsIdle()) doc_->OpenPackage(file, false);
        });
    }
    if (shown == 0) {
        QAction* none = recent_menu_->addAction(QStringLiteral("<No Recent Files>"));
        none->setObjectName(QStringLiteral("cmd_%1").arg(kFirstRecentCommand));
        none->setEnabled(false);
    }
}

// Makes a task record bound to the document's context, or answers null when memory runs out. It
// says nothing itself, so a caller can choose how to report the failure. The record only points to
// the context, which belongs to the document.
std::unique_ptr<services::PackageTask> CMainFrame::AllocateTask(uint32_t kind) {
    std::unique_ptr<services::PackageTask> task;
    try {
        // The hook runs inside the try, so a bad_alloc thrown from it takes the same path as a
        // real allocation failure.
        if (on_task_allocation) on_task_allocation();
        task = std::make_unique<services::PackageTask>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    task->kind = kind;
    task->context = &doc_->GetContext();
    return task;
}

// AllocateTask plus the error box. On null a caller may return, or pass the null on to RunTask,
// which answers 8 without a second message.
std::unique_ptr<services::PackageTask> CMainFrame::NewTask(uint32_t kind) {
    std::unique_ptr<services::PackageTask> task = AllocateTask(kind);
    if (!task) GetPrompter().Message(this, LoadString(519), LoadString(57344), MsgIcon::kStop);
    return task;
}

// Runs a task under the progress dialog and returns its result once the dialog is done. The task's
// ownership moves into the dialog. With a null task the call returns early, and both `cancelled`
// and last_failed_files keep their former values.
uint32_t CMainFrame::RunTask(std::unique_ptr<services::PackageTask> task, int title_id,
                             bool cancellable, uint64_t total, int tick_ms, bool* cancelled) {
    if (!task) return 8;  // no record: 519 was shown, nothing runs
    CProgressDialog dialog(LoadString(title_id), cancellable, port_, this);
    if (starter) dialog.SetStarter(starter);
    dialog.SetTask(std::move(task), total, tick_ms);
    if (on_progress_dialog) on_progress_dialog(&dialog);
    // Set before the commands are updated, so that their tests see a busy window and disable
    // whatever needs it idle. The flag is cleared before the second update for the same reason.
    task_running_ = true;
    UpdateCommands();
    const uint32_t result = dialog.RunTask();
    // The dialog is local, so what callers need from it is copied out before it goes.
    last_failed_files = dialog.FailedFiles();
    if (cancelled != nullptr) *cancelled = dialog.CancelRequested();
    task_running_ = false;
    UpdateCommands();
    return result;
}

// The result is dropped on purpose of the interface, which returns nothing: a caller finds out
// whether the close worked by asking the context if it is still open, as closeEvent does.
void CMainFrame::ClosePackageWithProgress() {
    RunTask(NewTask(services::kTaskCloseAndSave), 181, false, 0, 200);
}

void CMainFrame::OnContextMenu(const QPoint& global) {
    // Strictly between the tool bar's top and bottom edges.
    const int top = tool_bar_->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + tool_bar_->height();
    if (!tool_bar_->isVisible() || global.y() <= top || global.y() >= bottom) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu_tool_bar"));
    QAction* toggle = menu.addAction(LoadString(520));
    // Goes through the registered command, so the menu entry's check mark follows the change.
    connect(toggle, &QAction::triggered, this, [this] { TriggerCommand(33109); });
    menu.exec(global);
}

void CMainFrame::contextMenuEvent(QContextMenuEvent* event) {
    // Not QMainWindow's own popup of bars: the menu bar and the rest of the frame offer nothing.
    OnContextMenu(event->globalPos());
    event->accept();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Whole-number arithmetic: a width of 1000 gives 250, and 999 gives 249. The event is then
    // passed on, so the status bar still lays itself out.
    if (watched == statusBar() && event->type() == QEvent::Resize) {
        pane33201_->setFixedWidth(statusBar()->width() * 25 / 100);
    }
    return QMainWindow::eventFilter(watched, event);
}

// Only the refresh event is handled, and each one is counted and updates the view; other custom
// events are ignored.
void CMainFrame::customEvent(QEvent* event) {
    if (event->type() == RefreshEventType()) {
        ++refreshes;
        UpdateAllViews();
    }
}

// Refuses while a task runs. Otherwise an open package is saved and closed first, and the window
// goes only if that worked or the user agrees to lose the changes.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!IsIdle()) {
        GetPrompter().Message(this, LoadString(518), LoadString(57344), MsgIcon::kWarning);
        event->ignore();
        return;
    }
    services::CPackageContext& context = doc_->GetContext();
    if (context.IsOpen()) ClosePackageWithProgress();
    // Asked a second time because the close reports nothing back: a package still open at this
    // point is one whose close failed.
    if (context.IsOpen()) {
        // Its save failed (the box said why): the window stays unless the changes may go.
        const QString question =
            QStringLiteral(
                "%1 could not be saved.\n\nClose the window anyway? The package's "
                "unsaved changes are lost.")
                .arg(QString::fromStdString(context.GetPackagePath()));
        // Any answer but Yes keeps the window and the changes.
        if (GetPrompter().Message(this, question, LoadString(57344), MsgIcon::kWarning,
                                  MsgButtons::kYesNo, true) != MsgAnswer::kYes) {
            event->ignore();
            return;
        }
        // Drops the changes only after that Yes, before the window is allowed to close.
        context.Discard();
    }
    event->accept();
}

// ---- commands ------------------------------------------------------------------------------

void CMainFrame::OnFileNew() {
    CCreateWizardDialog wizard(this, app_);
    if (on_create_wizard) on_create_wizard(&wizard);
    // The pack starts after the wizard's own modal loop has ended, and only if it was accepted.
    // The wizard object is still alive then and holds the choices.
    if (wizard.exec() == QDialog::Accepted) wizard.RunPack();
}

void CMainFrame::OnOptions() {
    COptionsDialog options(this, app_);
    options.exec();
}

void CMainFrame::OnFileOpen() {
    // A name typed without an extension is taken as a ".zpk".
    const QString chosen =
        GetPrompter().OpenFile(this, LoadString(502), LoadString(501), QStringLiteral("zpk"));
    if (chosen.isEmpty()) return;
    doc_->OpenPackage(chosen, false);
}

void CMainFrame::OnOpenMultiFiles() {
    CMultiOpenDialog dialog(doc_.get());
    dialog.exec();
}

void CMainFrame::OnCreatePatch() {
    // The patch may be made from the open package: it is saved and closed first. A save that
    // fails is said with its reason, and the package stays open with its changes.
    services::CPackageContext& context = doc_->GetContext();
    // Taken before the save and close, so the message below can name the package whatever they do
    // to the context.
    const QString package = QString::fromStdString(context.GetPackagePath());
    uint32_t code = context.Save();
    // The close is tried only after a successful save, so the code reported is that of the first
    // step that failed. The views are updated in both cases, since the package may be gone by now.
    if (code == 0) code = context.Close(true);
    UpdateAllViews();
    if (code != 0) {
        GetPrompter().MessageWithNames(
            this, LoadString(167), LoadString(57344), MsgIcon::kStop,
            {package + QStringLiteral(" cannot be saved (") +
             QString::fromStdString(services::ErrorReason(code)) + QLatin1Char(')')});
        return;
    }
    // The dialog gets only a callback for opening a package; that callback queues the request
    // instead of opening at once.
    CPatchDialog dialog([this](const QString& path) { RequestOpenPackage(path); }, nullptr, app_);
    dialog.exec();
}

void CMainFrame::OnMergePatches() {
    CMergeDialog dialog([this](const QString& path) { RequestOpenPackage(path); });
    dialog.exec();
}

// Posts the request to the event loop, so the dialog's callback returns before the document
// changes. The path is captured by value, and Qt drops the call if the window is destroyed first.
void CMainFrame::RequestOpenPackage(const QString& path) {
    QMetaObject::invokeMethod(
        this, [this, path] { OnOpenPackageRequest(path); }, Qt::QueuedConnection);
}

void CMainFrame::OnOpenPackageRequest(const QString& path) {
    // An empty path is a request to close the open package, not an error.
    if (path.isEmpty()) {
        doc_->ClosePackage();
        return;
    }
    doc_->OpenPackage(path, false);
}

// Opens the selected files, with a program the user picks or through xdg-open. The record is made
// first; every early return below simply frees it.
void CMainFrame::OnOpenFile(bool open_with) {
    auto task = NewTask(services::kTaskOpenFile);
    if (!task) return;
    for (int row : view_->SelectedRows()) {
        // Folders in a mixed selection are skipped without a message.
        if (view_->RowIsFile(row)) task->items.push_back(view_->ItemPath(row).toStdString());
    }
    // A program that cannot be started is named here, before anything is extracted: the
    // failed task could only say to verify the package.
    if (open_with) {
        const QStringList program = GetPrompter().OpenFiles(this, LoadString(32804), {}, false);
        // Cancelling the choice of a program ends the command silently.
        if (program.isEmpty()) return;
        const QFileInfo chosen(program.front());
        if (!chosen.isFile() || !chosen.isExecutable()) {
            GetPrompter().Message(
                this,
                QStringLiteral("The file cannot be opened with\n%1\n\nIt is not a program that "
                               "can be run.")
                    .arg(program.front()),
                LoadString(57344), MsgIcon::kStop);
            return;
        }
        task->open_with = program.front().toStdString();
    } else if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        GetPrompter().Message(this,
                              QStringLiteral("The file cannot be opened: xdg-open, the program "
                                             "that opens a file in the application chosen for "
                                             "it, is not installed (Debian package xdg-utils)."),
                              LoadString(57344), MsgIcon::kStop);
        return;
    }
    std::string work;
    // The files are extracted to the work folder, not to a place the user chose.
    services::GetWorkFolder(&work);
    task->target = work;
    RunTask(std::move(task), 538, true, 0, 200);
}

// Verifies one entry: its path in `target` is what tells this task from OnVerifyPackage, which
// uses the same kind and leaves `target` unset.
void CMainFrame::OnVerifyFile() {
    const std::vector<int> rows = view_->SelectedRows();
    if (rows.size() != 1) return;
    if (doc_->GetContext().HasUnsavedChanges()) {
        GetPrompter().Message(this, LoadString(547), LoadString(546), MsgIcon::kNone);
        return;
    }
    if (!view_->RowIsFile(rows.front())) return;
    auto task = NewTask(services::kTaskVerify);
    if (!task) return;
    task->target = view_->ItemPath(rows.front()).toStdString();
    RunTask(std::move(task), 182, false, 0, 500);
}

void CMainFrame::OnVerifyPackage() {
    if (doc_->GetContext().HasUnsavedChanges()) {
        GetPrompter().Message(this, LoadString(547), LoadString(546), MsgIcon::kNone);
        return;
    }
    // A failed allocation needs no check here, as RunTask takes a null task.
    RunTask(NewTask(services::kTaskVerify), 182, false, 0, 500);
}

void CMainFrame::OnClearData() {
    // Clearing cannot be undone: it runs only when the user says Yes (No is the default).
    const QString package = QString::fromStdString(doc_->GetContext().GetPackagePath());
    const QString question =
        QStringLiteral(
            "Clear the data of\n%1?\n\nThe file data of this package will be removed "
            "(every file's data is zeroed; the names stay). This cannot be undone.")
            .arg(package);
    if (GetPrompter().Message(this, question, QStringLiteral("Clear data"), MsgIcon::kWarning,
                              MsgButtons::kYesNo, true) != MsgAnswer::kYes) {
        return;
    }
    RunTask(NewTask(services::kTaskClear), 180, false, 0, 500);
}

// Serves both "Delete file" and "Delete directory"; only the task kind differs. The items are full
// paths in the package, and `target` is the folder selected in the tree.
void CMainFrame::OnDeleteFile(uint32_t kind) {
    auto task = NewTask(kind);
    if (!task) return;
    task->target = view_->GetSelectedTreePath().toStdString();
    for (int row : view_->SelectedRows()) {
        QString path = view_->ItemPath(row);
        // The '\' marks a folder only for the comparison below and is cut off again before the
        // path is stored. A file named "(listfile)" at the top is skipped, while a folder of that
        // name becomes "(listfile)\", does not match and is kept. Sent items thus carry no
        // trailing '\', unlike those of OnExtractFile.
        if (!view_->RowIsFile(row)) path += QLatin1Char('\\');
        if (path == QStringLiteral("(listfile)")) continue;
        if (path.endsWith(QLatin1Char('\\'))) path.chop(1);
        task->items.push_back(path.toStdString());
    }
    RunTask(std::move(task), 537, true, 0, 200);
}

void CMainFrame::OnExtractFile() {
    QString folder;
    if (!GetPrompter().ChooseFolder(this, LoadString(533), &folder)) return;
    // The folder is checked before a task record exists, so a bad choice costs only a message.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        GetPrompter().Message(this, LoadString(138), LoadString(57344), MsgIcon::kStop);
        return;
    }
    // A folder that takes no files is named with its reason, before anything runs.
    QString reason;
    if (!FolderTakesFiles(folder, &reason)) {
        GetPrompter().Message(this,
                              QStringLiteral("The files cannot be extracted to\n%1\n\nNo file "
                                             "can be made in this folder (%2).")
                                  .arg(folder, reason),
                              LoadString(57344), MsgIcon::kStop);
        return;
    }
    auto task = NewTask(services::kTaskExtract);
    if (!task) return;
    // The target always ends with exactly one added '/' at most: "/tmp/out" becomes "/tmp/out/",
    // and "/tmp/out/" stays as it is.
    task->target =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')).toStdString();
    std::vector<int> rows = view_->SelectedRows();
    // With nothing selected, every row the list shows now is extracted.
    if (rows.empty()) {
        for (int row = 0; row < view_->model()->rowCount(); ++row) rows.push_back(row);
    }
    for (int row : rows) {
        QString path = view_->ItemPath(row);
        // Here the trailing '\' stays on the item and marks it as a folder for the task.
        if (!view_->RowIsFile(row)) path += QLatin1Char('\\');
        task->items.push_back(path.toStdString());
    }
    RunTask(std::move(task), 534, true, 0, 200);
}

// Lets the user review the list before a pack, if the option asks for it. False means cancelled.
// The list is changed in place and may come back empty, so callers check both the answer and the
// list.
bool CMainFrame::ConfirmPackFileList(QStringList* files) {
    services::CIniFile ini(packager::OptionsFilePath());
    // The file is read at each call, so a changed option counts from the next pack. A missing key
    // reads as YES and shows the dialog; the comparison ignores case, so "yes" does too, and any
    // other value skips it.
    const std::string rule = ini.GetString("UIOptions", "UpdateRuleAnyTime", "YES").substr(0, 63);
    if (QString::fromStdString(rule).compare(QStringLiteral("YES"), Qt::CaseInsensitive) != 0) {
        return true;
    }
    return GetPrompter().ConfirmFileList(nullptr, files);
}

void CMainFrame::OnPackFile() {
    QStringList chosen = GetPrompter().OpenFiles(this, LoadString(536), {}, true);
    if (chosen.isEmpty()) return;
    // Cancelled, or nothing left checked: nothing is packed.
    if (!ConfirmPackFileList(&chosen) || chosen.isEmpty()) return;
    uint64_t total = 0;
    for (const QString& file : chosen) {
        struct stat st {};
        // The sum gives the progress dialog its total. A file that cannot be read here adds
        // nothing: sizes 300 and 200 give 500, or 300 if the second stat fails. The file stays in
        // the list either way.
        if (stat(file.toUtf8().constData(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    auto task = NewTask(services::kTaskPack);
    if (!task) return;
    const QString tree = view_->GetSelectedTreePath();
    // A selected folder "a\b" becomes "a\b\", while an empty tree path stays empty instead of
    // turning into a lone '\'.
    task->target = (tree.isEmpty() ? tree : tree + QLatin1Char('\\')).toStdString();
    for (const QString& file : chosen) task->items.push_back(file.toStdString());
    // The filters and rules are taken when the pack starts, so later changes to the options do not
    // reach this task through the application's maps.
    task->filters = app_->GetFilters();
    task->rules = ServiceRules(app_->GetPackRules());
    RunTask(std::move(task), 135, true, total, 200);
}

void CMainFrame::OnPackDirectory() {
    QString folder;
    if (!GetPrompter().ChooseFolder(this, LoadString(535), &folder) || folder.isEmpty()) return;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // The list holds just the folder and serves as a yes or no: the item packed below is the
    // folder itself.
    QStringList kept{folder};
    if (!ConfirmPackFileList(&kept) || kept.isEmpty()) return;
    services::CountTask count;
    // The folder is counted before the task is made, because its total size has to be known when
    // the progress dialog starts.
    services::CountFiles(folder.toStdString(), &count);
    auto task = NewTask(services::kTaskPack);
    if (!task) return;
    const QString tree = view_->GetSelectedTreePath();
    task->target = (tree.isEmpty() ? tree : tree + QLatin1Char('\\')).toStdString();
    task->items.push_back(folder.toStdString());
    task->filters = app_->GetFilters();
    task->rules = ServiceRules(app_->GetPackRules());
    RunTask(std::move(task), 135, true, count.total_size, 200);
}

void CMainFrame::OnCopyFileText(bool paths) {
    QStringList lines;
    for (int row : view_->SelectedRows()) {
        lines << (paths ? view_->ItemPath(row) : view_->RowText(row, 0));
    }
    // One line for each selected row, with no line break after the last.
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void CMainFrame::OnGetRealEntryCount() {
    // The same count that OnSetMaxEntryCount uses as its lower bound.
    const uint32_t count = doc_->GetContext().GetMaxFileCount();
    GetPrompter().Message(this, LoadString(544) + QString::number(count), LoadString(545),
                          MsgIcon::kNone);
}

// Asks for a new maximum and applies it only after these checks, in order: it must be a readable
// number, larger than GetMaxFileCount's answer, and no larger than the limit. A value below the
// prompt's initial number also needs a Yes.
void CMainFrame::OnSetMaxEntryCount() {
    services::CPackageContext& context = doc_->GetContext();
    const uint32_t initial = context.GetFileCount();
    QString text = QString::number(initial);
    if (!GetPrompter().Input(nullptr, LoadString(161), LoadString(161) + QStringLiteral(": "),
                             &text, 64, false)) {
        return;
    }
    // Leading blanks skipped, digits up to the first other character; none reads as 0.
    const QString trimmed = text.trimmed();
    // " 12ab" is trimmed to "12ab", two digits are counted, and the result is 12. "-5" has no
    // leading digit and reads as 0.
    qsizetype digits = 0;
    while (digits < trimmed.size() && trimmed[digits].isDigit()) ++digits;
    bool ok = false;
    const uint64_t n = digits == 0 ? 0 : trimmed.left(digits).toULongLong(&ok);
    // Digits that do not fit in 64 bits make the conversion fail; without this test they would
    // read as 0 and get the wrong message.
    if (digits > 0 && !ok) {
        GetPrompter().Message(this, LoadString(167), LoadString(542), MsgIcon::kStop);
        return;
    }
    const uint32_t real = context.GetMaxFileCount();
    // Equality is refused too: with a count of 100, entering 100 is turned down and 101 goes on.
    // An input read as 0 always ends here.
    if (n <= real) {
        GetPrompter().Message(this, LoadString(543) + QStringLiteral("\"%1\"").arg(real),
                              LoadString(542), MsgIcon::kNone);
        return;
    }
    // The library's public limit (the one setmaxentrycount uses).
    constexpr uint64_t kLimit = 0xFFFFFFFDull;
    if (n > kLimit) {
        GetPrompter().Message(
            this, QStringLiteral("The max file count must not be bigger than %1.").arg(kLimit),
            LoadString(542), MsgIcon::kNone);
        return;
    }
    // With an initial 4096 and an input of 1000, the question names both numbers. The first
    // replacement removes the first "%d", so the second search finds the next one, and the order
    // of the two lines decides which number goes where.
    if (n < initial) {
        QString question = LoadString(162);
        question.replace(question.indexOf(QStringLiteral("%d")), 2, QString::number(n));
        question.replace(question.indexOf(QStringLiteral("%d")), 2, QString::number(initial));
        if (GetPrompter().Message(this, question, LoadString(57344), MsgIcon::kWarning,
                                  MsgButtons::kYesNo, true) != MsgAnswer::kYes) {
            return;
        }
    }
    // The cast loses nothing, as the limit check above keeps the value within 32 bits.
    const uint32_t code = context.SetMaxFileCount(static_cast<uint32_t>(n));
    if (code != 0) {
        GetPrompter().Message(
            this,
            LoadString(167) + QStringLiteral("\n\n") +
                QString::fromStdString(packager::CPackagerApp::FormatErrorMessage(code)),
            LoadString(542), MsgIcon::kStop);
    }
    // Reached after a failure as well, so the view shows the context's actual state.
    UpdateAllViews();
}

void CMainFrame::OnShowPieceMap() {
    const std::vector<int> rows = view_->SelectedRows();
    if (rows.empty()) return;
    uint32_t count = 0;
    std::string text;
    // Only the first selected row is looked up, even when more are selected.
    if (doc_->GetContext().GetPieceMap(&count, &text,
                                       view_->ItemPath(rows.front()).toStdString())) {
        GetPrompter().Message(
            this, QStringLiteral("Count:%1\nInfo:%2").arg(count).arg(QString::fromStdString(text)),
            QStringLiteral("Info"), MsgIcon::kNone);
    } else {
        GetPrompter().Message(this, QStringLiteral("error"), QStringLiteral("error"),
                              MsgIcon::kNone);
    }
}

// Also called directly through CFrameServices, past the command's enabled test, so it checks for a
// running task itself.
void CMainFrame::OnCloseFile() {
    if (!IsIdle()) return;
    doc_->ClosePackage();
    // A package whose save failed stays open with its changes (the close's box said why).
    if (doc_->GetContext().IsOpen()) return;
    // Path, view and title are cleared only once the package is really closed; doing it earlier
    // would hide a package that is still open. The commands are updated here because a direct call
    // does not pass through TriggerCommand.
    doc_->SetPathName({});
    view_->ClearView();
    setWindowTitle(LoadString(57344));
    UpdateCommands();
}

}  // namespace zpk::ui
