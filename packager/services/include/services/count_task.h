#pragma once
// The record of a count of local files (a folder's files and folders and their total size).
// The worker fills it and hands it over in its task-done event; the receiver owns it then.
#include <cstdint>
#include <memory>
#include <string>

#include "services/cancel_flag.h"

namespace zpk::services {

class EventSink;

struct CountTask {
    std::string local_path;  // the file or folder counted
    uint64_t total_size = 0;
    uint32_t count = 0;
    // Who gets the filled record; the worker takes it out before it hands the record over.
    std::shared_ptr<EventSink> notify;
    // Tested between the entries of a folder: a set flag ends the count where it is.
    std::shared_ptr<CancelFlag> cancel;
};

}  // namespace zpk::services
