#pragma once
// What the command-line face prints: UTF-8 bytes on standard output, flushed at once so that
// progress and messages appear in the order the work makes them.
#include <cstdarg>
#include <string_view>

namespace zpk::services {

// printf formatting; every "%s" argument (a name, a path, a reason) shows its control
// characters as '?' (platform/printable_text.h), so that a name cannot drive the terminal.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program's own text as it stands (a message with line breaks, a progress line that
// begins with a carriage return); anything from outside in it must be printable already.
void ConsoleWrite(std::string_view text);

}  // namespace zpk::services
