#pragma once
// The command table and the dispatcher of Packager's command line. Every handler takes the
// parser and answers a result code; the dispatcher prints the verdict messages of a rejected
// line, or runs the keyword's handler and prints its result line.
#include <cstdint>
#include <map>
#include <string>

#include "cmd_line_parser.h"

namespace zpk::packager {

// Handler results.
inline constexpr uint32_t kCmdNoCommand = 0;   // no keyword: the window face opens
inline constexpr uint32_t kCmdDone = 1;        // "[OVER]:<keyword> action completed."
inline constexpr uint32_t kCmdOpenWindow = 3;  // the window face opens with the package
inline constexpr uint32_t kCmdFailed = 4;      // "[OVER]:<keyword> action failed."

using CmdHandler = uint32_t (*)(CCmdLineParser& parser);
using CommandTable = std::map<std::string, CmdHandler>;

// Fills the table with the 34 keywords (the order of ActionTable, cmd_tables.h).
void RegisterCommands();
CommandTable& GetCommandTable();

// Prints the verdict messages of a rejected line and answers 4; else runs the keyword's
// handler, prints its result line and answers its code; 0 when no keyword was given.
uint32_t DispatchCommand(CCmdLineParser& parser);

// "[OVER]:%s action completed.\n" for 1, "[OVER]:%s action failed.\n" for 4, nothing else.
void PrintActionResult(const std::string& keyword, uint32_t code);

// ASCII lower case in place (the same folding as the parser's).
void ToLowerInPlace(std::string* text);
std::string ToLowerString(const std::string& text);

}  // namespace zpk::packager
