#pragma once
// Naming a file that packing left out or that an operation could not handle, so that nothing
// goes missing unnoticed: the log gets "File:[<path>] <reason>", and the task's receiver a
// file-failed event; without a receiver (the command line) standard output gets
// "[ERROR]:File:[<path>] <reason>", or "[WARN]:File:[<path>] <reason>" for a file left out by a
// rule, which is no failure.
#include <string>

#include "services/event_sink.h"

namespace zpk::services {

// `path` is a local path or a name in the package, without "?..." options.
void ReportFileProblem(EventSinkHolder* sink, const std::string& path, const std::string& reason);

// A file left out by a rule (a symbolic link not followed, a socket, FIFO or device, a hidden
// name a walk skips): named as above, but as a warning, since a run that succeeds must not print
// an error line. The window's receiver gets the same file-failed event, which lists it with the
// files left out.
void ReportFileSkipped(EventSinkHolder* sink, const std::string& path, const std::string& reason);

// The reason text of an error code: "error <code>: <short text>".
std::string ErrorReason(uint32_t code);

}  // namespace zpk::services
