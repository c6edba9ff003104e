/*
 * Turns typed operands into full paths, guards the one output a command writes, and reports how a
 * save or a package check ended. A command calls Prepare before it writes, which settles whether
 * an old file is to be replaced; Publish, Published or RemoveReplaced then ends the run. The flags
 * replaces_ and published_ carry that state to the destructor, which speaks up only when a
 * promised replacement did not happen. The failure paths print their own message and answer false
 * or an empty string, so callers only need to stop.
 */
#include "command_common.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "console_print.h"
#include "error_message.h"
#include "services/built_package_check.h"
#include "services/full_path.h"
#include "services/package_context.h"
#include "zpk/package_path.h"
#include "zpk/zpk_errors.h"

namespace zpk::packager {

std::string FullPathOperand(const CCmdLineParser& parser, const char* name, int number) {
    const std::string typed = parser.GetTypedOption(name, number);
    // The test comes before GetFullPath so that an absent operand stays empty, which callers read
    // as missing.
    return typed.empty() ? std::string() : services::GetFullPath(typed);
}

bool PathIsThere(const std::string& path) {
    struct stat st {};
    // lstat makes a dangling link count as present; any failure of it, a folder that may not be
    // searched included, reads as absent.
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

std::string ExistingPackageOperand(const CCmdLineParser& parser) {
    const std::string package = FullPathOperand(parser, "package", 1);
    if (package.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return {};
    }
    if (!PathIsThere(package)) {
        ConsolePrint("[ERROR]:package file not exist: %s\n", package.c_str());
        return {};
    }
    return package;
}

namespace {

// The path with the links of its folder resolved (the last component kept as it is); the full
// path by text when the folder does not exist.
std::string CanonicalPath(const std::string& path) {
    const std::string full = services::GetFullPath(path);
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos) return full;
    char resolved[PATH_MAX];
    // realpath needs an existing path, so only the folder is resolved and the file itself may be
    // absent. With /a/link pointing to /b, "/a/link/x" becomes "/b/x".
    if (realpath(slash == 0 ? "/" : full.substr(0, slash).c_str(), resolved) == nullptr)
        return full;
    const std::string folder = resolved;
    // The root already ends in a slash; adding another would give "//x", unequal to "/x".
    return (folder == "/" ? folder : folder + "/") + full.substr(slash + 1);
}

// True when the folder of `path` lets a file there be replaced by a rename.
bool FolderTakesRename(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    // A rename needs write and search rights on the folder, not on the old file; AT_EACCESS tests
    // the effective user, the one the rename runs as.
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {};
    struct stat sb {};
    // stat follows links, so a hard or symbolic link to a file counts as that file, and a dangling
    // link as not there.
    const bool a_there = stat(a.c_str(), &sa) == 0;
    const bool b_there = stat(b.c_str(), &sb) == 0;
    if (a_there && b_there) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_there || b_there) return false;
    return CanonicalPath(a) == CanonicalPath(b);
}

CommandOutput::CommandOutput(const CCmdLineParser& parser, std::string path)
    : parser_(parser), path_(std::move(path)) {}

CommandOutput::~CommandOutput() {
    if (replaces_ && !published_)
        ConsolePrint("[WARN]:file %s left as it was: this run replaced nothing!\n", path_.c_str());
}

bool CommandOutput::Prepare(const std::vector<std::string>& inputs, const char* exists_format) {
    replaces_ = false;
    const bool there = PathIsThere(path_);
    if (there && parser_.GetOption("createalways", 1) != "true") {
        ConsolePrint(exists_format, path_.c_str());
        return false;
    }
    // Runs before replaces_ is set and before temporaries are removed, so a refused output changes
    // nothing on disk.
    if (!CheckInputs(inputs)) return false;
    if (there) {
        // Only a file (or a link, which is replaced itself) is replaced: never a folder, nor a
        // device node or pipe (as root, /dev/null itself).
        struct stat st {};
        struct stat own {};
        // stat catches a link to a folder, which is refused; lstat sees the link itself, so a link
        // to a device passes, the rename replacing only the link.
        if ((stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
            (lstat(path_.c_str(), &own) == 0 && !S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode)) ||
            !FolderTakesRename(path_)) {
            ConsolePrint("[ERROR]:access forbidden!\n");
            return false;
        }
        replaces_ = true;
    }
    std::vector<std::string> removed;
    ZPKRemoveStaleTemporaries(path_, &removed);
    for (const std::string& name : removed)
        ConsolePrint("[WARN]:file %s left by a run that did not finish removed!\n", name.c_str());
    return true;
}

bool CommandOutput::CheckInputs(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (IsSameFile(path_, input)) {
            ConsolePrint("[ERROR]:the output %s is the input %s!\n", path_.c_str(), input.c_str());
            // Inputs may be checked after Prepare has set this; clearing it keeps the destructor
            // from adding its warning to the error just printed.
            replaces_ = false;
            return false;
        }
    }
    return true;
}

