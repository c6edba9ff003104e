#pragma once
// What the command-line face prints: UTF-8 bytes on standard output, flushed at once so that
// progress and messages appear in the order the work makes them.
#include <cstdarg>

namespace zpk::services {

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zpk::services
