#pragma once
// The one conversion point between a virtual path (a name inside a package, '\\'
// separated) and a local path below an output directory. Every place that writes a
// package member to the local file system joins through here, so a hostile name can
// never reach outside the directory the caller chose.
#include <cstdint>
#include <map>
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

// ---- names a package can store -------------------------------------------------------------
// One rule decides which virtual names packing may store, so that what packing accepts,
// extraction gives back. A name is refused when extraction would refuse it (as above: control
// characters, "." and ".." components, a leading separator, a drive prefix, an empty
// component), when the package's name list could not give it back after a reopen (a "P" behind
// its last "~"), when it is 512 bytes or longer or holds 255 separators or more, and when it is
// a name the package keeps for itself ("(listfile)", or the ".File<number>." form of a row
// without a name). Every packing path checks its names here, names each refused one with the
// reason and leaves it out; the writer itself refuses only what it cannot store.

// True when `name` may be stored. Otherwise false, and `reason` (when given) gets why, in
// words, for the message that names the file ("the name holds a control character, which
// extraction refuses").
bool CanStoreName(std::string_view name, std::string* reason = nullptr);

// Creates the directories of `relative_dir` (as produced above, '/' separated) below
// `output_dir`, which must exist. A component that exists as a symbolic link or as
// anything but a directory is refused (last error 5), so a planted link cannot lead a
// later write outside the output directory.
bool CreateDirectoriesUnder(const std::string& output_dir, std::string_view relative_dir);

// The folders below one output directory, each opened once relative to its parent (with
// O_DIRECTORY|O_NOFOLLOW) and kept open while files are written into it. A file is then made
// relative to a folder that was checked when it was opened: a link planted later cannot lead
// it elsewhere, and a file costs no look-ups of the folders above it.
class OutputTree {
  public:
    OutputTree() = default;
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;
    ~OutputTree();

    // Opens the output directory itself ("" is the working directory). It must exist; a link
    // there is followed, since the caller named it. False with the last error otherwise.
    bool Open(const std::string& output_dir);

    // The descriptor of `relative_dir` ('/' separated, as VirtualToRelativeLocalPath gives;
    // "" is the output directory), with the missing folders made (0755 less the umask). A
    // component that is a symbolic link or not a folder gives -1 and 5; other failures -1 and
    // their error. A failure is remembered: the folder is not tried again until CloseFolders.
    int Folder(std::string_view relative_dir);

    // Descriptors held, the output directory's included.
    size_t OpenCount() const { return open_count_; }
    // How many descriptors the tree should hold at most: half the process's limit.
    static size_t Budget();
    // Closes every folder but the output directory (descriptors are a limited resource).
    void CloseFolders();

  private:
    struct Entry {
        int fd;         // -1 when it failed
        uint32_t code;  // the error when it failed
    };
    int root_ = -1;
    size_t open_count_ = 0;
    std::map<std::string, Entry, std::less<>> folders_;
};

}  // namespace zpk
