#pragma once
// Opening a local file with a program, as the window face's "open" does: the program (or
// xdg-open, the desktop's chooser of the program for a file, when none is named) is started with
// the file as its one argument through posix_spawnp, never through a shell, and is not waited
// for.
#include <cstdint>
#include <string>

namespace zpk::services {

// 0 when the program started; else the error of the start (2 when it is not found).
uint32_t StartProgramWithFile(const std::string& program, const std::string& file);

}  // namespace zpk::services
