#pragma once
// CCmdLineParser: Packager's command line as a list of arguments and a map of named options
// (the keyword, the package and location operands, the switches), checked while it is read
// against the tables of cmd_tables.h. It rejects nothing itself: each violation is recorded as
// a verdict option (FORMATWRONG01, SWITCHERROR01, VALUEWRONG01, ...) for the dispatcher.
//
// Every argument is kept in two forms. The lower-cased one (ASCII only, so a non-ASCII
// pattern still matches what it was typed for) is what GetOption answers: keywords, switch
// names, fixed switch words, skip and include patterns and passwords are read that way. The
// typed one (GetTypedOption) is what handlers use for every path: local and virtual paths,
// lists, srcdir, config, prefix and virpath keep their case, because the file system's names
// do. Kind tests (".zpk", ".res", ".desc", ".db", "@...lst") read the lowered form, existence
// tests the typed one.
#include <map>
#include <string>
#include <vector>

namespace zpk::packager {

struct CmdArg {
    std::string lowered;
    std::string typed;
};
using CmdArgList = std::vector<CmdArg>;

// ASCII lower case; every other byte as it is.
std::string AsciiLower(std::string text);

// Each switch name keeps at most this many values.
inline constexpr int kMaxOptionNumber = 16;

class CCmdLineParser {
  public:
    CCmdLineParser() = default;

    // Reads the arguments (argument 0 is the program) and runs the operand check.
    void Parse(const std::vector<std::string>& args);

    // The keyword ("open" when argument 1 names a package); empty when there is none.
    std::string GetAction() const;
    // The value of "<name><number as two digits>" in lower case; empty when absent.
    std::string GetOption(const std::string& name, int number) const;
    // The same value as it was typed.
    std::string GetTypedOption(const std::string& name, int number) const;
    // True when "<name><number>" is absent.
    bool IsOptionFree(const std::string& name, int number) const;

    // Whether the current keyword accepts the switch.
    bool IsAllowedOption(const std::string& name) const;
    // Whether a switch (its text without the dash; `eq` the position of its "=", or npos)
    // meets its value rule and its repeat rule, against the switches stored before it.
    bool CheckOptionValue(const CmdArg& text, size_t eq) const;
    // The operand check: one argument passes; two pass when argument 1 ends with ".zpk" or is
    // "help"; more must match a pattern of the row of argument 1.
    bool CheckArguments();

    // Matches `list` from its third item on against `pattern` and answers whether the pattern
    // consumed it all. Path items are replaced by their full canonical local form. The kinds
    // that take zero or more items match zero at the end of the list.
    static bool ResolveArgs(CmdArgList* list, const std::string& pattern);

    // The arguments, path operands in canonical form once the check has passed.
    const CmdArgList& GetArguments() const { return args_; }

  private:
    void ParseSwitch(const CmdArg& arg);
    // Stores under the first free number from 1 to 16; with all sixteen taken, replaces 16.
    void Record(const std::string& name, const CmdArg& value);
    const CmdArg* Find(const std::string& name, int number) const;

    CmdArgList args_;
    std::map<std::string, CmdArg> options_;
};

}  // namespace zpk::packager
