/*
 * Holds the command line's rules as constant tables and answers lookups and value checks against
 * them. A keyword leads to its row of switches and operand patterns, a switch name to its value
 * rule, and that rule with the given value to a yes or no. The tables are constants with static
 * storage, so the returned spans and pointers stay valid for the whole run. Value checks print
 * nothing; the texts for a refused line sit in the verdict table.
 */
#include "cmd_tables.h"

#include <unistd.h>

#include <string>

#include "canonical_path.h"
#include "services/path_helpers.h"

namespace zpk::packager {

namespace {

using S = std::array<std::string_view, kMaxActionSwitches>;
using P = std::array<std::string_view, kMaxActionPatterns>;

// Three rows are shaped by what their handlers do: setlist lets its switch stand before the
// operand (the handler reads it); patch has a list form (a "@x.lst" item is never a "-dir"
// that exists); clearfile's second operand is a virtual path, so it is not checked as a local
// one.
constexpr ActionRule kActions[] = {
    {"open", S{}, P{"-zpk"}, 1},
    {"help", S{}, P{""}, 1},
    {"new",
     S{"zip", "skip", "diroff", "srcdir", "createalways", "showprogress", "include", "virpath"},
     P{"-s|-unzpk", "-s|-unzpk|-dir", "-s|-unzpk|-lst"}, 3},
    {"add", S{"zip", "srcdir", "diroff", "skip", "showprogress", "include", "virpath"},
     P{"-s|-zpk|-dir", "-s|-zpk|-lst"}, 2},
    {"get", S{}, P{"-zpk|-others|-dir"}, 1},
    {"patch", S{"createalways", "showprogress", "del", "res"},
     P{"-s|-zpk|-zpk|-unzpk", "-s|-zpk|-dir|-unzpk", "-s|-zpk|-lst|-unzpk"}, 3},
    {"merge", S{"createalways"}, P{"-s|-zpk|-zpk|-unzpk"}, 1},
    {"clear", S{"nodir", "password"}, P{"-s|-zpk", "-s|-zpk|-lst"}, 2},
    {"verify", S{}, P{"-zpk", "-zpk|-others"}, 2},
    {"getentrycount", S{}, P{"-zpk"}, 1},
    {"getmaxentrycount", S{}, P{"-zpk"}, 1},
    {"setmaxentrycount", S{}, P{"-zpk|-num"}, 1},
    {"patchlist", S{"createalways", "del", "res", "zip"}, P{"-s|-others|-others|-unzpk"}, 1},
    {"patchdir",
     S{"createalways", "diroff", "skip", "zip", "showprogress", "include", "del", "res"},
     P{"-s|-others|-dir|-unzpk", "-s|-others|-dir|-unzpk|-undir"}, 2},
    {"filter", S{"maxsize", "minsize", "skipfile", "skipattr"}, P{"-s|-dir|-dir"}, 1},
    {"group", S{"maxsize", "maxfile", "skipfile", "travel", "sort"}, P{"-s|-dir|-undesc"}, 1},
    {"export", S{"prefix"}, P{"-s|-desc|-dir"}, 1},
    {"gpack", S{"prefix"}, P{"-s|-dir|-dir|-dir", "-s|-dir|-desc|-dir"}, 2},
    {"backup", S{"createalways"}, P{"-s|-zpk"}, 1},
    {"extractbackup", S{"createalways"}, P{"-s|-res"}, 1},
    {"mergelist", S{"createalways"}, P{"-s|-others|-unzpk"}, 1},
    {"clearfile", S{}, P{"-zpk|-others", "-zpk|-lst"}, 2},
    {"arrange", S{}, P{"-s|-others|-others"}, 1},
    {"diff", S{"config", "createalways"}, P{"-s|-others|-zpk|-unzpk"}, 1},
    {"mergediff", S{"config", "createalways"}, P{"-s|-others|-zpk|-unzpk"}, 1},
    {"verifylist", S{}, P{"-others"}, 1},
    {"setlist", S{"showprogress"}, P{"-s|-others"}, 1},
    {"getcplist", S{"createalways"}, P{"-s|-others|-undir"}, 1},
    {"del", S{}, P{"-s|-zpk|-others"}, 1},
    {"getprivlist", S{}, P{"-s|-dir|-others"}, 1},
    {"analyselist", S{}, P{"-s|-undir|-others"}, 1},
    {"encrypt", S{}, P{"-zpk|-others"}, 1},
    {"decrypt", S{}, P{"-zpk|-others"}, 1},
    {"isencrypt", S{}, P{"-zpk"}, 1},
};

using W = std::array<std::string_view, 4>;

// A switch named in kActions needs a row here, or FindOptionCheck answers null for it. Words must
// be lower case: values arrive folded, so a capital in a word could never match.
constexpr OptionCheck kOptionChecks[] = {
    {"zip", ValueRule::kWord, Repeats::kFirstUse, W{"zlib", "bzip2", "unzip", "lzma"}},
    {"skip", ValueRule::kNotEmpty, Repeats::kNoRepeat, W{}},
    {"include", ValueRule::kFileName, Repeats::kNoRepeat, W{}},
    {"skipfile", ValueRule::kFileName, Repeats::kNoRepeat, W{}},
    {"diroff", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"createalways", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"showprogress", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"nodir", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"del", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"res", ValueRule::kEmpty, Repeats::kFirstUse, W{}},
    {"virpath", ValueRule::kVirtualPath, Repeats::kFirstUse, W{}},
    {"password", ValueRule::kNotEmpty, Repeats::kFirstUse, W{}},
    {"srcdir", ValueRule::kReadable, Repeats::kFirstUse, W{}},
    {"config", ValueRule::kReadable, Repeats::kFirstUse, W{}},
    {"prefix", ValueRule::kFileName, Repeats::kFirstUse, W{}},
    {"maxfile", ValueRule::kCount, Repeats::kFirstUse, W{}},
    {"maxsize", ValueRule::kSize, Repeats::kFirstUse, W{}},
    {"minsize", ValueRule::kSizeOrZero, Repeats::kFirstUse, W{}},
    // Written "_HIDDEN_"; values arrive lower-cased, so any case passes.
    {"skipattr", ValueRule::kWord, Repeats::kFirstUse, W{"_hidden_"}},
    {"travel", ValueRule::kWord, Repeats::kFirstUse, W{"dfs", "bfs"}},
    {"sort", ValueRule::kWord, Repeats::kFirstUse, W{"none", "asc", "desc"}},
};

constexpr Verdict kVerdicts[] = {
    {kFormatWrong, "\n[ERROR]:Wrong format or nonexistent dir!\n"},
    {kSwitchError, "\n[ERROR]:Wrong parameter!\n"},
    {kValueWrong, "\n[ERROR]:Wrong parameter value!\n"},
};

// A plain range test; std::isdigit is undefined for negative char values, which bytes of non-ASCII
// text can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits then one size letter; `allow_zero` lets the number be 0. At least one digit.
bool IsSize(std::string_view value, bool allow_zero) {
    // The size test comes first because back() on an empty view is undefined; it also refuses a
    // lone "m".
    if (value.size() < 2 || std::string_view("kmgtp").find(value.back()) == std::string_view::npos)
        return false;
    bool nonzero = false;
    // For "10m" this checks "10" and passes; "0k" leaves nonzero false and passes only with
    // allow_zero. The number is not converted, so its magnitude has no limit here.
    for (char c : value.substr(0, value.size() - 1)) {
        if (!IsDigit(c)) return false;
        nonzero = nonzero || c != '0';
    }
    return allow_zero || nonzero;
}

bool IsCount(std::string_view value) {
    // Stays false for an empty value, whose loop never runs, and for "000"; "007" passes.
    bool nonzero = false;
    for (char c : value) {
        if (!IsDigit(c)) return false;
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

bool IsRelativeVirtualPath(std::string_view typed) {
    if (typed.empty() || typed[0] == '\\' || typed[0] == '/') return false;
    if (typed.size() >= 2 && typed[1] == ':') return false;  // a drive such as "c:"
    size_t start = 0;
    // The bound is <= so that the empty part after a closing separator is visited too; substr
    // accepts a start equal to the size. For "a\.." the parts are "a" and "..", and the second
    // refuses the path.
    while (start <= typed.size()) {
        size_t end = typed.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = typed.size();
        const std::string_view part = typed.substr(start, end - start);
        // Whole parts are compared, so "a..b" gets past this test. It looks at the path as typed,
        // so "a\..\b" is refused even though it would resolve to a relative path.
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    // The return code alone is used; the canonical text is dropped. The std::string copy supplies
    // the terminating null that a view does not promise.
    std::string canonical;
    return CanonicalizeRelativePath(&canonical, kVirtualPathLimit, std::string(typed).c_str(),
                                    CanonicalForm::kVirtual) == kCanonicalDone;
}

}  // namespace

std::span<const std::string_view> ActionRule::Switches() const {
    // The index test must come before the element test: "new" fills all 8 slots, so it has no
    // empty one to stop at.
    size_t n = 0;
    while (n < switches.size() && !switches[n].empty()) ++n;
    return {switches.data(), n};
}

std::span<const ActionRule> ActionTable() { return kActions; }

const ActionRule* FindActionRule(std::string_view keyword) {
    for (const ActionRule& rule : kActions)
        if (rule.keyword == keyword) return &rule;
    return nullptr;
}

std::span<const OptionCheck> OptionCheckTable() { return kOptionChecks; }

const OptionCheck* FindOptionCheck(std::string_view name) {
    for (const OptionCheck& check : kOptionChecks)
        if (check.name == name) return &check;
    return nullptr;
}

// File names and paths are judged as typed, since folding the case could name another file on a
// case-sensitive file system.
bool ValueMeetsRule(const OptionCheck& check, std::string_view value, std::string_view typed) {
    switch (check.rule) {
        case ValueRule::kWord:
            // Unused slots are empty; without the empty test "-sort=" would match the fourth slot
            // of sort, which lists three words.
            for (std::string_view word : check.words)
                if (!word.empty() && word == value) return true;
            return false;
        case ValueRule::kNotEmpty:
            return !value.empty();
        case ValueRule::kEmpty:
            return value.empty();
        case ValueRule::kFileName:
            return !typed.empty() && services::IsValidFileName(std::string(typed));
        case ValueRule::kReadable:
            // Asks for read permission at this moment: a directory passes too, and a later open
            // can still fail.
            return !typed.empty() && access(std::string(typed).c_str(), R_OK) == 0;
        case ValueRule::kCount:
            return IsCount(value);
        case ValueRule::kSize:
            return IsSize(value, false);
        case ValueRule::kSizeOrZero:
            return IsSize(value, true);
        case ValueRule::kVirtualPath:
            return IsRelativeVirtualPath(typed);
    }
    // Every enumerator returns above; this refuses a rule value outside the enum.
    return false;
}

std::span<const Verdict> Verdicts() { return kVerdicts; }

}  // namespace zpk::packager
