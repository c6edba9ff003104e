#pragma once
// CMainFrame: the main window (menu, tool bar, status bar) over the package view, and the
// package commands. One QAction per command id (objectName "cmd_<id>"); each has an update
// predicate, evaluated again on every state change and before each trigger (a disabled
// command is dropped silently).
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "frame_services.h"
#include "packager_view.h"
#include "progress_dialog.h"

class QLabel;
class QMenu;
class QToolBar;

namespace zpk::packager {
class CPackagerApp;
}

namespace zpk::ui {

class CCreateWizardDialog;

class CMainFrame : public QMainWindow, public CFrameServices {
  public:
    explicit CMainFrame(packager::CPackagerApp* app);
    ~CMainFrame() override;

    CPackagerDoc* GetDocument() override { return doc_.get(); }
    QWidget* FrameWidget() override { return this; }
    CPackagerView* GetView() { return view_; }
    QAction* Action(int id) const;

    // Not busy: no task of ours runs and no other thread holds the context.
    bool IsIdle() override;
    void UpdateCommands() override;
    // Runs command `id` when its predicate allows it; false when it was dropped.
    bool TriggerCommand(int id) override;
    void SetStatusText(const QString& text, int pane) override;
    QString StatusText(int pane) const;
    void UpdateAllViews() override;
    void AddRecentFile(const QString& path) override;
    // Fills the "Recent files" popup from the profile (File1..File10), before it shows.
    void OnUpdateRecentFileMenu();
    QMenu* RecentMenu() const { return recent_menu_; }
    // The frame's update handler of command `id` (recent-file entries included); nothing for a
    // command the frame does not handle. Menus run it through the popup update routine.
    std::optional<bool> UpdateCommandState(int id);
    void ClosePackageWithProgress() override;
    void SetFrameTitle(const QString& title) override { setWindowTitle(title); }
    // Drag and drop (dnd/frame_drop.cpp).
    void OnDropFiles(const QStringList& paths) override;
    uint32_t RunDragTask(std::unique_ptr<services::PackageTask> task) override;
    std::unique_ptr<services::PackageTask> NewDragTask() override;
    // A task's failed end (string 167, then the files it named).
    void OnOperationDone(uint32_t result, const QStringList& failed);

    // Runs one package task under the progress dialog; answers its result code.
    uint32_t RunTask(std::unique_ptr<services::PackageTask> task, int title_id, bool cancellable,
                     uint64_t total, int tick_ms, bool* cancelled = nullptr) override;
    // What the next progress dialog is handed before it runs (tests look at it or cancel).
    std::function<void(CProgressDialog*)> on_progress_dialog;
    CProgressDialog::Starter starter;  // empty: StartPackageTask
    // What runs before a task record is allocated (tests throw std::bad_alloc from it).
    std::function<void()> on_task_allocation;
    // What the create wizard is handed before it runs (tests drive it from there).
    std::function<void(CCreateWizardDialog*)> on_create_wizard;
    std::shared_ptr<CEventPort> port() const { return port_; }
    int refreshes = 0;              // views rebuilt on a refresh
    QStringList last_failed_files;  // the files the last task named, with their reasons

    // The view's commands.
    void OnOpenFile(bool open_with);
    void OnVerifyFile();
    void OnVerifyPackage();
    void OnClearData();
    void OnDeleteFile(uint32_t kind);
    void OnExtractFile();
    void OnPackFile();
    void OnPackDirectory();
    void OnCopyFileText(bool paths);
    void OnGetRealEntryCount();
    void OnSetMaxEntryCount();
    void OnShowPieceMap();
    void OnCloseFile() override;
    void OnFileOpen();
    void OnFileNew();
    void OnOptions();
    // The dialogs of "Open multi files...", "Create patch..." and "Merge patches...".
    void OnOpenMultiFiles();
    void OnCreatePatch();
    void OnMergePatches();

    // The open request of the patch and merge dialogs: queued, so the dialog that asks has
    // returned before the current package closes. An empty path only closes the package.
    void RequestOpenPackage(const QString& path);
    void OnOpenPackageRequest(const QString& path);

    // A right click at `global` (screen coordinates): only beside the tool bar, the popup with
    // "Toggle button label"; elsewhere nothing.
    void OnContextMenu(const QPoint& global);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Pane 33201 follows the status bar's width.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Command {
        QAction* action;
        std::function<bool()> enabled;
        std::function<void()> run;
    };
    void AddCommand(QMenu* menu, int id, const QString& text, std::function<bool()> enabled,
                    std::function<void()> run, const QKeySequence& key = {});
    void NotBuiltYet(int id);
    // The pack file list: false when the user gave up; `files` keeps only what was left
    // checked.
    bool ConfirmPackFileList(QStringList* files);
    // A task record; null (after string 519) when it cannot be allocated.
    std::unique_ptr<services::PackageTask> NewTask(uint32_t kind);
    // The same without a word: null when it cannot be allocated.
    std::unique_ptr<services::PackageTask> AllocateTask(uint32_t kind);

    packager::CPackagerApp* app_;
    std::unique_ptr<CPackagerDoc> doc_;
    CPackagerView* view_;
    std::shared_ptr<CEventPort> port_;
    std::map<int, Command> commands_;
    QMenu* recent_menu_ = nullptr;
    QToolBar* tool_bar_ = nullptr;
    QLabel* pane0_;
    QLabel* pane33201_;
    bool task_running_ = false;
};

}  // namespace zpk::ui
