// The main window's side of drag and drop: dropped local files open a package or are packed
// under the selected folder; a failed drag-out extraction is reported here.
#include <sys/stat.h>

#include <QMetaObject>

#include "local_path_text.h"
#include "main_frame.h"
#include "package_file_name.h"
#include "packager_app.h"
#include "prompter.h"
#include "services/tasks/local_scan.h"
#include "ui_strings.h"

namespace zpk::ui {

void CMainFrame::OnDropFiles(const QStringList& dropped) {
    // While a task runs, or with no package open, a drop is ignored without a message.
    if (!IsIdle() || dropped.isEmpty()) return;
    // A folder whose name ends in ".zpk" is a folder to pack, not a package.
    struct stat first {};
    if (dropped.size() == 1 && IsPackageFileName(dropped.front()) &&
        !(stat(LocalPathBytes(dropped.front()).c_str(), &first) == 0 && S_ISDIR(first.st_mode))) {
        doc_->OpenPackage(dropped.front(), false);
        return;
    }
    if (!doc_->GetContext().IsOpen()) return;
    QStringList paths = dropped;
    if (!ConfirmPackFileList(&paths) || paths.isEmpty()) return;
    auto task = NewTask(services::kTaskPack);
    if (!task) return;
    const QString tree = view_->GetSelectedTreePath();
    task->target = (tree.isEmpty() ? tree : tree + QLatin1Char('\\')).toStdString();
    uint64_t total = 0;
    for (const QString& path : paths) {
        std::string local = LocalPathBytes(path);
        struct stat st {};
        if (stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (local.back() != '/') local += '/';
            services::CountTask count;
            services::CountFiles(local, &count);
            total += count.total_size;
        } else if (S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        }
        task->items.push_back(local);
    }
    task->filters = app_->GetFilters();
    for (const auto& [name, rule] : app_->GetPackRules()) {
        task->rules[name] = {rule.file_flags, rule.compression};
    }
    // The progress dialog names what the pack left out, or what made it fail.
    RunTask(std::move(task), 135, true, total, 200);
}

uint32_t CMainFrame::RunDragTask(std::unique_ptr<services::PackageTask> task) {
    const uint32_t result = RunTask(std::move(task), 534, false, 0, 200);
    if (result != 0) {
        // Posted, as the worker's done message is: the box shows once the drop has completed.
        const QStringList failed = last_failed_files;
        QMetaObject::invokeMethod(
            this, [this, result, failed] { OnOperationDone(result, failed); },
            Qt::QueuedConnection);
    }
    return result;
}

std::unique_ptr<services::PackageTask> CMainFrame::NewDragTask() {
    std::unique_ptr<services::PackageTask> task = AllocateTask(services::kTaskExtractForDrag);
    if (!task) {
        // Asked while the platform's drag waits for the files: the box comes once it is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                GetPrompter().Message(this, LoadString(519), LoadString(57344), MsgIcon::kStop);
            },
            Qt::QueuedConnection);
    }
    return task;
}

void CMainFrame::OnOperationDone(uint32_t result, const QStringList& failed) {
    if (result == 0) return;
    GetPrompter().MessageWithNames(this, LoadString(167), LoadString(57344), MsgIcon::kStop,
                                   failed);
}

}  // namespace zpk::ui
