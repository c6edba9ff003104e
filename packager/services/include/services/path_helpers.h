#pragma once
// Local path helpers of the package services. Local paths are UTF-8, '/' is the only
// separator (a '\' is an ordinary character) and a path is absolute when it begins with '/'.
// A relative path given to these helpers is taken against the program's directory (not the
// working directory: that is GetFullPath's job, for paths a user typed). There is no length
// limit. Failures answer false with the thread's last error set.
#include <string>

namespace zpk::services {

// The directory of the running program, without a trailing '/'; found once and cached. Empty
// when it cannot be found.
const std::string& GetModuleDirectory();

// True unless the path begins with '/' (an empty path counts as relative).
bool IsRelativePath(const std::string& path);

// A relative path joined below the program directory; an absolute one copied.
bool MakeAbsolutePath(const std::string& path, std::string* out);

// The absolute form of the path exists.
bool PathExists(const std::string& path);

// The absolute form of the path cut before its last '/': "/a/b" gives "/a", "/a" gives "/"
// (the root stands in for a drive), "x" gives the program directory. False for "/" itself.
bool GetParentDirectory(const std::string& path, std::string* out);

// True when the path exists; else makes its missing parents, then the directory itself.
bool CreateDirectoryRecursive(const std::string& path);

// False when the path holds any of < > " | * ?.
bool IsValidPathChars(const std::string& path);

// Makes the parent directory of a file path; false for an empty path or invalid characters.
bool EnsureFileDirectory(const std::string& path);

// Turns a relative path into a package name in place: each '/' becomes '\'. Stops with false at
// the first of " ' ? * > < : | (the separators turned before it stay turned).
bool NormalizeRelativePath(std::string* path);
// NormalizeRelativePath for a string the caller holds as an object (a list line): it runs on a
// copy, and the copy is written back whatever the verdict, so the separators before a refused
// character are turned and the rest stays as it was. Answers the verdict.
bool NormalizeRelativePathString(std::string& path);

// False when the name holds any of / \ " ' ? * > < : |.
bool IsValidFileName(const std::string& name);

// Removes a double quote from both ends when both ends have one; else false, unchanged.
bool StripQuotes(std::string* text);

// The text without blanks, tabs, CR and LF at either end: how list files' lines are read.
std::string TrimListLine(const std::string& text);

}  // namespace zpk::services
