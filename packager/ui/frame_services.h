#pragma once
// What the document and the view ask of the main window: whether a task runs, command and
// view updates, the status bar, the title and the recent-file list. The main window implements
// it; the document and the view know only this, not the window's class.
#include <QString>

namespace zpk::ui {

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
};

}  // namespace zpk::ui
