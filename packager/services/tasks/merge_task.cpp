#include "services/tasks/merge_task.h"

#include <limits>

#include "platform/last_error.h"
#include "services/built_package_check.h"
#include "services/logger.h"
#include "services/output_target.h"
#include "services/package_context.h"
#include "services/tasks/open_failure.h"
#include "services/tasks/worker_start.h"
#include "zpk/packager_edition.h"

namespace zpk::services {

namespace {

// Rows the output gets beyond what the chain holds, and again after the copy.
constexpr uint32_t kMergeSpareRows = 16;

uint32_t PlusSaturating(uint32_t count, uint32_t more) {
    return count > std::numeric_limits<uint32_t>::max() - more
               ? std::numeric_limits<uint32_t>::max()
               : count + more;
}

}  // namespace

uint32_t MergeThreadProc(MergeTask* record) {
    std::unique_ptr<MergeTask> task(record);
    EventSinkHolder notify(task->notify);
    const std::vector<std::string> packages = std::move(task->packages);
    const std::string output = std::move(task->output);
    task.reset();
    if (packages.empty()) {
        notify.PostTaskDone(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CPackageContext chain;
    const std::vector<std::string> patches(packages.begin() + 1, packages.end());
    uint32_t result = chain.OpenWithPatches(packages.front(), patches, true, true);
    if (result != ERROR_SUCCESS) {
        ReportChainOpenFailure(&notify, packages, result);
        notify.PostTaskDone(result);
        return 0;
    }
    notify.PostProgress(ProgressKind::kItem, 0);
    // Every table of the chain counts: a patch may hold more rows than its base.
    const uint32_t budget = PlusSaturating(chain.GetTotalMaxFileCount(), kMergeSpareRows);
    // What killed runs left beside the output goes first, named to the receiver.
    RemoveStaleTemporaries(output, &notify);
    CPackageContext merged;
    result = merged.Create(output, budget);
    if (result != ERROR_SUCCESS) {
        ReportOutputFailure(&notify, output, result);
        chain.Close(false);
        notify.PostTaskDone(result);
        return 0;
    }
    notify.PostProgress(ProgressKind::kItem, 0);
    if (!CopyAllFiles(chain.GetArchive(), merged.GetArchive(), nullptr)) {
        Velk1xCmdsLogger().Error("[Merge] the copy failed: error %u (%s)", GetLastError(),
                                 GetLastErrorReason());
        result = ERROR_OPERATION_ABORTED;
    }
    chain.Close(false);
    if (result == ERROR_SUCCESS) {
        // The table is cut down to what the copy used; a package that keeps its larger table
        // is as good, so a failure here only goes to the log.
        const uint32_t fitted =
            merged.SetMaxFileCount(PlusSaturating(merged.GetMaxFileCount(), kMergeSpareRows));
        if (fitted != ERROR_SUCCESS)
            Velk1xCmdsLogger().Error("[Merge] the entry count stays: error %u", fitted);
        // The copy takes the chain's stored data as it is: a file whose data the chain lacks
        // (cleared or damaged pieces) would be published broken. Such files are named, and the
        // merge fails as a failed copy does.
        result = CheckBuiltPackageForTask(merged, &notify, ERROR_OPERATION_ABORTED);
    }
    if (result == ERROR_SUCCESS) {
        result = merged.Close(true);
    } else {
        // Nothing of a failed merge reaches the target.
        merged.Discard();
    }
    notify.PostTaskDone(result);
    return 0;
}

uint32_t StartMergeTask(std::unique_ptr<MergeTask> record) {
    return StartWorker(MergeThreadProc, std::move(record));
}

}  // namespace zpk::services
