// gpack: the groups of a resource database, or the lists of a folder, packed as one chain: the
// first package is the base, each later one a patch over all made before it, each with a
// priority file beside it. A file the chain already holds unchanged is not packed again.
//
// Everything is read and checked before the first package is made: every path is canonicalised
// below the game data folder (nothing outside it is read, no link is followed), and the case
// twin rule runs over all groups together, so no later package hides a file of an earlier one.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "db/cpp_sqlite3.h"
#include "error_message.h"
#include "group_list_line.h"
#include "list_files.h"
#include "pack_paths.h"
#include "packager_app.h"
#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "res_database.h"
#include "services/file_report.h"
#include "services/pack_plan.h"
#include "services/package_context.h"
#include "services/path_helpers.h"
#include "services/tasks/local_scan.h"
#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/safe_path.h"

namespace zpk::packager {

namespace {

// Rows of every new package of the chain; packing grows the table when needed.
constexpr uint32_t kGroupPackageRows = 1024;
// Rows added to each package once it is filled.
constexpr uint32_t kSpareRowsAfterPack = 16;

enum class LocalState {
    kFile,        // a regular file below the game data folder
    kMissing,     // nothing there
    kNotRegular,  // a link (on the way or at the end), a folder, a FIFO, a device...
};

// One file of a group or list.
struct GPackEntry {
    int32_t priority = 0;
    services::PackFile file;  // name: the canonical package path
    LocalState state = LocalState::kFile;
    std::string why;  // for kNotRegular
};

// One package of the chain.
struct GPackGroup {
    std::string package;
    std::string priority_file;
    std::vector<GPackEntry> entries;
};

// The stored or listed path as a relative package path: '/' and '\' separate, empty and "."
// components drop out. "..", a leading separator, a drive ("C:") or a control character refuse
// the path.
bool CanonicalResourcePath(const std::string& stored, std::string* name) {
    if (stored.empty() || stored[0] == '\\' || stored[0] == '/') return false;
    name->clear();
    size_t begin = 0;
    bool first = true;
    while (begin <= stored.size()) {
        size_t end = stored.find_first_of("\\/", begin);
        if (end == std::string::npos) end = stored.size();
        const std::string component = stored.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return false;
        for (const unsigned char c : component)
            if (c < 0x20 || c == 0x7F) return false;
        if (first && component.size() >= 2 && component[1] == ':') return false;
        if (!first) *name += '\\';
        *name += component;
        first = false;
    }
    return !name->empty();
}

// Finds what is at `relative` ('/' separated) below the game data folder without following a
// link on the way; `folders` remembers the folders already found to be real folders.
LocalState ClassifyLocal(const std::string& game_dir, const std::string& relative,
                         std::unordered_set<std::string>* folders, uint64_t* size,
                         std::string* why) {
    size_t slash = relative.find('/');
    while (slash != std::string::npos) {
        const std::string folder = relative.substr(0, slash);
        if (folders->count(folder) == 0) {
            struct stat st {};
            if (lstat((game_dir + "/" + folder).c_str(), &st) != 0) return LocalState::kMissing;
            if (S_ISLNK(st.st_mode)) {
                *why = "a symbolic link is on its way: skipped, not followed";
                return LocalState::kNotRegular;
            }
            if (!S_ISDIR(st.st_mode)) return LocalState::kMissing;
            folders->insert(folder);
        }
        slash = relative.find('/', slash + 1);
    }
    struct stat st {};
    if (lstat((game_dir + "/" + relative).c_str(), &st) != 0) return LocalState::kMissing;
    if (S_ISLNK(st.st_mode)) {
        *why = "a symbolic link: skipped, not followed";
        return LocalState::kNotRegular;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file: skipped";
        return LocalState::kNotRegular;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return LocalState::kFile;
}

class GroupPacker {
  public:
    GroupPacker(std::string game_dir, std::string output_dir, std::string prefix)
        : game_dir_(std::move(game_dir)),
          output_dir_(std::move(output_dir)),
          prefix_(std::move(prefix)) {
        for (const auto& [key, rule] : GetPackagerApp().GetPackRules())
            rules_[key] = services::PackRule{rule.file_flags, rule.compression};
    }

    // A new package named after a group id (database mode).
    bool AddGroup(int32_t group_id) {
        char number[16];
        std::snprintf(number, sizeof(number), "%03d", group_id);
        return AddPackage(number, "group " + std::to_string(group_id));
    }
    // A new package named after a list's base name (list mode: "a.lst.bak" and "a.lst.old" both
    // give "a.lst"). `source` names the group or list. False after naming a source whose package
    // an earlier one already makes: the second would fail or lose the first.
    bool AddPackage(const std::string& label, const std::string& source) {
        const std::string stem = output_dir_ + "/" + prefix_ + "_" + label;
        const auto [it, added] = sources_.emplace(stem + ".zpk", source);
        if (!added) {
            ConsolePrint("%s and %s would both be packed into %s\n", it->second.c_str(),
                         source.c_str(), it->first.c_str());
            return false;
        }
        groups_.push_back(GPackGroup{stem + ".zpk", stem + "_priority.txt", {}});
        seen_.clear();
        return true;
    }
    // A file of the newest package. False after "invalid package path: %s\n".
    bool AddFile(int32_t priority, const std::string& stored);

    // Leaves out the case twins over all packages, then makes the chain. kCmdDone or kCmdFailed.
    uint32_t Run();

  private:
    // Opens what the next package is made against: the whole chain when a name of `group`
    // occurs in an earlier package (the unchanged file is not packed again), else only the
    // newest package, whose version tag is the chain's. False when it does not open.
    bool OpenChainFor(const GPackGroup& group, const std::vector<std::string>& patches);
    // Packs one group into the output context; false when the command must stop.
    bool PackGroup(GPackGroup& group, bool* lost);
    void LeaveOutCaseTwins();
    bool FileRange(const std::string& name, uint64_t* start, uint64_t* end);

    const std::string game_dir_;
    const std::string output_dir_;
    const std::string prefix_;
    services::PackRuleMap rules_;
    std::vector<GPackGroup> groups_;
    std::unordered_map<std::string, std::string> sources_;  // package name -> group or list
    std::unordered_set<std::string> seen_;                  // names of the newest package
    std::unordered_set<std::string> folders_;       // real folders below the game data folder
    std::unordered_set<std::string> packed_names_;  // names of the packages made so far
    bool whole_chain_ = false;                      // chain_ holds every package made so far
    services::CPackageContext output_;
    services::CPackageContext chain_;
};

bool GroupPacker::AddFile(int32_t priority, const std::string& stored) {
    std::string name;
    std::string relative;
    if (!CanonicalResourcePath(stored, &name) || !VirtualToRelativeLocalPath(name, &relative)) {
        ConsolePrint("invalid package path: %s\n", stored.c_str());
        return false;
    }
    // The same name twice in one package is one file, packed once with its first priority.
    if (!seen_.insert(name).second) return true;
    GPackEntry entry;
    entry.priority = priority;
    entry.file.local_path = game_dir_ + "/" + relative;
    entry.file.name = name;
    entry.file.rule = services::ApplyCompressionOverride(
        services::LookupPackRule(entry.file.local_path, rules_), 0);
    uint64_t size = UINT64_MAX;
    entry.state = ClassifyLocal(game_dir_, relative, &folders_, &size, &entry.why);
    entry.file.size = size;
    groups_.back().entries.push_back(std::move(entry));
    return true;
}

// A name may recur in later packages (a patch replaces it); only names that differ in case
// clash. Each distinct name takes part once, and its verdict holds for every occurrence.
void GroupPacker::LeaveOutCaseTwins() {
    std::unordered_map<std::string, services::PackFile*> first;
    std::vector<services::PackFile*> files;
    for (GPackGroup& group : groups_) {
        for (GPackEntry& entry : group.entries) {
            if (entry.state != LocalState::kFile) continue;
            if (first.emplace(entry.file.name, &entry.file).second) files.push_back(&entry.file);
        }
    }
    if (services::LeaveOutCaseTwins(files, nullptr) == 0) return;
    for (GPackGroup& group : groups_) {
        for (GPackEntry& entry : group.entries) {
            const auto it = first.find(entry.file.name);
            if (it != first.end() && it->second->left_out) entry.file.left_out = true;
        }
    }
}

bool GroupPacker::FileRange(const std::string& name, uint64_t* start, uint64_t* end) {
    ZPKArchiveInterface* archive = GetPackageInterface(output_.GetArchive());
    if (archive == nullptr) return false;
    ZPKFileInterface* file = archive->OpenFile(name.c_str());
    if (file == nullptr) return false;
    *start = file->GetPieceRangeStart();
    *end = file->GetPieceRangeEnd();
    archive->CloseFile(file);
    return true;
}

bool GroupPacker::OpenChainFor(const GPackGroup& group, const std::vector<std::string>& patches) {
    whole_chain_ = false;
    for (const GPackEntry& entry : group.entries) {
        if (entry.state == LocalState::kFile && packed_names_.count(entry.file.name) != 0) {
            whole_chain_ = true;
            break;
        }
    }
    // Opening the whole chain reads the tables of every package made so far; without a
    // recurring name no lookup needs it.
    if (whole_chain_)
        return chain_.OpenWithPatches(groups_.front().package, patches, true, true) == 0;
    return chain_.Open(patches.empty() ? groups_.front().package : patches.back(), true) == 0;
}

bool GroupPacker::PackGroup(GPackGroup& group, bool* lost) {
    TNZPKArchive* chain = whole_chain_ && chain_.IsOpen() ? chain_.GetArchive() : nullptr;
    services::PackPlan plan;
    std::vector<const GPackEntry*> packed;
    bool ok = true;
    for (const GPackEntry& entry : group.entries) {
        if (entry.state == LocalState::kMissing) {
            ConsolePrint("file not exit: %s\n", entry.file.local_path.c_str());
            ok = false;
            break;
        }
        if (entry.state == LocalState::kNotRegular) {
            services::ReportFileProblem(nullptr, entry.file.local_path, entry.why);
            *lost = true;
            continue;
        }
        if (entry.file.left_out) {
            *lost = true;
            continue;
        }
        if (chain != nullptr &&
            !services::IsFileChanged(chain, entry.file.local_path, entry.file.name))
            continue;
        plan.files.push_back(entry.file);
        packed.push_back(&entry);
    }
    // The files before a missing one are packed; the package still ends as a failure.
    if (!plan.files.empty()) {
        std::vector<services::PackPlan> plans(1);
        plans[0] = std::move(plan);
        bool twins = false;
        if (output_.PackPlanned(&plans, false, {}, &twins) != 0) {
            // The first file the package lacks is the one that failed.
            const GPackEntry* failed = packed.back();
            for (const GPackEntry* entry : packed) {
                uint64_t start = 0;
                uint64_t end = 0;
                if (!FileRange(entry->file.name, &start, &end)) {
                    failed = entry;
                    break;
                }
            }
            ConsolePrint("Pack file fail: %s\n", failed->file.local_path.c_str());
            return false;
        }
        if (twins) *lost = true;
    }
    if (!ok) return false;

    // One range per run of equal priority, from its first file's pieces; the last range ends
    // where the last file's pieces end.
    std::vector<PriorityRange> ranges;
    int32_t last_priority = -1;
    for (const GPackEntry* entry : packed) {
        if (entry->priority == last_priority) continue;
        PriorityRange range;
        range.priority = entry->priority;
        if (!FileRange(entry->file.name, &range.start, &range.end)) continue;
        last_priority = entry->priority;
        ranges.push_back(range);
    }
    uint64_t start = 0;
    uint64_t end = 0;
    if (!packed.empty() && !ranges.empty() && FileRange(packed.back()->file.name, &start, &end))
        ranges.back().end = end;
    return WritePriorityFile(group.priority_file, ranges) == kCmdDone;
}

uint32_t GroupPacker::Run() {
    LeaveOutCaseTwins();
    uint32_t result = kCmdDone;
    std::vector<std::string> patches;
    for (GPackGroup& group : groups_) {
        const bool base = &group == &groups_.front();
        if (!base && !OpenChainFor(group, patches)) {
            ConsolePrint("Open package with patches fail: %s\n", groups_.front().package.c_str());
            return kCmdFailed;
        }
        if (const uint32_t code = output_.Create(group.package, kGroupPackageRows); code != 0) {
            chain_.Close(false);
            ConsolePrint("Create package file fail: %s\n", group.package.c_str());
            PrintFailureReason(code);
            return kCmdFailed;
        }
        if (!base) patches.push_back(group.package);

        bool lost = false;
        bool ok = PackGroup(group, &lost);
        for (const GPackEntry& entry : group.entries)
            if (entry.state == LocalState::kFile && !entry.file.left_out)
                packed_names_.insert(entry.file.name);
        output_.SetMaxFileCount(output_.GetMaxFileCount() + kSpareRowsAfterPack);
        if (chain_.IsOpen()) {
            // The new package applies on the chain made so far: its base tag is that chain's
            // version tag (its newest package's).
            const uint8_t* tag = SFileGetChainVersionTag(chain_.GetArchive());
            if (tag != nullptr) {
                uint8_t copy[16];
                std::memcpy(copy, tag, sizeof(copy));
                SFileSetPatchBaseTag(output_.GetArchive(), copy);
            } else {
                ok = false;
            }
        }
        chain_.Close(false);
        if (!CloseAndSave(output_)) ok = false;
        ConsolePrint(ok && !lost ? "Pack package success: %s\n" : "Pack package fail: %s\n",
                     group.package.c_str());
        std::fflush(nullptr);
        if (!ok) return kCmdFailed;
        // A file left out does not stop the chain: the later groups are still packed.
        if (lost) result = kCmdFailed;
    }
    return result;
}

uint32_t GPackFromDatabase(const std::string& database, const std::string& game_dir,
                           const std::string& output_dir, const std::string& prefix) {
    if (OpenResourceDatabase(database) != kCmdDone) return kCmdFailed;
    GroupPacker packer(game_dir, output_dir, prefix);
    try {
        CppSQLite3DB db;
        db.open(DatabaseFileName(database).c_str());
        std::vector<int32_t> groups;
        if (!ReadGroupIds(db, &groups)) return kCmdFailed;
        for (const int32_t group : groups) {
            if (!packer.AddGroup(group)) return kCmdFailed;
            for (const GroupRow& row : ReadGroupRows(db, group))
                if (!packer.AddFile(row.priority, row.path)) return kCmdFailed;
        }
        db.close();
    } catch (const CppSQLite3Exception& e) {
        ConsolePrint("group pack file fail: %s\n", e.GetMessageUtf8().c_str());
        return kCmdFailed;
    }
    return packer.Run();
}

std::string BaseName(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

uint32_t GPackFromListDir(const std::string& list_dir, const std::string& game_dir,
                          const std::string& output_dir, const std::string& prefix) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(list_dir, &entries)) {
        ConsolePrint("Lookup path fail: %s\n", list_dir.c_str());
        return kCmdFailed;
    }
    GroupPacker packer(game_dir, output_dir, prefix);
    for (const DirEntry& entry : entries) {
        const std::string path = JoinLocalPath(list_dir, entry.name);
        if (path.find(".lst") == std::string::npos) continue;
        if (entry.is_symlink) {
            services::ReportFileSkipped(nullptr, path, services::kSymbolicLinkSkipped);
            continue;
        }
        if (!entry.is_dir && !entry.is_regular) {
            services::ReportFileSkipped(nullptr, path, services::kSpecialFileSkipped);
            continue;
        }
        if (!packer.AddPackage(BaseName(entry.name), path)) return kCmdFailed;
        // A list that cannot be read would make its package without files, and the chain
        // would lack them unnoticed: nothing is packed.
        std::vector<std::string> lines;
        if (!ReadListLines(path, &lines)) {
            services::ReportFileProblem(nullptr, path,
                                        "the list cannot be read (" +
                                            services::ErrorReason(GetLastError()) +
                                            "): nothing is packed");
            return kCmdFailed;
        }
        for (const std::string& raw : lines) {
            GroupListLine line;
            if (!ParseGroupListLine(raw, &line)) continue;
            if (!packer.AddFile(line.priority, line.path)) return kCmdFailed;
        }
    }
    return packer.Run();
}

}  // namespace

uint32_t Cmd_GPack(CCmdLineParser& parser) {
    const std::string source = FullPathOperand(parser, "location", 1);
    if (source.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    if (!PathIsThere(source)) {
        ConsolePrint("sqlite database file or list file path not exist: %s\n", source.c_str());
        return kCmdFailed;
    }
    const std::string game_dir = FullPathOperand(parser, "location", 2);
    if (game_dir.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    if (!PathIsThere(game_dir)) {
        ConsolePrint("Game data file path not exist: %s\n", game_dir.c_str());
        return kCmdFailed;
    }
    const std::string output_dir = FullPathOperand(parser, "location", 3);
    if (output_dir.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    services::EnsureFileDirectory(output_dir + "/");
    std::string prefix = parser.GetTypedOption("prefix", 1);
    if (prefix.empty()) prefix = "ZPKPKG";
    struct stat st {};
    if (stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return GPackFromListDir(source, game_dir, output_dir, prefix);
    return GPackFromDatabase(source, game_dir, output_dir, prefix);
}

}  // namespace zpk::packager
