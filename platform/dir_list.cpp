/*
 * Lists one directory level in name order, without following links, and joins path parts with a
 * slash where neither side has one.
 */
#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/last_error.h"

namespace zpk {

bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) {
    // Cleared first, so a directory that cannot be opened leaves an empty list.
    out->clear();
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) {
        SetLastErrorFromErrno();
        return false;
    }
    int dfd = ::dirfd(d.get());
    while (struct dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name = name;
        struct stat st;
        // A link to a directory is marked as a link, not a directory. An entry whose stat fails is
        // still listed, with its name and default fields.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.is_symlink = S_ISLNK(st.st_mode);
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.is_regular = S_ISREG(st.st_mode);
            entry.size = entry.is_regular ? static_cast<uint64_t>(st.st_size) : 0;
        }
        out->push_back(std::move(entry));
    }
    // readdir promises no order; sorting by bytes makes the result repeatable.
    std::sort(out->begin(), out->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

std::string JoinLocalPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    // Both "a/" with "/b" and "a" with "b" give "a/b".
    if (dir.back() == '/') return name.front() == '/' ? dir + name.substr(1) : dir + name;
    return name.front() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace zpk
