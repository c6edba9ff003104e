#pragma once
// A search of the package on a worker: each match is an item event with a pooled record, then
// the done event with 0 marks the end.
#include <cstdint>
#include <memory>

#include "services/event_sink.h"
#include "services/search_match.h"

namespace zpk::services {

class CPackageContext;

struct SearchTask {
    std::shared_ptr<EventSink> notify;  // the result window
    SearchCriteria criteria;
    CPackageContext* context = nullptr;
};

// Runs the search and frees the record; answers 0.
uint32_t SearchThreadProc(SearchTask* record);
uint32_t StartSearchTask(std::unique_ptr<SearchTask> record);

}  // namespace zpk::services
