#pragma once
// The one conversion point between a virtual path (a name inside a package, '\\'
// separated) and a local path below an output directory. Every place that writes a
// package member to the local file system joins through here, so a hostile name can
// never reach outside the directory the caller chose.
#include <cstdint>
#include <string>
#include <string_view>

namespace zpk {

enum class SafePathRefusal {
    None = 0,
    EmptyName,         // nothing to write
    LeadingSeparator,  // "\\a" or "/a": would be an absolute local path
    DrivePrefix,       // "C:..." in the first component
    DotComponent,      // a "." component
    DotDotComponent,   // a ".." component: would climb out of the directory
    EmptyComponent,    // "a\\\\b" or a trailing separator
    ControlCharacter,  // NUL or a byte below 32, or 127
    TooLong,           // the joined path does not fit a local path
};

// A short English text for a refusal ("" for None), for the messages that name the file.
const char* SafePathRefusalText(SafePathRefusal why);

// Checks a virtual path and turns it into a relative local path ('\\' and '/' become
// '/'). Refused names give false, the last error 87 and the reason in `why`.
bool VirtualToRelativeLocalPath(std::string_view virtual_path, std::string* relative,
                                SafePathRefusal* why = nullptr);

// Joins `output_dir` (a local path, may be absolute; empty means the working directory)
// and the checked virtual path. On refusal nothing is produced: false, last error 87.
bool JoinVirtualPathUnder(std::string_view output_dir, std::string_view virtual_path,
                          std::string* local_path, SafePathRefusal* why = nullptr);

// Creates the directories of `relative_dir` (as produced above, '/' separated) below
// `output_dir`, which must exist. A component that exists as a symbolic link or as
// anything but a directory is refused (last error 5), so a planted link cannot lead a
// later write outside the output directory.
bool CreateDirectoriesUnder(const std::string& output_dir, std::string_view relative_dir);

}  // namespace zpk
