/*
 * Keeps at most one work file's handle and path, and unlinks that file on the next Create, on
 * Remove or on destruction.
 */
#include "diff/work_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"
#include "services/work_folder.h"

namespace zpk::services {

ScopedWorkFile::~ScopedWorkFile() { Remove(); }

bool ScopedWorkFile::Create(const std::string& suffix) {
    Remove();
    return CreateWorkFile(suffix, &file_, &path_);
}

bool ScopedWorkFile::ReserveName(const std::string& suffix) {
    if (!Create(suffix)) return false;
    file_.Close();
    // Only the name is wanted; path_ stays set, so Remove later deletes whatever was made there.
    if (unlink(path_.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool ScopedWorkFile::Remove() {
    file_.Close();
    if (path_.empty()) return true;
    // A file already gone counts as removed; after other errors path_ stays, so Remove can be
    // retried.
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        return false;
    }
    path_.clear();
    return true;
}

}  // namespace zpk::services
