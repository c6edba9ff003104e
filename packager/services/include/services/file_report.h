#pragma once
// Naming a file that packing left out or that an operation could not handle, so that nothing
// goes missing unnoticed: the log gets "File:[<path>] <reason>", and the task's receiver a
// file-failed event; without a receiver (the command line) standard output gets
// "[ERROR]:File:[<path>] <reason>".
#include <string>

#include "services/event_sink.h"

namespace zpk::services {

// `path` is a local path or a name in the package, without "?..." options.
void ReportFileProblem(EventSinkHolder* sink, const std::string& path, const std::string& reason);

// The reason text of an error code: "error <code>: <short text>".
std::string ErrorReason(uint32_t code);

}  // namespace zpk::services
