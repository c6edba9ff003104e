// patch: a patch package between a base package and a newer package, a local folder, or a list
// file ("@name") of local files. The output is published only when the patch was written (or
// when only files a package cannot hold were left out, each named); any other failure leaves
// nothing at the target.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "cmd_options.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "packager_app.h"
#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/file_report.h"
#include "services/full_path.h"
#include "services/list_items.h"
#include "services/pack_plan.h"
#include "services/package_context.h"
#include "services/tasks/local_scan.h"
#include "zpk/archive_interface.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

// Rows the patch gets beyond what it was made for, when created and again when published.
constexpr uint32_t kPatchSpareRows = 260;
// Rows patchdir's non-empty patch gets beyond what it holds under -res.
constexpr uint32_t kListSpareRows = 256;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string OwnName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// A name as the package's name hash sees it (ASCII letter case and the separator ignored): two
// names that fold alike find the same row.
std::string HashFold(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return folded;
}

// A list line as a relative virtual path ('\' separated, "." dropped, ".." resolved). False
// for an absolute line, one with a drive, or one that climbs out of the list's folder.
bool CanonicalListLine(const std::string& line, std::string* name) {
    std::string text = line;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    if (text.empty() || text[0] == '\\') return false;
    if (text.size() >= 2 && text[1] == ':') return false;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            if (part.find(':') != std::string::npos) return false;
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return false;
    name->clear();
    for (const std::string& part : parts) {
        if (!name->empty()) *name += '\\';
        *name += part;
    }
    return true;
}

std::string TrimLine(const std::string& line) {
    const char* blanks = " \t\r\n";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// Reads the list file into `files` (package path -> local path). A line that names a folder
// stands for every file below it, under the line's name, as a folder does in new's lists and as
// the folder form walks it (names no package can hold go to `refused`, folders that cannot be
// listed to `unlisted`, links and special files to `skipped`). Prints the refusal and answers
// false for a file that cannot be read or a line that is not a relative path inside its folder.
bool ReadPatchList(const std::string& list_path, services::LocalFileMap* files, uint64_t* budget,
                   std::vector<std::string>* refused,
                   std::vector<services::UnlistedFolder>* unlisted,
                   std::vector<services::SkippedEntry>* skipped) {
    std::ifstream in(list_path, std::ios::binary);
    if (!in) {
        ConsolePrint("[ERROR]:load list file fail: %s\n", list_path.c_str());
        return false;
    }
    const size_t slash = list_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : list_path.substr(0, slash + 1);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        const std::string trimmed = TrimLine(line);
        if (trimmed.empty()) continue;
        std::string name;
        if (!CanonicalListLine(trimmed, &name)) {
            ConsolePrint("[ERROR]:load list file fail: %s\n", (list_path + ": " + trimmed).c_str());
            return false;
        }
        std::string local = name;
        for (char& c : local) {
            if (c == '\\') c = '/';
        }
        if (IsDirectory(folder + local)) {
            *budget += services::ScanDirectory(folder + local, name, files, nullptr, nullptr,
                                               refused, unlisted, nullptr, skipped);
            continue;
        }
        if (files->emplace(name, folder + local).second) ++*budget;
    }
    return true;
}

// Why the files of the base chain cannot all be named; empty when every one can. A row the
// list file did not name (a damaged or missing list file) answers its pseudo name, which no
// newer name matches: taken as it is, every such file would be deleted, or its deletion lost.
std::string NameFailure(ZPKFileEntryInterface* entry, uint64_t hash) {
    if (entry == nullptr)
        return "the row of name hash " + std::to_string(hash) + " cannot be found";
    if (GetEntryKnownName(entry) == nullptr) {
        return services::ErrorReason(ERROR_FILE_CORRUPT) + ": the name of " + entry->GetFileName() +
               " cannot be read (its list file is damaged or missing)";
    }
    return {};
}

// True when `folded` (HashFold) lies in or below a folder of the newer tree that could not be
// listed: whether that file is still there is not known.
bool BelowUnlisted(const std::string& folded,
                   const std::vector<services::UnlistedFolder>& unlisted) {
    for (const services::UnlistedFolder& folder : unlisted) {
        if (folder.relative.empty()) return true;
        const std::string root = HashFold(folder.relative);
        if (folded == root || folded.compare(0, root.size() + 1, root + "\\") == 0) return true;
    }
    return false;
}

