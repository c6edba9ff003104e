#include "calling_line.h"

namespace zpk::console {

namespace {

constexpr char kMask[] = "****";
constexpr char kPasswordSwitch[] = "-password=";

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The argument without its "?..." options.
std::string WithoutOptions(const std::string& arg) { return arg.substr(0, arg.find('?')); }

// The argument as it may be shown.
std::string Shown(const std::string& arg, bool may_be_password) {
    if (may_be_password) return kMask;
    std::string text = WithoutOptions(arg);
    if (AsciiLower(text).rfind(kPasswordSwitch, 0) == 0)
        return text.substr(0, sizeof(kPasswordSwitch) - 1) + kMask;
    return text;
}

std::string Quoted(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string FormatCallingLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"  ";
    // encrypt and decrypt take the password as a plain operand after the package, and a
    // password may look like anything, a package name included: only the first package
    // operand is shown, every other operand may be the password.
    const std::string keyword = args.empty() ? std::string() : AsciiLower(args[0]);
    const bool secret_operands = keyword == "encrypt" || keyword == "decrypt";
    size_t package = 0;  // none
    for (size_t i = 1; secret_operands && i < args.size() && package == 0; ++i)
        if (EndsWith(AsciiLower(WithoutOptions(args[i])), ".zpk")) package = i;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += Quoted(Shown(args[i], secret_operands && i > 0 && i != package));
    }
    return line;
}

std::string ToAnsiString(const std::string& text) { return text; }

}  // namespace zpk::console
