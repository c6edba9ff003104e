#pragma once
// CMergeDialog ("Merge Patches"): an ordered list of packages (a base, then its patches) merged
// into one new package by the merge worker under a timer bar; the result can be opened in the
// main window.
#include <QDialog>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <memory>

#include "dialog_worker.h"
#include "task_sink.h"

class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace zpk::ui {

class CListCtrlEx;
class CTimerBar;

class CMergeDialog : public QDialog {
  public:
    enum : int { kPackageList = 1080, kMenu = 203 };
    // `open_package` asks the main window to open a package (queued).
    explicit CMergeDialog(std::function<void(const QString&)> open_package,
                          QWidget* parent = nullptr);
    ~CMergeDialog() override;

    CListCtrlEx* PackageList() const { return list_; }
    QLineEdit* MergedFileEdit() const { return merged_file_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* MergeButton() const { return merge_; }
    QPushButton* CloseButton() const { return close_; }
    bool IsMerging() const { return merging_; }

    void SetRightClickPoint(const QPoint& global) { right_click_ = global; }
    std::unique_ptr<QMenu> BuildListMenu();

    void OnDropFiles(const QStringList& paths, int control_id);
    void OnMoveUp();
    void OnMoveDown();
    void OnDeletePackage();
    void OnAppendPackage();
    void OnBrowseMergedFile();
    void OnMerge();

    // Esc and the window's close are ignored while the worker runs.
    void reject() override;

  protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void SuggestMergedFileName();
    void EnableControls(bool enable);
    void TakeEvents();
    void OnMergeDone(uint32_t result);

    std::function<void(const QString&)> open_package_;
    QPoint right_click_;
    CListCtrlEx* list_;
    QProgressBar* bar_;
    QLineEdit* merged_file_;
    QPushButton* merge_;
    QPushButton* close_;
    CTimerBar* timer_bar_;
    std::shared_ptr<CTaskSink> sink_;
    QStringList failed_;
    bool merging_ = false;
    CDialogWorker worker_;  // last: joined first
};

}  // namespace zpk::ui
