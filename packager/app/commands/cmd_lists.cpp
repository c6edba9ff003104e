// patchlist, arrange and clearfile: a patch between two package chains, the repair of one chain
// from another, and the clearing of stored file data inside one package.
#include <string>
#include <vector>

#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "list_files.h"
#include "platform/last_error.h"
#include "progress_printers.h"
#include "services/archive_guard.h"
#include "services/list_items.h"
#include "services/package_context.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_lib.h"

namespace zpk::packager {

namespace {

// Rows a patch between chains gets beyond what the full chain holds, when created and again
// when published under -res.
constexpr uint32_t kPatchListSpareRows = 256;

}  // namespace

uint32_t Cmd_PatchList(CCmdLineParser& parser) {
    const bool with_deletions = parser.GetOption("del", 1) == "true";
    const bool drop_empty = parser.GetOption("res", 1) == "true";
    std::vector<std::string> base_list;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &base_list)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    std::vector<std::string> full_list;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 2), &full_list)) {
        ConsolePrint("[ERROR]:patchlist resolving failed!\n");
        return kCmdFailed;
    }
    if (!ProbeChain(base_list)) return kCmdFailed;
    services::CPackageContext base;
    if (const uint32_t code = OpenListAsChain(&base, base_list, true, true); code != 0) {
        ConsolePrint("[ERROR]:BaseFile open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    if (!ProbeChain(full_list)) return kCmdFailed;
    services::CPackageContext full;
    if (const uint32_t code = OpenListAsChain(&full, full_list, true, true); code != 0) {
        ConsolePrint("[ERROR]:FullFile open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    // The output is taken as typed: a relative one lands in the working directory.
    const std::string output_path = parser.GetTypedOption("package", 3);
    if (output_path.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    std::vector<std::string> inputs = base_list;
    inputs.insert(inputs.end(), full_list.begin(), full_list.end());
    CommandOutput target(parser, output_path);
    if (!target.Prepare(inputs)) return kCmdFailed;
    // Every table of the full chain counts: a patch may hold more rows than its base. With
    // deletions, each file of the base chain the full chain lacks takes a record (and its
    // folders a row each): never more rows than the base chain holds.
    uint64_t rows = uint64_t{full.GetTotalMaxFileCount()} + kPatchListSpareRows;
    if (with_deletions) rows += base.GetTotalMaxFileCount();
    services::CPackageContext patch;
    if (const uint32_t code = patch.Create(output_path, PlusSaturating(rows, 0), target.Replaces());
        code != 0) {
        ConsolePrint("[ERROR]:PatchFile create failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    processPatch progress;
    const bool written =
        with_deletions
            ? SFileCreatePatchWithDel(base.GetArchive(), full.GetArchive(), patch.GetArchive(),
                                      &progress)
            : SFileCreatePatch(base.GetArchive(), full.GetArchive(), patch.GetArchive(), &progress);
    full.Close(false);
    base.Close(false);
    if (!written) {
        ConsolePrint(with_deletions ? "[ERROR]:PatchFile generate failed1!\n"
                                    : "[ERROR]:PatchFile generate failed2!\n");
        patch.Discard();
        return kCmdFailed;
    }
    if (drop_empty) {
        if (!HoldsAnyFile(patch.GetArchive())) {
            patch.Discard();
            if (!target.RemoveReplaced()) return kCmdFailed;
            ConsolePrint(
                "[Warning]:no packager generated,please use your old package in your server.\n");
            return kCmdDone;
        }
        if (patch.SetMaxFileCount(PlusSaturating(patch.GetMaxFileCount(), kPatchListSpareRows)) !=
            0) {
            ConsolePrint("[ERROR]:save package fail: %s\n", output_path.c_str());
            patch.Discard();
            return kCmdFailed;
        }
    }
    return target.Publish(patch) ? kCmdDone : kCmdFailed;
}

uint32_t Cmd_Arrange(CCmdLineParser& parser) {
    std::vector<std::string> source_list;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &source_list)) {
        ConsolePrint("[ERROR]:source resolving failed!\n");
        return kCmdFailed;
    }
    std::vector<std::string> dest_list;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 2), &dest_list)) {
        ConsolePrint("[ERROR]:dest resolving failed!\n");
        return kCmdFailed;
    }
    // The source is only read; the destination is repaired in place.
    services::CPackageContext source;
    if (const uint32_t code = OpenListAsChain(&source, source_list, true, true); code != 0) {
        ConsolePrint("[ERROR]:source open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    services::CPackageContext dest;
    if (const uint32_t code = OpenListAsChain(&dest, dest_list, false, true); code != 0) {
        ConsolePrint("[ERROR]:dest open failed!\n");
        PrintFailureReason(code);
        source.Close(false);
        return kCmdFailed;
    }
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ZPKMergeFile* merger = lib == nullptr ? nullptr : lib->CreateMergeFile();
    // A destination chain that opened read-only (one with patches) cannot take the data.
    SetLastError(ERROR_SUCCESS);
    const bool merged = merger != nullptr && !dest.IsReadOnly() &&
                        merger->Merge(GetPackageInterface(source.GetArchive()),
                                      GetPackageInterface(dest.GetArchive()), nullptr, 0);
    const uint32_t code = merged ? ERROR_SUCCESS : GetLastError();
    if (merger != nullptr) lib->DestroyMergeFile(merger);
    if (lib != nullptr) ZPKDllReleaseInterface(lib);
    source.Close(false);
    if (!merged) {
        ConsolePrint("[ERROR]:arrange package fail!\n");
        if (dest.IsReadOnly()) {
            PrintFailureReason(
                "a destination with patches opens read-only: name the one "
                "package to repair");
        } else {
            PrintFailureReason(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
        }
        dest.Discard();
        return kCmdFailed;
    }
    // The merge fills what the source holds: a destination that still lacks pieces (a source
    // without their data, a cleared or incomplete one) is not repaired, whatever was filled.
    const bool complete = services::CPackageArchiveGuard(dest.GetArchive()).IsComplete();
    if (!CloseAndSave(dest)) return kCmdFailed;
    if (!complete) {
        ConsolePrint("[ERROR]:arrange package fail!\n");
        PrintFailureReason(
            "the destination still lacks pieces: the source chain does not hold their data");
        return kCmdFailed;
    }
    return kCmdDone;
}

uint32_t Cmd_ClearFile(CCmdLineParser& parser) {
    const std::string package = parser.GetTypedOption("package", 1);
    const std::string target = parser.GetTypedOption("location", 1);
    if (package.empty() || target.empty()) {
        ConsolePrint("[Error]:packager name and file path should not be NULL!\n");
        return kCmdFailed;
    }
    services::CPackageContext context;
    if (const uint32_t code = context.Open(package, false); code != 0) {
        ConsolePrint("[ERROR]:packager open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    const bool cleared = target[0] == '@'
                             ? ClearListedFiles(context, target) == kCmdDone
                             : SFileClearFileData(context.GetArchive(), target.c_str());
    if (!cleared) {
        ConsolePrint("[ERROR]:clear failed!please check your path value!\n");
        CloseAndSave(context);
        return kCmdFailed;
    }
    return CloseAndSave(context) ? kCmdDone : kCmdFailed;
}

}  // namespace zpk::packager
