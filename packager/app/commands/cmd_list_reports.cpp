// getcplist, getprivlist and analyselist: reports over a list of packages for the tools that
// distribute them (the chain's digests and each file's compression mark; byte ranges with
// priorities; names held by more than one package). Report files are UTF-8 with CR LF.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base_list.h"
#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "list_files.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "priv_list.h"
#include "range_list.h"
#include "services/archive_guard.h"
#include "services/package_context.h"
#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

constexpr uint32_t kReadChunk = 16384;

// Reads the file through, so that the handle records the compression methods of its sectors.
bool ReadCompressionMark(ZPKArchiveInterface* chain, const std::string& name, bool* marked,
                         uint32_t* mark) {
    ZPKFileInterface* file = chain->OpenFile(name.c_str());
    if (file == nullptr) return false;
    *marked = file->IsMarked() == 1;
    if (!*marked) {
        std::vector<uint8_t> buffer(kReadChunk);
        const uint64_t size = file->GetFileSize();
        uint64_t done = 0;
        while (done < size) {
            // The last read is short (and answers false): what it delivered counts.
            uint32_t got = 0;
            file->ReadFile(buffer.data(), kReadChunk, &got, false);
            if (got == 0) break;
            done += got;
        }
        // A file that cannot be read through would get the mark of its first sectors only.
        if (done < size) {
            chain->CloseFile(file);
            return false;
        }
        GetFileMethodsSeen(file, mark);
    }
    chain->CloseFile(file);
    return true;
}

// The [cpmark] lines: every file of the chain, depth first from the root, each child pushed in
// the lister's order (so the last listed is visited first).
bool AppendCompressionMarks(ZPKArchiveInterface* chain, std::string* text) {
    ZPKDirListerInterface* lister = chain->CreateDirWalker();
    if (lister == nullptr) {
        ConsolePrint("[ERROR]:opendir err !\n");
        return false;
    }
    std::vector<std::string> stack = {""};
    // Folders of different packages can name each other as parent: a chain's tree may hold a
    // cycle that no package holds alone, so every name is visited once (names are case-blind).
    std::set<std::string> visited;
    int file_number = 0;
    bool ok = true;
    while (ok && !stack.empty()) {
        const std::string name = stack.back();
        stack.pop_back();
        if (!visited.insert(AsciiLower(name)).second) continue;
        ZPKFileEntryInterface* entry = name.empty() ? nullptr : chain->FindFileEntry(name.c_str());
        if (name.empty() || (entry != nullptr && entry->IsDirectory() != 0)) {
            if (!lister->OpenDir(name.c_str())) {
                ConsolePrint("[ERROR]:opendir err !\n");
                ok = false;
                break;
            }
            for (uint32_t i = 0; i < lister->GetChildCount(); ++i) {
                ZPKFileEntryInterface* child = chain->FindFileEntryByHash(lister->GetChildHash(i));
                if (child != nullptr) stack.push_back(child->GetFileName());
            }
            continue;
        }
        ConsolePrint("file num: %d\r", ++file_number);
        bool marked = false;
        uint32_t mark = 0;
        if (!ReadCompressionMark(chain, name, &marked, &mark)) {
            ConsolePrint("[ERROR]:openfile in zpk err %s!\n %d", name.c_str(),
                         static_cast<int>(GetLastError()));
            ok = false;
            break;
        }
        if (!marked) *text += name + "=" + std::to_string(mark) + "\r\n";
    }
    chain->ReleaseDirWalker(lister);
    return ok;
}

}  // namespace

