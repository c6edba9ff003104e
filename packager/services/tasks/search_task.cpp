/*
 * Runs a package search on a worker thread that owns the task record and reports through its sink.
 */
#include "services/tasks/search_task.h"

#include "services/package_context.h"
#include "services/tasks/worker_start.h"

namespace zpk::services {

uint32_t SearchThreadProc(SearchTask* record) {
    std::unique_ptr<SearchTask> task(record);
    EventSinkHolder notify(task->notify);
    if (task->context != nullptr) task->context->Search(&notify, task->criteria);
    // Frees the record before posting, so the done event finds it gone.
    task.reset();
    notify.PostTaskDone(ERROR_SUCCESS);
    return 0;
}

uint32_t StartSearchTask(std::unique_ptr<SearchTask> record) {
    return StartWorker(SearchThreadProc, std::move(record));
}

}  // namespace zpk::services
