#include "services/package_additions.h"

#include "platform/last_error.h"

namespace zpk::services {

std::vector<TNZPKArchive*> ChainPackages(TNZPKArchive* archive) {
    std::vector<TNZPKArchive*> packages;
    if (archive == nullptr) return packages;
    // Asking past the last package sets the last error; the caller's stays.
    const uint32_t code = GetLastError();
    const char* reason = GetLastErrorReason();
    for (uint32_t n = 0;; ++n) {
        TNZPKArchive* package = GetChainPackage(archive, n);
        if (package == nullptr) break;
        packages.push_back(package);
    }
    RestoreLastError(code, reason);
    return packages;
}

}  // namespace zpk::services
