#pragma once
// How package work reports to whoever waits for it. Workers post events; they never wait for
// the receiver and never touch a window. The window face implements EventSink (its adaptor
// turns each call into a queued signal on the window thread); the command line has no sink
// and prints its own progress instead.
//
// Events keep the numbers the window face knows them by (kEvent*), and a progress event keeps
// its kind numbers (ProgressKind). A listing record travels in a PooledFileInfo: whoever
// drops it gives it back to the context's pool, so a record sent to a detached sink, or one
// the receiver throws away, is never lost. A count record travels in a unique_ptr and is freed
// the same way.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "services/count_task.h"
#include "services/file_info_pool.h"

namespace zpk::services {

inline constexpr uint32_t kEventProgress = 0x8401;
inline constexpr uint32_t kEventRefresh = 0x8403;
inline constexpr uint32_t kEventOpenPackage = 0x8404;
inline constexpr uint32_t kEventTaskDone = 0x8463;

// The kind of a progress event, and what its value says.
enum class ProgressKind : uint32_t {
    kItem = 0xFFFF,         // an item begins (its record names it), or without a record one
                            // unnamed step is done; for a search, each record is one match
    kFileWritten = 0xFFFE,  // a file is written completely; value: its size in bytes
    kFileBytes = 0xFFFD,    // value: bytes of the current file written so far
    kPerMille = 0xFFFC,     // clear or verify progress; value: 0 to 1000
    kPackEnd = 0,           // end of a pack, extract or open-file task; value: 1000
    kDeleteEnd = 1000,      // end of a delete or remove-directory task; value: 0
};

// The receiver of a task's events. Calls come on the worker's thread, one at a time per task;
// an implementation queues the event for its own thread and returns at once.
class EventSink {
  public:
    virtual ~EventSink() = default;

    // kEventProgress of kind kItem; the record (empty for an unnamed step) is the receiver's.
    virtual void OnItem(PooledFileInfo record) = 0;
    // kEventProgress of any other kind.
    virtual void OnProgress(ProgressKind kind, uint64_t value) = 0;
    // kEventRefresh: the package changed; rebuild the listing.
    virtual void OnRefresh() = 0;
    // kEventOpenPackage: close the current package and open this one (a path without options).
    virtual void OnOpenPackage(const std::string& package_path) = 0;
    // kEventTaskDone: the task's last event, with its result code (0 success).
    virtual void OnTaskDone(uint32_t result) = 0;
    // kEventTaskDone of a count: the filled record, the receiver's from now on.
    virtual void OnCountDone(std::unique_ptr<CountTask> record) = 0;
    // A file was left out or failed (a local path, or a name in the package) and why, as the
    // command line prints it. Receivers that keep no list of them may ignore it.
    virtual void OnFileFailed(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
};

// Where a context or a task sends its events. Empty (no sink given) means the command line:
// the work prints its progress itself. A sink can be detached while work still runs (its
// window went away): from then on events are dropped, records going back to their pool and
// count records freed, and the work goes on as for a window. A call already under way when
// Detach returns still finishes; the holder keeps the sink alive for it.
class EventSinkHolder {
  public:
    EventSinkHolder() = default;
    explicit EventSinkHolder(std::shared_ptr<EventSink> sink) { Attach(std::move(sink)); }
    EventSinkHolder(const EventSinkHolder&) = delete;
    EventSinkHolder& operator=(const EventSinkHolder&) = delete;

    // A null sink turns the holder back to the command line.
    void Attach(std::shared_ptr<EventSink> sink);
    void Detach();
    // True when no sink is given: progress is printed, not posted.
    bool IsCommandLine() const;

    void PostItem(PooledFileInfo record);
    // kItem goes to OnItem without a record.
    void PostProgress(ProgressKind kind, uint64_t value);
    void PostRefresh();
    void PostOpenPackage(const std::string& package_path);
    void PostTaskDone(uint32_t result);
    void PostCountDone(std::unique_ptr<CountTask> record);
    void PostFileFailed(const std::string& path, const std::string& reason);

  private:
    std::shared_ptr<EventSink> Current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<EventSink> sink_;  // null when detached or on the command line
    bool has_receiver_ = false;        // a sink was given (it may be detached by now)
};

}  // namespace zpk::services
