#include "services/tasks/patch_task.h"

#include <cstring>
#include <limits>

#include "services/built_package_check.h"
#include "services/file_report.h"
#include "services/logger.h"
#include "services/output_target.h"
#include "services/pack_plan.h"
#include "services/package_context.h"
#include "services/tasks/local_scan.h"
#include "services/tasks/open_failure.h"
#include "services/tasks/worker_start.h"

namespace zpk::services {

namespace {

// A failed patch step, or a patch that leaves files out.
constexpr uint32_t kPatchFailed = ERROR_PATCH_PACKAGE_INVALID;
// Rows a patch from packages gets beyond the newer chain's tables, and every patch after it is
// written.
constexpr uint32_t kPatchSpareRows = 256;
constexpr uint32_t kFinalSpareRows = 16;

uint32_t PlusSaturating(uint64_t count, uint64_t more) {
    const uint64_t sum = count + more;
    return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(sum);
}

std::string OwnName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Passes the files the packing names on to the task's receiver, and nothing else: the patch
// task's own events are the receiver's progress.
class FileFailureSink : public EventSink {
  public:
    explicit FileFailureSink(std::shared_ptr<EventSink> to) : to_(std::move(to)) {}
    void OnItem(PooledFileInfo) override {}
    void OnProgress(ProgressKind, uint64_t) override {}
    void OnRefresh() override {}
    void OnOpenPackage(const std::string&) override {}
    void OnTaskDone(uint32_t) override {}
    void OnCountDone(std::unique_ptr<CountTask>) override {}
    void OnFileFailed(const std::string& path, const std::string& reason) override {
        to_->OnFileFailed(path, reason);
    }

