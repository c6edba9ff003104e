#include "zpk/package_path.h"

#include <sys/stat.h>

#include "platform/file_io.h"
#include "stream_path.h"

std::string LocalFileBehind(const std::string& package_path) {
    TStreamPath parsed;
    if (!parsed.Parse(package_path)) return std::string();
    return parsed.kind == STREAM_KIND_LOCAL_FILE ? parsed.local : parsed.container;
}

std::string LocalPackageFile(const std::string& package_path) {
    TStreamPath parsed;
    if (!parsed.Parse(package_path) || parsed.kind != STREAM_KIND_LOCAL_FILE) return std::string();
    return parsed.local;
}

bool SameLocalFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool ZPKRemoveStaleTemporaries(const std::string& path, std::vector<std::string>* removed) {
    // The tag every temporary of the library carries (CreateTempFileBeside's callers).
    // A temporary opened for writing (a rebuilt package merged into) keeps its rollback journal
    // beside it (JournalPathFor: "<file>-journal"); a journal whose temporary is gone goes too.
    return zpk::RemoveStaleTempFiles(path, ".partial-", removed, "-journal");
}
