// Packing local files and folders into the context's package under pack rules.
#include <optional>

#include "platform/last_error.h"
#include "services/file_report.h"
#include "services/logger.h"
#include "services/pack_progress.h"
#include "services/package_context.h"
#include "zpk/file_jobs.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// What SFileCreateFile keeps of a caller's file flags.
constexpr uint32_t kStoredFlagBits = 0xC7130200;
// The entry budget: grown by this many (the library adds 2 rows) when fewer than kBudgetSlack
// rows would be left.
constexpr uint32_t kBudgetStep = 1024;
constexpr uint32_t kBudgetSlack = 260;

// Files whose rule is the one the library's parallel add stores with (compressed, with the
// default mask or LZMA) go through it; the answer is its LZMA switch. Any other rule is added
// file by file.
std::optional<bool> ParallelAddForm(const PackRule& rule) {
    if ((rule.flags & kStoredFlagBits) != NZPK_FILE_COMPRESS) return std::nullopt;
    if (rule.compression == ZPK_COMPRESSION_LZMA) return true;
    if (rule.compression == SFileGetDefaultCompression()) return false;
    return std::nullopt;
}

// Ends what one pack set up in the process-wide settings, on every path.
class PackSettingsGuard {
  public:
    explicit PackSettingsGuard(TNZPKArchive* archive) : archive_(archive) {}
    ~PackSettingsGuard() {
        SFileSetAddProgressCallback(archive_, nullptr, nullptr);
        ClearCurrentPack();
    }
    PackSettingsGuard(const PackSettingsGuard&) = delete;
    PackSettingsGuard& operator=(const PackSettingsGuard&) = delete;

  private:
    TNZPKArchive* archive_;
};

// Whether the package holds `name` under another case. Names are case-blind, so such an add
// takes that entry over and sets its name again (a case-only rename) instead of failing with
// "already exists".
bool HeldInAnotherCase(TNZPKArchive* archive, const std::string& name) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(archive, name.c_str(), ZPK_OPEN_SCOPE_OWN_TABLE, &hf)) return false;
    std::string stored(4096, '\0');
    const bool named = SFileGetFileName(hf, stored.data(), static_cast<uint32_t>(stored.size()));
    SFileCloseFile(hf);
    stored.resize(stored.find('\0'));
    return named && stored != name && velk::ToLower(stored) == velk::ToLower(name);
}

// Why a file whose name the package already holds is not added, in words.
std::string HeldNameReason(const std::string& name) {
    return "the package already holds " + name + " (" + ErrorReason(ERROR_ALREADY_EXISTS) +
           "), which add does not replace: left out, the package's entry kept as it was";
}

}  // namespace

void CPackageContext::BeforeAddLocked(const PackFile& file, bool show_progress) {
    // The library forgets its callback after every file, so it is set before each.
    SetCurrentPack(this, file.name);
    if (!notify_.IsCommandLine()) {
        SFileSetAddProgressCallback(archive_, ProgressTickToWindow, this);
        PooledFileInfo record = PooledFileInfo::Take(pool_);
        if (record) SetFileInfoName(record.get(), file.local_path);
        notify_.PostItem(std::move(record));
    } else if (show_progress) {
        Velk1xCmdsLogger().Trace("[Pack File][%s]", file.local_path.c_str());
        SFileSetAddProgressCallback(archive_, PrintPackProgress, this);
    } else {
        SFileSetAddProgressCallback(archive_, nullptr, nullptr);
    }
}