  private:
    std::shared_ptr<EventSink> to_;
};

struct Outcome {
    uint32_t result = ERROR_SUCCESS;
    bool keep = false;  // the patch is published (complete, or complete but for files left out)
};

// Packs the local files that differ from the base chain into the new patch.
Outcome PatchFromFolders(const PatchTask& task, const LocalFileMap& files,
                         const std::vector<std::string>& refused,
                         const std::vector<UnlistedFolder>& unlisted,
                         const std::vector<DuplicateName>& duplicates, CPackageContext* base,
                         CPackageContext* patch) {
    // A name that cannot go into a package, and a folder that cannot be listed, is named and
    // left out; the patch holds the rest and the task fails, as for a case twin.
    for (const std::string& path : refused)
        ReportFileProblem(patch->GetNotifyTarget(), path, kNotAPackageName);
    for (const UnlistedFolder& folder : unlisted)
        ReportFileProblem(patch->GetNotifyTarget(), folder.local_path,
                          FolderNotListedReason(folder.code));
    // Two folders that give one name: the file of the first folder holds it, as the first of
    // case twins does; each later one is named with it and left out.
    for (const DuplicateName& later : duplicates) {
        const auto first = files.find(later.relative);
        ReportFileProblem(patch->GetNotifyTarget(), later.local_path,
                          "its name " + later.relative + " is that of " +
                              (first != files.end() ? first->second : later.relative) +
                              ", from a folder before it: left out");
    }
    PackChoice choice;
    choice.exclude = &task.filters;
    choice.rules = &task.rules;
    // Every file of the newer state is planned, so that the case twins are found over all of
    // it (an unchanged file keeps its name); then only the changed ones are packed.
    std::vector<PackPlan> plans(1);
    for (const auto& [relative, full] : files) {
        PlanPackItem(relative, full, choice, patch->GetNotifyTarget(), &plans[0]);
        if (plans[0].stop_code != ERROR_SUCCESS) break;
    }
    LeaveOutOfPatch(&plans, patch->GetPackagePath(), patch->GetNotifyTarget(),
                    [&](const PackFile& file) {
                        return IsFileChanged(base->GetArchive(), file.local_path, file.name);
                    });
    bool left_out = !refused.empty() || !unlisted.empty() || !duplicates.empty();
    bool planned_left_out = false;
    if (patch->PackPlanned(&plans, false, {}, &planned_left_out) != ERROR_SUCCESS)
        return Outcome{kPatchFailed, false};
    left_out = left_out || planned_left_out;
    // The new package becomes a patch of the base chain as it is now.
    const uint8_t* tag = SFileGetChainVersionTag(base->GetArchive());
    if (tag == nullptr) return Outcome{kPatchFailed, false};
    uint8_t copy[16];
    std::memcpy(copy, tag, sizeof(copy));
    SFileSetPatchBaseTag(patch->GetArchive(), copy);
    return Outcome{left_out ? kPatchFailed : ERROR_SUCCESS, true};
}

}  // namespace

uint32_t PatchThreadProc(PatchTask* record) {
    std::unique_ptr<PatchTask> task(record);
    EventSinkHolder notify(task->notify);
    if (task->base.empty() || task->latest.empty()) {
        task.reset();
        notify.PostTaskDone(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CPackageContext base;
    const std::vector<std::string> base_patches(task->base.begin() + 1, task->base.end());
    uint32_t result = base.OpenWithPatches(task->base.front(), base_patches, true, true);
    if (result != ERROR_SUCCESS) {
        ReportChainOpenFailure(&notify, task->base, result);
        task.reset();
        notify.PostTaskDone(result);
        return 0;
    }
    notify.PostProgress(ProgressKind::kItem, 0);

    CPackageContext latest;
    LocalFileMap files;
    std::vector<std::string> refused;
    std::vector<UnlistedFolder> unlisted;
    std::vector<DuplicateName> duplicates;
    uint64_t budget = 0;
    if (task->latest_is_directory) {
        uint64_t total_size = 0;
        for (const std::string& folder : task->latest) {
            const std::string prefix = task->include_directory_name ? OwnName(folder) : "";
            budget += ScanDirectory(folder, prefix, &files, &total_size, nullptr, &refused,
                                    &unlisted, &duplicates);
        }
    } else {
        const std::vector<std::string> latest_patches(task->latest.begin() + 1, task->latest.end());
        result = latest.OpenWithPatches(task->latest.front(), latest_patches, true, true);
        if (result != ERROR_SUCCESS) {
            ReportChainOpenFailure(&notify, task->latest, result);
            base.Close(false);
            task.reset();
            notify.PostTaskDone(result);
            return 0;
        }
        notify.PostProgress(ProgressKind::kItem, 0);
        // Every table of the newer chain counts: a patch may hold more rows than its base.
        budget = uint64_t{latest.GetTotalMaxFileCount()} + kPatchSpareRows;
    }

    // What killed runs left beside the patch goes first, named to the receiver.
    RemoveStaleTemporaries(task->patch_file, &notify);
    CPackageContext patch;
    result = patch.Create(task->patch_file, PlusSaturating(budget, 0));
    if (result != ERROR_SUCCESS) {
        ReportOutputFailure(&notify, task->patch_file, result);
        latest.Close(false);
        base.Close(false);
        task.reset();
        notify.PostTaskDone(result);
        return 0;
    }
    notify.PostProgress(ProgressKind::kItem, 0);
    if (task->notify != nullptr)
        patch.SetNotifyTarget(std::make_shared<FileFailureSink>(task->notify), nullptr);

    Outcome outcome;
    if (task->latest_is_directory) {
        outcome = PatchFromFolders(*task, files, refused, unlisted, duplicates, &base, &patch);
    } else if (SFileCreatePatch(base.GetArchive(), latest.GetArchive(), patch.GetArchive(),
                                nullptr)) {
        outcome = Outcome{ERROR_SUCCESS, true};
    } else {
        outcome = Outcome{kPatchFailed, false};
    }
    const bool from_packages = !task->latest_is_directory;
    task.reset();
    latest.Close(false);
    base.Close(false);
    result = outcome.result;
    if (outcome.keep) {
        const uint32_t fitted =
            patch.SetMaxFileCount(PlusSaturating(patch.GetMaxFileCount(), kFinalSpareRows));
        if (fitted != ERROR_SUCCESS)
            Velk1xCmdsLogger().Error("[Patch] the entry count stays: error %u", fitted);
        // A patch between packages is made of the newer chain's stored data as it is: a changed
        // file whose data that chain lacks (cleared or damaged pieces) would be published
        // broken. Such files are named and the patch step fails.
        if (from_packages) {
            const uint32_t checked = CheckBuiltPackageForTask(patch, &notify, kPatchFailed);
            if (checked != ERROR_SUCCESS) {
                result = checked;
                outcome.keep = false;
            }
        }
    }
    if (outcome.keep) {
        const uint32_t closed = patch.Close(true);
        if (closed != ERROR_SUCCESS) result = closed;
    } else {
        // Nothing of a failed patch reaches the target, and no tag is copied.
        patch.Discard();
    }
    notify.PostTaskDone(result);
    return 0;
}

uint32_t StartPatchTask(std::unique_ptr<PatchTask> record) {
    return StartWorker(PatchThreadProc, std::move(record));
}

}  // namespace zpk::services
