#pragma once
// The file a window task is about to write (a new package, patch or merged package). It is
// written beside its target as "<target>.partial-<random>" and moved into place when complete,
// so an old file there stays as it was until then (crash safety); a run killed meanwhile leaves
// its temporary behind, which the next writer of the target removes.
#include <string>
#include <vector>

#include "services/event_sink.h"

namespace zpk::services {

// Why a temporary beside the target was removed, in words.
inline constexpr char kStaleTemporaryRemoved[] =
    "a temporary file left by a run that did not finish: removed";

// True when the file at `path` can be replaced by that move: a regular file or a link (never a
// folder, also behind a link, nor a device or pipe), in a folder that lets its files be
// replaced. False with the last error set (5) otherwise.
bool CanReplaceOutput(const std::string& path);

// Removes the temporaries that killed runs left beside `target` and that no writer holds
// (ZPKRemoveStaleTemporaries); each is logged and, with a window's `sink`, named through it
// with kStaleTemporaryRemoved. Answers their paths, in the order removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& target,
                                                EventSinkHolder* sink = nullptr);

}  // namespace zpk::services
