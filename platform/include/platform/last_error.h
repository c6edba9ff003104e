#pragma once
// The calling thread's last-error value, as the library's C-style functions report it.
#include <cstdint>

#include "platform/errors.h"

namespace zpk {

void SetLastError(uint32_t code);
uint32_t GetLastError();

// Maps an errno value to the error-code numbers above (one place for the whole project).
uint32_t ErrnoToError(int err);

// SetLastError(ErrnoToError(errno)); returns the code.
uint32_t SetLastErrorFromErrno();

}  // namespace zpk
