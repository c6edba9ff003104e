// setlist: links a list of packages into a chain in place, each header rewritten so that the
// next package's base tag names it; with -showprogress it also reports files whose content
// repeats one in the first package.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "services/archive_guard.h"
#include "services/text_convert.h"
#include "zpk/archive_interface.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

// Opens one package of the list for linking: not held by another writer, every piece present.
bool OpenComplete(services::CPackageArchiveGuard* guard, const std::string& path) {
    if (const uint32_t code = OpenGuarded(guard, path); code != 0) {
        ConsolePrint("[ERROR]:Packager %s open failed!\n", path.c_str());
        PrintFailureReason(code);
        return false;
    }
    if (!guard->IsComplete()) {
        ConsolePrint("[ERROR]:Packager %s has damaged! \n", path.c_str());
        return false;
    }
    return true;
}

// The closes save tables and piece digests over the new headers; a save that fails is a
// failure of the link, since the package's pieces would no longer match it.
bool CloseLinked(services::CPackageArchiveGuard* guard, const std::string& path) {
    if (guard->Close()) return true;
    ConsolePrint("[ERROR]:Packager %s write failed!\n", path.c_str());
    return false;
}

bool LinkPair(const std::string& first_path, const std::string& second_path) {
    services::CPackageArchiveGuard first;
    services::CPackageArchiveGuard second;
    if (!OpenComplete(&first, first_path) || !OpenComplete(&second, second_path)) return false;
    if (!SFileRewriteHeaderTags(first.Get(), nullptr, true)) {
        ConsolePrint("[ERROR]:Packager %s write failed!\n", first_path.c_str());
        return false;
    }
    uint8_t digest[16];
    std::memcpy(digest, GetPackageInterface(first.Get())->GetHeaderMD5(), sizeof(digest));
    if (!SFileRewriteHeaderTags(second.Get(), digest, false)) {
        ConsolePrint("[ERROR]:Packager %s write failed!\n", second_path.c_str());
        return false;
    }
    return CloseLinked(&first, first_path) && CloseLinked(&second, second_path);
}

bool ReportRepeatedContent(const std::vector<std::string>& packages) {
    std::map<std::string, std::string> first_name_of;
    for (size_t i = 0; i < packages.size(); ++i) {
        services::CPackageArchiveGuard guard;
        if (const uint32_t code = OpenGuarded(&guard, packages[i]); code != 0) {
            ConsolePrint("[ERROR]:Packager %s open failed!\n", packages[i].c_str());
            PrintFailureReason(code);
            return false;
        }
        const char* stream_name = GetPackageInterface(guard.Get())->GetArchivePath();
        for (const OwnFile& file : ListOwnFiles(guard.Get())) {
            if (file.entry == nullptr) continue;
            const std::string key = services::BytesToHex(file.entry->GetMD5(), 16);
            const std::string& name = file.name;
            const auto [it, inserted] = first_name_of.emplace(key, name);
            if (i > 0 && !inserted) {
                ConsolePrint("[WARNING]:repeating file %s find in archive %s ...... file:%s \n",
                             name.c_str(), stream_name, it->second.c_str());
            }
        }
    }
    return true;
}

}  // namespace

uint32_t Cmd_SetList(CCmdLineParser& parser) {
    std::vector<std::string> packages;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &packages)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    for (size_t i = 0; i + 1 < packages.size(); ++i)
        if (!LinkPair(packages[i], packages[i + 1])) return kCmdFailed;
    if (!parser.IsOptionFree("showprogress", 1) && !ReportRepeatedContent(packages))
        return kCmdFailed;
    return kCmdDone;
}

}  // namespace zpk::packager
