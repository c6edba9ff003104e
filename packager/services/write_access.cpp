/*
 * Maps the requested access bits to a faccessat mode and leaves the reason for a refusal as the
 * last error.
 */
#include "services/write_access.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fail.h"
#include "platform/last_error.h"

namespace zpk::services {

bool CheckWriteAccess(const std::string& path, uint32_t desired_access) {
    if (path.empty()) return Fail(ERROR_INVALID_PARAMETER);
    int mode = 0;
    if (desired_access & (kGenericRead | kGenericAll)) mode |= R_OK;
    if (desired_access & (kGenericWrite | kGenericAll)) mode |= W_OK;
    if (desired_access & (kGenericExecute | kGenericAll)) mode |= X_OK;
    // AT_EACCESS asks for the effective user, not the real one; without access bits only existence
    // is tested.
    if (faccessat(AT_FDCWD, path.c_str(), mode == 0 ? F_OK : mode, AT_EACCESS) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace zpk::services
