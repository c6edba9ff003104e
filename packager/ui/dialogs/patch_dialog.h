#pragma once
// CPatchDialog ("Create patch package"): base packages, then newer packages or folders, and the
// patch file to write. Generate hands copies of them, with the application's filters and pack
// rules, to the patch worker; a timer bar runs until the worker ends; a made patch can be
// opened in the main window.
#include <QDialog>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <memory>

#include "dialog_worker.h"
#include "task_sink.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace zpk::packager {
class CPackagerApp;
}

namespace zpk::ui {

class CListCtrlEx;
class CTimerBar;

class CPatchDialog : public QDialog {
  public:
    enum : int {
        kBaseList = 1028,
        kLatestList = 1029,
        kIncludeDirectory = 1090,
        kMenuBase = 203,
        kMenuLatest = 204,
    };
    // `open_package` asks the main window to open a package (queued); `app` gives the filters
    // and pack rules (null: the program's).
    CPatchDialog(std::function<void(const QString&)> open_package, QWidget* parent = nullptr,
                 packager::CPackagerApp* app = nullptr);
    ~CPatchDialog() override;

    CListCtrlEx* BaseList() const { return base_list_; }
    CListCtrlEx* LatestList() const { return latest_list_; }
    QLineEdit* PatchFileEdit() const { return patch_file_; }
    QCheckBox* IncludeDirectory() const { return include_directory_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* GenerateButton() const { return generate_; }
    QPushButton* CloseButton() const { return close_; }
    bool IsGenerating() const { return generating_; }

    // Where the last right click on a list was (screen coordinates); the list commands work
    // on the row under it.
    void SetRightClickPoint(const QPoint& global) { right_click_ = global; }
    // Menu 203 (base) or 204 (latest), its items enabled as the update rules say.
    std::unique_ptr<QMenu> BuildListMenu(int menu_id);
    bool CanEditRowAtPoint() const;

    void OnDropFiles(const QStringList& paths, int control_id);
    void OnMoveUp();
    void OnMoveDown();
    void OnDeletePackage();
    void OnAppendPackage();
    void OnAppendDirectory();
    void OnBrowsePatchFile();
    void OnFilterRuleSetup();
    void OnGeneratePatch();

    // Esc and the window's close are ignored while the worker runs.
    void reject() override;

  protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnListRClick(int menu_id, const QPoint& global);
    void SuggestPatchFileName();
    void EnableControls(bool enable);
    void TakeEvents();
    void OnPatchDone(uint32_t result);

    std::function<void(const QString&)> open_package_;
    packager::CPackagerApp* app_;
    QPoint right_click_;
    CListCtrlEx* base_list_;
    CListCtrlEx* latest_list_;
    QProgressBar* bar_;
    QLineEdit* patch_file_;
    QPushButton* generate_;
    QPushButton* close_;
    QCheckBox* include_directory_;
    CTimerBar* timer_bar_;
    std::shared_ptr<CTaskSink> sink_;
    QStringList failed_;  // files the worker named
    bool generating_ = false;
    CDialogWorker worker_;  // last: joined before anything the worker's events reach goes
};

}  // namespace zpk::ui
