/*
 * Formats text through FormatPrintable and writes it to standard output, flushing after each write
 * so that it appears at once even in a pipe.
 */
#include "services/console_out.h"

#include <cstdio>
#include <string>

#include "platform/printable_text.h"

namespace zpk::services {

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatPrintable(format, args);
    va_end(args);
    ConsoleWrite(text);
}

void ConsoleWrite(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zpk::services
