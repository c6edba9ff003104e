#pragma once
// CPackageDropSource: the rows of one drag out of the package list, the local paths offered for
// them in the drag's own folder, and their extraction into that folder when a target first asks
// for the files. CPackageDragData is the drag's data: the paths as text/uri-list and the private
// type that marks data of our own view.
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/tasks/package_task.h"

namespace zpk::services {
class CPackageContext;
}

namespace zpk::ui {

// Present (one byte 0) in every drag of our view: the view never accepts such data.
inline constexpr char kPackageDragMimeType[] =
    "application/x-package-ole-73163faa-02db-4c6a-b551-405cc332e5fa";

class CPackageDropSource {
  public:
    // Runs the extraction task under the progress dialog; answers its result.
    using Runner = std::function<uint32_t(std::unique_ptr<services::PackageTask>)>;
    // Allocates the extraction's task record; null when it cannot (and says so itself).
    using TaskMaker = std::function<std::unique_ptr<services::PackageTask>()>;

    void SetContext(services::CPackageContext* context) { context_ = context; }
    // The drag's folder (made before the drag), ending with '/'.
    void SetTempDirectory(const std::string& directory) { temp_directory_ = directory; }
    const std::string& GetTempDirectory() const { return temp_directory_; }
    // One dragged row: where the target finds it, and its name in the package ('\' at the end
    // for a folder).
    void AddEntry(const std::string& temp_path, const std::string& entry_path);
    void SetRunner(Runner runner) { runner_ = std::move(runner); }
    // Without one, the record is allocated here, and a failure only answers 8.
    void SetTaskMaker(TaskMaker maker) { task_maker_ = std::move(maker); }

    // The action the drag shows now (the give-feedback role).
    void GiveFeedback(Qt::DropAction action) { last_effect_ = action; }
    Qt::DropAction LastEffect() const { return last_effect_; }

    // A target asks for the files (the query-continue-drag role): the entries are extracted into
    // the drag's folder the first time, never again for this drag. Answers the extraction's
    // result (0 when it ran before); 8 when its task record cannot be allocated, which is not
    // tried again for this drag.
    uint32_t QueryContinueDrag();
    int Extractions() const { return extractions_; }
    // True while the extraction runs (a request made meanwhile gets no paths yet).
    bool Extracting() const { return extracting_; }

    const std::vector<std::string>& TempPaths() const { return temp_paths_; }
    const std::vector<std::string>& EntryPaths() const { return entry_paths_; }

  private:
    Qt::DropAction last_effect_ = Qt::IgnoreAction;
    std::vector<std::string> temp_paths_;
    std::vector<std::string> entry_paths_;
    std::string temp_directory_;
    services::CPackageContext* context_ = nullptr;
    Runner runner_;
    TaskMaker task_maker_;
    int extractions_ = 0;
    bool extracting_ = false;
};

// What a runner answers when the package cannot be extracted from now (a task runs, or the
// package the drag came from is no longer open): nothing ran.
inline constexpr uint32_t kRefusedBusy = 170;

class CPackageDragData : public QMimeData {
  public:
    explicit CPackageDragData(std::shared_ptr<CPackageDropSource> source);
    CPackageDropSource* source() const { return source_.get(); }
    const std::shared_ptr<CPackageDropSource>& shared_source() const { return source_; }
    // The object that deletes this data (the drag). While the extraction runs its deletion is
    // held back: a target that stops waiting ends the drag, and Qt would delete the drag with
    // this data inside the extraction's own event loop.
    void SetOwner(QObject* owner) { owner_ = owner; }

  protected:
    // The first request for text/uri-list extracts the files before they are named.
    QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

  private:
    std::shared_ptr<CPackageDropSource> source_;
    QPointer<QObject> owner_;
};

// Makes the folder of one drag inside the private work folder (mkdtemp, 0700); "" and the
// last error set when it cannot be made. The path ends with '/'.
std::string MakeDragFolder();
// Removes a drag's folder when nothing was put into it (no drop, Escape).
void RemoveDragFolderIfEmpty(const std::string& folder);

}  // namespace zpk::ui
