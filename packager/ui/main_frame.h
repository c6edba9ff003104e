#pragma once
// CMainFrame: the main window (menu, tool bar, status bar) over the package view, and the
// package commands. One QAction per command id (objectName "cmd_<id>"); each has an update
// predicate, evaluated again on every state change and before each trigger (a disabled
// command is dropped silently).
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>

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

class CMainFrame : public QMainWindow, public CFrameServices {
  public:
    explicit CMainFrame(packager::CPackagerApp* app);
    ~CMainFrame() override;

    CPackagerDoc* GetDocument() { return doc_.get(); }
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
    void ClosePackageWithProgress() override;
    void SetFrameTitle(const QString& title) override { setWindowTitle(title); }

    // Runs one package task under the progress dialog; answers its result code.
    uint32_t RunTask(std::unique_ptr<services::PackageTask> task, int title_id, bool cancellable,
                     uint64_t total, int tick_ms);
    // What the next progress dialog is handed before it runs (tests look at it or cancel).
    std::function<void(CProgressDialog*)> on_progress_dialog;
    CProgressDialog::Starter starter;  // empty: StartPackageTask
    std::shared_ptr<CEventPort> port() const { return port_; }
    int refreshes = 0;  // views rebuilt on a refresh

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
    void OnCloseFile();
    void OnFileOpen();

    // The open request of the patch and merge dialogs: queued, so the dialog that asks has
    // returned before the current package closes. An empty path only closes the package.
    void RequestOpenPackage(const QString& path);
    void OnOpenPackageRequest(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    struct Command {
        QAction* action;
        std::function<bool()> enabled;
        std::function<void()> run;
    };
    void AddCommand(QMenu* menu, int id, const QString& text, std::function<bool()> enabled,
                    std::function<void()> run, const QKeySequence& key = {});
    void NotBuiltYet(int id);
    bool ConfirmPackFileList(const QStringList& files);
    void RebuildRecentMenu();
    std::unique_ptr<services::PackageTask> NewTask(uint32_t kind);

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
