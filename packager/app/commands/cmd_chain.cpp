// merge, mergelist and verifylist: commands that fold a package chain into one package or
// check how its packages are linked.
#include <cstdio>
#include <string>
#include <vector>

#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "platform/last_error.h"
#include "progress_printers.h"
#include "services/archive_guard.h"
#include "services/list_items.h"
#include "services/package_context.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

// Rows a merged package gets beyond what the chain holds: merge keeps the worker's margin,
// mergelist a wider one for the patches a build system lays on it later.
constexpr uint32_t kMergeSpareRows = 16;
constexpr uint32_t kMergeListSpareRows = 256;

// Copies the open chain into the created output, fits the output's table and publishes it;
// any failure discards the output so that nothing is left at the target (or the old file).
bool CopyChainAndPublish(services::CPackageContext& chain, services::CPackageContext& output,
                         uint32_t spare_rows, ZPKPatchProgress* progress,
                         const char* copy_failed_message, const CommandOutput& target) {
    bool ok = CopyAllFiles(chain.GetArchive(), output.GetArchive(), progress);
    const uint32_t code = ok ? ERROR_SUCCESS : GetLastError();  // before closing the chain
    chain.Close(false);
    if (!ok) {
        if (copy_failed_message != nullptr) ConsoleWrite(copy_failed_message);
        // Why, as every other failed write says (a full disk, the file size limit, ...).
        PrintFailureReason(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
        output.Discard();
        return false;
    }
    if (output.SetMaxFileCount(PlusSaturating(output.GetMaxFileCount(), spare_rows)) != 0) {
        ConsolePrint("[ERROR]:save package fail: %s\n", output.GetPackagePath().c_str());
        output.Discard();
        return false;
    }
    // The copy takes the chain's stored data as it is: a file whose data the chain lacks (a
    // cleared or damaged piece) would reach the merged package broken.
    if (!CheckBeforePublishing(output, copy_failed_message)) {
        output.Discard();
        return false;
    }
    return target.Publish(output);
}

}  // namespace

uint32_t Cmd_Merge(CCmdLineParser& parser) {
    std::vector<std::string> paths;
    for (int number = 1; number <= kMaxOptionNumber; ++number) {
        const std::string path = FullPathOperand(parser, "package", number);
        if (path.empty()) break;
        paths.push_back(path);
    }
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        if (!PathIsThere(paths[i])) {
            ConsolePrint("[ERROR]:patch file not exist: %s\n", paths[i].c_str());
            return kCmdFailed;
        }
    }
    if (paths.size() < 3) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    const std::string output_path = paths.back();
    paths.pop_back();
    CommandOutput target(parser, output_path);
    if (!target.Prepare(paths)) return kCmdFailed;

    services::CPackageContext chain;
    if (const uint32_t code = OpenListAsChain(&chain, paths, true, true); code != 0) {
        ConsolePrint("[ERROR]:open package fail: %s\n", paths.front().c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    // Every table of the chain counts: a patch may hold more rows than its base.
    services::CPackageContext output;
    if (const uint32_t code = output.Create(
            output_path, PlusSaturating(chain.GetTotalMaxFileCount(), kMergeSpareRows),
            target.Replaces());
        code != 0) {
        ConsolePrint("[ERROR]:create patch package fail: %s\n", output_path.c_str());
        PrintFailureReason(code);
        chain.Close(false);
        return kCmdFailed;
    }
    return CopyChainAndPublish(chain, output, kMergeSpareRows, nullptr, nullptr, target)
               ? kCmdDone
               : kCmdFailed;
}

uint32_t Cmd_MergeList(CCmdLineParser& parser) {
    const std::string list_text = parser.GetTypedOption("package", 1);
    // The output is taken as typed: a relative one lands in the working directory.
    const std::string output_path = parser.GetTypedOption("package", 2);
    if (list_text.empty() || output_path.empty()) {
        ConsolePrint("[ERROR]:Patchlist and Newfile can not be NULL!\n");
        return kCmdFailed;
    }
    std::vector<std::string> packages;
    if (!ResolveListQuietly(list_text, &packages)) {
        ConsolePrint("[ERROR]:FullFile resolving failed!\n");
        return kCmdFailed;
    }
    services::CPackageContext chain;
    if (const uint32_t code = OpenListAsChain(&chain, packages, true, true); code != 0) {
        ConsolePrint("[ERROR]:FullFile open failed!\n");
        PrintFailureReason(code);
        return kCmdFailed;
    }
    CommandOutput target(parser, output_path);
    if (!target.Prepare(packages)) {
        chain.Close(false);
        return kCmdFailed;
    }
    services::CPackageContext output;
    if (const uint32_t code = output.Create(
            output_path, PlusSaturating(chain.GetTotalMaxFileCount(), kMergeListSpareRows),
            target.Replaces());
        code != 0) {
        ConsolePrint("[ERROR]:Mergefile create failed!\n");
        PrintFailureReason(code);
        chain.Close(false);
        return kCmdFailed;
    }
    processPatch progress;
    return CopyChainAndPublish(chain, output, kMergeListSpareRows, &progress,
                               "[ERROR]:Mergefile generate failed!\n", target)
               ? kCmdDone
               : kCmdFailed;
}

uint32_t Cmd_VerifyList(CCmdLineParser& parser) {
    std::vector<std::string> packages;
    if (!ResolveListQuietly(parser.GetTypedOption("package", 1), &packages)) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return kCmdFailed;
    }
    for (size_t i = 0; i + 1 < packages.size(); ++i) {
        services::CPackageArchiveGuard first;
        services::CPackageArchiveGuard second;
        if (const uint32_t code = OpenGuarded(&first, packages[i]); code != 0) {
            ConsolePrint("[ERROR]:Packager %s open failed!\n", packages[i].c_str());
            PrintFailureReason(code);
            return kCmdFailed;
        }
        if (const uint32_t code = OpenGuarded(&second, packages[i + 1]); code != 0) {
            ConsolePrint("[ERROR]:Packager %s open failed!\n", packages[i + 1].c_str());
            PrintFailureReason(code);
            return kCmdFailed;
        }
        // The stored digests are compared as they are: a header whose digest no longer fits
        // its bytes is the damage check's business, not the link's.
        char digest[33] = {};
        const uint8_t* base_tag = SFileGetPatchBaseTag(second.Get());
        if (!GetPackageDigestText(GetPackageInterface(first.Get()), digest, 0, sizeof(digest)) ||
            base_tag == nullptr || DigestToHex(base_tag, 16) != digest) {
            ConsolePrint("[ERROR]:verify failed!\n");
            return kCmdFailed;
        }
    }
    ConsolePrint("[ERROR]:verify success!\n");
    return kCmdDone;
}

}  // namespace zpk::packager
