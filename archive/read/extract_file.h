#pragma once
// Copying a file out of a package to a local file. The data goes to a temporary file in the
// target folder, renamed into place only when complete: a failed or stopped extraction leaves
// an existing file untouched and nothing half-written behind.
#include <cstdint>
#include <string>

#include "zpk/package_api.h"
#include "zpk/safe_path.h"

class TNZPKArchive;
class ZPKExtractProgress;

// Extracts `name` below `output_dir` under its own virtual path, joined through the one safe
// conversion (archive/safe_path.h): a name with "..", ".", a leading separator, a drive prefix
// or control characters is refused (false, 87, the reason in `why`) and nothing is written;
// a folder on the way that is a symbolic link is refused with 5. `local_path` receives the
// joined path when given.
bool ExtractFileToDirectory(TNZPKArchive* ha, const char* name, const std::string& output_dir,
                            int32_t scope, ZPKExtractProgress* progress,
                            zpk::SafePathRefusal* why = nullptr, std::string* local_path = nullptr);
