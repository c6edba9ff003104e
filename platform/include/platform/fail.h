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

// With a fixed reason saying which check failed (a string literal; see SetLastErrorReason).
inline bool Fail(uint32_t code, const char* reason) {
    SetLastErrorReason(code, reason);
    return false;
}

// For a caller that answers `code` for a step that just failed: the step's own reason is
// kept when the step failed with the same code and gave one (it names the check more
// precisely), else `reason` is given.
inline bool FailKeepingReason(uint32_t code, const char* reason) {
    if (GetLastError() == code && *GetLastErrorReason() != '\0') return false;
    return Fail(code, reason);
}

}  // namespace zpk
