#include "chain_common.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cmd_line_parser.h"
#include "console_print.h"
#include "error_message.h"
#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/list_items.h"
#include "services/package_context.h"
#include "zpk/archive_interface.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

uint32_t PlusSaturating(uint64_t count, uint64_t more) {
    const uint64_t top = std::numeric_limits<uint32_t>::max();
    return count >= top || more >= top - count ? static_cast<uint32_t>(top)
                                               : static_cast<uint32_t>(count + more);
}

bool ResolveListQuietly(const std::string& list_text, std::vector<std::string>* packages) {
    packages->clear();
    std::vector<std::string> items;
    services::SplitListItems(list_text, &items);
    if (items.empty()) return false;
    // The matcher starts at the third item: two placeholders stand in for program and keyword.
    CmdArgList list(2, CmdArg{"iwillback", "iwillback"});
    for (const std::string& item : items) list.push_back(CmdArg{AsciiLower(item), item});
    if (!CCmdLineParser::ResolveArgs(&list, "-zpks")) return false;
    for (size_t i = 2; i < list.size(); ++i) packages->push_back(list[i].typed);
    return !packages->empty();
}

uint32_t OpenGuarded(services::CPackageArchiveGuard* guard, const std::string& path,
                     uint32_t flags) {
    SetLastError(ERROR_SUCCESS);
    if (guard->Open(path, flags)) return ERROR_SUCCESS;
    const uint32_t code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_OPEN_FAILED;
}

bool ProbeChain(const std::vector<std::string>& packages) {
    for (const std::string& path : packages) {
        services::CPackageArchiveGuard guard;
        if (const uint32_t code = OpenGuarded(&guard, path); code != 0) {
            ConsolePrint("[ERROR]:archive %s open failed!\n", path.c_str());
            PrintFailureReason(code);
            return false;
        }
        if (!guard.IsComplete()) {
            ConsolePrint("[ERROR]:archive %s damaged!\n", path.c_str());
            return false;
        }
    }
    return true;
}

uint32_t OpenListAsChain(services::CPackageContext* chain, const std::vector<std::string>& packages,
                         bool read_only, bool strict) {
    const std::vector<std::string> patches(packages.begin() + 1, packages.end());
    return chain->OpenWithPatches(packages.front(), patches, read_only, strict);
}

bool OpenChain(services::CPackageContext* chain, const std::vector<std::string>& packages,
               bool read_only) {
    return OpenListAsChain(chain, packages, read_only, true) == 0;
}

std::vector<OwnFile> ListOwnFiles(TNZPKArchive* package) {
    std::vector<OwnFile> files;
    ZPKArchiveInterface* archive = GetPackageInterface(package);
    if (archive == nullptr) return files;
    ZPK_FIND_DATA found{};
    TZPKSearch* search = SFileFindFirstFile(package, "*", &found, nullptr);
    for (bool more = search != nullptr; more; more = SFileFindNextFile(search, &found)) {
        if ((found.dwFileFlags & NZPK_FILE_DIRECTORY) != 0) continue;
        if (std::strcmp(found.cFileName, "(listfile)") == 0) continue;
        // The search cuts long names; the row holds the whole one.
        ZPKFileEntryInterface* entry = archive->FindFileEntryByHash(found.NameHash);
        files.push_back(
            {found.dwFileIndex, entry != nullptr ? entry->GetFileName() : found.cFileName, entry});
    }
    if (search != nullptr) SFileFindClose(search);
    std::sort(files.begin(), files.end(),
              [](const OwnFile& a, const OwnFile& b) { return a.row < b.row; });
    return files;
}

bool HoldsAnyFile(TNZPKArchive* archive) {
    // Rows, not the search: the search leaves out the marked rows that record deletions, and a
    // patch that only deletes files is still a patch.
    std::vector<ZPKRawFileRow> rows;
    if (!ZPKCopyRawFileRows(archive, &rows)) return true;  // when in doubt, the patch is kept
    for (const ZPKRawFileRow& row : rows) {
        // A row not in use, a dropped row (the list file's, for one, until the flush writes it
        // again) and a folder hold no file of their own.
        if ((row.flags & NZPK_FILE_EXISTS) == 0 || (row.flags & NZPK_FILE_DELETE_MARKER) != 0 ||
            (row.flags & NZPK_FILE_DIRECTORY) != 0)
            continue;
        if (AsciiLower(row.name) != "(listfile)") return true;
    }
    return false;
}

}  // namespace zpk::packager
