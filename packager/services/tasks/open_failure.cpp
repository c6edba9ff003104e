/*
 * Puts a file name and a reason to a failed package chain or output.
 */
#include "services/tasks/open_failure.h"

#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/file_report.h"
#include "zpk/flags.h"

namespace zpk::services {

void ReportChainOpenFailure(EventSinkHolder* sink, const std::vector<std::string>& packages,
                            uint32_t code) {
    if (packages.empty()) return;
    // Each package is opened alone, in order, and the first to fail is reported with its own
    // error. If they all open, the last is named with the chain's code.
    for (const std::string& package : packages) {
        CPackageArchiveGuard alone;
        if (!alone.Open(package, NZPK_OPEN_READ_ONLY, 0, true)) {
            ReportFileProblem(sink, package, ErrorReason(GetLastError()));
            return;
        }
    }
    ReportFileProblem(sink, packages.back(), ErrorReason(code));
}

void ReportOutputFailure(EventSinkHolder* sink, const std::string& path, uint32_t code) {
    ReportFileProblem(sink, path, ErrorReason(code));
}

}  // namespace zpk::services
