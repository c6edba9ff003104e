#include "services/pack_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "zpk/safe_path.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// A package name is split at '\' and the list file holds one name per line.
bool CanBePackageName(const std::string& local_name) {
    return local_name.find_first_of("\\\r\n") == std::string::npos;
}

constexpr char kNotAFile[] = "not a regular file or folder: skipped";

// Why a file the user named is not packed, in words.
constexpr char kNotIncluded[] = "it does not match the include list: left out";

bool HasPattern(const PatternList& patterns, const char* special) {
    for (const std::string& pattern : patterns)
        if (strcasecmp(pattern.c_str(), special) == 0) return true;
    return false;
}

std::string ExcludedReason(const LocalAttributes& attributes, const PatternList& patterns) {
    if (attributes.size == 0 && HasPattern(patterns, kPatternZero))
        return std::string("an empty file, which the skip list's ") + kPatternZero +
               " leaves out: left out";
    if (attributes.hidden && HasPattern(patterns, kPatternHidden))
        return std::string("a hidden name, which the skip list's ") + kPatternHidden +
               " leaves out: left out";
    return "the skip list leaves it out: left out";
}

// The longest local path the system opens.
constexpr size_t kLongestLocalPath = PATH_MAX - 1;

std::string PathTooLongReason() {
    return "its local path is longer than the system takes (" + std::to_string(kLongestLocalPath) +
           " bytes): left out";
}

// Something the walk leaves out as a failure: named; the plan keeps the first code.
void LeaveOut(EventSinkHolder* sink, const std::string& path, const std::string& reason,
              uint32_t code, PackPlan* plan) {
    ReportFileProblem(sink, path, reason);
    if (plan->left_out_code == 0) plan->left_out_code = code;
}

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

// Lists a folder of the walk; one that cannot be listed is named and left out with its files.
bool ListOrLeaveOut(const std::string& local_dir, std::vector<DirEntry>* entries,
                    EventSinkHolder* sink, PackPlan* plan) {
    if (local_dir.size() > kLongestLocalPath) {
        LeaveOut(sink, local_dir, PathTooLongReason(), ERROR_INVALID_PARAMETER, plan);
        return false;
    }
    if (ListDirectory(local_dir, entries)) return true;
    const uint32_t code = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_FILE_NOT_FOUND;
    LeaveOut(sink, local_dir, FolderNotListedReason(code), code, plan);
    return false;
}

// One folder being walked: its entries in byte order and the next one to look at.
struct Frame {
    std::string local_dir;    // ends with '/'
    std::string package_dir;  // ends with '\'
    std::vector<DirEntry> entries;
    size_t next = 0;
};

// What the walk does with one entry of a folder (`full` its local path): false when it leaves
// it out, silently by the include and skip lists, named for a link, a special file or a name
// no package can hold; true for a folder to walk or a file to pack.
bool WalkEntry(const std::string& full, const DirEntry& entry, const PackChoice& choice,
               EventSinkHolder* sink, PackPlan* plan) {
    LocalAttributes attributes;
    attributes.is_directory = entry.is_dir;
    attributes.hidden = entry.name.rfind('.', 0) == 0;
    // Only a regular file is empty: links and special files are always named below.
    const bool special = entry.is_symlink || (!entry.is_dir && !entry.is_regular);
    attributes.size = special ? UINT64_MAX : entry.size;
    const bool included =
        choice.include == nullptr || entry.is_dir || MatchesSuffixList(full, *choice.include);
    if (!included || IsExcludedEntry(full, attributes, Excludes(choice))) return false;
    // Links and special files inside a walked tree are left out by rule, not as a failure.
    if (entry.is_symlink) {
        ReportFileSkipped(sink, full, kSymbolicLinkSkipped);
        return false;
    }
    if (special) {
        ReportFileSkipped(sink, full, kSpecialFileSkipped);
        return false;
    }
    if (!CanBePackageName(entry.name)) {
        LeaveOut(sink, full, kNotAPackageName, ERROR_INVALID_PARAMETER, plan);
        return false;
    }
    return true;
}