// Marks every file of the base chain that the newer state lacks as deleted in the patch. Names
// are compared as the name hash compares them: a case-only rename is no deletion (the packed
// file's row is the one of that hash, so deleting the old spelling would delete the new file),
// and the search's names, cut at 259 bytes, are not used. A file below a folder of the newer
// tree that could not be listed (`unlisted`) is no deletion either. Answers
// why the base's files could not be listed, empty when they were: a deletion pass that missed
// files would publish a patch that leaves them in place. `not_recorded` gets the number of
// deletions the patch could not take (each named), which fail the command for the same reason.
std::string MarkDeletions(TNZPKArchive* base, const services::LocalFileMap& files,
                          const std::vector<services::UnlistedFolder>& unlisted,
                          services::CPackageContext* patch, size_t* not_recorded) {
    *not_recorded = 0;
    ZPKArchiveInterface* chain = GetPackageInterface(base);
    if (chain == nullptr) return services::ErrorReason(ERROR_INVALID_HANDLE);
    std::vector<std::string> present;
    present.reserve(files.size());
    for (const auto& entry : files) present.push_back(HashFold(entry.first));
    std::sort(present.begin(), present.end());
    std::vector<std::string> gone;
    std::string failure;
    ZPK_FIND_DATA found{};
    SetLastError(ERROR_SUCCESS);
    TZPKSearch* search = SFileFindFirstFile(base, "*", &found, nullptr);
    bool more = search != nullptr;
    for (; more && failure.empty(); more = SFileFindNextFile(search, &found)) {
        ZPKFileEntryInterface* entry = chain->FindFileEntryByHash(found.NameHash);
        failure = NameFailure(entry, found.NameHash);
        if (!failure.empty()) break;
        const std::string name = GetEntryKnownName(entry);
        if (name == "(listfile)") continue;
        const std::string folded = HashFold(name);
        if (!std::binary_search(present.begin(), present.end(), folded) &&
            !BelowUnlisted(folded, unlisted))
            gone.push_back(name);
    }
    // The search ends with 18 (no more files); anything else cut the listing short.
    const uint32_t code = GetLastError();
    if (failure.empty() && !more && code != ERROR_NO_MORE_FILES)
        failure = services::ErrorReason(code);
    if (search != nullptr) SFileFindClose(search);
    if (!failure.empty()) return failure;
    // A folder of the newer state may stand where the base had a file: the patch's folder row
    // hides that file in the chain already, and deleting the name would mark the folder's new
    // files instead.
    ZPKArchiveInterface* own = GetPackageInterface(patch->GetArchive());
    std::vector<std::string> deletions;
    std::set<std::string> folders;
    for (const std::string& name : gone) {
        ZPKFileEntryInterface* row = own != nullptr ? own->FindFileEntry(name.c_str()) : nullptr;
        if (row != nullptr && row->IsDirectory() != 0) continue;
        deletions.push_back(name);
        const std::string folded = HashFold(name);
        for (size_t sep = folded.find('\\'); sep != std::string::npos;
             sep = folded.find('\\', sep + 1))
            folders.insert(folded.substr(0, sep));
    }
    // The patch was made for the rows of the newer state: each deletion record, and each folder
    // it may need, gets a row of its own.
    const uint64_t rows = uint64_t{patch->GetMaxFileCount()} + deletions.size() + folders.size();
    if (!deletions.empty() && rows + 2 > patch->GetFileCount())
        patch->SetMaxFileCount(PlusSaturating(rows, 0));  // a table too small names each below
    for (const std::string& name : deletions) {
        if (patch->Delete(name) == 0) continue;
        ConsolePrint("[WARNING]:DEl file fail: %s\n", name.c_str());
        ++*not_recorded;
    }
    return {};
}

