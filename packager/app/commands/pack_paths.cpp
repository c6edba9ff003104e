#include "pack_paths.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "cmd_options.h"
#include "command_table.h"
#include "console_print.h"
#include "packager_app.h"
#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "services/full_path.h"
#include "services/pack_plan.h"
#include "services/package_context.h"
#include "services/path_helpers.h"
#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// One item of the operation, with what its messages and its priority range need.
struct PackJob {
    services::PackPlan plan;
    std::string local_path;  // named when the item fails
    bool list_entry = false;
    size_t list = 0;  // index into the lists of the run
    int32_t priority = 0;
};

struct ListRun {
    std::string priority_file;
    bool complete = false;  // every entry planned
    size_t end_job = 0;     // the jobs of its entries end here
};

class PackRun {
  public:
    PackRun(const CCmdLineParser& parser, services::CPackageContext& context)
        : parser_(parser), context_(context) {}

    uint32_t Run();
    // The pack stopped part way (a write of the package failed, say), as opposed to files named
    // and left out while the rest went in.
    bool Stopped() const { return stopped_; }

  private:
    bool ReadOptions();
    bool PlanOperand(const std::string& operand);
    bool PlanWildcard(const std::string& folder);
    bool PlanList(const std::string& list_path);
    // `named_explicitly`: an operand or a list line, not an entry of a folder (pack_plan.h).
    void Plan(const std::string& package_path, const std::string& local_path, PackJob job,
              bool named_explicitly = true);
    bool PackAll();
    void NoteRange(size_t job_index);
    bool FileRange(const std::string& name, uint64_t* start, uint64_t* end);
    bool FinishLists();

    const CCmdLineParser& parser_;
    services::CPackageContext& context_;
    services::PatternList include_;
    services::PatternList skip_;
    services::PackRuleMap rules_;
    services::PackChoice choice_;
    bool show_progress_ = false;
    bool stopped_ = false;
    bool dir_off_ = false;
    std::string source_dir_;
    std::string virtual_prefix_;
    std::vector<PackJob> jobs_;
    std::vector<ListRun> lists_;
    std::vector<std::vector<PriorityRange>> ranges_;
    std::vector<int32_t> last_priority_;
    std::vector<std::string> last_packed_;  // per list: the last file packed from it
    size_t jobs_packed_ = 0;                // the jobs before this one were packed
    bool packed_any_ = false;               // a file of the run went into the package
};

bool PackRun::ReadOptions() {
    GetIncludeList(parser_, &include_);
    GetSkipList(parser_, &skip_);
    int32_t compression = 0;
    GetZipOption(parser_, &compression);
    if (compression == kZipInvalid) return false;
    for (const auto& [key, rule] : GetPackagerApp().GetPackRules())
        rules_[key] = services::PackRule{rule.file_flags, rule.compression};
    choice_.exclude = &skip_;
    choice_.rules = &rules_;
    choice_.compression_override = static_cast<uint32_t>(compression);
    choice_.include = &include_;
    show_progress_ = !parser_.IsOptionFree("showprogress", 1);
    dir_off_ = parser_.GetOption("diroff", 1) == "true";
    const std::string srcdir = parser_.GetTypedOption("srcdir", 1);
    if (!srcdir.empty()) source_dir_ = services::GetFullPath(srcdir);
    std::string virpath = parser_.GetTypedOption("virpath", 1);
    if (!virpath.empty()) {
        services::NormalizeRelativePath(&virpath);  // turns what it can; the verdict is not used
        virtual_prefix_ = virpath + "\\";
    }
    return true;
}

void PackRun::Plan(const std::string& package_path, const std::string& local_path, PackJob job,
                   bool named_explicitly) {
    job.plan.named_explicitly = named_explicitly;
    job.plan.leave_out_unreadable = true;
    services::PlanPackItem(package_path, local_path, choice_, context_.GetNotifyTarget(),
                           &job.plan);
    job.local_path = local_path;
    jobs_.push_back(std::move(job));
}

