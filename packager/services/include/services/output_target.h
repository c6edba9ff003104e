#pragma once
// The file a window task is about to write (a new package, patch or merged package). It is
// written beside its target as "<target>.partial-<random>" and moved into place when complete,
// so an old file there stays as it was until then (crash safety); a run killed meanwhile leaves
// its temporary behind, which the next writer of the target removes.
#include <string>
#include <vector>

#include "services/event_sink.h"

namespace zpk::services {

// True when the file at `path` can be replaced by that move: a regular file or a link (never a
// folder, also behind a link, nor a device or pipe), in a folder that lets its files be
// replaced. False with the last error set (5) otherwise.
bool CanReplaceOutput(const std::string& path);

}  // namespace zpk::services