// After the changed files are in: the deletions (when asked) and the base chain's version tag
// as the patch's base tag, so that the patch opens strictly over that chain. False when the
// base's files cannot be listed (named under `base_name`) or the chain has no tag.
bool FinishFolderPatch(services::CPackageContext* base, const std::string& base_name,
                       const services::LocalFileMap& files,
                       const std::vector<services::UnlistedFolder>& unlisted, bool with_deletions,
                       services::CPackageContext* patch) {
    if (with_deletions) {
        size_t not_recorded = 0;
        const std::string failure =
            MarkDeletions(base->GetArchive(), files, unlisted, patch, &not_recorded);
        if (!failure.empty()) {
            ConsolePrint("[ERROR]:list base package fail: %s: %s\n", base_name.c_str(),
                         failure.c_str());
            return false;
        }
        // A patch without some of its deletions would leave those files in place.
        if (not_recorded != 0) {
            ConsolePrint("[ERROR]:the patch cannot record %zu deletions: no patch is written\n",
                         not_recorded);
            return false;
        }
    }
    const uint8_t* tag = SFileGetChainVersionTag(base->GetArchive());
    if (tag == nullptr) return false;
    uint8_t copy[16];
    std::memcpy(copy, tag, sizeof(copy));
    SFileSetPatchBaseTag(patch->GetArchive(), copy);
    return true;
}

struct FolderOutcome {
    bool written = false;   // the patch holds what it should (files left out aside)
    bool left_out = false;  // case twins, files a package cannot hold or unlisted folders, named
};

// The pack choices of patch: the skip list of the command line ("_ZERO_" always) and the
// program's pack rules; patchdir adds its compression and include list.
struct PatchChoice {
    services::PatternList skip;
    services::PatternList include;
    services::PackRuleMap rules;
    services::PackChoice choice;

    PatchChoice(const PatchChoice&) = delete;
    PatchChoice& operator=(const PatchChoice&) = delete;
    explicit PatchChoice(const CCmdLineParser& parser) {
        GetSkipList(parser, &skip);
        for (const auto& [key, rule] : GetPackagerApp().GetPackRules())
            rules[key] = services::PackRule{rule.file_flags, rule.compression};
        choice.exclude = &skip;
        choice.rules = &rules;
    }
};

// The links and special files the walk skipped, named as a pack names them (by rule, no failure)
// unless the include or skip list leaves them out anyway: the patch holds nothing for them, and
// under -del the base's file of that name is deleted.
void NameSkippedEntries(const std::vector<services::SkippedEntry>& skipped,
                        const services::PackChoice& choice, services::EventSinkHolder* sink) {
    static const services::PatternList kNone;
    const services::PatternList& excludes = choice.exclude != nullptr ? *choice.exclude : kNone;
    for (const services::SkippedEntry& entry : skipped) {
        if (choice.include != nullptr &&
            !services::MatchesSuffixList(entry.local_path, *choice.include))
            continue;
        services::LocalAttributes attributes;
        const size_t slash = entry.local_path.find_last_of('/');
        attributes.hidden =
            entry.local_path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
        attributes.size = UINT64_MAX;  // only a regular file is empty
        if (services::IsExcludedEntry(entry.local_path, attributes, excludes)) continue;
        services::ReportFileSkipped(
            sink, entry.local_path,
            entry.is_symlink ? services::kSymbolicLinkSkipped : services::kSpecialFileSkipped);
    }
}

