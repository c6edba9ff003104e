#pragma once
// File primitives over POSIX descriptors. Every failing call sets the thread's
// last error (errno mapped once, see last_error.h) and returns false.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zpk {

enum class FileOpenMode {
    ReadOnly,      // existing file, read access
    ReadWrite,     // existing file, read and write access
    CreateNew,     // O_CREAT|O_EXCL: fails with 183 when the path exists
    CreateAlways,  // create or truncate
    OpenAlways,    // create when missing, keep contents otherwise
};

class PosixFile {
  public:
    PosixFile() = default;
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // Symbolic links are not followed when `no_follow` is set.
    bool Open(const std::string& path, FileOpenMode mode, bool no_follow = false,
              unsigned perms = 0644);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    bool IsWritable() const { return writable_; }
    int Fd() const { return fd_; }
    // The file's size when it was opened (taken by the open's own look at the file).
    uint64_t SizeAtOpen() const { return size_at_open_; }

    // Reads exactly `len` bytes at `offset`; a short file gives 38 (end of file).
    bool ReadAt(uint64_t offset, void* buf, size_t len) const;
    // Reads up to `len` bytes; `*got` receives the count (0 at end of file).
    bool ReadSomeAt(uint64_t offset, void* buf, size_t len, size_t* got) const;
    bool WriteAt(uint64_t offset, const void* buf, size_t len);
    bool Size(uint64_t* size) const;
    bool Truncate(uint64_t size);
    // Reserves real blocks for [0, size) (posix_fallocate); the contents read as zeros.
    bool Preallocate(uint64_t size);
    // Gives back the blocks of [offset, offset + length) to the file system (a hole punched,
    // the size kept); the range reads as zeros afterwards, partial blocks at its ends are
    // zeroed in place. False (50 where the file system cannot punch holes) leaves the
    // contents as they were; the caller then writes zeros itself.
    bool PunchHole(uint64_t offset, uint64_t length);
    bool Sync();
    // An exclusive lock on the file, without waiting (flock): false with 32 when another open
    // description of the file holds it, in this process or another. Released on close.
    bool TryLockExclusive();

  private:
    int fd_ = -1;
    bool writable_ = false;
    uint64_t size_at_open_ = 0;
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool GetFileSizeByPath(const std::string& path, uint64_t* size);
bool RemoveFile(const std::string& path);

// Moves `from` to `to` only when nothing is at `to` (renameat2 with RENAME_NOREPLACE): false
// with 183 when `to` exists, so a file that appeared meanwhile is never replaced.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Moves `from` to `to` in one rename, replacing a file at `to` (a link there is replaced itself,
// never what it points to). For outputs the user asked to replace: the old file stays as it
// was until this moment. A file that a writer holds locked (the library's writer lock) is not
// replaced: false with 32, both files as they were; nor is a device node, pipe or socket (5).
bool RenameReplacing(const std::string& from, const std::string& to);
// Makes a rename or removal inside the folder of `path` durable (fsync of the folder).
bool SyncParentDirectory(const std::string& path);
// A new, empty file beside `target` (same folder) whose name starts with `target`'s name and
// `tag`, made with O_EXCL; `*path` receives its name. For files written in full and then
// moved into place. The file is locked (TryLockExclusive) for as long as `file` holds it, so
// that RemoveStaleTempFiles can tell it from one that a killed run left.
bool CreateTempFileBeside(const std::string& target, const char* tag, PosixFile* file,
                          std::string* path);
// True when `name` (a file name without its folder) is one CreateTempFileBeside gives the
// temporaries of a target named `target_name`: that name, `tag`, 16 hex digits, and maybe more
// "<tag><16 hex digits>" (a temporary of a temporary). A user's file that merely starts like one
// is not.
bool IsTempFileNameOf(const std::string& name, const std::string& target_name, const char* tag);
// Removes the files beside `target` named as CreateTempFileBeside names its temporaries
// (`target`'s name, `tag`, 16 hex digits, and maybe more "<tag><16 hex digits>" for a temporary
// of a temporary) when no writer holds them: their lock, tested with a
// descriptor of our own, is free, so the run that wrote them is gone. One a live writer holds
// is kept, and so is one whose lock cannot be tested. `*removed` receives the path of each file
// removed. A `companion` file of a temporary ("<temporary><companion>", for instance the
// rollback journal of a temporary opened for writing) is removed when its temporary is gone
// (removed here, or missing already); it stays while its temporary does. False (last error
// set) when the folder cannot be listed.
bool RemoveStaleTempFiles(const std::string& target, const char* tag,
                          std::vector<std::string>* removed, const char* companion = nullptr);

}  // namespace zpk
