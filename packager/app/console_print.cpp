/*
 * The whole text is formatted before anything is written, so each call makes exactly one
 * ConsoleWrite.
 */
#include "console_print.h"

#include <cstdarg>
#include <string>

#include "platform/printable_text.h"

namespace zpk::packager {

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatPrintable(format, args);
    va_end(args);
    ConsoleWrite(text);
}

}  // namespace zpk::packager