// Packs the local files that differ from the base; case twins and what a package cannot hold are
// left out and named, and so are the folders that could not be listed and (by rule) the links
// and special files the walk skipped.
FolderOutcome PackChangedFiles(const services::PackChoice& choice, services::CPackageContext* base,
                               services::CPackageContext* patch,
                               const services::LocalFileMap& files,
                               const std::vector<std::string>& refused,
                               const std::vector<services::UnlistedFolder>& unlisted,
                               const std::vector<services::SkippedEntry>& skipped,
                               bool show_progress) {
    NameSkippedEntries(skipped, choice, patch->GetNotifyTarget());
    // A local name no package can hold is named and left out, as a case twin is.
    for (const std::string& path : refused)
        services::ReportFileProblem(patch->GetNotifyTarget(), path, services::kNotAPackageName);
    for (const services::UnlistedFolder& folder : unlisted) {
        services::ReportFileProblem(patch->GetNotifyTarget(), folder.local_path,
                                    services::FolderNotListedReason(folder.code));
    }
    // Every file of the newer state is planned, so that the case twins are found over all of
    // it (an unchanged file keeps its name); then only the changed ones are packed.
    std::vector<services::PackPlan> plans;
    std::vector<std::string> locals;
    for (const auto& [name, local] : files) {
        plans.emplace_back();
        services::PlanPackItem(name, local, choice, patch->GetNotifyTarget(), &plans.back());
        locals.push_back(local);
    }
    services::LeaveOutOfPatch(&plans, patch->GetPackagePath(), patch->GetNotifyTarget(),
                              [&](const services::PackFile& file) {
                                  return services::IsFileChanged(base->GetArchive(),
                                                                 file.local_path, file.name);
                              });
    size_t done = 0;
    FolderOutcome outcome;
    const uint32_t code = patch->PackPlanned(
        &plans, show_progress,
        [&](size_t item) {
            done = item + 1;
            return true;
        },
        &outcome.left_out);
    outcome.left_out = outcome.left_out || !refused.empty() || !unlisted.empty();
    if (code != 0) {
        ConsolePrint("[ERROR]:Pack file fail: %s\n",
                     locals[done < locals.size() ? done : locals.size() - 1].c_str());
        return {};
    }
    outcome.written = true;
    return outcome;
}

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// What follows `root` in `folder`, whole components compared, as a virtual path; false when
// `root` is not a component prefix of `folder`.
bool PrefixBelowRoot(const std::string& folder, const std::string& root, std::string* prefix) {
    const std::vector<std::string> inner = Components(services::GetFullPath(folder));
    const std::vector<std::string> outer = Components(services::GetFullPath(root));
    if (outer.size() > inner.size() || !std::equal(outer.begin(), outer.end(), inner.begin()))
        return false;
    prefix->clear();
    for (size_t i = outer.size(); i < inner.size(); ++i) {
        if (!prefix->empty()) *prefix += '\\';
        *prefix += inner[i];
    }
    return true;
}

}  // namespace