// Answers false when the operand stops the command.
bool PackRun::PlanOperand(const std::string& operand) {
    const bool is_list = !operand.empty() && operand[0] == '@';
    // The source folder applies to list files only.
    if (!is_list && !source_dir_.empty()) {
        ConsolePrint("[ERROR]:-srcdir applies to list files (\"@name\") only: %s\n",
                     operand.c_str());
        return false;
    }
    std::string local = services::GetFullPath(is_list ? operand.substr(1) : operand);
    struct stat st {};
    if (local.empty() || stat(local.c_str(), &st) != 0) {
        ConsolePrint("[ERROR]:File Path not exist: %s\n", local.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (local.back() != '/') local += '/';
        if (dir_off_) return PlanWildcard(local);
        Plan(virtual_prefix_, local, PackJob{});
        return true;
    }
    if (is_list) return PlanList(local);
    Plan(virtual_prefix_, local, PackJob{});
    return true;
}

// The folder's entries, each at the level of the virtual prefix; hidden names (a leading ".")
// are named and left out, excluded ones left out, links named and skipped as the walk does.
bool PackRun::PlanWildcard(const std::string& folder) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(folder, &entries)) {
        services::ReportFileProblem(
            context_.GetNotifyTarget(), folder,
            "the folder cannot be listed (" + services::ErrorReason(zpk::GetLastError()) + ")");
        ConsolePrint("[ERROR]:pack file fail: %s\n", folder.c_str());
        return false;
    }
    for (const DirEntry& entry : entries) {
        const std::string full = folder + entry.name;
        if (entry.name.rfind('.', 0) == 0) {
            services::ReportFileSkipped(context_.GetNotifyTarget(), full,
                                        "a hidden name (it begins with \".\"): skipped");
            continue;
        }
        services::LocalAttributes attributes;
        attributes.is_directory = entry.is_dir;
        attributes.hidden = false;
        const bool special = entry.is_symlink || (!entry.is_dir && !entry.is_regular);
        attributes.size = special ? UINT64_MAX : entry.size;
        if (services::IsExcludedEntry(full, attributes, skip_)) continue;
        if (entry.is_symlink) {
            services::ReportFileSkipped(context_.GetNotifyTarget(), full,
                                        services::kSymbolicLinkSkipped);
            continue;
        }
        if (special) {
            services::ReportFileSkipped(context_.GetNotifyTarget(), full,
                                        services::kSpecialFileSkipped);
            continue;
        }
        Plan(virtual_prefix_, entry.is_dir ? full + "/" : full, PackJob{}, false);
    }
    return true;
}

bool PackRun::PlanList(const std::string& list_path) {
    const std::string base = source_dir_.empty() ? ParentFolder(list_path) : source_dir_;
    std::vector<PackListEntry> entries;
    if (LoadPackList(list_path, base, &entries) != kCmdDone) return false;
    const size_t list = lists_.size();
    lists_.push_back(ListRun{PriorityFilePath(context_.GetPackagePath()), false});
    ranges_.emplace_back();
    last_priority_.push_back(-1);
    last_packed_.emplace_back();
    for (const PackListEntry& entry : entries) {
        std::string package_path = entry.package_path;
        if (!package_path.empty() && package_path.back() == '\\') {
            // A folder goes into the folder that holds it, as a level of its own name.
            package_path.pop_back();
            const size_t slash = package_path.find_last_of('\\');
            package_path =
                slash == std::string::npos ? std::string() : package_path.substr(0, slash + 1);
        }
        if (dir_off_) {
            const size_t slash = package_path.find('\\');
            if (slash != std::string::npos) package_path.erase(0, slash + 1);
        }
        struct stat st {};
        if (lstat(entry.local_path.c_str(), &st) != 0) {
            ConsolePrint("[ERROR]:Path file not exist: %s\n", entry.local_path.c_str());
            return false;
        }
        PackJob job;
        job.list_entry = true;
        job.list = list;
        job.priority = entry.priority;
        Plan(virtual_prefix_ + package_path, entry.local_path, std::move(job));
    }
    lists_[list].complete = true;
    lists_[list].end_job = jobs_.size();
    return true;
}

bool PackRun::FileRange(const std::string& name, uint64_t* start, uint64_t* end) {
    ZPKArchiveInterface* archive = GetPackageInterface(context_.GetArchive());
    if (archive == nullptr) return false;
    ZPKFileInterface* file = archive->OpenFile(name.c_str());
    if (file == nullptr) return false;
    *start = file->GetPieceRangeStart();
    *end = file->GetPieceRangeEnd();
    archive->CloseFile(file);
    return true;
}

