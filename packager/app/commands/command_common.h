#pragma once
// Small steps the command handlers share: operands as typed, existence tests, replacing an
// existing output under -createalways, and closing a package with the save checked.
#include <cstdint>
#include <string>

#include "cmd_line_parser.h"

namespace zpk::services {
class CPackageContext;
}

namespace zpk::packager {

// The full path of an operand as typed ("package", 1 ...); empty when it is absent.
std::string FullPathOperand(const CCmdLineParser& parser, const char* name, int number);

// True when something is at the path (links not followed).
bool PathIsThere(const std::string& path);

// The full path of the "package" operand of a command that needs an existing package; "" after
// printing why when the operand is missing ("Invalid parameters.") or names nothing there.
std::string ExistingPackageOperand(const CCmdLineParser& parser);

// An output that exists: without -createalways prints "[ERROR]:Package file exist: %s\n" and
// answers false; with it removes the file ("[ERROR]:access forbidden!\n" and false when that
// fails, else "[WARN]:file %s delete successfully!\n"). True when nothing is there.
bool MakeRoomForOutput(const CCmdLineParser& parser, const std::string& path);

// Closes with saving; a save that fails prints "[ERROR]:save package fail: %s\n" with the
// package's path and answers false.
bool CloseAndSave(services::CPackageContext& context);

// Overwrites a secret's bytes before its memory goes back.
void WipeText(std::string* text);

}  // namespace zpk::packager
