// new, add and get.
#include <string>
#include <vector>

#include "chain_common.h"
#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "pack_paths.h"
#include "services/full_path.h"
#include "services/package_context.h"

namespace zpk::packager {

namespace {

// New packages start with room for this many entries; packing grows the table as it goes.
constexpr uint32_t kNewPackageEntries = 1024;
// Room left behind the entries a package holds once new or add is done.
constexpr uint32_t kSpareEntries = 260;

}  // namespace

uint32_t Cmd_New(CCmdLineParser& parser) {
    const std::string package = FullPathOperand(parser, "package", 1);
    if (package.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    // The sources as typed (a list file without its "@") and the source folder.
    std::vector<std::string> inputs{FullPathOperand(parser, "srcdir", 1)};
    for (int n = 1;; ++n) {
        const std::string operand = parser.GetTypedOption("location", n);
        if (operand.empty()) break;
        inputs.push_back(services::GetFullPath(operand[0] == '@' ? operand.substr(1) : operand));
    }
    CommandOutput output(parser, package);
    if (!output.Prepare(inputs)) return kCmdFailed;
    services::CPackageContext context;
    if (const uint32_t code = context.Create(package, kNewPackageEntries, output.Replaces());
        code != 0) {
        ConsolePrint("[ERROR]:create package fail: %s\n", package.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    bool stopped = false;
    uint32_t result = PackPaths(parser, context, &stopped);
    // A run that failed does not replace the package the user had; one that put nothing into
    // the new package (refused before packing, or every file left out), or whose pack stopped
    // part way (a full disk, say: every file after the failure is missing), leaves nothing at
    // the target. Files named and left out while the rest went in do not stop the pack.
    if (result == kCmdFailed &&
        (output.Replaces() || stopped || !HoldsAnyFile(context.GetArchive()))) {
        context.Discard();
        return kCmdFailed;
    }
    context.SetMaxFileCount(context.GetMaxFileCount() + kSpareEntries);
    if (!output.Publish(context)) result = kCmdFailed;
    return result;
}

uint32_t Cmd_Add(CCmdLineParser& parser) {
    const std::string package = FullPathOperand(parser, "package", 1);
    if (package.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    services::CPackageContext context;
    if (const uint32_t code = context.Open(package, false); code != 0) {
        ConsolePrint("[ERROR]:open package fail: %s\n", package.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    uint32_t result = PackPaths(parser, context);
    if (result != kCmdFailed) context.SetMaxFileCount(context.GetMaxFileCount() + kSpareEntries);
    if (!CloseAndSave(context)) result = kCmdFailed;
    return result;
}

uint32_t Cmd_Get(CCmdLineParser& parser) {
    const std::string package = ExistingPackageOperand(parser);
    if (package.empty()) return kCmdFailed;
    services::CPackageContext context;
    if (const uint32_t code = context.Open(package, false); code != 0) {
        ConsolePrint("[ERROR]:open package fail: %s\n", package.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    std::string name = parser.GetTypedOption("location", 1);
    std::string target = FullPathOperand(parser, "location", 2);
    if (name.empty() || target.empty()) {
        context.Close(false);
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    if (target.back() != '/') target += '/';
    uint32_t code = 0;
    const size_t star = name.find('*');
    if (star != std::string::npos) {
        name.erase(star);
        code = context.ExtractDirectory(name, target);
    } else {
        code = context.Extract(name, target);
    }
    context.Close(false);
    if (code != 0) {
        ConsolePrint("[ERROR]:extract package file fail: %s\n", name.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    return kCmdDone;
}

}  // namespace zpk::packager
