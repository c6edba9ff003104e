// diff and mergediff: a base chain and a newer package become a diff package, and a diff
// package applied to the base chain rebuilds the newer package. The diff plug-in does the
// diffing; these handlers check operands, open and close packages and report. An output is
// published only when the run succeeded: any failure leaves nothing at the target.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base_list.h"
#include "chain_common.h"
#include "cmd_handlers.h"
#include "cmd_line_parser.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "diff/diff_actions.h"
#include "diff/diff_loader_config.h"
#include "error_message.h"
#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/list_items.h"
#include "services/package_context.h"
#include "zpk/flags.h"

namespace zpk::packager {

namespace {

// The entry budget the diff package is created with; the diff action grows it as it adds.
constexpr uint32_t kDiffPackageRows = 1024;

// Why a diff or merge action failed: each file it names, with why, else the step's last error.
void PrintDiffFailure(const services::DiffActionContext& context) {
    const uint32_t code = GetLastError();
    std::istringstream lines(context.error_text.str());
    bool named = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        PrintFailureReason(line);
        named = true;
    }
    if (!named) PrintFailureReason(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
}

// The base list as full paths. Prints the resolving failure a second time after
// ResolveBaseList's own line; a list without any item is refused with the line once.
bool ResolveDiffBase(const std::string& list_text, std::vector<std::string>* packages) {
    std::vector<std::string> items;
    services::SplitListItems(list_text, &items);
    if (items.empty()) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return false;
    }
    if (!ResolveBaseList(list_text, packages) || packages->empty()) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return false;
    }
    return true;
}

// The output step of both commands, on the output as typed. `inputs` are the base chain's
// packages; the other operands (the newer or diff package, the configuration) are added here.
bool PrepareDiffOutput(const CCmdLineParser& parser, CommandOutput* output,
                       std::vector<std::string> inputs) {
    if (output->Path().empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return false;
    }
    inputs.push_back(FullPathOperand(parser, "package", 2));
    inputs.push_back(FullPathOperand(parser, "config", 1));
    return output->Prepare(inputs, "[ERROR]:res file exist: %s\n");
}

// The plug-in configuration: the default one (jojodiff.so in the program's plug-in folder)
// without -config, else the file named. Null after printing why it could not be loaded.
std::unique_ptr<services::ZPKDiffLoaderConfigInterface> LoadDiffConfig(
    const std::string& config_path, const char* config_failed_message) {
    if (config_path.empty()) {
        auto config = std::make_unique<services::ZPKDiffLoaderConfigDefault>();
        if (!config->Load()) {
            ConsolePrint("[ERROR]:miss file jojodiff.dll!\n");
            return nullptr;
        }
        return config;
    }
    auto config = std::make_unique<services::ZPKDiffLoaderConfig>(config_path);
    if (!config->Load()) {
        ConsoleWrite(config_failed_message);
        return nullptr;
    }
    return config;
}

// Opens the base list as one chain, read-only and strict.
bool OpenBaseChain(const std::vector<std::string>& packages, services::CPackageContext* base) {
    if (const uint32_t code = OpenListAsChain(base, packages, true, true); code != 0) {
        ConsolePrint("[ERROR]:packager base open failed!\n");
        PrintFailureReason(code);
        return false;
    }
    return true;
}

// True when the package at `path` opens and holds every piece; a package that does not open
// counts as damaged, and `open_code` gets why it did not (0 when it opened).
bool PackageIsComplete(const std::string& path, uint32_t* open_code) {
    services::CPackageArchiveGuard guard;
    *open_code = OpenGuarded(&guard, path, NZPK_OPEN_READ_ONLY);
    const bool complete = guard.IsComplete();
    guard.Close();
    return complete;
}

}  // namespace

