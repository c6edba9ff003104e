#include "group_list_line.h"

#include <cstdlib>

#include "services/path_helpers.h"

namespace zpk::packager {

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t'; }

// Whether the reader would change the path if it stood bare at the end of a line.
bool NeedsQuotes(const std::string& path) {
    if (path.empty()) return false;
    if (IsTrimmed(path.front()) || IsTrimmed(path.back())) return true;
    return path.size() >= 2 && path.front() == '"' && path.back() == '"';
}

// The decimal number a line starts with (0 when none), held within 32 bits.
int32_t LinePriority(const std::string& line) {
    const long long value = std::strtoll(line.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

bool CanWriteListPath(const std::string& path) {
    return path.find_first_of("\r\n") == std::string::npos;
}

std::string FormatGroupListLine(int32_t priority, const std::string& path) {
    std::string line = std::to_string(priority) + "?";
    if (NeedsQuotes(path)) return line + '"' + path + '"';
    return line + path;
}

bool ParseGroupListLine(const std::string& raw, GroupListLine* line) {
    const std::string text = services::TrimListLine(raw);
    if (text.empty()) return false;
    const size_t mark = text.find('?');
    line->priority = mark == std::string::npos ? 0 : LinePriority(text);
    line->path = mark == std::string::npos ? text : text.substr(mark + 1);
    services::StripQuotes(&line->path);
    return true;
}

}  // namespace zpk::packager
