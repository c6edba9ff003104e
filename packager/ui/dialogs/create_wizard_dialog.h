#pragma once
// CCreateWizardDialog ("Create Package"): creates a new package, empty or filled from a local
// file or folder. The package and source paths are checked as they are left; leaving a valid
// source counts it on a worker (its count + 2 becomes the proposed maximum file count). OK
// creates the package through the document's context and, for a source, leaves a pack task
// that RunPack runs under the progress dialog once the wizard has closed.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <thread>

#include "services/cancel_flag.h"
#include "services/tasks/package_task.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zpk::packager {
class CPackagerApp;
}

namespace zpk::ui {

class CFrameServices;
class CTaskSink;

class CCreateWizardDialog : public QDialog {
  public:
    // Starts the counting thread; tests put one in place that fails.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    CCreateWizardDialog(CFrameServices* frame, packager::CPackagerApp* app);
    ~CCreateWizardDialog() override;

    // Shows the failure (139 to 143) and answers false; changes nothing on disk.
    bool ValidatePath(const QString& path, bool for_writing);
    // The typed path made absolute against the working directory ("/" begins an absolute
    // one); a relative one over 160 characters is refused with 139 (false).
    bool MakeAbsolute(const QString& typed, QString* absolute);
    // ".zpk" appended unless the last component already ends with it (in any case).
    static QString WithPackageExtension(const QString& path);
    // A path in the recycle bin or the user's or a mount's trash.
    static bool IsTrashPath(const QString& path);

    void OnPackageKillFocus();
    void OnSourceKillFocus();
    void OnCreateMode();
    void OnBrowsePackage();
    void OnBrowseSource();
    void OnFilterRuleSetup();
    bool IsCounting() const { return count_thread_.joinable(); }
    // Stops a running count (the worker tests its flag between entries) and waits for it.
    void StopCount();

    // Runs the pack task OK left (none for an empty package); answers its result, 0 for none.
    uint32_t RunPack();
    bool HasPackTask() const { return pack_task_ != nullptr; }

    QLineEdit* PackageEdit() const { return package_edit_; }
    QLineEdit* SourceEdit() const { return source_edit_; }
    QLineEdit* CountEdit() const { return count_edit_; }
    QRadioButton* EmptyMode() const { return empty_mode_; }
    QRadioButton* PathMode() const { return path_mode_; }
    QCheckBox* IncludeDirectory() const { return include_dir_; }
    QPushButton* OkButton() const { return ok_; }

    ThreadStarter starter;

    void accept() override;
    void reject() override;

  protected:
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StartCount(const QString& path);
    void CountDone(uint32_t count);

    CFrameServices* frame_;
    packager::CPackagerApp* app_;
    QLineEdit* package_edit_;
    QPushButton* package_browse_;
    QRadioButton* empty_mode_;
    QRadioButton* path_mode_;
    QCheckBox* include_dir_;
    QLineEdit* source_edit_;
    QPushButton* source_browse_;
    QLineEdit* count_edit_;
    QPushButton* ok_;
    QString saved_caption_;
    std::thread count_thread_;
    std::shared_ptr<services::CancelFlag> count_cancel_;
    std::shared_ptr<CTaskSink> count_sink_;
    std::unique_ptr<services::PackageTask> pack_task_;
    uint64_t pack_total_ = 0;
    bool pack_replaces_ = false;  // the package replaces an older file when it is saved
    // The last finished count: its source and byte total (the pack's progress total).
    QString counting_path_;
    QString counted_path_;
    uint64_t counted_total_ = 0;
};

}  // namespace zpk::ui
