#include "zpk/safe_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/last_error.h"

namespace zpk {

namespace {

constexpr size_t kMaxLocalPath = PATH_MAX - 1;

bool Refuse(SafePathRefusal reason, SafePathRefusal* why) {
    if (why != nullptr) *why = reason;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const char* SafePathRefusalText(SafePathRefusal why) {
    switch (why) {
        case SafePathRefusal::None:
            return "";
        case SafePathRefusal::EmptyName:
            return "empty name";
        case SafePathRefusal::LeadingSeparator:
            return "name begins with a separator";
        case SafePathRefusal::DrivePrefix:
            return "name begins with a drive prefix";
        case SafePathRefusal::DotComponent:
            return "name has a \".\" component";
        case SafePathRefusal::DotDotComponent:
            return "name has a \"..\" component";
        case SafePathRefusal::EmptyComponent:
            return "name has an empty component";
        case SafePathRefusal::ControlCharacter:
            return "name holds a control character";
        case SafePathRefusal::TooLong:
            return "name is too long";
    }
    return "refused name";
}

bool VirtualToRelativeLocalPath(std::string_view virtual_path, std::string* relative,
                                SafePathRefusal* why) {
    if (why != nullptr) *why = SafePathRefusal::None;
    if (virtual_path.empty()) return Refuse(SafePathRefusal::EmptyName, why);
    if (IsSeparator(virtual_path.front())) return Refuse(SafePathRefusal::LeadingSeparator, why);
    if (virtual_path.size() >= 2 && IsAsciiLetter(virtual_path[0]) && virtual_path[1] == ':')
        return Refuse(SafePathRefusal::DrivePrefix, why);
    if (virtual_path.size() > kMaxLocalPath) return Refuse(SafePathRefusal::TooLong, why);

    std::string out;
    out.reserve(virtual_path.size());
    size_t start = 0;
    while (start <= virtual_path.size()) {
        size_t end = start;
        while (end < virtual_path.size() && !IsSeparator(virtual_path[end])) ++end;
        std::string_view part = virtual_path.substr(start, end - start);
        if (part.empty()) return Refuse(SafePathRefusal::EmptyComponent, why);
        if (part == ".") return Refuse(SafePathRefusal::DotComponent, why);
        if (part == "..") return Refuse(SafePathRefusal::DotDotComponent, why);
        for (char c : part) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 32 || u == 127) return Refuse(SafePathRefusal::ControlCharacter, why);
        }
        if (!out.empty()) out.push_back('/');
        out.append(part);
        if (end == virtual_path.size()) break;
        start = end + 1;
    }
    *relative = std::move(out);
    return true;
}

bool JoinVirtualPathUnder(std::string_view output_dir, std::string_view virtual_path,
                          std::string* local_path, SafePathRefusal* why) {
    std::string relative;
    if (!VirtualToRelativeLocalPath(virtual_path, &relative, why)) return false;
    std::string joined;
    if (!output_dir.empty()) {
        joined.assign(output_dir);
        if (joined.back() != '/') joined.push_back('/');
    }
    joined += relative;
    if (joined.size() > kMaxLocalPath) return Refuse(SafePathRefusal::TooLong, why);
    *local_path = std::move(joined);
    return true;
}

bool CreateDirectoriesUnder(const std::string& output_dir, std::string_view relative_dir) {
    std::string path = output_dir.empty() ? std::string(".") : output_dir;
    size_t start = 0;
    while (start < relative_dir.size()) {
        size_t end = relative_dir.find('/', start);
        if (end == std::string_view::npos) end = relative_dir.size();
        std::string_view part = relative_dir.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (path.back() != '/') path.push_back('/');
        path.append(part);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                SetLastErrorFromErrno();
                return false;
            }
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                SetLastErrorFromErrno();
                return false;
            }
            // Someone may have raced us with another kind of entry: look again.
            if (::lstat(path.c_str(), &st) != 0) {
                SetLastErrorFromErrno();
                return false;
            }
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    return true;
}

}  // namespace zpk
