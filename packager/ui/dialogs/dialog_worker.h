#pragma once
// The worker thread of a dialog (patch, merge). The dialog owns the thread and joins it when it
// goes, so no worker outlives the dialog that receives its events; the worker itself never
// waits for the dialog, so the join ends.
#include <memory>
#include <system_error>
#include <thread>

#include "platform/errors.h"
#include "services/tasks/worker_start.h"

namespace zpk::ui {

class CDialogWorker {
  public:
    CDialogWorker() = default;
    CDialogWorker(const CDialogWorker&) = delete;
    CDialogWorker& operator=(const CDialogWorker&) = delete;
    ~CDialogWorker() { Join(); }

    // Runs `thread_proc` on a new thread one step below normal priority; the procedure owns and
    // frees the record. When no thread can be made the record is freed here and an error
    // answered (nothing is posted then).
    template <typename Record>
    uint32_t Start(uint32_t (*thread_proc)(Record*), std::unique_ptr<Record> record) {
        if (!record) return ERROR_INVALID_PARAMETER;
        Join();  // the previous run has posted its end
        Record* handed = record.get();
        try {
            thread_ = std::thread([thread_proc, handed] {
                services::LowerWorkerPriority();
                thread_proc(handed);
            });
        } catch (const std::system_error&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        record.release();
        return ERROR_SUCCESS;
    }

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

}  // namespace zpk::ui
