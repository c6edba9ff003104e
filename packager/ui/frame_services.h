#pragma once
// What the document, the view and the dialogs ask of the main window: whether a task runs, command
// and view updates, the status bar, the title and the recent-file list. The main window implements
// it; the document and the view know only this, not the window's class.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace zpk::services {
struct PackageTask;
}

namespace zpk::ui {

class CPackagerDoc;

class CFrameServices {
  public:
    virtual ~CFrameServices() = default;
    // True when no task runs (commands and view clicks wait otherwise).
    virtual bool IsIdle() = 0;
    virtual void UpdateCommands() = 0;
    virtual bool TriggerCommand(int id) = 0;
    virtual void SetStatusText(const QString& text, int pane) = 0;
    virtual void UpdateAllViews() = 0;
    virtual void AddRecentFile(const QString& path) = 0;
    virtual void ClosePackageWithProgress() = 0;
    virtual void SetFrameTitle(const QString& title) = 0;
    // Local files dropped on a window of ours: one package opens, anything else is packed under
    // the selected folder.
    virtual void OnDropFiles(const QStringList& paths) = 0;
    // Runs a drag-out extraction under the progress dialog; a failure reaches the main window.
    virtual uint32_t RunDragTask(std::unique_ptr<services::PackageTask> task) = 0;
    // A drag-out extraction's task record; null when it cannot be allocated, and string 519 is
    // shown once the drop has completed, as a failed drag-out extraction is.
    virtual std::unique_ptr<services::PackageTask> NewDragTask() = 0;
    // What the dialogs that make or replace the open package need: the window to parent them,
    // the document, closing the package, and running a package task under the progress dialog.
    virtual QWidget* FrameWidget() = 0;
    virtual CPackagerDoc* GetDocument() = 0;
    virtual void OnCloseFile() = 0;
    // `cancelled` (when given) tells whether the user asked the task to stop.
    virtual uint32_t RunTask(std::unique_ptr<services::PackageTask> task, int title_id,
                             bool cancellable, uint64_t total, int tick_ms,
                             bool* cancelled = nullptr) = 0;
};

}  // namespace zpk::ui