// A new priority opens a range where its first packed file's pieces begin.
void PackRun::NoteRange(size_t job_index) {
    const PackJob& job = jobs_[job_index];
    if (!job.list_entry) return;
    const services::PackFile* first = nullptr;
    for (const services::PackFile& file : job.plan.files) {
        if (file.left_out) continue;
        if (first == nullptr) first = &file;
        last_packed_[job.list] = file.name;
    }
    if (first == nullptr || job.priority == last_priority_[job.list]) return;
    PriorityRange range;
    range.priority = job.priority;
    if (!FileRange(first->name, &range.start, &range.end)) return;  // a later entry tries again
    last_priority_[job.list] = job.priority;
    ranges_[job.list].push_back(range);
}

bool PackRun::PackAll() {
    jobs_packed_ = 0;
    if (jobs_.empty()) return true;
    std::vector<services::PackPlan> plans;
    plans.reserve(jobs_.size());
    for (PackJob& job : jobs_) plans.push_back(std::move(job.plan));
    bool left_out = false;
    const uint32_t code = context_.PackPlanned(
        &plans, show_progress_,
        [&](size_t item) {
            jobs_[item].plan = plans[item];
            for (const services::PackFile& file : plans[item].files)
                packed_any_ = packed_any_ || !file.left_out;
            NoteRange(item);
            jobs_packed_ = item + 1;
            return true;
        },
        &left_out);
    if (code != 0) {
        stopped_ = true;
        const size_t done = jobs_packed_;
        const PackJob& failed = jobs_[done < jobs_.size() ? done : jobs_.size() - 1];
        ConsolePrint(
            failed.list_entry ? "[ERROR]:Pack file fail: %s\n" : "[ERROR]:pack file fail: %s\n",
            failed.local_path.c_str());
        return false;
    }
    return !left_out;
}

// The last range of each list ends where its last packed file's pieces end. A list gets its
// priority file when all of its entries were packed, also when a later item failed.
bool PackRun::FinishLists() {
    bool ok = true;
    for (size_t i = 0; i < lists_.size(); ++i) {
        if (!lists_[i].complete || lists_[i].end_job > jobs_packed_) continue;
        uint64_t start = 0;
        uint64_t end = 0;
        if (!ranges_[i].empty() && !last_packed_[i].empty() &&
            FileRange(last_packed_[i], &start, &end))
            ranges_[i].back().end = end;
        if (WritePriorityFile(lists_[i].priority_file, ranges_[i]) != kCmdDone) ok = false;
    }
    return ok;
}

uint32_t PackRun::Run() {
    if (!ReadOptions()) return kCmdFailed;
    bool ok = true;
    for (int n = 1;; ++n) {
        const std::string operand = parser_.GetTypedOption("location", n);
        if (operand.empty()) break;
        if (!PlanOperand(operand)) {
            ok = false;
            break;
        }
    }
    // What was planned before a stop is packed, as the operands before it would have been.
    if (!PackAll()) ok = false;
    // A failed run that packed nothing leaves no priority file either (new then leaves no
    // package).
    if ((ok || packed_any_) && !FinishLists()) ok = false;
    return ok ? kCmdDone : kCmdFailed;
}

}  // namespace

std::string PriorityFilePath(const std::string& package_path) {
    const size_t slash = package_path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : package_path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? package_path : package_path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return folder + name + "_priority.txt";
}

uint32_t WritePriorityFile(const std::string& path, const std::vector<PriorityRange>& ranges) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        ConsolePrint("create package priority file fail: %s\n", path.c_str());
        return kCmdFailed;
    }
    bool ok = true;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const uint64_t end = i + 1 < ranges.size() ? ranges[i + 1].start : ranges[i].end;
        ok = std::fprintf(file.get(), "%" PRIu64 "-%" PRIu64 ":%d\r\n", ranges[i].start, end,
                          ranges[i].priority) > 0 &&
             ok;
    }
    ok = std::fflush(file.get()) == 0 && ok;
    if (std::fclose(file.release()) != 0 || !ok) {
        ConsolePrint("create package priority file fail: %s\n", path.c_str());
        return kCmdFailed;
    }
    return kCmdDone;
}

uint32_t PackPaths(const CCmdLineParser& parser, services::CPackageContext& context,
                   bool* stopped) {
    PackRun run(parser, context);
    const uint32_t result = run.Run();
    if (stopped != nullptr) *stopped = run.Stopped();
    return result;
}

}  // namespace zpk::packager
