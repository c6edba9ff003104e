// Extracting files and folders of the context's package, and opening a file with a program.
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <unordered_set>
#include <utility>

#include "package_tree.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "services/package_context.h"
#include "services/program_start.h"
#include "services/work_folder.h"
#include "zpk/packager_edition.h"
#include "zpk/safe_path.h"
#include "zpk/tool_helpers.h"
#include "zpk/zpk_errors.h"

namespace zpk::services {

namespace {

constexpr char kListFileName[] = "(listfile)";

// The name's last component: a file extracted on its own goes below the folder under it.
std::string LeafOf(const std::string& name) {
    const size_t separator = name.find_last_of('\\');
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// The code and the words for a file that could not be extracted.
std::pair<uint32_t, std::string> DescribeFailure(const ZPKFileJobResult& result) {
    switch (result.outcome) {
        case ZPKFileJobResult::NAME_REFUSED:
            return {ERROR_INVALID_PARAMETER,
                    std::string("refused name: ") +
                        SafePathRefusalText(static_cast<SafePathRefusal>(result.code))};
        case ZPKFileJobResult::FOLDER_FAILED:
            return {result.code, "its folder cannot be made (" + ErrorReason(result.code) + ")"};
        case ZPKFileJobResult::NOT_VERIFIED:
            return {result.code != 0 ? result.code : ERROR_FILE_CORRUPT,
                    "its stored data does not verify (" + ErrorReason(result.code) + ")"};
        case ZPKFileJobResult::NO_ENTRY:
            return {ERROR_FILE_NOT_FOUND, "no such entry"};
        default:
            return {result.code != 0 ? result.code : ERROR_CAN_NOT_COMPLETE,
                    ErrorReason(result.code)};
    }
}

bool IsListFile(const std::string& name) { return strcasecmp(name.c_str(), kListFileName) == 0; }

}  // namespace

uint32_t CPackageContext::ExtractPlacedLocked(
    const std::vector<std::pair<std::string, std::string>>& files, const std::string& local_dir,
    bool post_items) {
    if (files.empty()) return ERROR_SUCCESS;
    // The folder the user chose is made when missing; everything below it through the safe join.
    if (velk::CreateDirectoryChain(local_dir.empty() ? "." : local_dir) != 1) {
        const uint32_t code = GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND;
        ReportFileProblem(&notify_, local_dir,
                          "the folder cannot be made (" + ErrorReason(code) + ")");
        return code;
    }
    std::vector<ZPKPlacedExtractJob> jobs;
    jobs.reserve(files.size());
    for (const auto& [name, place] : files) jobs.push_back({name.c_str(), place.c_str()});
    class Report : public ZPKFileJobReport {
      public:
        Report(CPackageContext* context,
               const std::vector<std::pair<std::string, std::string>>& files, bool post_items)
            : context_(context), files_(files), post_items_(post_items) {}
        void FileDone(size_t index, const ZPKFileJobResult& result) override {
            const std::string& name = files_[first + index].first;
            EventSinkHolder* notify = context_->GetNotifyTarget();
            if (post_items_ && !notify->IsCommandLine()) {
                PooledFileInfo record = PooledFileInfo::Take(context_->SharedFileInfoPool());
                if (record) SetFileInfoName(record.get(), name);
                notify->PostItem(std::move(record));
            }
            if (result.outcome == ZPKFileJobResult::OK) return;
            const auto [code, reason] = DescribeFailure(result);
            ReportFileProblem(notify, name, reason);
            last_failure = code;
        }
        uint32_t last_failure = ERROR_SUCCESS;
        size_t first = 0;  // the index in `files` of the run's first job

      private:
        CPackageContext* context_;
        const std::vector<std::pair<std::string, std::string>>& files_;
        bool post_items_;
    } report(this, files, post_items);
    // In runs of files, so that a cancel (a task's flag) stops a large folder between two runs
    // rather than after its last file; a cancelled extraction ends as one stopped between items.
    constexpr size_t kRun = 1024;
    for (size_t first = 0; first < jobs.size(); first += kRun) {
        if (first > 0 && cancel_ != nullptr && cancel_->IsSet()) break;
        report.first = first;
        if (!ZPKExtractFilesPlaced(GetPackageInterface(archive_), local_dir.c_str(),
                                   jobs.data() + first, std::min(kRun, jobs.size() - first),
                                   &report)) {
            const uint32_t code = GetLastError();
            ReportFileProblem(&notify_, local_dir,
                              "the folder cannot be opened (" + ErrorReason(code) + ")");
            return code;
        }
    }
    return report.last_failure;
}

uint32_t CPackageContext::ExtractDirectoryLocked(const std::string& directory,
                                                 const std::string& local_dir) {
    if (archive_ == nullptr) return ERROR_SUCCESS;
    ZPKArchiveInterface* archive = GetPackageInterface(archive_);
    const std::string top = PackageDirectory(directory);
    // The folder keeps its own name below the local folder and loses its parents.
    const size_t separator = top.find_last_of('\\');
    const size_t prefix = separator == std::string::npos ? 0 : separator + 1;
    DirWalker walker(archive);
    if (walker.get() == nullptr) return GetLastError();
    std::vector<std::pair<std::string, std::string>> files;
    std::unordered_set<uint64_t> seen;  // each entry once, whatever the tree says
    // Each folder with its place below the local folder. Names are case-blind, so the entries
    // of one folder may spell it in several cases; they go where its own row spells it, so the
    // folder is not split in two. (A name that differs from its place in more than case keeps
    // its own spelling, for the safe join to judge.)
    std::deque<std::pair<std::string, std::string>> queue{{top, top.substr(prefix)}};
    auto place_of = [&](const std::string& parent_place, const std::string& name) {
        const size_t slash = name.find_last_of('\\');
        const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        std::string place = parent_place.empty() ? leaf : parent_place + "\\" + leaf;
        const std::string own = name.substr(prefix);
        const bool case_only =
            own.size() == place.size() &&
            std::equal(own.begin(), own.end(), place.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) ==
                       std::tolower(static_cast<unsigned char>(y));
            });
        return case_only ? place : own;
    };
    bool top_listed = false;
    while (!queue.empty()) {
        const auto [folder, folder_place] = std::move(queue.front());
        queue.pop_front();
        if (!walker.get()->OpenDir(folder.c_str())) continue;
        top_listed = true;
        const uint32_t children = walker.get()->GetChildCount();
        for (uint32_t i = 0; i < children; ++i) {
            const uint64_t hash = walker.get()->GetChildHash(i);
            if (!seen.insert(hash).second) continue;
            ZPKFileEntryInterface* entry = archive->FindFileEntryByHash(hash);
            if (entry == nullptr || entry->GetFileName() == nullptr) continue;
            const std::string name = entry->GetFileName();
            const uint32_t flags = GetEntryFlags(GetEntryHandle(entry));
            if ((flags & NZPK_FILE_DIRECTORY) != 0) {
                queue.emplace_back(name, name.size() > prefix ? place_of(folder_place, name) : "");
            } else if ((flags & NZPK_FILE_EXISTS) != 0 &&
                       (flags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) == 0 &&
                       !IsListFile(name) && name.size() > prefix) {
                files.emplace_back(name, place_of(folder_place, name));
            }
        }
    }
    // A folder the package does not hold is not an empty success.
    if (!top_listed) return ERROR_FILE_NOT_FOUND;
    return ExtractPlacedLocked(files, local_dir, true);
}

