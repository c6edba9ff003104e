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

// The reason a checked extraction gives when the contents do not match their digest (one
// object, so that a caller can tell this failure by the reason's address).
inline constexpr char kDigestMismatchReason[] = "file contents: digest mismatch";

// ExtractFile of the chain's `name` to `local_path`, with the contents also held against the
// digest the writer stored (when it stored one) in the same pass: a mismatch fails with 1392
// and kDigestMismatchReason, and nothing is put in place. `*data_failed` tells a file with a
// digest whose stored data could not be read back or does not match it (it does not verify)
// from a failure of the copy itself.
bool ExtractFileChecked(TNZPKArchive* ha, const char* name, const char* local_path,
                        bool* data_failed);

// The same, with `local_path` relative to the open folder `dir_fd` (AT_FDCWD: an ordinary path,
// whose folders are made when missing). Below a folder descriptor nothing else is made.
bool ExtractFileCheckedAt(TNZPKArchive* ha, const char* name, int dir_fd, const char* local_path,
                          bool* data_failed);
