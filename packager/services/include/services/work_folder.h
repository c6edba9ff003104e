#pragma once
// The process's private folder for work files (diff containers, temporary lists, files opened
// with another program, drag-out copies): made on first use with mkdtemp under $TMPDIR (else
// /tmp), so only this user can enter it (0700), and removed with everything in it when the
// process that made it exits normally (an exit handler registered when it is made). A child
// process that exits leaves it alone. The path stays valid to the end of the process, for
// threads and exit handlers still running then, though the folder may be gone by then.
#include <string>

#include "platform/file_io.h"

namespace zpk::services {

// The folder's path; false (last error set) when it cannot be made.
bool GetWorkFolder(std::string* out);

// A new empty file in the work folder whose name ends with `suffix` (a plain name ending such
// as ".zpk"), made with O_EXCL and mode 0600; `*path` receives its name.
bool CreateWorkFile(const std::string& suffix, PosixFile* file, std::string* path);

}  // namespace zpk::services
