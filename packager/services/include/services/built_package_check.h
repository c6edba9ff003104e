#pragma once
// The check of a package built from other packages' stored data (a merged chain, a patch between
// two packages) before it is published. The copy takes that data as it is: a file whose data its
// source lacks (cleared or damaged pieces) would reach the new package broken, under digests
// that say so, and a package published that way looks complete. The command line and the
// window's tasks run this one check and discard what fails it.
#include <cstdint>

#include "services/event_sink.h"
#include "services/package_context.h"

namespace zpk::services {

struct BuiltPackageCheck {
    // The flush's error when it failed (nothing was checked then), else 0.
    uint32_t save_code = 0;
    // What the whole-package check found (code 0 when it passed).
    VerifyFindings findings;
    bool Passed() const { return save_code == 0 && findings.code == 0; }
};

// Flushes the created `output` (which stays unpublished and open) and checks every piece and
// file digest of it.
BuiltPackageCheck CheckBuiltPackage(CPackageContext& output);

// Names each damaged file of `findings` with why (file_report.h): to the task's receiver, or on
// standard output without one.
void ReportDamagedFiles(EventSinkHolder* sink, const VerifyFindings& findings);

// CheckBuiltPackage for a window task: the damaged files are named to the task's receiver and
// logged. Answers 0 when the output may be published, the flush's error, or `damaged_code` when
// the check failed; the caller discards the output on anything but 0.
uint32_t CheckBuiltPackageForTask(CPackageContext& output, EventSinkHolder* sink,
                                  uint32_t damaged_code);

}  // namespace zpk::services
