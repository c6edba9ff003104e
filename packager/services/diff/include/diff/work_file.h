#pragma once
// A file of the diff actions in the process's private work folder, removed when the object
// goes, whatever path the action took.
#include <string>

#include "platform/file_io.h"

namespace zpk::services {

class ScopedWorkFile {
  public:
    ScopedWorkFile() = default;
    ~ScopedWorkFile();
    ScopedWorkFile(const ScopedWorkFile&) = delete;
    ScopedWorkFile& operator=(const ScopedWorkFile&) = delete;

    // A new empty file (O_EXCL, mode 0600) whose name ends with `suffix`, open for writing.
    bool Create(const std::string& suffix);
    // A fresh name for a file that another writer creates and refuses to find in place: the
    // file is made and removed again at once. Nobody else can enter the folder, so the name
    // stays free.
    bool ReserveName(const std::string& suffix);

    const std::string& Path() const { return path_; }
    // The open file Create made; moved out by whoever writes it.
    PosixFile& File() { return file_; }
    // Removes the file now; true when it is gone.
    bool Remove();

  private:
    std::string path_;
    PosixFile file_;
};

}  // namespace zpk::services
