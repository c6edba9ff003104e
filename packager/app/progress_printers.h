#pragma once
// The console progress printers of the command line: processPatch for patch building and
// chain copying, processCompress for the backup converter. After the first second of a run
// every report prints a line (beginning with CR, so each overwrites the last) and a trace line.
#include <cstdint>
#include <string>

#include "zpk/compress_interface.h"
#include "zpk/patch_progress.h"

namespace zpk::packager {

// What one report does, given the time now (monotonic milliseconds) and the run's start time
// kept in `*start_ms`: done = 0 starts the run (true); after more than a second `*print` is set
// (true); within the first second the answer is false once the percentage reaches 100, true
// below it (and for a percentage that is not a number). A total of 0 counts as 100%.
bool DecideProgress(double total, double done, uint64_t now_ms, uint64_t* start_ms, bool* print,
                    double* percent);

// Milliseconds of a monotonic clock.
uint64_t MonotonicMilliseconds();

class processPatch : public ZPKPatchProgress {
  public:
    // Prints "\r[file]<name>:<percent>%" once the run is past its first second.
    void progress(double total, double done, const char* name, bool finished) override;
    // The line progress prints; the name's control characters show as '?'.
    static std::string FormatLine(const char* name, double percent);
};

class processCompress : public ZPKCompressProgress {
  public:
    // Prints "\r<percent>%" once the run is past its first second; false stops the converter.
    bool OnProgress(double total, double done) override;
    static std::string FormatLine(double percent);
};

}  // namespace zpk::packager
