#pragma once
// The starting convention of every worker: the record goes to a new std::thread that first lowers
// its own priority one step (best effort: setpriority on the thread) and then runs the thread
// procedure, which owns and frees the record. When the thread cannot be made, the starter frees
// the record and answers the error; nothing is posted then.
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/errors.h"

namespace zpk::services {

// One step below normal for the calling thread; failures are ignored.
void LowerWorkerPriority();

template <typename Record>
uint32_t StartWorker(uint32_t (*thread_proc)(Record*), std::unique_ptr<Record> record) {
    if (!record) return ERROR_INVALID_PARAMETER;
    Record* handed = record.get();
    try {
        std::thread([thread_proc, handed] {
            LowerWorkerPriority();
            thread_proc(handed);
        }).detach();
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;  // `record` frees the record
    }
    record.release();  // the thread procedure owns it now
    return ERROR_SUCCESS;
}

}  // namespace zpk::services
