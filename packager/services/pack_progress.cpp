/*
 * Turns progress callbacks into console output and log traces, or into events for a window. The
 * current pack, guarded by a mutex, supplies the name and context that PrintPackProgress and
 * ProgressTickToWindow cannot get from their value argument, so it has to be set before they run.
 * ProgressToWindow gets its context through that argument instead.
 */
#include "services/pack_progress.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "services/console_out.h"
#include "services/logger.h"
#include "services/package_context.h"

namespace zpk::services {

namespace {

struct CurrentPack {
    std::mutex mutex;
    CPackageContext* context = nullptr;
    std::string name;
};

CurrentPack& Current() {
    static CurrentPack* current = new CurrentPack;  // callbacks may run until the process ends
    return *current;
}

// The time the current file started, for the window's one-second rule.
std::atomic<int64_t> g_file_started_ms{0};

// The steady clock keeps a change of the system time from distorting the elapsed time.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The lock covers only the read of the pointer, so the context must outlive a callback that has
// already fetched it.
CPackageContext* CurrentContext() {
    std::lock_guard<std::mutex> hold(Current().mutex);
    return Current().context;
}

std::string CurrentName() {
    std::lock_guard<std::mutex> hold(Current().mutex);
    return Current().name;
}

// An empty total counts as complete, which also avoids dividing zero by zero.
double Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 100.0 : static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

}  // namespace

uint32_t PerMilleOf(uint64_t done, uint64_t total) {
    if (total == 0) return 1000;
    // Multiplying as double avoids integer overflow for huge sizes. The result is cut, not
    // rounded: 1999 of 2000 gives 999. A done beyond total is capped at 1000.
    const double per_mille = static_cast<double>(done) * 1000.0 / static_cast<double>(total);
    return per_mille >= 1000.0 ? 1000 : static_cast<uint32_t>(per_mille);
}

void SetCurrentPack(CPackageContext* context, const std::string& name) {
    std::lock_guard<std::mutex> hold(Current().mutex);
    Current().context = context;
    Current().name = name;
}

void ClearCurrentPack() { SetCurrentPack(nullptr, std::string()); }

void PrintPackProgress(void* value, uint32_t done, uint32_t total, uint32_t finished) {
    (void)value;
    if (finished == 0) {
        const double percent = Percent(done, total);
        // The carriage return lets the next percentage overwrite this one; the closing message
        // starts with a newline to leave the last one visible.
        ConsolePrint("%02.1f%%\r", percent);
        Velk1xCmdsLogger().Trace("package process:%f%%", percent);
    } else {
        ConsolePrint("\n%s:..complete\n", CurrentName().c_str());
    }
}

void ProgressTickToWindow(void* value, uint32_t done, uint32_t total, uint32_t finished) {
    (void)value;
    CPackageContext* context = CurrentContext();
    if (finished != 0) {
        if (context != nullptr)
            context->GetNotifyTarget()->PostProgress(ProgressKind::kFileWritten, total);
        return;
    }
    // A tick with done 0 marks the start of a file and restarts the clock that later ticks are
    // measured against.
    if (done == 0) {
        g_file_started_ms.store(NowMs(), std::memory_order_relaxed);
        return;
    }
    // A tick at 400 ms posts nothing, one at 1200 ms posts its bytes, so short files report only
    // their end.
    if (NowMs() - g_file_started_ms.load(std::memory_order_relaxed) > 1000 && context != nullptr)
        context->GetNotifyTarget()->PostProgress(ProgressKind::kFileBytes, done);
}

// Here total comes before done, the reverse of the tick callbacks and of PerMilleOf.
void ProgressToWindow(void* value, uint64_t total, uint64_t done) {
    auto* context = static_cast<CPackageContext*>(value);
    if (context != nullptr)
        context->GetNotifyTarget()->PostProgress(ProgressKind::kPerMille, PerMilleOf(done, total));
}

void PrintClearProgress(void* value, uint64_t total, uint64_t done) {
    (void)value;
    const double percent = Percent(done, total);
    ConsolePrint("\n%02.4f%%\n", percent);
    Velk1xCmdsLogger().Trace("clear process:%f%%", percent);
}

}  // namespace zpk::services
