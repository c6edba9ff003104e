#pragma once
// Small steps the command handlers share: operands as typed, existence tests, replacing an
// existing output under -createalways, and closing a package with the save checked.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"

namespace zpk::services {
class CPackageContext;
struct VerifyFindings;
}  // namespace zpk::services

namespace zpk::packager {

// The full path of an operand as typed ("package", 1 ...); empty when it is absent.
std::string FullPathOperand(const CCmdLineParser& parser, const char* name, int number);

// True when something is at the path (links not followed).
bool PathIsThere(const std::string& path);

// The full path of the "package" operand of a command that needs an existing package; "" after
// printing why when the operand is missing ("Invalid parameters.") or names nothing there.
std::string ExistingPackageOperand(const CCmdLineParser& parser);

// The one file a command writes (a package, patch, diff package, backup or report) and how it
// may replace what is there. An old file is never removed ahead: the new output is written
// beside it and moved over it in one rename once complete, so a run that fails or is killed
// leaves the old file byte for byte.
class CommandOutput {
  public:
    CommandOutput(const CCmdLineParser& parser, std::string path);
    // A run that was to replace an old file and ends without publishing says that the old
    // file is left as it was, so a failure under -createalways never reads as a replacement.
    ~CommandOutput();
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;

    // The output step, before anything changes:
    // - a file at the path without -createalways: `exists_format` (it names the path), false;
    //   with it the file is to be replaced at publish ("[ERROR]:access forbidden!\n" and false
    //   when it could not be: a folder there, a device node or pipe, or a folder that may not
    //   be written);
    // - an output that is one of `inputs` (the same file by device and inode where it exists,
    //   else the same canonical path): named with that input, false;
    // - temporaries that killed runs left beside the path are removed, each named.
    bool Prepare(const std::vector<std::string>& inputs,
                 const char* exists_format = "[ERROR]:Package file exist: %s\n");

    // The input test of Prepare on its own, for inputs known only later: an output that is one
    // of `inputs` is named with it ("[ERROR]:the output %s is the input %s!\n"), false.
    bool CheckInputs(const std::vector<std::string>& inputs);

    const std::string& Path() const { return path_; }
    // True when an old file is there and the published output replaces it.
    bool Replaces() const { return replaces_; }
    // After the output was published: "[WARN]:file %s delete successfully!\n" when it replaced
    // an old file.
    void Published() const;
    // A package output: closes it with saving (CloseAndSave) and says so when it replaced a
    // file. A failed save discards the new package, leaving an old file as it was.
    bool Publish(services::CPackageContext& context) const;
    // A run that succeeded without an output (a patch under -res with no change): the old
    // file goes too, as it would have been replaced, and the warning line says so. False
    // after "[ERROR]:access forbidden!\n" when it could not be removed.
    bool RemoveReplaced() const;

  private:
    const CCmdLineParser& parser_;
    std::string path_;
    bool replaces_ = false;
    mutable bool published_ = false;
};

// True when `a` and `b` are one file: the same device and inode when both exist, the same
// canonical path (links in the folders resolved) when neither does.
bool IsSameFile(const std::string& a, const std::string& b);

// Closes with saving; a save that fails prints "[ERROR]:save package fail: %s\n" with the
// package's path and answers false.
bool CloseAndSave(services::CPackageContext& context);

// Why a whole-package check failed: the reason line, then each damaged file named as the file
// reports name them ("[ERROR]:File:[<name>] <why>").
void PrintVerifyFindings(const services::VerifyFindings& findings);

// A package built from other packages' stored data (a merge, a patch of two packages) checked
// before it is published, by the check the window's tasks run too (built_package_check.h):
// flushed (not yet published), then every piece and file digest checked. False after printing
// `failed_message` (when given) and why, naming each damaged file (a file whose data its source
// lacked); the caller then discards the package.
bool CheckBeforePublishing(services::CPackageContext& output, const char* failed_message);

// Overwrites a secret's bytes before its memory goes back.
void WipeText(std::string* text);

}  // namespace zpk::packager
