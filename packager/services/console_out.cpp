#include "services/console_out.h"

#include <cstdio>
#include <string>

namespace zpk::services {

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        std::fwrite(text.data(), 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
    }
    va_end(again);
}

}  // namespace zpk::services