bool CPackageContext::AfterAddLocked(PackFile* file, bool ok, uint32_t code,
                                     bool leave_out_unreadable, uint32_t* result) {
    if (!ok) {
        std::string reason;
        uint32_t left_out_code = 0;
        if (leave_out_unreadable && code == ERROR_ALREADY_EXISTS) {
            // The library refuses a name the package holds before it changes anything, so the
            // held entry stays as it was; the file is named and the rest of the run goes in.
            left_out_code = code;
            reason = HeldNameReason(file->name);
        } else if (!leave_out_unreadable ||
                   !LocalFileCannotBeAdded(*file, &reason, &left_out_code)) {
            *result = code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE;
            ReportFileProblem(&notify_, file->local_path, ErrorReason(*result));
            return false;
        }
        // The file's own fault: it is named and left out, and the rest goes in.
        file->left_out = true;
        file->left_out_code = left_out_code;
        ReportFileProblem(&notify_, file->local_path, reason);
    }
    if (GetMaxFileCount() + uint64_t{kBudgetSlack} > GetFileCount()) {
        const uint32_t grown = SetMaxFileCountLocked(GetFileCount() + kBudgetStep);
        if (grown != ERROR_SUCCESS) {
            Velk1xCmdsLogger().Error("[Pack] the entry budget cannot grow: %s",
                                     ErrorReason(grown).c_str());
            *result = grown;
            return false;
        }
    }
    return !(cancel_ != nullptr && cancel_->IsSet());
}

uint32_t CPackageContext::AddFilesLocked(const std::vector<PackFile*>& files, bool show_progress,
                                         bool leave_out_unreadable) {
    uint32_t result = ERROR_SUCCESS;
    ZPKArchiveInterface* package = GetPackageInterface(archive_);
    size_t begin = 0;
    while (begin < files.size()) {
        const bool replace = HeldInAnotherCase(archive_, files[begin]->name);
        const std::optional<bool> form =
            replace ? std::nullopt : ParallelAddForm(files[begin]->rule);
        if (!form) {
            // One file on its own, with its rule's flags and compression.
            PackFile& file = *files[begin];
            BeforeAddLocked(file, show_progress);
            const uint32_t flags = file.rule.flags | (replace ? NZPK_FILE_EXISTS : 0u);
            const bool ok = SFileAddFileEx(archive_, file.local_path.c_str(), file.name.c_str(),
                                           flags, file.rule.compression, ZPK_COMPRESSION_NEXT_SAME);
            const uint32_t code = ok ? ERROR_SUCCESS : GetLastError();
            if (!AfterAddLocked(&file, ok, code, leave_out_unreadable, &result)) return result;
            ++begin;
            continue;
        }
        // A run of files of the same parallel form: read and compressed on every core, written
        // here in order.
        size_t end = begin + 1;
        while (end < files.size() && ParallelAddForm(files[end]->rule) == form &&
               !HeldInAnotherCase(archive_, files[end]->name)) {
            ++end;
        }
        std::vector<ZPKAddJob> jobs;
        jobs.reserve(end - begin);
        for (size_t i = begin; i < end; ++i)
            jobs.push_back({files[i]->local_path.c_str(), files[i]->name.c_str(), files[i]->size});
        class Report : public ZPKAddReport {
          public:
            Report(CPackageContext* context, const std::vector<PackFile*>& files, size_t begin,
                   size_t end, bool show_progress, bool leave_out_unreadable, uint32_t* result)
                : context_(context),
                  files_(files),
                  begin_(begin),
                  end_(end),
                  show_progress_(show_progress),
                  leave_out_unreadable_(leave_out_unreadable),
                  result_(result) {}
            bool FileAdded(size_t index, bool ok,
                           uint32_t code) override ZPK_NO_THREAD_SAFETY_ANALYSIS {
                // The writer calls this on the packing thread, which holds the context's lock.
                const size_t at = begin_ + index;
                if (!context_->AfterAddLocked(files_[at], ok, code, leave_out_unreadable_,
                                              result_)) {
                    stopped = true;
                    return false;
                }
                if (at + 1 < end_) context_->BeforeAddLocked(*files_[at + 1], show_progress_);
                return true;
            }
            bool stopped = false;

          private:
            CPackageContext* context_;
            const std::vector<PackFile*>& files_;
            size_t begin_, end_;
            bool show_progress_;
            bool leave_out_unreadable_;
            uint32_t* result_;
        } report(this, files, begin, end, show_progress, leave_out_unreadable, &result);
        BeforeAddLocked(*files[begin], show_progress);
        if (!ZPKAddFiles(package, jobs.data(), jobs.size(), *form, &report)) return GetLastError();
        if (report.stopped) return result;
        begin = end;
    }
    return result;
}

