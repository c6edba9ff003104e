#pragma once
// The calling thread's last-error value, as the library's C-style functions report it.
#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace zpk {

// Also clears the reason: a reason never outlives the error it explains.
void SetLastError(uint32_t code);
uint32_t GetLastError();

// Sets the code with a fixed reason saying which check failed, for a logger to read later.
// `reason` is kept by pointer: a string literal, never formatted, never a path, a name or a
// password. With ZPK_DEBUG_OUTPUT on, prints FormatErrorReasonLine through DebugOutput.
void SetLastErrorReason(uint32_t code, const char* reason);

// The reason given with the thread's last error; "" when none.
const char* GetLastErrorReason();

// Puts back a code and reason saved before cleanup that may overwrite them. Prints nothing:
// the reason was printed when it was first given.
void RestoreLastError(uint32_t code, const char* reason);

// "error <code>: <reason>" and a line break.
std::string FormatErrorReasonLine(uint32_t code, const char* reason);

// Maps an errno value to the error-code numbers above (one place for the whole project).
uint32_t ErrnoToError(int err);

// SetLastError(ErrnoToError(errno)); returns the code. EFBIG also leaves the reason that the
// file size limit was reached.
uint32_t SetLastErrorFromErrno();

// True once a write of this process failed with EFBIG (the file size limit, `ulimit -f`, with
// SIGXFSZ ignored): the error 112 (ERROR_DISK_FULL) that gave is that limit, not a full disk,
// so the text for 112 says so (FileSizeLimitText).
bool FileSizeLimitReached();
const char* FileSizeLimitText();

}  // namespace zpk
