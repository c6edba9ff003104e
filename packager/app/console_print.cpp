#include "console_print.h"

#include <cstdarg>
#include <cstdio>

namespace zpk::packager {

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace zpk::packager