uint32_t CPackageContext::PackPlanned(std::vector<PackPlan>* plans, bool show_progress,
                                      const std::function<bool(size_t item)>& after_item,
                                      bool* left_out) {
    CAutoLock hold(&lock_);
    if (left_out != nullptr) *left_out = false;
    if (modified_) return ERROR_ACCESS_DENIED;
    if (archive_ == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<PackFile*> all;
    for (PackPlan& plan : *plans) {
        for (PackFile& file : plan.files) all.push_back(&file);
    }
    // The package is never packed into itself; what no package can hold is named and left out
    // before the twins are looked for, so that it is never the name a twin yields to.
    LeaveOutPackageFiles(all, package_path_);
    LeaveOutUnstorable(all, &notify_);
    LeaveOutCaseTwins(all, &notify_);
    PackSettingsGuard settings(archive_);
    uint32_t result = ERROR_SUCCESS;
    for (size_t item = 0; item < plans->size(); ++item) {
        PackPlan& plan = (*plans)[item];
        const size_t stop_at = plan.stop_code != 0 ? plan.stop_at : plan.files.size();
        std::vector<PackFile*> files;
        for (size_t i = 0; i < stop_at; ++i) {
            if (!plan.files[i].left_out) files.push_back(&plan.files[i]);
        }
        result = AddFilesLocked(files, show_progress, plan.leave_out_unreadable);
        if (result == ERROR_SUCCESS) result = plan.stop_code;
        // The end of one item: an unnamed step for the receiver.
        notify_.PostProgress(ProgressKind::kItem, 0);
        if (result != ERROR_SUCCESS) break;
        if (after_item && !after_item(item)) break;
        if (cancel_ != nullptr && cancel_->IsSet()) break;
    }
    if (left_out != nullptr) *left_out = FirstLeftOutCode(*plans) != ERROR_SUCCESS;
    return result;
}

uint32_t CPackageContext::PackItems(const std::string& package_path,
                                    const std::vector<std::string>& local_paths,
                                    const PatternList& exclude, const PackRuleMap& rules,
                                    uint32_t compression_override, bool show_progress,
                                    const PatternList* include,
                                    const std::function<bool(size_t item)>& after_item,
                                    bool folder_entries) {
    CAutoLock hold(&lock_);
    if (modified_) return ERROR_ACCESS_DENIED;
    if (archive_ == nullptr) return ERROR_INVALID_PARAMETER;
    PackChoice choice;
    choice.exclude = &exclude;
    choice.rules = &rules;
    choice.compression_override = compression_override;
    choice.include = include;
    std::vector<PackPlan> plans(local_paths.size());
    for (size_t i = 0; i < local_paths.size(); ++i) {
        plans[i].named_explicitly = !folder_entries;
        plans[i].folder_entry = folder_entries;
        plans[i].leave_out_unreadable = true;
        PlanPackItem(package_path, local_paths[i], choice, &notify_, &plans[i]);
    }
    const uint32_t result = PackPlanned(&plans, show_progress, after_item, nullptr);
    return result != ERROR_SUCCESS ? result : FirstLeftOutCode(plans);
}

uint32_t CPackageContext::Pack(const std::string& package_path, const std::string& local_path,
                               const PatternList& exclude, const PackRuleMap& rules,
                               uint32_t compression_override, bool show_progress,
                               const PatternList* include) {
    if (local_path.empty()) return ERROR_SUCCESS;
    return PackItems(package_path, {local_path}, exclude, rules, compression_override,
                     show_progress, include);
}

uint32_t CPackageContext::PackDirectory(const std::string& package_path,
                                        const std::string& local_dir, const PatternList& exclude,
                                        const PackRuleMap& rules, uint32_t compression_override,
                                        bool show_progress, const PatternList* include) {
    if (local_dir.empty()) return ERROR_SUCCESS;
    const std::string folder = local_dir.back() == '/' ? local_dir : local_dir + "/";
    return PackItems(package_path, {folder}, exclude, rules, compression_override, show_progress,
                     include);
}

}  // namespace zpk::services
