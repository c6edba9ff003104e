#pragma once
// The command-line face's one output helper: printf formatting of UTF-8 text to standard
// output, flushed at once so that lines from the parser, the dispatcher and a handler reach a
// launcher or a pipe in the order they were printed. Every "%s" argument (a path, a name, a
// reason) shows its control characters as '?' (platform/printable_text.h), so a name can never
// clear the screen or start a line of its own; the format's line ends and carriage returns stay.
#include "services/console_out.h"

namespace zpk::packager {

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program's own text as it stands (a message with line breaks, a help line with tabs, a
// progress line that begins with a carriage return); a name in it must be printable already.
using services::ConsoleWrite;

}  // namespace zpk::packager