uint32_t Cmd_GetCPList(CCmdLineParser& parser) {
    const std::string list_path = parser.GetTypedOption("location", 1);
    CommandOutput target(parser, list_path);
    if (!target.Prepare({}, "[ERROR]:list file exist: %s\n")) return kCmdFailed;
    std::vector<std::string> packages;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &packages)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    if (!target.CheckInputs(packages)) return kCmdFailed;
    services::CPackageContext chain;
    // Any set of packages: a patch need not fit the chain before it.
    if (OpenListAsChain(&chain, packages, true, false) != 0) {
        ConsolePrint("[ERROR]:not list!\n");
        return kCmdFailed;
    }
    if (!services::CPackageArchiveGuard(chain.GetArchive()).IsComplete()) {
        chain.Close(true);
        ConsolePrint("[ERROR]:package damaged!\n");
        return kCmdFailed;
    }
    ZPKArchiveInterface* archive = GetPackageInterface(chain.GetArchive());
    std::string text = "[archivelist]\r\n";
    const uint32_t count = SFileGetArchiveCount(chain.GetArchive());
    for (uint32_t i = 0; i < count; ++i) {
        char digest[33] = {};
        if (!GetPackageDigestText(archive, digest, i, sizeof(digest))) {
            chain.Close(true);
            ConsolePrint("[ERROR]:not list!\n");
            return kCmdFailed;
        }
        text += std::to_string(i + 1) + "=" + digest + "\r\n";
    }
    text += "\r\n[cpmark]\r\n";
    const bool marks_ok = AppendCompressionMarks(archive, &text);
    chain.Close(true);
    // The list file is made even when the walk stopped: what was gathered stays written. Only
    // a complete one replaces the file the user had.
    if (!marks_ok && target.Replaces()) return kCmdFailed;
    if (!PublishWholeFile(list_path, text, target.Replaces())) {
        const uint32_t code = GetLastError();
        ConsolePrint("[ERROR]:openfile err:%d !\n", static_cast<int>(code));
        PrintFailureReason(code);
        return kCmdFailed;
    }
    target.Published();
    if (!marks_ok) return kCmdFailed;
    ConsolePrint("[ERROR]:generate success!\n");
    return kCmdDone;
}

uint32_t Cmd_GetPrivList(CCmdLineParser& parser) {
    std::vector<std::string> packages;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &packages)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    services::CPackageContext chain;
    if (const uint32_t code = OpenListAsChain(&chain, packages, true, false); code != 0) {
        ConsolePrint("[ERROR]:FullFile open failed!%d\n", static_cast<int>(code));
        PrintFailureReason(code);
        return kCmdFailed;
    }
    std::vector<PrivFileRecord> records;
    if (const uint32_t code = ReadPrivFileList(&records, parser.GetTypedOption("location", 1));
        code != 0) {
        ConsolePrint("[ERROR]:ReadPrivFileList failed!%d\n", static_cast<int>(code));
        chain.Close(true);
        return kCmdFailed;
    }
    std::vector<RangeRecord> ranges;
    if (const uint32_t code = GenerateRangeList(&ranges, records, chain); code != 0) {
        ConsolePrint("[ERROR]:GenerateRangeList failed!%d\n", static_cast<int>(code));
        chain.Close(true);
        return kCmdFailed;
    }
    if (const uint32_t code = WriteRangeFile(ranges); code != 0) {
        ConsolePrint("[ERROR]:WriteRangeFile failed!%d\n", static_cast<int>(code));
        chain.Close(true);
        return kCmdFailed;
    }
    chain.Close(true);
    return kCmdDone;
}

uint32_t Cmd_AnalyseList(CCmdLineParser& parser) {
    std::vector<std::string> packages;
    if (!ResolveBaseList(parser.GetTypedOption("package", 1), &packages)) return kCmdFailed;
    if (packages.empty()) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    // The report is written over whatever is at its path: never over one of the packages.
    const std::string output = parser.GetTypedOption("location", 1);
    if (!CommandOutput(parser, output).CheckInputs(packages)) return kCmdFailed;
    struct Holders {
        std::string paths;
        int repeats = 0;
    };
    std::map<std::string, Holders> holders;  // byte order of the names
    for (size_t i = 0; i < packages.size(); ++i) {
        services::CPackageArchiveGuard guard;
        if (const uint32_t code = OpenGuarded(&guard, packages[i]); code != 0) {
            ConsolePrint("[ERROR]:Packager %s open failed!\n", packages[i].c_str());
            PrintFailureReason(code);
            return kCmdFailed;
        }
        for (const OwnFile& file : ListOwnFiles(guard.Get())) {
            auto [it, inserted] = holders.try_emplace(file.name, Holders{packages[i], 0});
            if (i > 0 && !inserted) {
                ++it->second.repeats;
                it->second.paths += "|" + packages[i];
            }
        }
    }
    std::string text;
    for (const auto& [name, held] : holders)
        if (held.repeats != 0) text += name + "   " + held.paths + "\r\n";
    if (!WriteWholeFile(output, text, false)) {
        ConsolePrint("[ERROR]:file %s open failed!\n", output.c_str());
        return kCmdFailed;
    }
    return kCmdDone;
}

}  // namespace zpk::packager