uint32_t Cmd_Diff(CCmdLineParser& parser) {
    const std::string list_text = parser.GetTypedOption("package", 1);
    const std::string newer_path = parser.GetTypedOption("package", 2);
    const std::string output_path = parser.GetTypedOption("package", 3);
    const std::string config_path = parser.GetTypedOption("config", 1);

    std::vector<std::string> packages;
    if (!ResolveDiffBase(list_text, &packages)) return kCmdFailed;
    services::CPackageContext base;
    if (!OpenBaseChain(packages, &base)) return kCmdFailed;
    {
        services::CPackageArchiveGuard chain(base.GetArchive());
        if (!chain.IsComplete()) {
            ConsolePrint("[ERROR]:archive:%s damaged!\n", list_text.c_str());
            base.Close(false);
            return kCmdFailed;
        }
    }
    if (uint32_t open_code = 0; !PackageIsComplete(newer_path, &open_code)) {
        ConsolePrint("[ERROR]:archive:%s damaged!\n", newer_path.c_str());
        if (open_code != 0) PrintFailureReason(open_code);
        base.Close(false);
        return kCmdFailed;
    }
    // Read-only: the diff only reads the newer package.
    services::CPackageContext newer;
    if (const uint32_t code = newer.Open(newer_path, true); code != 0) {
        ConsolePrint("[ERROR]:packager %s open failed!\n", newer_path.c_str());
        PrintFailureReason(code);
        base.Close(false);
        return kCmdFailed;
    }
    CommandOutput target(parser, output_path);
    if (!PrepareDiffOutput(parser, &target, packages)) {
        newer.Close(false);
        base.Close(false);
        return kCmdFailed;
    }
    services::CPackageContext output;
    if (const uint32_t code = output.Create(output_path, kDiffPackageRows, target.Replaces());
        code != 0) {
        ConsolePrint("[ERROR]:packager %s create failed!\n", output_path.c_str());
        PrintFailureReason(code);
        newer.Close(false);
        base.Close(false);
        return kCmdFailed;
    }
    bool ok = false;
    {
        // Released (its libraries closed) before the packages are.
        auto config = LoadDiffConfig(config_path, "[ERROR]:load config file failed!\n");
        if (config != nullptr) {
            services::DiffActionContext context;
            ok = services::CreateDiffPackage(config.get(), &context, base.GetArchive(),
                                             newer.GetArchive(), output.GetArchive());
            if (!ok) {
                ConsolePrint("[ERROR]:diff  failed!\n");
                PrintDiffFailure(context);
            }
        }
    }
    newer.Close(false);
    base.Close(false);
    if (!ok) {
        output.Discard();
        return kCmdFailed;
    }
    return target.Publish(output) ? kCmdDone : kCmdFailed;
}

uint32_t Cmd_MergeDiff(CCmdLineParser& parser) {
    const std::string list_text = parser.GetTypedOption("package", 1);
    const std::string diff_path = parser.GetTypedOption("package", 2);
    const std::string output_path = parser.GetTypedOption("package", 3);
    const std::string config_path = parser.GetTypedOption("config", 1);

    std::vector<std::string> packages;
    if (!ResolveDiffBase(list_text, &packages)) return kCmdFailed;
    services::CPackageContext base;
    if (!OpenBaseChain(packages, &base)) return kCmdFailed;
    // Read-only: the apply only reads the diff package.
    services::CPackageContext diff;
    if (const uint32_t code = diff.Open(diff_path, true); code != 0) {
        ConsolePrint("[ERROR]:packager %s open failed!\n", diff_path.c_str());
        PrintFailureReason(code);
        base.Close(false);
        return kCmdFailed;
    }
    bool ok = false;
    CommandOutput target(parser, output_path);
    if (PrepareDiffOutput(parser, &target, packages)) {
        auto config = LoadDiffConfig(config_path, "[ERROR]:loading config file failed!\n");
        if (config != nullptr) {
            // The action rebuilds the output under a temporary name and moves it into place
            // only when every file merged.
            services::DiffActionContext context;
            ok = services::ApplyDiffPackage(config.get(), diff.GetArchive(), &context, output_path,
                                            base.GetArchive(), target.Replaces());
            if (!ok) {
                ConsolePrint("[ERROR]:merge failed!\n");
                PrintDiffFailure(context);
            }
            if (ok) target.Published();
        }
    }
    diff.Close(false);
    base.Close(false);
    return ok ? kCmdDone : kCmdFailed;
}

}  // namespace zpk::packager
