#pragma once
// Merging a package chain into one new package on a worker. The chain opens strictly (each patch
// must belong to the chain before it); the output is made for the chain's total entry count + 16,
// every file of the chain is copied into it, and it is published (moved into place) only when
// all went well. The copy takes the chain's stored data as it is, so the output is checked
// before it is published (built_package_check.h): a file whose data the chain lacks (cleared or
// damaged pieces) is named in a file event and the merge fails as a failed copy does. Any
// failure leaves nothing at the target. Temporaries that killed runs left beside the output are
// removed before it is made, each named in a file event (output_target.h). Events: an unnamed
// item after the open and after the create, then done with 0, the open's or create's code, 995
// for a failed copy or check, or the save's or close's code.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/event_sink.h"

namespace zpk::services {

// A copy that failed.
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;

struct MergeTask {
    std::vector<std::string> packages;  // the base, then its patches in order
    std::string output;
    std::shared_ptr<EventSink> notify;
};

uint32_t MergeThreadProc(MergeTask* record);
uint32_t StartMergeTask(std::unique_ptr<MergeTask> record);

}  // namespace zpk::services
