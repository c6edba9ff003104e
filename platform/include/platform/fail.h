#pragma once
// The failure return of the library's C-style functions: sets the thread's last error and
// answers false, so a failing branch reads `return Fail(ERROR_...);`.
#include <cstdint>

#include "platform/last_error.h"

namespace zpk {

inline bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

}  // namespace zpk
