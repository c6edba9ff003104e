#include "services/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/last_error.h"

namespace zpk::services {

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string StripOuterQuotes(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsQuote(text[begin])) ++begin;
    while (end > begin && IsQuote(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool CurrentDirectory(std::string* out) {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) {
            *out = buf.data();
            return true;
        }
        if (errno != ERANGE) {
            SetLastErrorFromErrno();
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// Resolves "." and ".." and folds repeated separators of an absolute path, by text. Two
// leading slashes (exactly two) are kept, as POSIX leaves their meaning to the system.
std::string NormalizeAbsolute(const std::string& path) {
    const size_t leading = path.compare(0, 2, "//") == 0 && path.compare(0, 3, "///") != 0 ? 2 : 1;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string component = path.substr(pos, next - pos);
        if (component == "..") {
            if (!parts.empty()) parts.pop_back();  // ".." above the root stays at the root
        } else if (!component.empty() && component != ".") {
            parts.push_back(std::move(component));
        }
        pos = next + 1;
    }
    std::string out(leading, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('/');
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string ExpandEnvironmentVariables(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        // No variable's name holds '=': getenv would match "A=B" against a variable A whose
        // value begins with "B=", so such a name is left as typed, like an unknown one.
        const bool valid = !name.empty() && name.find('=') == std::string::npos;
        const char* value = valid ? std::getenv(name.c_str()) : nullptr;
        if (value != nullptr)
            out += value;
        else
            out.append(text, open, close - open + 1);
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string GetFullPath(const std::string& path) {
    const std::string expanded = ExpandEnvironmentVariables(StripOuterQuotes(path));
    if (expanded.empty()) return std::string();
    if (expanded.front() == '/') return NormalizeAbsolute(expanded);
    std::string cwd;
    if (!CurrentDirectory(&cwd)) return std::string();
    if (cwd.back() != '/') cwd.push_back('/');
    return NormalizeAbsolute(cwd + expanded);
}

}  // namespace zpk::services