void CommandOutput::Published() const {
    published_ = true;
    if (replaces_) ConsolePrint("[WARN]:file %s delete successfully!\n", path_.c_str());
}

bool CommandOutput::RemoveReplaced() const {
    if (!replaces_) return true;
    // On failure published_ stays false, so the destructor still says that the old file was left.
    if (unlink(path_.c_str()) != 0) {
        ConsolePrint("[ERROR]:access forbidden!\n");
        return false;
    }
    Published();
    return true;
}

bool CommandOutput::Publish(services::CPackageContext& context) const {
    if (!CloseAndSave(context)) {
        context.Discard();
        return false;
    }
    Published();
    return true;
}

bool CloseAndSave(services::CPackageContext& context) {
    // Copied before Close, so the message does not depend on what the context holds afterwards.
    const std::string path = context.GetPackagePath();
    const uint32_t code = context.Close(true);
    if (code == 0) return true;
    ConsolePrint("[ERROR]:save package fail: %s\n", path.c_str());
    PrintFailureReason(code);
    return false;
}

void PrintVerifyFindings(const services::VerifyFindings& findings) {
    const uint32_t failed = findings.failed_pieces;
    const uint32_t missing = findings.missing_pieces;
    const std::string of = " of " + std::to_string(findings.piece_count) + " pieces";
    // Missing pieces (cleared, not fetched yet) make an incomplete package, not a damaged one:
    // said apart, so that no one looks for a disk fault.
    std::string reason = FailureReason(findings.code);
    if (findings.code == ERROR_FILE_CORRUPT && failed == 0 && missing != 0)
        reason = "error " + std::to_string(findings.code) + ": missing data";
    if (findings.piece_count != 0 || !findings.damaged_files.empty()) {
        // With 10 pieces, 2 failed and 3 missing give "2 of 10 pieces damaged, 3 missing"; 3
        // missing alone give "3 of 10 pieces missing"; 2 failed alone give "2 of 10 pieces".
        std::string counts = std::to_string(failed) + of;
        if (missing != 0 && failed == 0) {
            counts = std::to_string(missing) + of + " missing";
        } else if (missing != 0) {
            counts += " damaged, " + std::to_string(missing) + " missing";
        }
        reason += " (" + counts + ", " + std::to_string(findings.damaged_files.size()) + " files)";
    }
    PrintFailureReason(reason);
    services::ReportDamagedFiles(nullptr, findings);
}

bool CheckBeforePublishing(services::CPackageContext& output, const char* failed_message) {
    const services::BuiltPackageCheck check = services::CheckBuiltPackage(output);
    // A failed save is reported by its own code and returns before failed_message and the findings
    // are printed.
    if (check.save_code != 0) {
        ConsolePrint("[ERROR]:save package fail: %s\n", output.GetPackagePath().c_str());
        PrintFailureReason(check.save_code);
        return false;
    }
    if (check.Passed()) return true;
    if (failed_message != nullptr) ConsoleWrite(failed_message);
    PrintVerifyFindings(check.findings);
    return false;
}

void WipeText(std::string* text) {
    // Writes through volatile must be carried out, so the compiler cannot drop them as dead
    // stores; they come before clear(), after which size() is 0 and the loop would do nothing.
    volatile char* bytes = text->data();
    for (size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
    text->clear();
}

}  // namespace zpk::packager
