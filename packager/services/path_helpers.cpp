/*
 * Resolves local paths, creates folders and checks or rewrites path and file names. A relative
 * path is taken from the directory GetModuleDirectory answers, not from the working directory, and
 * the functions that touch the disk or look for a parent go through MakeAbsolutePath first.
 * EnsureFileDirectory chains the rest: it checks the characters, finds the parent and creates what
 * is lacking of it. The name helpers at the end work on the string alone.
 */
#include "services/path_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

bool HasAnyOf(const std::string& text, std::string_view chars) {
    return text.find_first_of(chars) != std::string::npos;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Worked out once, on the first call; a failure is kept too, as an empty string, and
// MakeAbsolutePath then refuses relative paths.
const std::string& GetModuleDirectory() {
    static const std::string directory = [] {
        std::string dir;
        if (!velk::GetExeDirectory(&dir)) dir.clear();
        return dir;
    }();
    return directory;
}

bool IsRelativePath(const std::string& path) { return path.empty() || path.front() != '/'; }

// An absolute path is copied as it stands; "." and ".." parts are not resolved.
bool MakeAbsolutePath(const std::string& path, std::string* out) {
    if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsRelativePath(path)) {
        *out = path;
        return true;
    }
    const std::string& base = GetModuleDirectory();
    if (base.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    *out = velk::JoinPath(base, path, '/');
    return true;
}

bool PathExists(const std::string& path) {
    std::string absolute;
    if (!MakeAbsolutePath(path, &absolute)) return false;
    if (access(absolute.c_str(), F_OK) != 0) {
        // Called straight after access, before another call can overwrite errno.
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and "/a/" gives "/a" because just the last slash and what
// follows it are cut. The root has no parent and fails.
bool GetParentDirectory(const std::string& path, std::string* out) {
    if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string absolute;
    if (!MakeAbsolutePath(path, &absolute)) return false;
    const size_t at = absolute.rfind('/');
    if (at == std::string::npos || absolute.size() == 1) return Fail(ERROR_INVALID_PARAMETER);
    *out = at == 0 ? std::string("/") : absolute.substr(0, at);
    return true;
}

bool CreateDirectoryRecursive(const std::string& path) {
    std::string absolute;
    if (!MakeAbsolutePath(path, &absolute)) return false;
    if (access(absolute.c_str(), F_OK) == 0) return true;
    std::string parent;
    // Each step drops at least one character, so the recursion ends at "/" (which exists).
    if (GetParentDirectory(absolute, &parent) && parent.size() < absolute.size() &&
        !CreateDirectoryRecursive(parent))
        return false;
    if (mkdir(absolute.c_str(), 0777) == 0) return true;
    // Made meanwhile by someone else (or named with a trailing '/' that its parent made): fine.
    if (errno == EEXIST && IsDirectory(absolute)) return true;
    SetLastErrorFromErrno();
    return false;
}

bool IsValidPathChars(const std::string& path) { return !HasAnyOf(path, "<>\"|*?"); }

// The last part of the path is taken as the file and is not created: "/a/b/c.txt" makes "/a/b".
bool EnsureFileDirectory(const std::string& path) {
    if (path.empty() || !IsValidPathChars(path)) return Fail(ERROR_INVALID_PARAMETER);
    std::string parent;
    return GetParentDirectory(path, &parent) && CreateDirectoryRecursive(parent);
}

// Works in place and stops at the first refused character, so the slashes before it are already
// turned: "a/b:c/d" is left as "a\b:c/d" with false.
bool NormalizeRelativePath(std::string* path) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    for (char& c : *path) {
        if (std::string_view("\"'?*><:|").find(c) != std::string_view::npos) return false;
        if (c == '/') c = '\\';
    }
    return true;
}

bool NormalizeRelativePathString(std::string& path) {
    std::string copy = path;
    const bool ok = NormalizeRelativePath(&copy);
    path = std::move(copy);
    return ok;
}

bool IsValidFileName(const std::string& name) { return !HasAnyOf(name, "/\\\"'?*><:|"); }

bool StripQuotes(std::string* text) {
    // A lone quote would be both front and back, hence the minimum of two; a pair with nothing
    // between gives an empty string and true.
    if (text == nullptr || text->size() < 2 || text->front() != '"' || text->back() != '"')
        return false;
    *text = text->substr(1, text->size() - 2);
    return true;
}

std::string TrimListLine(const std::string& text) {
    constexpr char kTrimmed[] = " \t\r\n";
    const size_t begin = text.find_first_not_of(kTrimmed);
    if (begin == std::string::npos) return std::string();
    // A kept character exists here, so the second search cannot fail. For "  a b\r\n" begin is 2
    // and the last is 4, giving length 3.
    return text.substr(begin, text.find_last_not_of(kTrimmed) - begin + 1);
}

}  // namespace zpk::services
