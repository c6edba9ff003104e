#include "services/pack_plan.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// A package name is split at '\' and the list file holds one name per line.
bool CanBePackageName(const std::string& local_name) {
    return local_name.find_first_of("\\\r\n") == std::string::npos;
}

constexpr char kNotAName[] =
    "its name holds a backslash or a line break, which a package name cannot hold";

std::string LastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void Stop(PackPlan* plan, uint32_t code) {
    plan->stop_code = code;
    plan->stop_at = plan->files.size();
}

PackFile MakeFile(const std::string& local_path, const std::string& name, uint64_t size,
                  const PackChoice& choice) {
    PackFile file;
    file.local_path = local_path;
    file.name = name;
    file.size = size;
    static const PackRuleMap kNoRules;
    file.rule = ApplyCompressionOverride(
        LookupPackRule(local_path, choice.rules != nullptr ? *choice.rules : kNoRules),
        choice.compression_override);
    return file;
}

const PatternList& Excludes(const PackChoice& choice) {
    static const PatternList kNone;
    return choice.exclude != nullptr ? *choice.exclude : kNone;
}

bool ListOrStop(const std::string& local_dir, std::vector<DirEntry>* entries, EventSinkHolder* sink,
                PackPlan* plan) {
    if (ListDirectory(local_dir, entries)) return true;
    ReportFileProblem(sink, local_dir,
                      "the folder cannot be listed (" + ErrorReason(GetLastError()) + ")");
    Stop(plan, ERROR_FILE_NOT_FOUND);
    return false;
}

// One folder being walked: its entries in byte order and the next one to look at.
struct Frame {
    std::string local_dir;    // ends with '/'
    std::string package_dir;  // ends with '\'
    std::vector<DirEntry> entries;
    size_t next = 0;
};

void PlanFolder(const std::string& package_path, const std::string& local_dir,
                const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    const std::string own = LastComponent(local_dir);
    if (!CanBePackageName(own)) {
        ReportFileProblem(sink, local_dir, kNotAName);
        Stop(plan, ERROR_INVALID_PARAMETER);
        return;
    }
    std::string root = PackageFolder(package_path);
    if (!own.empty() && own != "/") root += own + "\\";
    std::vector<Frame> stack(1);
    stack[0].local_dir = local_dir.back() == '/' ? local_dir : local_dir + "/";
    stack[0].package_dir = root;
    if (!ListOrStop(stack[0].local_dir, &stack[0].entries, sink, plan)) return;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry& entry = frame.entries[frame.next++];
        const std::string full = frame.local_dir + entry.name;
        LocalAttributes attributes;
        attributes.is_directory = entry.is_dir;
        attributes.hidden = entry.name.rfind('.', 0) == 0;
        // Only a regular file is empty: links and special files are always named below.
        const bool special = entry.is_symlink || (!entry.is_dir && !entry.is_regular);
        attributes.size = special ? UINT64_MAX : entry.size;
        const bool included =
            choice.include == nullptr || entry.is_dir || MatchesSuffixList(full, *choice.include);
        if (!included || IsExcludedEntry(full, attributes, Excludes(choice))) continue;
        if (entry.is_symlink) {
            ReportFileProblem(sink, full, "a symbolic link: skipped, not followed");
            continue;
        }
        if (!entry.is_dir && !entry.is_regular) {
            ReportFileProblem(sink, full, "not a regular file or folder: skipped");
            continue;
        }
        if (!CanBePackageName(entry.name)) {
            ReportFileProblem(sink, full, kNotAName);
            Stop(plan, ERROR_INVALID_PARAMETER);
            return;
        }
        if (entry.is_dir) {
            Frame child;
            child.local_dir = full + "/";
            child.package_dir = frame.package_dir + entry.name + "\\";
            if (!ListOrStop(child.local_dir, &child.entries, sink, plan)) return;
            stack.push_back(std::move(child));  // `frame` is not used after this
        } else {
            plan->files.push_back(
                MakeFile(full, frame.package_dir + entry.name, entry.size, choice));
        }
    }
}

void PlanFile(const std::string& package_path, const std::string& local_path,
              const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    struct stat st {};
    if (lstat(local_path.c_str(), &st) != 0) {
        ReportFileProblem(sink, local_path, "it does not exist");
        Stop(plan, ERROR_FILE_NOT_FOUND);
        return;
    }
    if (choice.include != nullptr && !MatchesSuffixList(local_path, *choice.include)) return;
    if (IsExcludedFile(local_path, Excludes(choice))) return;
    std::string name = velk::ReplaceSeparators(package_path, '\\');
    if (name.empty() || name.back() == '\\') {
        const std::string leaf = LastComponent(local_path);
        if (!CanBePackageName(leaf)) {
            ReportFileProblem(sink, local_path, kNotAName);
            Stop(plan, ERROR_INVALID_PARAMETER);
            return;
        }
        name += leaf;
    }
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    plan->files.push_back(MakeFile(local_path, name, size, choice));
}

}  // namespace

std::string PackageFolder(const std::string& package_path) {
    std::string folder = velk::ReplaceSeparators(package_path, '\\');
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

void PlanPackItem(const std::string& package_path, const std::string& local_path,
                  const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    if (local_path.empty()) return;
    if (local_path.back() == '/')
        PlanFolder(package_path, local_path, choice, sink, plan);
    else
        PlanFile(package_path, local_path, choice, sink, plan);
}

size_t LeaveOutCaseTwins(const std::vector<PackFile*>& files, EventSinkHolder* sink) {
    std::vector<PackFile*> packed;
    std::vector<std::string> names;
    for (PackFile* file : files) {
        if (file->left_out) continue;
        packed.push_back(file);
        names.push_back(file->name);
    }
    const std::vector<ZPKCaseClash> clashes = FindCaseClashes(names);
    for (const ZPKCaseClash& clash : clashes) {
        packed[clash.index]->left_out = true;
        ReportFileProblem(sink, packed[clash.index]->local_path,
                          "its name differs only in case from " + names[clash.earlier] +
                              " (names in a package are case-blind): left out");
    }
    return clashes.size();
}

}  // namespace zpk::services
