// The queued event sink of the window face.
#include "task_sink.h"

#include <QCoreApplication>

namespace zpk::ui {

// The lock is held through the post, so once Close has returned no thread is still posting to the
// target, which can then be destroyed.
bool CEventPort::Post(QEvent::Type type) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (target_ == nullptr) return false;
    QCoreApplication::postEvent(target_, new QEvent(type));
    return true;
}

void CEventPort::Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    target_ = nullptr;
}

QEvent::Type TaskEventType() {
    // The static registers one number on the first call and keeps it; a fresh one per call would
    // never match what was posted.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type RefreshEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CTaskSink::CTaskSink(QObject* receiver, std::shared_ptr<CEventPort> frame)
    : receiver_(receiver), frame_(std::move(frame)) {}

CTaskSink::~CTaskSink() { Detach(); }

// Queues the event and posts a wake only if none is outstanding: three pushes before the window
// runs give one wake, and TakeEvents then hands over all three.
void CTaskSink::Push(TaskEvent event) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (receiver_ == nullptr) {
        const bool refresh = event.type == TaskEvent::Type::kRefresh;
        // Released before the port takes its own lock, so the two locks are never held together.
        hold.unlock();
        if (refresh && frame_) frame_->Post(RefreshEventType());
        return;  // `event` gives its record back here
    }
    queue_.push_back(std::move(event));
    if (!wake_posted_) {
        wake_posted_ = true;
        QCoreApplication::postEvent(receiver_, new QEvent(TaskEventType()));
    }
}

void CTaskSink::OnItem(services::PooledFileInfo record) {
    TaskEvent event;
    event.type = TaskEvent::Type::kItem;
    event.record = std::move(record);
    Push(std::move(event));
}

void CTaskSink::OnProgress(services::ProgressKind kind, uint64_t value) {
    TaskEvent event;
    event.type = TaskEvent::Type::kProgress;
    event.kind = kind;
    event.value = value;
    Push(std::move(event));
}

void CTaskSink::OnRefresh() {
    TaskEvent event;
    event.type = TaskEvent::Type::kRefresh;
    Push(std::move(event));
}

void CTaskSink::OnOpenPackage(const std::string& package_path) {
    TaskEvent event;
    event.type = TaskEvent::Type::kOpenPackage;
    event.text = package_path;
    Push(std::move(event));
}

void CTaskSink::OnTaskDone(uint32_t result) {
    TaskEvent event;
    event.type = TaskEvent::Type::kDone;
    event.result = result;
    Push(std::move(event));
}

// The event owns the record from here on; if the receiver has gone, Push drops the event and the
// record is destroyed with it.
void CTaskSink::OnCountDone(std::unique_ptr<services::CountTask> record) {
    TaskEvent event;
    event.type = TaskEvent::Type::kCountDone;
    event.count = std::move(record);
    Push(std::move(event));
}

void CTaskSink::OnFileFailed(const std::string& path, const std::string& reason) {
    TaskEvent event;
    event.type = TaskEvent::Type::kFileFailed;
    event.text = path;
    event.reason = reason;
    Push(std::move(event));
}

std::deque<TaskEvent> CTaskSink::TakeEvents() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Cleared under the same lock that empties the queue; left set, later pushes would queue with
    // no wake to follow.
    wake_posted_ = false;
    return std::exchange(queue_, {});
}

// A second call, as from the destructor after an explicit one, finds no receiver and an empty
// queue and changes nothing.
void CTaskSink::Detach() {
    std::deque<TaskEvent> left;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (receiver_ != nullptr) QCoreApplication::removePostedEvents(receiver_, TaskEventType());
        receiver_ = nullptr;
        // Moved out so that posting to the frame and destroying the records happen after the lock
        // is released.
        left = std::exchange(queue_, {});
    }
    for (const TaskEvent& event : left) {
        if (event.type == TaskEvent::Type::kRefresh && frame_) frame_->Post(RefreshEventType());
    }
    // `left` gives every queued record back to its pool here.
}

size_t CTaskSink::QueuedForTest() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.size();
}

}  // namespace zpk::ui
