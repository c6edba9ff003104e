#include "services/event_sink.h"

#include <utility>

namespace zpk::services {

void EventSinkHolder::Attach(std::shared_ptr<EventSink> sink) {
    std::lock_guard<std::mutex> hold(mutex_);
    has_receiver_ = sink != nullptr;
    sink_ = std::move(sink);
}

void EventSinkHolder::Detach() {
    std::shared_ptr<EventSink> gone;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        gone = std::move(sink_);
    }
    // `gone` may be the last reference: the sink is destroyed here, outside the lock.
}

bool EventSinkHolder::IsCommandLine() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return !has_receiver_;
}

std::shared_ptr<EventSink> EventSinkHolder::Current() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sink_;
}

// Each call runs outside the lock, so a sink may call back into the holder (or detach it).
// Without a sink the arguments are dropped: a record goes back to its pool, a count record is
// freed.

void EventSinkHolder::PostItem(PooledFileInfo record) {
    if (auto sink = Current()) sink->OnItem(std::move(record));
}

void EventSinkHolder::PostProgress(ProgressKind kind, uint64_t value) {
    auto sink = Current();
    if (!sink) return;
    if (kind == ProgressKind::kItem)
        sink->OnItem(PooledFileInfo());
    else
        sink->OnProgress(kind, value);
}

void EventSinkHolder::PostRefresh() {
    if (auto sink = Current()) sink->OnRefresh();
}

void EventSinkHolder::PostOpenPackage(const std::string& package_path) {
    if (auto sink = Current()) sink->OnOpenPackage(package_path);
}

void EventSinkHolder::PostTaskDone(uint32_t result) {
    if (auto sink = Current()) sink->OnTaskDone(result);
}

void EventSinkHolder::PostCountDone(std::unique_ptr<CountTask> record) {
    if (auto sink = Current()) sink->OnCountDone(std::move(record));
}

void EventSinkHolder::PostFileFailed(const std::string& path, const std::string& reason) {
    if (auto sink = Current()) sink->OnFileFailed(path, reason);
}

}  // namespace zpk::services
