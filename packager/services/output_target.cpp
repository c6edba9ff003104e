/*
 * Checks that an output path can be replaced before anything is written there, and removes stale
 * temporaries of a target, logging each removal and also posting it to a sink that is not the
 * command line's.
 */
#include "services/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fail.h"
#include "platform/last_error.h"
#include "services/logger.h"
#include "zpk/package_path.h"

namespace zpk::services {

bool CanReplaceOutput(const std::string& path) {
    struct stat target {};
    struct stat own {};
    // stat follows a link, so a link to a folder is refused; lstat sees the path itself, so a FIFO
    // or device is refused. A missing path passes.
    if ((stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ||
        (lstat(path.c_str(), &own) == 0 && !S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode))) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    // Creating or replacing a name changes its folder, so the folder's permissions count, checked
    // for the effective user.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    return true;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& target, EventSinkHolder* sink) {
    std::vector<std::string> removed;
    // A folder that cannot be listed holds none we could remove; creating there fails anyway.
    ZPKRemoveStaleTemporaries(target, &removed);
    for (const std::string& path : removed) {
        Velk1xCmdsLogger().Error("File:[%s] %s", path.c_str(), kStaleTemporaryRemoved);
        if (sink != nullptr && !sink->IsCommandLine())
            sink->PostFileFailed(path, kStaleTemporaryRemoved);
    }
    return removed;
}

}  // namespace zpk::services
