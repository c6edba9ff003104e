#pragma once
// Naming what a merge or patch worker could not open or create, so that its receiver's failure
// box says which package it was and not only an error number.
#include <cstdint>
#include <string>
#include <vector>

#include "services/event_sink.h"

namespace zpk::services {

// After a chain of `packages` failed to open with `code`: names the first package that does not
// open on its own, with its own error; when each opens alone (a patch that does not fit the
// chain before it), the last one with `code`.
void ReportChainOpenFailure(EventSinkHolder* sink, const std::vector<std::string>& packages,
                            uint32_t code);

// After the output `path` could not be created with `code`.
void ReportOutputFailure(EventSinkHolder* sink, const std::string& path, uint32_t code);

}  // namespace zpk::services
