#pragma once
// The services' event sink for the window thread. Workers call it on their own thread; each
// call is queued in order and a posted QEvent wakes the receiving window, which takes the
// events on its own thread. Records travelling in item events go back to the context's pool
// on the window thread, or at once when the receiver is gone: Detach (from the receiver's
// destructor, while the context and its pool still live) gives back every record still
// queued, and records posted afterwards are dropped (given back) by the worker. A refresh
// still reaches the frame after the receiver has gone (a delete posts it after its done).
#include <QEvent>
#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "services/event_sink.h"

namespace zpk::ui {

// A QObject that can be reached from other threads until Close: posts under a lock.
class CEventPort {
  public:
    explicit CEventPort(QObject* target) : target_(target) {}
    // Posts an event of `type` to the target; false (nothing posted) once closed.
    bool Post(QEvent::Type type);
    void Close();

  private:
    std::mutex mutex_;
    QObject* target_;
};

// The event type that tells a receiver its sink has events.
QEvent::Type TaskEventType();
// The event type that asks the frame to update its views (a refresh).
QEvent::Type RefreshEventType();

struct TaskEvent {
    enum class Type { kItem, kProgress, kRefresh, kOpenPackage, kDone, kCountDone, kFileFailed };
    Type type = Type::kProgress;
    services::PooledFileInfo record;
    services::ProgressKind kind = services::ProgressKind::kItem;
    uint64_t value = 0;
    uint32_t result = 0;
    std::string text;    // open package path, failed path
    std::string reason;  // why a file failed
    std::unique_ptr<services::CountTask> count;
};

class CTaskSink final : public services::EventSink {
  public:
    // `receiver` gets a TaskEventType() event whenever events wait; `frame` gets refreshes once
    // the receiver has gone.
    CTaskSink(QObject* receiver, std::shared_ptr<CEventPort> frame);
    ~CTaskSink() override;

    void OnItem(services::PooledFileInfo record) override;
    void OnProgress(services::ProgressKind kind, uint64_t value) override;
    void OnRefresh() override;
    void OnOpenPackage(const std::string& package_path) override;
    void OnTaskDone(uint32_t result) override;
    void OnCountDone(std::unique_ptr<services::CountTask> record) override;
    void OnFileFailed(const std::string& path, const std::string& reason) override;

    // The receiver's side: takes the events queued so far, in order.
    std::deque<TaskEvent> TakeEvents();
    // The receiver goes: queued records go back to their pool now, queued refreshes go on to
    // the frame, and later events are dropped (refreshes still reach the frame).
    void Detach();
    size_t QueuedForTest();

  private:
    void Push(TaskEvent event);

    std::mutex mutex_;
    std::deque<TaskEvent> queue_;
    QObject* receiver_;  // null once detached
    bool wake_posted_ = false;
    std::shared_ptr<CEventPort> frame_;
};

}  // namespace zpk::ui
