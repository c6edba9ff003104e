#pragma once
// Local files behind package paths (a package path may carry options after "?" and may name a
// package inside a zip file, a backup or a custom resource file).
#include <string>
#include <vector>

// The local file that holds the package: the file itself, or the container of a zip member,
// backup or custom resource image. Empty when the path does not parse.
std::string LocalFileBehind(const std::string& package_path);
// The local file a package path names when it names a plain local file; empty for a path that
// does not parse or names a package inside another file.
std::string LocalPackageFile(const std::string& package_path);
// True when both paths name one existing file (the same device and inode).
bool SameLocalFile(const std::string& a, const std::string& b);

// The temporaries that a run killed while writing `path` (a local path) left beside it: the
// library writes new packages, backups and rebuilt packages as "<path>.partial-<random>" and
// holds a lock on that file until it is moved into place. Each such file whose lock is free
// is removed and its path appended to `removed`; one that a live writer holds is kept, and so
// is the rollback journal of a kept one ("<temporary>-journal"), while that of a removed or
// missing one goes too. Callers
// about to write `path` call it first and name what it removed. False (last error set) when
// the folder cannot be listed.
bool ZPKRemoveStaleTemporaries(const std::string& path, std::vector<std::string>* removed);
