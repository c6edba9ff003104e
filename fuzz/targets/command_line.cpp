// Packager's command line: argument vectors built from the input through CCmdLineParser, whose
// reading runs the operand check (ActionArgsTable), the switch check (ActionOptionTable) and
// the value rules (OptionCheckTable). Nothing is run: the parsed line is only looked at. The
// working folder holds a package, a backup, a resource database, a list file and a folder for
// the operand kinds that must exist.
//
// Checked: every switch stored is one the keyword accepts and its value meets the switch's
// rule, a first-use switch is stored once and a repeatable one never twice with one value; at
// most sixteen values of a name; what GetOption answers is GetTypedOption's text in ASCII lower
// case. A line that passed the operand check has its path operands in canonical absolute form
// and still matches one of its keyword's patterns. A virtual path that a switch accepts has no
// "." or ".." component once canonical.
//
// Input: the arguments after the program's name, separated by NUL bytes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canonical_path.h"
#include "cmd_line_parser.h"
#include "cmd_tables.h"
#include "services/full_path.h"
#include "support/fuzz_support.h"

namespace {

using zpk::packager::CCmdLineParser;
using zpk::packager::CmdArg;

constexpr size_t kMaxArgs = 64;

// The working folder of the parse: what the operand kinds that must exist can name.
const std::string& Folder() {
    static const std::string folder = [] {
        zpkfuzz::SilenceStdout();
        const std::string f = zpkfuzz::WorkDir() + "/cmd";
        std::error_code ec;
        std::filesystem::create_directories(f + "/dir/sub", ec);
        for (const char* name : {"cmd/a.zpk", "cmd/dir/b.zpk", "cmd/backup.res", "cmd/res.desc",
                                 "cmd/data.db", "cmd/files.lst", "cmd/dir/more.lst", "cmd/x.txt"})
            zpkfuzz::WriteWorkFile(name, nullptr, 0);
        return f;
    }();
    return folder;
}

// Absolute, '/' separated, no empty, "." or ".." component, no trailing '/'.
bool IsCanonicalAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(pos, next - pos);
        if (part.empty() || part == "." || part == "..") return false;
        pos = next + 1;
    }
    return true;
}

bool IsVirtualWithoutDots(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find_first_of("\\/", pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(pos, next - pos);
        if (part == "." || part == "..") return false;
        pos = next + 1;
    }
    return true;
}

void CheckSwitches(const CCmdLineParser& parser) {
    const zpk::packager::ActionRule* rule = zpk::packager::FindActionRule(parser.GetAction());
    for (const zpk::packager::OptionCheck& check : zpk::packager::OptionCheckTable()) {
        std::vector<std::string> values;
        for (int n = 1; n <= zpk::packager::kMaxOptionNumber; ++n) {
            const std::string name(check.name);
            if (parser.IsOptionFree(name, n)) continue;
            ZPK_FUZZ_CHECK(rule != nullptr && parser.IsAllowedOption(name));
            const std::string value = parser.GetOption(name, n);
            const std::string typed = parser.GetTypedOption(name, n);
            ZPK_FUZZ_CHECK(value == zpk::packager::AsciiLower(typed));
            // A switch given without "=" is stored as "true".
            if (value != "true" || check.rule != zpk::packager::ValueRule::kEmpty)
                ZPK_FUZZ_CHECK(zpk::packager::ValueMeetsRule(check, value, typed));
            if (check.repeats == zpk::packager::Repeats::kFirstUse) ZPK_FUZZ_CHECK(n == 1);
            for (const std::string& earlier : values) ZPK_FUZZ_CHECK(earlier != value);
            values.push_back(value);
            if (check.rule == zpk::packager::ValueRule::kVirtualPath) {
                std::string canonical;
                ZPK_FUZZ_CHECK(zpk::packager::CanonicalizeRelativePath(
                                   &canonical, zpk::packager::kVirtualPathLimit, typed.c_str()) ==
                               zpk::packager::kCanonicalDone);
                ZPK_FUZZ_CHECK(IsVirtualWithoutDots(canonical));
            }
        }
    }
}

// The operands the line was checked against: canonical paths where a path kind matched, and
// the whole line still matches a pattern of its keyword, when every rewritten path is its own
// full form (GetFullPath takes quotes off both ends of a typed path and expands %NAME%, so a
// canonical name ending in a quote is not).
void CheckOperands(const CCmdLineParser& parser, const std::vector<std::string>& args) {
    const zpk::packager::CmdArgList& checked = parser.GetArguments();
    ZPK_FUZZ_CHECK(checked.size() == args.size());
    if (!parser.IsOptionFree(std::string(zpk::packager::kFormatWrong), 1)) return;
    if (args.size() <= 2) return;
    const zpk::packager::ActionRule* rule = zpk::packager::FindActionRule(checked[1].lowered);
    ZPK_FUZZ_CHECK(rule != nullptr);
    bool fixed_points = true;
    for (size_t i = 2; i < checked.size(); ++i) {
        const CmdArg& a = checked[i];
        if (a.typed == args[i]) continue;
        // Rewritten: a path in canonical form (a list keeps its '@').
        const std::string path =
            !a.typed.empty() && a.typed[0] == '@' ? a.typed.substr(1) : a.typed;
        ZPK_FUZZ_CHECK(IsCanonicalAbsolute(path));
        ZPK_FUZZ_CHECK(a.lowered == zpk::packager::AsciiLower(a.typed));
        fixed_points = fixed_points && zpk::services::GetFullPath(path) == path;
    }
    if (!fixed_points) return;
    bool matches = false;
    for (std::string_view pattern : rule->Patterns()) {
        zpk::packager::CmdArgList again = checked;
        if (CCmdLineParser::ResolveArgs(&again, std::string(pattern))) {
            matches = true;
            break;
        }
    }
    ZPK_FUZZ_CHECK(matches);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zpkfuzz::WorkingFolder working(Folder());
    if (size > (64u << 10)) return 0;
    std::vector<std::string> args{"Packager"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos < text.size() && args.size() < kMaxArgs) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }

    CCmdLineParser parser;
    parser.Parse(args);
    const std::string action = parser.GetAction();
    ZPK_FUZZ_CHECK(action == parser.GetOption("action", 1));
    for (const char* name : {"command", "action", "package", "location"}) {
        for (int n = 1; n <= zpk::packager::kMaxOptionNumber; ++n) {
            ZPK_FUZZ_CHECK(parser.GetOption(name, n) ==
                           zpk::packager::AsciiLower(parser.GetTypedOption(name, n)));
        }
        ZPK_FUZZ_CHECK(parser.IsOptionFree(name, zpk::packager::kMaxOptionNumber + 1));
    }
    CheckSwitches(parser);
    CheckOperands(parser, args);
    return 0;
}
