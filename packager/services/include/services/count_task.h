#pragma once
// The record of a count of local files (a folder's files and folders and their total size).
// The worker fills it and hands it over in its task-done event; the receiver owns it then.
#include <cstdint>
#include <string>

namespace zpk::services {

struct CountTask {
    std::string local_path;  // the file or folder counted
    uint64_t total_size = 0;
    uint32_t count = 0;
};

}  // namespace zpk::services
