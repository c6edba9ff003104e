#pragma once
// Local files behind package paths (a package path may carry options after "?" and may name a
// package inside a zip file, a backup or a custom resource file).
#include <string>

// The local file that holds the package: the file itself, or the container of a zip member,
// backup or custom resource image. Empty when the path does not parse.
std::string LocalFileBehind(const std::string& package_path);
// The local file a package path names when it names a plain local file; empty for a path that
// does not parse or names a package inside another file.
std::string LocalPackageFile(const std::string& package_path);
// True when both paths name one existing file (the same device and inode).
bool SameLocalFile(const std::string& a, const std::string& b);