void PlanFolder(const std::string& package_path, const std::string& local_dir,
                const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    const std::string own = LastComponent(local_dir);
    if (!CanBePackageName(own)) {
        LeaveOut(sink, local_dir, kNotAPackageName, ERROR_INVALID_PARAMETER, plan);
        return;
    }
    std::string root = PackageFolder(package_path);
    if (!own.empty() && own != "/") root += own + "\\";
    std::vector<Frame> stack(1);
    stack[0].local_dir = local_dir.back() == '/' ? local_dir : local_dir + "/";
    stack[0].package_dir = root;
    if (!ListOrLeaveOut(stack[0].local_dir, &stack[0].entries, sink, plan)) return;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry& entry = frame.entries[frame.next++];
        const std::string full = frame.local_dir + entry.name;
        if (!WalkEntry(full, entry, choice, sink, plan)) continue;
        if (entry.is_dir) {
            Frame child;
            child.local_dir = full + "/";
            child.package_dir = frame.package_dir + entry.name + "\\";
            if (!ListOrLeaveOut(child.local_dir, &child.entries, sink, plan)) continue;
            stack.push_back(std::move(child));  // `frame` is not used after this
        } else {
            plan->files.push_back(
                MakeFile(full, frame.package_dir + entry.name, entry.size, choice));
        }
    }
}

// An entry of a folder packed without its own level: planned as the walk plans the entries
// below it, so a skip pattern, _ZERO_ and _HIDDEN_ leave it out without a word, and a link or a
// special file is named and skipped.
void PlanFolderEntry(const std::string& package_path, const std::string& local_path,
                     const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    std::string path = local_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        // Gone since the folder was listed: named and left out, as a file the walk cannot read.
        uint32_t code = SetLastErrorFromErrno();
        if (code == ERROR_SUCCESS) code = ERROR_FILE_NOT_FOUND;
        LeaveOut(sink, path, "it cannot be read (" + ErrorReason(code) + "): left out", code, plan);
        return;
    }
    DirEntry entry;
    entry.name = LastComponent(path);
    entry.is_symlink = S_ISLNK(st.st_mode);
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.is_regular = S_ISREG(st.st_mode);
    entry.size = static_cast<uint64_t>(st.st_size);
    if (!WalkEntry(path, entry, choice, sink, plan)) return;
    if (entry.is_dir) {
        PlanFolder(package_path, path + "/", choice, sink, plan);
    } else {
        plan->files.push_back(
            MakeFile(path, PackageFolder(package_path) + entry.name, entry.size, choice));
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
    // A link named on its own is followed (it was named); what it leads to is packed.
    if (S_ISLNK(st.st_mode) && stat(local_path.c_str(), &st) != 0) {
        const uint32_t code =
            GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_FILE_NOT_FOUND;
        LeaveOut(sink, local_path,
                 "a symbolic link that leads nowhere (" + ErrorReason(code) + "): left out", code,
                 plan);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        PlanFolder(package_path, local_path + "/", choice, sink, plan);
        return;
    }
    if (choice.include != nullptr && !MatchesSuffixList(local_path, *choice.include)) {
        if (plan->named_explicitly)
            LeaveOut(sink, local_path, kNotIncluded, ERROR_INVALID_PARAMETER, plan);
        return;
    }
    LocalAttributes attributes;
    attributes.hidden = LastComponent(local_path).rfind('.', 0) == 0;
    attributes.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    if (IsExcludedEntry(local_path, attributes, Excludes(choice))) {
        if (plan->named_explicitly) {
            LeaveOut(sink, local_path, ExcludedReason(attributes, Excludes(choice)),
                     ERROR_INVALID_PARAMETER, plan);
        }
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // Named on its own but never read: a FIFO or a device would block or never end.
        LeaveOut(sink, local_path, kNotAFile, ERROR_INVALID_PARAMETER, plan);
        return;
    }
    std::string name = velk::ReplaceSeparators(package_path, '\\');
    if (name.empty() || name.back() == '\\') {
        const std::string leaf = LastComponent(local_path);
        if (!CanBePackageName(leaf)) {
            LeaveOut(sink, local_path, kNotAPackageName, ERROR_INVALID_PARAMETER, plan);
            return;
        }
        name += leaf;
    }
    plan->files.push_back(MakeFile(local_path, name, attributes.size, choice));
}

}  // namespace

std::string FolderNotListedReason(uint32_t code) {
    return "the folder cannot be listed (" + ErrorReason(code) + "): left out";
}