uint32_t CPackageContext::ExtractDirectory(const std::string& directory,
                                           const std::string& local_dir) {
    CAutoLock hold(&lock_);
    return ExtractDirectoryLocked(directory, local_dir);
}

uint32_t CPackageContext::Extract(const std::string& name, const std::string& local_dir) {
    CAutoLock hold(&lock_);
    uint32_t result = ERROR_SUCCESS;
    const std::string wanted = PackageDirectory(name);
    if (wanted.empty() || wanted == "*") {
        result = ExtractDirectoryLocked(std::string(), local_dir);
    } else if (archive_ == nullptr) {
        result = ERROR_FILE_NOT_FOUND;
    } else {
        ZPKFileEntryInterface* entry = GetPackageInterface(archive_)->FindFileEntry(wanted.c_str());
        const uint32_t flags = GetEntryFlags(GetEntryHandle(entry));
        if (entry == nullptr) {
            result = ERROR_FILE_NOT_FOUND;
        } else if ((flags & NZPK_FILE_DIRECTORY) != 0) {
            // Spelled as the folder's row, whatever case it was asked for in.
            const char* stored = entry->GetFileName();
            result = ExtractDirectoryLocked(stored != nullptr ? stored : wanted, local_dir);
        } else if ((flags & NZPK_FILE_EXISTS) != 0) {
            result = ExtractPlacedLocked({{wanted, LeafOf(wanted)}}, local_dir, true);
        }
    }
    notify_.PostProgress(ProgressKind::kItem, 0);
    return result;
}

uint32_t CPackageContext::OpenFile(const std::string& name, const std::string& program) {
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) return ERROR_FILE_NOT_FOUND;
    const std::string wanted = PackageDirectory(name);
    ZPKFileEntryInterface* entry = GetPackageInterface(archive_)->FindFileEntry(wanted.c_str());
    const uint32_t flags = GetEntryFlags(GetEntryHandle(entry));
    if (entry == nullptr || (flags & NZPK_FILE_DIRECTORY) != 0) return ERROR_FILE_NOT_FOUND;
    if ((flags & NZPK_FILE_EXISTS) == 0) return ERROR_SUCCESS;
    // A folder of its own in the private work folder: a file of the same name opened before
    // (and perhaps still open in its program) is never replaced.
    std::string work;
    if (!GetWorkFolder(&work)) return GetLastError();
    std::string folder = work + "/openXXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return SetLastErrorFromErrno();
    const std::string leaf = LeafOf(wanted);
    const uint32_t extracted = ExtractPlacedLocked({{wanted, leaf}}, folder, false);
    if (extracted != ERROR_SUCCESS) return extracted;
    std::string local;
    if (!JoinVirtualPathUnder(folder, leaf, &local)) return GetLastError();
    return StartProgramWithFile(program, local);
}

}  // namespace zpk::services