uint32_t Cmd_Patch(CCmdLineParser& parser) {
    const bool show_progress = !parser.IsOptionFree("showprogress", 1);
    const bool with_deletions = parser.GetOption("del", 1) == "true";
    const bool drop_empty = parser.GetOption("res", 1) == "true";

    const std::string base_path = FullPathOperand(parser, "package", 1);
    if (base_path.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    if (!PathIsThere(base_path)) {
        ConsolePrint("[ERROR]:package file not exist: %s\n", base_path.c_str());
        return kCmdFailed;
    }
    const std::string newer = parser.GetTypedOption("package", 2);
    const std::string third = parser.GetTypedOption("package", 3);
    const std::string location = parser.GetTypedOption("location", 1);
    if (newer.empty() || (third.empty() && location.empty())) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    // A list file is typed as "@" before its name; the name is what must exist.
    const std::string typed_source = location.empty() ? newer : location;
    size_t name_at = 0;
    if (typed_source.compare(0, 1, "@") != 0) {
        const size_t own = typed_source.find_last_of('/');
        name_at = own == std::string::npos ? 0 : own + 1;
    }
    const bool is_list = !location.empty() && typed_source.compare(name_at, 1, "@") == 0;
    std::string source = typed_source;
    if (is_list) source.erase(name_at, 1);
    source = services::GetFullPath(source);
    if (!PathIsThere(source)) {
        ConsolePrint("[ERROR]:package file or path not exist: %s\n", source.c_str());
        return kCmdFailed;
    }
    const std::string output_path = services::GetFullPath(location.empty() ? third : newer);
    // "patch file exist" carries a lower-case "package" in this command only.
    CommandOutput target(parser, output_path);
    if (!target.Prepare({base_path, source}, "[ERROR]:package file exist: %s\n")) return kCmdFailed;

    services::CPackageContext base;
    if (const uint32_t code = base.Open(base_path, true); code != 0) {
        ConsolePrint("[ERROR]:open package file fail: %s\n", base_path.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    services::CPackageContext latest;
    services::LocalFileMap files;
    std::vector<std::string> refused;
    std::vector<services::UnlistedFolder> unlisted;
    std::vector<services::SkippedEntry> skipped;
    uint64_t budget = 0;
    const bool is_folder = !is_list && !location.empty() && IsDirectory(source);
    if (is_list) {
        if (!ReadPatchList(source, &files, &budget, &refused, &unlisted, &skipped)) {
            base.Close(false);
            return kCmdFailed;
        }
    } else if (is_folder) {
        uint64_t total_size = 0;
        budget = services::ScanDirectory(source, OwnName(source), &files, &total_size, nullptr,
                                         &refused, &unlisted, nullptr, &skipped);
    } else if (source.find(".zpk") != std::string::npos) {
        if (const uint32_t code = latest.Open(source, true); code != 0) {
            base.Close(false);
            ConsolePrint("[ERROR]:open package file fail: %s\n", source.c_str());
            PrintFailureReason(code);
            return kCmdFailed;
        }
        budget = latest.GetTotalMaxFileCount();
        // Each file of the base the newer package lacks takes a deletion record (and its
        // folders a row each): never more rows than the base holds.
        if (with_deletions) budget += base.GetTotalMaxFileCount();
    }
    // Anything else leaves no newer package open, and the library's patch step refuses it.

    services::CPackageContext patch;
    if (const uint32_t code =
            patch.Create(output_path, PlusSaturating(budget, kPatchSpareRows), target.Replaces());
        code != 0) {
        latest.Close(false);
        base.Close(false);
        ConsolePrint("[ERROR]:create package file fail: %s\n", output_path.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }

    bool written = false;
    bool twins = false;
    if (is_list || is_folder) {
        const PatchChoice choice(parser);
        const FolderOutcome outcome = PackChangedFiles(choice.choice, &base, &patch, files, refused,
                                                       unlisted, skipped, show_progress);
        written = outcome.written;
        twins = outcome.left_out;
        written =
            written && FinishFolderPatch(&base, base_path, files, unlisted, with_deletions, &patch);
    } else if (latest.IsOpen()) {
        written = with_deletions ? SFileCreatePatchWithDel(base.GetArchive(), latest.GetArchive(),
                                                           patch.GetArchive(), nullptr)
                                 : SFileCreatePatch(base.GetArchive(), latest.GetArchive(),
                                                    patch.GetArchive(), nullptr);
    }
    if (!written && !is_list && !is_folder) {
        const uint32_t code = GetLastError();
        ConsolePrint(with_deletions ? "[ERROR]:generate patch package fail2.\n"
                                    : "[ERROR]:generate patch package fail1.\n");
        PrintFailureReason(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
    }
    latest.Close(false);
    base.Close(false);
    // A run that failed (files left out included) does not replace the user's file.
    if (!written || (twins && target.Replaces())) {
        patch.Discard();
        return kCmdFailed;
    }
    if (drop_empty && !HoldsAnyFile(patch.GetArchive())) {
        patch.Discard();
        if (!target.RemoveReplaced()) return kCmdFailed;
        ConsolePrint(
            "[Warning]:no packager generated,please use your old package in your server.\n");
        return twins ? kCmdFailed : kCmdDone;
    }
    if (patch.SetMaxFileCount(PlusSaturating(patch.GetMaxFileCount(), kPatchSpareRows)) != 0) {
        ConsolePrint("[ERROR]:save package fail: %s\n", output_path.c_str());
        patch.Discard();
        return kCmdFailed;
    }
    // Made of the newer package's stored data as it is: a changed file whose data that package
    // lacks (its pieces cleared or damaged) would reach the patch broken.
    if (!is_list && !is_folder &&
        !CheckBeforePublishing(patch, with_deletions ? "[ERROR]:generate patch package fail2.\n"
                                                     : "[ERROR]:generate patch package fail1.\n")) {
        patch.Discard();
        return kCmdFailed;
    }
    if (!target.Publish(patch)) return kCmdFailed;
    return twins ? kCmdFailed : kCmdDone;
}

uint32_t Cmd_PatchDir(CCmdLineParser& parser) {
    const std::string list_text = parser.GetTypedOption("package", 1);
    const std::string folder = parser.GetTypedOption("location", 1);
    const std::string root = parser.GetTypedOption("location", 2);
    const bool show_progress = !parser.IsOptionFree("showprogress", 1);
    const bool with_deletions = parser.GetOption("del", 1) == "true";
    const bool drop_empty = parser.GetOption("res", 1) == "true";
    PatchChoice choice(parser);
    GetIncludeList(parser, &choice.include);
    choice.choice.include = &choice.include;
    int32_t compression = 0;
    GetZipOption(parser, &compression);
    if (compression == kZipInvalid) return kCmdFailed;
    choice.choice.compression_override = static_cast<uint32_t>(compression);

    if (folder.empty()) {
        ConsolePrint("[ERROR]:patchdir must be a dir!\n");
        return kCmdFailed;
    }
    // The output is taken as typed: a relative one lands in the working directory.
    const std::string output_path = parser.GetTypedOption("package", 2);
    std::vector<std::string> packages;
    if (!ResolveListQuietly(list_text, &packages)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    if (!ProbeChain(packages)) return kCmdFailed;
    services::CPackageContext base;
    if (const uint32_t code = OpenListAsChain(&base, packages, true, true); code != 0) {
        ConsolePrint("[ERROR]:BaseFile open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    std::string prefix;
    if (!root.empty()) {
        if (!PrefixBelowRoot(folder, root, &prefix)) {
            base.Close(false);
            ConsolePrint("[ERROR]:Invalid parameters.\n");
            return kCmdFailed;
        }
    } else if (parser.GetOption("diroff", 1) != "true") {
        prefix = OwnName(services::GetFullPath(folder));
    }
    services::LocalFileMap files;
    std::vector<std::string> refused;
    std::vector<services::UnlistedFolder> unlisted;
    std::vector<services::SkippedEntry> skipped;
    uint64_t budget = 0;
    const std::string local = services::GetFullPath(folder);
    if (IsDirectory(local)) {
        uint64_t total_size = 0;
        budget = services::ScanDirectory(local, prefix, &files, &total_size, nullptr, &refused,
                                         &unlisted, nullptr, &skipped);
    }
    std::vector<std::string> inputs = packages;
    inputs.push_back(local);
    if (!root.empty()) inputs.push_back(services::GetFullPath(root));
    CommandOutput target(parser, output_path);
    if (output_path.empty() || !target.Prepare(inputs)) {
        if (output_path.empty()) ConsolePrint("[ERROR]:Invalid parameters.\n");
        base.Close(false);
        return kCmdFailed;
    }
    services::CPackageContext patch;
    if (const uint32_t code =
            patch.Create(output_path, PlusSaturating(budget, kPatchSpareRows), target.Replaces());
        code != 0) {
        base.Close(false);
        ConsolePrint("[ERROR]:PatchFile create failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    const FolderOutcome outcome = PackChangedFiles(choice.choice, &base, &patch, files, refused,
                                                   unlisted, skipped, show_progress);
    bool written = outcome.written;
    written =
        written && FinishFolderPatch(&base, list_text, files, unlisted, with_deletions, &patch);
    base.Close(false);
    // A run that failed (files left out included) does not replace the user's file.
    if (!written || (outcome.left_out && target.Replaces())) {
        patch.Discard();
        return kCmdFailed;
    }
    const uint32_t result = outcome.left_out ? kCmdFailed : kCmdDone;
    if (drop_empty) {
        if (!HoldsAnyFile(patch.GetArchive())) {
            patch.Discard();
            if (!target.RemoveReplaced()) return kCmdFailed;
            ConsolePrint(
                "[Warning]:no packager generated,please use your old package in your server.\n");
            return result;
        }
        if (patch.SetMaxFileCount(PlusSaturating(patch.GetMaxFileCount(), kListSpareRows)) != 0) {
            ConsolePrint("[ERROR]:save package fail: %s\n", output_path.c_str());
            patch.Discard();
            return kCmdFailed;
        }
    }
    if (!target.Publish(patch)) return kCmdFailed;
    return result;
}

}  // namespace zpk::packager