std::string PackageFolder(const std::string& package_path) {
    std::string folder = velk::ReplaceSeparators(package_path, '\\');
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

void PlanPackItem(const std::string& package_path, const std::string& local_path,
                  const PackChoice& choice, EventSinkHolder* sink, PackPlan* plan) {
    if (local_path.empty()) return;
    if (plan->folder_entry)
        PlanFolderEntry(package_path, local_path, choice, sink, plan);
    else if (local_path.back() == '/')
        PlanFolder(package_path, local_path, choice, sink, plan);
    else
        PlanFile(package_path, local_path, choice, sink, plan);
}

namespace {

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The errno of a failed call as the code the services answer, never 0.
uint32_t ErrnoCode() {
    const uint32_t code = SetLastErrorFromErrno();
    return code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE;
}

}  // namespace

size_t LeaveOutPackageFiles(const std::vector<PackFile*>& files, const std::string& package_path) {
    if (package_path.empty()) return 0;
    const std::string own = LastComponent(package_path);
    const std::string journal = own + "-journal";
    struct stat folder {};
    bool folder_known = false;
    size_t left_out = 0;
    for (PackFile* file : files) {
        if (file->left_out) continue;
        const std::string leaf = LastComponent(file->local_path);
        // Only the writer's own temporary names: a user's file that merely starts like one is
        // packed.
        if (leaf != own && leaf != journal && !IsTempFileNameOf(leaf, own, ".partial-")) continue;
        if (!folder_known) {
            if (stat(ParentOf(package_path).c_str(), &folder) != 0) return left_out;
            folder_known = true;
        }
        struct stat here {};
        if (stat(ParentOf(file->local_path).c_str(), &here) != 0 || here.st_dev != folder.st_dev ||
            here.st_ino != folder.st_ino)
            continue;
        file->left_out = true;
        file->left_out_code = 0;
        ++left_out;
    }
    return left_out;
}

size_t LeaveOutUnstorable(const std::vector<PackFile*>& files, EventSinkHolder* sink) {
    size_t left_out = 0;
    for (PackFile* file : files) {
        if (file->left_out) continue;
        std::string reason;
        if (file->local_path.size() > kLongestLocalPath) {
            reason = PathTooLongReason();
        } else if (!CanStoreName(file->name, &reason)) {
            reason += ": left out";
        } else if (file->size != UINT64_MAX && file->size > ZPK_MAX_STORED_FILE_SIZE) {
            reason = std::string(ZPK_FILE_TOO_LARGE_REASON) + ": left out";
        } else {
            continue;
        }
        file->left_out = true;
        file->left_out_code = ERROR_INVALID_PARAMETER;
        ReportFileProblem(sink, file->local_path, reason);
        ++left_out;
    }
    return left_out;
}

bool LocalFileCannotBeAdded(const PackFile& file, std::string* reason, uint32_t* left_out_code) {
    struct stat st {};
    if (stat(file.local_path.c_str(), &st) != 0) {
        *left_out_code = ErrnoCode();
        *reason = "it cannot be read (" + ErrorReason(*left_out_code) + "): left out";
        return true;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && size > ZPK_MAX_STORED_FILE_SIZE) {
        *left_out_code = ERROR_INVALID_PARAMETER;
        *reason = std::string(ZPK_FILE_TOO_LARGE_REASON) + ": left out";
        return true;
    }
    // A file cut short while it was read fails its add: what it held is not known.
    if (S_ISREG(st.st_mode) && file.size != UINT64_MAX && size != file.size) {
        *left_out_code = ERROR_HANDLE_EOF;
        *reason = "it changed size while it was being packed (" + std::to_string(file.size) +
                  " bytes when the pack began, " + std::to_string(size) + " now): left out";
        return true;
    }
    const int fd = open(file.local_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *left_out_code = ErrnoCode();
        *reason = "it cannot be read (" + ErrorReason(*left_out_code) + "): left out";
        return true;
    }
    close(fd);
    return false;
}

uint32_t FirstLeftOutCode(const std::vector<PackPlan>& plans) {
    for (const PackPlan& plan : plans) {
        if (plan.left_out_code != 0) return plan.left_out_code;
        for (const PackFile& file : plan.files) {
            if (file.left_out && file.left_out_code != 0) return file.left_out_code;
        }
    }
    return ERROR_SUCCESS;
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
        packed[clash.index]->left_out_code = ERROR_ALREADY_EXISTS;
        ReportFileProblem(sink, packed[clash.index]->local_path,
                          "its name differs only in case from " + names[clash.earlier] +
                              " (names in a package are case-blind): left out");
    }
    return clashes.size();
}

void LeaveOutOfPatch(std::vector<PackPlan>* plans, const std::string& package_path,
                     EventSinkHolder* sink, const std::function<bool(const PackFile&)>& changed) {
    std::vector<PackFile*> all;
    for (PackPlan& plan : *plans) {
        for (PackFile& file : plan.files) all.push_back(&file);
    }
    LeaveOutPackageFiles(all, package_path);
    LeaveOutUnstorable(all, sink);
    LeaveOutCaseTwins(all, sink);
    for (PackFile* file : all) {
        if (file->left_out || changed(*file)) continue;
        file->left_out = true;
        file->left_out_code = 0;
    }
}

}  // namespace zpk::services
