#include "platform/last_error.h"

#include <atomic>
#include <cerrno>

#include "platform/debug_out.h"

namespace zpk {

namespace {
thread_local uint32_t t_last_error = ERROR_SUCCESS;
thread_local const char* t_last_error_reason = nullptr;
// Set once any thread's write passed the file size limit: workers write, one thread reports.
std::atomic<bool> g_file_size_limit_reached{false};
constexpr char kFileSizeLimitReason[] = "the file size limit (ulimit -f) was reached";
}  // namespace

void SetLastError(uint32_t code) {
    t_last_error = code;
    t_last_error_reason = nullptr;
}

uint32_t GetLastError() { return t_last_error; }

void SetLastErrorReason(uint32_t code, const char* reason) {
    RestoreLastError(code, reason);
    // Checked first: with the switch off a failure costs no formatting.
    if (reason != nullptr && *reason != '\0' && DebugOutputEnabled()) {
        DebugOutput(FormatErrorReasonLine(code, reason));
    }
}

const char* GetLastErrorReason() {
    return t_last_error_reason != nullptr ? t_last_error_reason : "";
}

void RestoreLastError(uint32_t code, const char* reason) {
    t_last_error = code;
    t_last_error_reason = reason;
}

std::string FormatErrorReasonLine(uint32_t code, const char* reason) {
    return "error " + std::to_string(code) + ": " + (reason != nullptr ? reason : "") + "\n";
}

uint32_t ErrnoToError(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_INVALID_PARAMETER;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EFBIG:
            // A write past RLIMIT_FSIZE (SIGXFSZ ignored): no more room for this file, as with
            // a full disk; the texts for the code say which it was.
            g_file_size_limit_reached.store(true, std::memory_order_relaxed);
            return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_CAN_NOT_COMPLETE;
    }
}

uint32_t SetLastErrorFromErrno() {
    const int err = errno;
    uint32_t code = ErrnoToError(err);
    if (err == EFBIG) {
        SetLastErrorReason(code, kFileSizeLimitReason);
    } else {
        SetLastError(code);
    }
    return code;
}

bool FileSizeLimitReached() { return g_file_size_limit_reached.load(std::memory_order_relaxed); }

const char* FileSizeLimitText() { return kFileSizeLimitReason; }

}  // namespace zpk
