/*
 * Saves a built package, verifies it and turns the outcome into a code for the task.
 * CheckBuiltPackage gathers the result; CheckBuiltPackageForTask logs a failure, reports each
 * damaged file to the sink and picks the code to return.
 */
#include "services/built_package_check.h"

#include "platform/errors.h"
#include "services/file_report.h"
#include "services/logger.h"

namespace zpk::services {

BuiltPackageCheck CheckBuiltPackage(CPackageContext& output) {
    BuiltPackageCheck check;
    // A failed save ends the check before any verification, so save_code alone tells of the
    // failure and the findings stay untouched.
    check.save_code = output.Save();
    if (check.save_code != ERROR_SUCCESS) return check;
    // Any failed check counts, also one whose findings carry no code of their own.
    if (output.VerifyPackage(&check.findings) != ERROR_SUCCESS && check.findings.code == 0)
        check.findings.code = ERROR_FILE_CORRUPT;
    return check;
}

void ReportDamagedFiles(EventSinkHolder* sink, const VerifyFindings& findings) {
    for (const auto& [name, why] : findings.damaged_files) ReportFileProblem(sink, name, why);
}

uint32_t CheckBuiltPackageForTask(CPackageContext& output, EventSinkHolder* sink,
                                  uint32_t damaged_code) {
    const BuiltPackageCheck check = CheckBuiltPackage(output);
    if (check.save_code != ERROR_SUCCESS) {
        Velk1xCmdsLogger().Error("[Check] %s cannot be saved: %s", output.GetPackagePath().c_str(),
                                 ErrorReason(check.save_code).c_str());
        // The save's own code goes back unchanged; damaged_code is kept for a package that was
        // saved but did not pass.
        return check.save_code;
    }
    if (check.Passed()) return ERROR_SUCCESS;
    Velk1xCmdsLogger().Error("[Check] %s is not published: %s (%u of %u pieces, %zu files)",
                             output.GetPackagePath().c_str(),
                             ErrorReason(check.findings.code).c_str(), check.findings.failed_pieces,
                             check.findings.piece_count, check.findings.damaged_files.size());
    ReportDamagedFiles(sink, check.findings);
    return damaged_code;
}

}  // namespace zpk::services
