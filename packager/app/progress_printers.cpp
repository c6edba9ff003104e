/*
 * Turns progress reports into console and trace lines, staying silent for the first second so that
 * short runs print nothing. Both printers pass their numbers through Report to DecideProgress,
 * which holds the timing rule and takes the clock as an argument. The start times are shared by
 * all objects of a printer class, so a run has to begin with a report of done = 0 to restart its
 * clock.
 */
#include "progress_printers.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "console_print.h"
#include "platform/printable_text.h"
#include "services/logger.h"
#include "services/text_convert.h"

namespace zpk::packager {

namespace {

constexpr uint64_t kQuietMs = 1000;

// Each printer keeps one start time for the process, as a run reports from one thread.
std::atomic<uint64_t> g_patch_start{0};
std::atomic<uint64_t> g_compress_start{0};

bool Report(std::atomic<uint64_t>* start, double total, double done, double* percent, bool* print) {
    uint64_t start_ms = start->load();
    const bool answer =
        DecideProgress(total, done, MonotonicMilliseconds(), &start_ms, print, percent);
    start->store(start_ms);
    return answer;
}

}  // namespace

uint64_t MonotonicMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool DecideProgress(double total, double done, uint64_t now_ms, uint64_t* start_ms, bool* print,
                    double* percent) {
    *print = false;
    *percent = total == 0 ? 100.0 : done * 100.0 / total;
    // Tested before the percentage, so an empty run (total 0, done 0) goes on although it counts
    // as 100%.
    if (done == 0) {
        *start_ms = now_ms;
        return true;
    }
    // Strictly more than a second: with a start of 5000, a report at 6000 is still quiet and one
    // at 6001 prints. From then on the answer is true even at 100%.
    if (now_ms - *start_ms > kQuietMs) {
        *print = true;
        return true;
    }
    return !(*percent >= 100.0);  // a percentage that is not a number goes on
}

void processPatch::progress(double total, double done, const char* name, bool) {
    double percent = 0;
    bool print = false;
    // The answer is dropped because this interface returns nothing; a patch run cannot be stopped
    // from here.
    Report(&g_patch_start, total, done, &percent, &print);
    if (!print) return;
    const std::string file = services::FromAnsi(name != nullptr ? name : "");
    ConsoleWrite(FormatLine(file.c_str(), percent));
    services::Velk1xCmdsLogger().Trace("[file]%s patch process:%f%%", file.c_str(), percent);
}

std::string processPatch::FormatLine(const char* name, double percent) {
    char number[64];
    // Four decimals already exceed the minimum width of 2, so 5 shows as "5.0000" without a
    // leading zero.
    std::snprintf(number, sizeof number, "%02.4f", percent);
    return std::string("\r[file]") + PrintableText(name) + ":" + number + "%";
}

bool processCompress::OnProgress(double total, double done) {
    double percent = 0;
    bool print = false;
    const bool answer = Report(&g_compress_start, total, done, &percent, &print);
    if (print) {
        ConsoleWrite(FormatLine(percent));
        services::Velk1xCmdsLogger().Trace("Backup process:%f%%", percent);
    }
    return answer;
}

std::string processCompress::FormatLine(double percent) {
    char number[64];
    std::snprintf(number, sizeof number, "%02.4f", percent);
    return std::string("\r") + number + "%";
}

}  // namespace zpk::packager
