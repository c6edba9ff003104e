#pragma once
// What Packager's command line accepts: for each keyword the switches it takes and the operand
// patterns it is checked against (ActionOptionTable and ActionArgsTable, kept as one constant
// table), the rule each switch value must meet (OptionCheckTable), and the verdicts the parser
// records with the messages the dispatcher prints for them. Tests walk these tables; nothing
// else states the rules.
//
// A pattern is a list of operand kinds joined by "|" (CCmdLineParser::ResolveArgs): "-s" leading
// switches; "-zpk" an existing package, "-unzpk" a package name; "-zpks" any number of existing
// packages; "-res"/"-unres" a backup file; "-desc"/"-undesc" a resource database (".desc" or
// ".db"); "-dir" an existing path, "-undir" any path, "-dirs" any number of existing paths;
// "-lst"/"-lsts" one or more existing list files written "@name.lst"; "-num" a decimal number;
// "-others" any one item.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zpk::packager {

inline constexpr size_t kMaxActionSwitches = 8;
inline constexpr size_t kMaxActionPatterns = 3;

struct ActionRule {
    std::string_view keyword;
    std::array<std::string_view, kMaxActionSwitches> switches;  // ends at the first empty one
    std::array<std::string_view, kMaxActionPatterns> patterns;  // tried in order
    size_t pattern_count;

    std::span<const std::string_view> Switches() const;
    std::span<const std::string_view> Patterns() const { return {patterns.data(), pattern_count}; }
};

// The 34 keywords in command-table order.
std::span<const ActionRule> ActionTable();
// The row of a keyword (lower case); null when there is none.
const ActionRule* FindActionRule(std::string_view keyword);

// What a switch value must be. Values arrive lower-cased; kFileName, kReadable and
// kVirtualPath look at the value as typed.
enum class ValueRule {
    kWord,         // one of the listed words
    kNotEmpty,     // anything but empty
    kEmpty,        // given without "=" (or with nothing after it)
    kFileName,     // not empty, none of / \ " ' ? * > < : |
    kReadable,     // not empty, readable as typed
    kCount,        // decimal digits only, not 0
    kSize,         // digits then one of k m g t p; the number above 0
    kSizeOrZero,   // as kSize, 0 allowed
    kVirtualPath,  // a relative virtual path: no "." or "..", drive or leading separator
};

enum class Repeats {
    kFirstUse,  // only once
    kNoRepeat,  // up to sixteen times, never the same value twice
};

struct OptionCheck {
    std::string_view name;
    ValueRule rule;
    Repeats repeats;
    std::array<std::string_view, 4> words;  // kWord: the accepted words, ending at an empty one
};

std::span<const OptionCheck> OptionCheckTable();
const OptionCheck* FindOptionCheck(std::string_view name);

// Whether `value` (lower case) and `typed` (as typed) meet the rule, ignoring repeats.
bool ValueMeetsRule(const OptionCheck& check, std::string_view value, std::string_view typed);

// A verdict the parser records (the key with number 01) and the message the dispatcher prints
// for it, in printing order.
struct Verdict {
    std::string_view key;
    std::string_view message;
};
inline constexpr std::string_view kFormatWrong = "FORMATWRONG";
inline constexpr std::string_view kSwitchError = "SWITCHERROR";
inline constexpr std::string_view kValueWrong = "VALUEWRONG";
std::span<const Verdict> Verdicts();

}  // namespace zpk::packager
