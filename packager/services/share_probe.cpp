#include "services/share_probe.h"

#include "platform/fail.h"
#include "platform/file_io.h"

namespace zpk::services {

bool ProbeShareMode(const std::string& local_path) {
    PosixFile file;
    if (!file.Open(local_path, FileOpenMode::ReadWrite)) return false;
    if (!file.TryLockExclusive()) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
        return Fail(ERROR_SHARING_VIOLATION, "share-mode probe: another writer holds the package");
    }
    return true;  // the descriptor, and with it the lock, goes here
}

}  // namespace zpk::services
