/*
 * Turns the argument vector into numbered options and a checked operand list. Parse stores the
 * keyword before it reads any switch, because the switch checks look up the keyword's rule through
 * GetAction. Each switch is then tested against the options stored so far, so the order of
 * arguments matters. Last, CheckArguments matches the whole argument list, switches included,
 * against the keyword's patterns through ResolveArgs and keeps the rewritten paths of the one that
 * fits.
 */
#include "cmd_line_parser.h"

#include <unistd.h>

#include <cstdio>

#include "canonical_path.h"
#include "cmd_tables.h"
#include "console_print.h"
#include "services/full_path.h"

namespace zpk::packager {

namespace {

// Stored for a switch typed without "=", so that GetOption's answer differs from the empty string
// of an absent one; verdicts use it too.
constexpr char kTrue[] = "true";

bool EndsWith(const std::string& text, const char* tail) {
    const std::string_view t(tail);
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// Ends with ".zpk", and that is its first ".zpk". No '?': the library reads what follows one as
// the path's options, so such a name would make another file (and key it with a password
// typed into the name, which messages would then print).
bool IsPackageName(const std::string& lowered) {
    // "a.zpk.zpk" fails here: the first match is at 1, and 1 + 4 is not the length 9.
    const size_t at = lowered.find(".zpk");
    return at != std::string::npos && at + 4 == lowered.size() &&
           lowered.find('?') == std::string::npos;
}

// Tests permission and not type: a directory passes as well as a file, which lets -dir share it
// with the file kinds.
bool IsReadable(const std::string& typed) { return access(typed.c_str(), R_OK) == 0; }

bool IsListItem(const CmdArg& arg) {
    return !arg.lowered.empty() && arg.lowered[0] == '@' && EndsWith(arg.lowered, ".lst") &&
           IsReadable(arg.typed.substr(1));
}

// encrypt and decrypt take the password as a plain operand.
bool TakesPasswordOperand(const std::string& action) {
    return action == "encrypt" || action == "decrypt";
}

// Digits alone pass: "-1", "+1" and an empty text fail, "007" is accepted.
bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The full path of a typed path, canonical in the local form.
bool CanonicalLocal(const std::string& typed, std::string* out) {
    const std::string full = services::GetFullPath(typed);
    if (full.empty()) return false;
    return CanonicalizeRelativePath(out, LocalPathLimit(), full.c_str(), CanonicalForm::kLocal) ==
           kCanonicalDone;
}

bool Canonicalize(CmdArg* arg) {
    std::string canonical;
    if (!CanonicalLocal(arg->typed, &canonical)) return false;
    // Must come before the move below, which gives the text of canonical away.
    arg->lowered = AsciiLower(canonical);
    arg->typed = std::move(canonical);
    return true;
}

bool CanonicalizeList(CmdArg* arg) {
    std::string canonical;
    // The "@" is a marker and not part of the path; left on, it would be resolved as the start of
    // a file name. It is put back afterwards so that the item still reads as a list.
    if (!CanonicalLocal(arg->typed.substr(1), &canonical)) return false;
    arg->typed = "@" + canonical;
    arg->lowered = AsciiLower(arg->typed);
    return true;
}

bool TakesZeroOrMore(const std::string& kind) {
    return kind == "-s" || kind == "-zpks" || kind == "-dirs" || kind == "-lsts";
}

// Matches one kind at `*pos`, advancing it past what the kind consumed.
bool MatchKind(const std::string& kind, CmdArgList* list, size_t* pos) {
    // Except for -s, the item at `*pos` is read unchecked, so the caller must make sure there is
    // one. On false, earlier items may already be rewritten and `*pos` moved; a caller that needs
    // the list intact passes a copy.
    CmdArgList& items = *list;
    size_t& i = *pos;
    // Switches are only stepped over here; judging them is the work of ParseSwitch.
    if (kind == "-s") {
        while (i < items.size() && !items[i].lowered.empty() && items[i].lowered[0] == '-') ++i;
        return true;
    }
    // One item that `accepts`, canonicalised.
    auto one = [&](bool accepts) {
        if (!accepts || !Canonicalize(&items[i])) return false;
        ++i;
        return true;
    };
    // Every following item that `accepts`, each canonicalised.
    auto each = [&](auto accepts, bool list_items) {
        // Greedy, with no way back: an item the kind does not accept ends the run and is left for
        // the next kind, while an accepted one that cannot be made canonical fails the pattern. A
        // pattern "-zpks|-zpk" could therefore never match, as the first kind takes every package
        // the second would need.
        while (i < items.size() && accepts(items[i])) {
            if (!(list_items ? CanonicalizeList(&items[i]) : Canonicalize(&items[i]))) return false;
            ++i;
        }
        return true;
    };
    const CmdArg& item = items[i];
    const std::string& low = item.lowered;
    if (kind == "-zpk") return one(IsPackageName(low) && IsReadable(item.typed));
    // The "-un" kinds never ask whether the file can be read; -undir has no name test either and
    // takes whatever can be made canonical.
    if (kind == "-unzpk") return one(IsPackageName(low));
    if (kind == "-zpks")
        return each([](const CmdArg& a) { return IsPackageName(a.lowered) && IsReadable(a.typed); },
                    false);
    if (kind == "-res") return one(EndsWith(low, ".res") && IsReadable(item.typed));
    if (kind == "-unres") return one(EndsWith(low, ".res"));
    const bool desc = EndsWith(low, ".desc") || EndsWith(low, ".db");
    if (kind == "-desc") return one(desc && IsReadable(item.typed));
    if (kind == "-undesc") return one(desc);
    if (kind == "-dir") return one(IsReadable(item.typed));
    if (kind == "-undir") return one(true);
    if (kind == "-dirs") return each([](const CmdArg& a) { return IsReadable(a.typed); }, false);
    if (kind == "-lst") {
        if (!IsListItem(item) || !CanonicalizeList(&items[i])) return false;
        ++i;
        return true;
    }
    if (kind == "-lsts") return each(IsListItem, true);
    if (kind == "-num") {
        if (!IsNumber(low)) return false;
        ++i;
        return true;
    }
    // Takes one item of any sort and, like -num, leaves its text as typed, since it need not be a
    // path.
    if (kind == "-others") {
        ++i;
        return true;
    }
    return false;
}

std::vector<std::string> SplitKinds(const std::string& pattern) {
    std::vector<std::string> kinds;
    // Without this, an empty pattern would give one empty kind, which no list can match.
    if (pattern.empty()) return kinds;
    size_t start = 0;
    for (;;) {
        const size_t bar = pattern.find('|', start);
        // For the last kind bar is npos; the length is then far too large and substr cuts it at
        // the end of the text.
        kinds.push_back(pattern.substr(start, bar - start));
        if (bar == std::string::npos) return kinds;
        start = bar + 1;
    }
}

std::string KeyOf(const std::string& name, int number) {
    char digits[16];
    // "package" with 3 gives the key "package03".
    std::snprintf(digits, sizeof digits, "%02d", number);
    return name + digits;
}

}  // namespace

std::string AsciiLower(std::string text) {
    // One byte in, one byte out: both forms of an argument keep the same length, so the position
    // of "=" found in the lowered one also cuts the typed one.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void CCmdLineParser::Parse(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const CmdArg arg{AsciiLower(args[i]), args[i]};
        args_.push_back(arg);
        if (i == 0) {
            Record("command", arg);
        } else if (i == 1) {
            // Argument 1 is never a switch; one that names a package opens it.
            if (arg.lowered.find(".zpk") != std::string::npos) {
                // A ".zpk" anywhere is enough here, which is looser than IsPackageName:
                // "a.zpk.bak" alone is stored as a package to open, and then fails the operand
                // check.
                Record("action", CmdArg{"open", "open"});
                Record("package", arg);
            } else {
                Record("action", arg);
            }
        } else if (!arg.lowered.empty() && arg.lowered[0] == '-') {
            // Tested before the package name, so a switch whose value contains ".zpk" stays a
            // switch.
            ParseSwitch(arg);
        } else if (arg.lowered.find(".zpk") != std::string::npos) {
            Record("package", arg);
        } else {
            Record("location", arg);
        }
    }
    // Only args_ receives canonical paths; the package and location options keep theirs as typed.
    if (!CheckArguments()) Record(std::string(kFormatWrong), CmdArg{kTrue, kTrue});
}

void CCmdLineParser::ParseSwitch(const CmdArg& arg) {
    const CmdArg text{arg.lowered.substr(1), arg.typed.substr(1)};
    const size_t eq = text.lowered.find('=');
    // With no "=" eq is npos, and the whole text is the name.
    const std::string name = text.lowered.substr(0, eq);
    if (!IsAllowedOption(name)) {
        // A password may begin with "-": where one is an operand, the marker names nothing.
        ConsolePrint("***%s***", TakesPasswordOperand(GetAction()) ? "" : name.c_str());
        Record(std::string(kSwitchError), CmdArg{kTrue, kTrue});
        return;
    }
    if (!CheckOptionValue(text, eq)) {
        Record(std::string(kValueWrong), CmdArg{kTrue, kTrue});
        return;
    }
    if (eq == std::string::npos)
        Record(name, CmdArg{kTrue, kTrue});
    else
        Record(name, CmdArg{text.lowered.substr(eq + 1), text.typed.substr(eq + 1)});
}

// Nothing is ever removed, so the numbers in use start at 01 without gaps, and a reader can count
// up until IsOptionFree answers true.
void CCmdLineParser::Record(const std::string& name, const CmdArg& value) {
    int number = 1;
    while (number < kMaxOptionNumber && !IsOptionFree(name, number)) ++number;
    options_[KeyOf(name, number)] = value;
}

const CmdArg* CCmdLineParser::Find(const std::string& name, int number) const {
    const auto it = options_.find(KeyOf(name, number));
    return it == options_.end() ? nullptr : &it->second;
}

std::string CCmdLineParser::GetAction() const { return GetOption("action", 1); }

std::string CCmdLineParser::GetOption(const std::string& name, int number) const {
    const CmdArg* value = Find(name, number);
    return value != nullptr ? value->lowered : std::string();
}

std::string CCmdLineParser::GetTypedOption(const std::string& name, int number) const {
    const CmdArg* value = Find(name, number);
    return value != nullptr ? value->typed : std::string();
}

// Tells an option stored with an empty value from an absent one; GetOption answers an empty string
// for both.
bool CCmdLineParser::IsOptionFree(const std::string& name, int number) const {
    return Find(name, number) == nullptr;
}

bool CCmdLineParser::IsAllowedOption(const std::string& name) const {
    const ActionRule* rule = FindActionRule(GetAction());
    // An unknown keyword allows no switch, so each one after it adds a switch error to the format
    // error.
    if (rule == nullptr) return false;
    for (std::string_view accepted : rule->Switches())
        if (accepted == name) return true;
    return false;
}

bool CCmdLineParser::CheckOptionValue(const CmdArg& text, size_t eq) const {
    const std::string name = text.lowered.substr(0, eq);
    const OptionCheck* check = FindOptionCheck(name);
    if (check == nullptr) return false;
    const bool has_value = eq != std::string::npos;
    const std::string value = has_value ? text.lowered.substr(eq + 1) : std::string();
    const std::string typed = has_value ? text.typed.substr(eq + 1) : std::string();
    if (!ValueMeetsRule(*check, value, typed)) return false;
    // Relies on running before Record; otherwise the switch would find itself as an earlier use.
    if (check->repeats == Repeats::kFirstUse) return IsOptionFree(name, 1);
    // Other switches may repeat with a new value. Lowered forms are compared, so "A" after "a"
    // counts as the same one.
    for (int n = 1; n <= kMaxOptionNumber; ++n) {
        const CmdArg* earlier = Find(name, n);
        if (earlier != nullptr && earlier->lowered == value) return false;
    }
    return true;
}

bool CCmdLineParser::CheckArguments() {
    if (args_.size() <= 1) return true;
    if (args_.size() == 2) return IsPackageName(args_[1].lowered) || args_[1].lowered == "help";
    // Argument 1 itself, not the stored action: "x.zpk" with more operands has no row.
    const ActionRule* rule = FindActionRule(args_[1].lowered);
    if (rule == nullptr) return false;
    // The first pattern that fits wins, so the order in the table decides when several would.
    for (std::string_view pattern : rule->Patterns()) {
        CmdArgList trial = args_;  // a pattern that fails part-way leaves nothing rewritten
        if (ResolveArgs(&trial, std::string(pattern))) {
            args_ = std::move(trial);
            return true;
        }
    }
    return false;
}

bool CCmdLineParser::ResolveArgs(CmdArgList* list, const std::string& pattern) {
    size_t pos = 2;
    for (const std::string& kind : SplitKinds(pattern)) {
        // Once the items run out, each remaining kind must be one that can match nothing.
        if (pos >= list->size()) {
            if (TakesZeroOrMore(kind)) continue;
            return false;
        }
        if (!MatchKind(kind, list, &pos)) return false;
    }
    // Leftover items fail the match. With "-zpk|-s", a readable a.zpk moves pos from 2 to 3 and
    // one switch moves it to 4; a further operand would make the size 5 and the answer false.
    return pos == list->size();
}

}  // namespace zpk::packager
