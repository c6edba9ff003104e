/*
 * Runs one package operation on a worker, picked by the kind in the record, and posts its progress
 * and result to the event sink. The worker owns the record but not the context it points to. In
 * each branch the record is released before the closing events, so whatever those events need is
 * copied out of it first.
 */
#include "services/tasks/package_task.h"

#include <functional>

#include "services/file_report.h"
#include "services/package_context.h"
#include "services/tasks/worker_start.h"

namespace zpk::services {

namespace {

// Runs `operation` for each item in order: a non-zero result ends the loop; otherwise an unnamed
// item event, and a set cancel flag ends it. Answers the last result.
uint32_t RunItems(const PackageTask& task, EventSinkHolder* notify,
                  const std::function<uint32_t(const std::string&)>& operation) {
    uint32_t result = ERROR_SUCCESS;
    for (const std::string& item : task.items) {
        result = operation(item);
        if (result != ERROR_SUCCESS) break;
        notify->PostProgress(ProgressKind::kItem, 0);
        // The flag is looked at after an item, so the first item runs even if cancel was set
        // beforehand. A cancelled run answers the last item's result, which is ERROR_SUCCESS here.
        if (task.cancel != nullptr && task.cancel->IsSet()) break;
    }
    return result;
}

}  // namespace

uint32_t PackageTaskThreadProc(PackageTask* record) {
    std::unique_ptr<PackageTask> task(record);
    // Built from the record's sink up front, because events are still posted after the record is
    // gone.
    EventSinkHolder notify(task->notify);
    CPackageContext* context = task->context;
    if (context == nullptr) {
        task.reset();
        notify.PostTaskDone(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The context gets the same sink and cancel flag as this task, and they are not taken back
    // when the task ends.
    context->SetNotifyTarget(task->notify, task->cancel);
    uint32_t result = ERROR_SUCCESS;
    switch (task->kind) {
        case kTaskPack: {
            result = context->PackItems(
                task->target, task->items, task->filters, task->rules, 0, false, nullptr,
                [&](size_t) {
                    notify.PostProgress(ProgressKind::kItem, 0);
                    // Answers false once cancel is set; without a cancel flag it is true each
                    // time.
                    return !(task->cancel != nullptr && task->cancel->IsSet());
                },
                task->folder_entries);
            task.reset();
            notify.PostProgress(ProgressKind::kPackEnd, 1000);
            notify.PostRefresh();
            notify.PostTaskDone(result);
            return 0;
        }
        case kTaskDelete:
        case kTaskRemoveDirectory: {
            // Two kinds share this branch, and this picks the call made for each item.
            const bool remove = task->kind == kTaskRemoveDirectory;
            result = RunItems(*task, &notify, [&](const std::string& item) {
                return remove ? context->RemoveDirectory(item) : context->Delete(item);
            });
            // Any failure, or nothing to do, is reported as 5 whatever the library said.
            const bool all_done = !task->items.empty() && result == ERROR_SUCCESS;
            // The items go with the record, so all_done has to be worked out before this. An empty
            // list passes RunItems as ERROR_SUCCESS but is still posted as ERROR_ACCESS_DENIED.
            task.reset();
            notify.PostProgress(ProgressKind::kDeleteEnd, 0);
            notify.PostTaskDone(all_done ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
            notify.PostRefresh();
            return 0;
        }
        case kTaskExtract:
        case kTaskExtractForDrag:
        case kTaskOpenFile: {
            // Opening hands each item to the chosen program, while both extract kinds write to the
            // task's target; the closing events are alike.
            const bool open = task->kind == kTaskOpenFile;
            result = RunItems(*task, &notify, [&](const std::string& item) {
                return open ? context->OpenFile(item, task->open_with)
                            : context->Extract(item, task->target);
            });
            task.reset();
            notify.PostProgress(ProgressKind::kPackEnd, 1000);
            notify.PostTaskDone(result);
            return 0;
        }
        case kTaskCloseAndSave: {
            // Saved first: a package whose save fails stays open with its changes (closing it
            // would lose them), and the failure names it with the reason.
            const std::string package = context->GetPackagePath();
            result = context->Save();
            // Close runs after a successful save alone, and its own failure is reported in the
            // same way as that of the save.
            if (result == ERROR_SUCCESS) result = context->Close(true);
            if (result != ERROR_SUCCESS) {
                notify.PostFileFailed(package, "cannot be saved (" + ErrorReason(result) + ")");
            }
            task.reset();
            notify.PostTaskDone(result);
            return 0;
        }
        case kTaskClear:
            result = context->Clear();
            task.reset();
            notify.PostRefresh();
            notify.PostTaskDone(result);
            return 0;
        case kTaskVerify:
            // An empty target verifies the whole package, otherwise the one file it names.
            result =
                task->target.empty() ? context->VerifyPackage() : context->VerifyFile(task->target);
            task.reset();
            notify.PostTaskDone(result);
            return 0;
        // An unknown kind still posts a done event, so a receiver that waits for one is not left
        // hanging.
        default:
            task.reset();
            notify.PostTaskDone(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

// Ownership of the record passes on here; PackageTaskThreadProc wraps it in a unique_ptr again and
// frees it.
uint32_t StartPackageTask(std::unique_ptr<PackageTask> record) {
    return StartWorker(PackageTaskThreadProc, std::move(record));
}

}  // namespace zpk::services
