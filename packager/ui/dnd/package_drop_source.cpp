// The drag-out source: extraction at the target's first request for the files.
#include "package_drop_source.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEvent>
#include <QUrl>
#include <new>

#include "platform/debug_out.h"
#include "platform/last_error.h"
#include "services/work_folder.h"

namespace zpk::ui {

void CPackageDropSource::AddEntry(const std::string& temp_path, const std::string& entry_path) {
    temp_paths_.push_back(temp_path);
    entry_paths_.push_back(entry_path);
}

uint32_t CPackageDropSource::QueryContinueDrag() {
    if (extractions_ > 0 || extracting_ || entry_paths_.empty() || !runner_) return 0;
    DebugOutput("Extract files from package......");
    // A target that asks after the drag ended may find the folder removed as empty: it is made
    // again, private as before (nobody else can enter the work folder above it).
    struct stat st {};
    if (lstat(temp_directory_.c_str(), &st) != 0) {
        if (mkdir(temp_directory_.c_str(), 0700) != 0) return SetLastErrorFromErrno();
    } else if (!S_ISDIR(st.st_mode)) {
        return 5;
    }
    std::unique_ptr<services::PackageTask> task;
    if (task_maker_) {
        task = task_maker_();
    } else {
        try {
            task = std::make_unique<services::PackageTask>();
        } catch (const std::bad_alloc&) {
        }
    }
    if (!task) {
        ++extractions_;  // the interruption is said once; the drag offers files that are not there
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    task->kind = services::kTaskExtractForDrag;
    task->context = context_;
    task->target = temp_directory_;
    task->items = entry_paths_;
    extracting_ = true;
    const uint32_t result = runner_(std::move(task));
    extracting_ = false;
    // Busy or closed (170): nothing ran, so a later request may still extract.
    if (result != kRefusedBusy) ++extractions_;
    return result;
}

CPackageDragData::CPackageDragData(std::shared_ptr<CPackageDropSource> source)
    : source_(std::move(source)) {
    QList<QUrl> urls;
    for (const std::string& path : source_->TempPaths()) {
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    }
    setUrls(urls);
    setData(QString::fromLatin1(kPackageDragMimeType), QByteArray(1, '\0'));
}

namespace {

// Holds back the deletion of one object while it lives, and passes it on afterwards.
class DeferredDeleteHold : public QObject {
  public:
    explicit DeferredDeleteHold(QObject* held) : held_(held) {
        if (held_ != nullptr) held_->installEventFilter(this);
    }
    ~DeferredDeleteHold() override {
        if (held_ == nullptr) return;
        held_->removeEventFilter(this);
        if (asked_) held_->deleteLater();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != held_ || event->type() != QEvent::DeferredDelete) return false;
        asked_ = true;
        return true;
    }

  private:
    QPointer<QObject> held_;
    bool asked_ = false;
};

}  // namespace

QVariant CPackageDragData::retrieveData(const QString& mime_type, QMetaType type) const {
    if (mime_type == QLatin1String("text/uri-list")) {
        const std::shared_ptr<CPackageDropSource> source = source_;
        // A request made while the extraction runs (from inside its event loop) gets no paths:
        // the files are not complete yet.
        if (source->Extracting()) return QVariant();
        DeferredDeleteHold hold(owner_);
        source->QueryContinueDrag();
    }
    return QMimeData::retrieveData(mime_type, type);
}

std::string MakeDragFolder() {
    std::string work;
    if (!services::GetWorkFolder(&work)) return {};
    std::string folder = work + "/dragXXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        SetLastErrorFromErrno();
        return {};
    }
    return folder + "/";
}

void RemoveDragFolderIfEmpty(const std::string& folder) {
    if (!folder.empty()) rmdir(folder.c_str());  // fails, as meant, when something is inside
}

}  // namespace zpk::ui
