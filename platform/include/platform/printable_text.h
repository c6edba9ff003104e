#pragma once
// Text from outside a program (a name in a package, a local path, a command-line argument,
// another library's message) as a terminal or a log line may show it. Such text can hold
// control characters: shown raw, an escape sequence in a file name clears the screen or
// rewrites what was printed, a line break starts a line that passes for the program's own.
// Every control byte (below 0x20, and DEL: the bytes no stored name may hold) becomes '?'.
// Other bytes, UTF-8 sequences among them, stay as they are.
#include <cstdarg>
#include <string>
#include <string_view>

namespace zpk {

std::string PrintableText(std::string_view text);

// vsnprintf, with every "%s" argument shown as PrintableText gives it. The format is the
// program's own, so its bytes (a message's line ends, a progress line's leading carriage
// return, a tab between columns) stay. For the programs' output helpers, whose string
// arguments are names and texts from outside.
std::string FormatPrintable(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace zpk
