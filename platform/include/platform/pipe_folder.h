#pragma once
// The named pipes between PackagerConsole and the Packager it starts: FIFOs called
// "<child pid>cout", "<child pid>cin" and "<child pid>cerr" in a private per-user folder,
// "$XDG_RUNTIME_DIR/zpk-pipes", or "<temp folder>/zpk-pipes-<uid>" when XDG_RUNTIME_DIR is not
// an absolute path ($TMPDIR, else /tmp). Only the launcher makes the folder; both sides check it
// with lstat before they trust a name in it (a directory, not a link, owned by this user, mode
// 0700) and open the FIFOs without following links, so another user can neither read the
// streams nor slip a file of theirs in.
#include <string>

#include "platform/unique_fd.h"

namespace zpk {

enum class PipeStream { kOut, kIn, kErr };

// The folder's path. With `create` it is made (0700) when missing. False (last error set) when
// it cannot be made or fails the check: 5 for a folder that is not a private directory of ours.
bool GetPipeFolder(bool create, std::string* out);

// lstat: a directory, not a symbolic link, owned by the effective user, mode exactly 0700.
bool IsPrivateFolder(const std::string& path);

// "<folder>/<pid>cout" and its kin.
std::string PipePath(const std::string& folder, long pid, PipeStream stream);

// Opens one end of a FIFO with O_NOFOLLOW|O_CLOEXEC added to `flags`, and checks that what was
// opened is a FIFO owned by this user. Invalid (last error set) on failure; 5 when the check
// fails.
UniqueFd OpenPipeEnd(const std::string& path, int flags);

// Puts /dev/null on each of descriptors 0, 1 and 2 that is not open. Both programs call it
// first: a process started with one of them closed would hand that number to the next file or
// FIFO it opens, which would then be read or written as a standard stream. False (last error
// set) when /dev/null cannot be opened.
bool OpenMissingStdDescriptors();

}  // namespace zpk
