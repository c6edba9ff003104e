/*
 * Feeds command lines to CCmdLineParser and checks what it stores, what it prints while parsing
 * and which verdicts it raises. The parser keeps a verdict as an option under the verdict's key,
 * so a slot that is no longer free means the verdict was raised. Whole lines go through Parsed,
 * while the value rules and the operand patterns are also called directly, which shows the layer a
 * failure belongs to. Operands are checked against the disk, so the fixture fills a temporary
 * folder and makes it the working folder before each test.
 */
#include "cmd_line_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "cmd_tables.h"
#include "support/test_files.h"

using namespace zpk::packager;
using app_test::Parsed;
using app_test::ScopedChdir;
using test_support::TempDir;
using test_support::WriteFileText;

namespace {

// A working folder holding one of each operand kind.
class ParserTest : public ::testing::Test {
  protected:
    // A fatal check in here keeps the test body from running, so the tests can rely on the files
    // being there.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        for (const char* f : {"a.zpk", "b.res", "c.db", "d.desc", "l.lst", "Src/F"}) {
            // The folder has to exist before Src/F is written. The call is repeated for each name
            // and simply fails once the folder is there, which is harmless.
            mkdir(dir_.File("Src").c_str(), 0700);
            ASSERT_TRUE(WriteFileText(dir_.File(f), "x"));
        }
        mkdir(dir_.File("dir").c_str(), 0700);
        // Entered only after the files are made; from here on the tests can use relative names.
        cwd_.emplace(dir_.Path());
        ASSERT_TRUE(cwd_->ok());
    }
    // Ends the folder change while dir_ still exists, before the temporary folder goes away.
    void TearDown() override { cwd_.reset(); }

    // Collects the keys of the raised verdicts by asking whether slot 1 of each is taken. A set is
    // returned, so the tests compare which verdicts were raised and not their order.
    static std::set<std::string> VerdictsOf(const CCmdLineParser& p) {
        std::set<std::string> out;
        for (const Verdict& v : Verdicts())
            if (!p.IsOptionFree(std::string(v.key), 1)) out.insert(std::string(v.key));
        return out;
    }

    TempDir dir_;
    // Optional because the change of folder has to wait for SetUp. It stands after dir_, so it is
    // also destroyed before it.
    std::optional<ScopedChdir> cwd_;
};

TEST_F(ParserTest, KeepsTheLoweredAndTheTypedForm) {
    // Keyword, switch names, switch values and operands are all typed with capitals to show which
    // forms survive.
    const CCmdLineParser p = Parsed({"NEW", "-SKIP=X", "-ZIP=ZLIB", "T.zpk", "Src/F"});
    EXPECT_TRUE(VerdictsOf(p).empty());
    EXPECT_EQ(p.GetAction(), "new");
    EXPECT_EQ(p.GetOption("skip", 1), "x");
    EXPECT_EQ(p.GetOption("zip", 1), "zlib");
    EXPECT_EQ(p.GetOption("package", 1), "t.zpk");
    // GetOption gives the lowered text for matching. GetTypedOption gives the operand as typed,
    // which file access needs where letter case counts.
    EXPECT_EQ(p.GetTypedOption("package", 1), "T.zpk");
    EXPECT_EQ(p.GetOption("location", 1), "src/f");
    EXPECT_EQ(p.GetTypedOption("location", 1), "Src/F");
    // The checked operands are full canonical paths in their typed case.
    EXPECT_EQ(p.GetArguments()[4].typed, dir_.File("T.zpk"));
    // The keyword is argument 1, with slot 0 before it; the two switches are 2 and 3, so the
    // package is 4 and the location 5.
    EXPECT_EQ(p.GetArguments()[5].typed, dir_.File("Src/F"));

    // An absolute operand below a folder with capitals passes and stays absolute.
    const std::string abs = dir_.File("Src/./F");
    const CCmdLineParser q = Parsed({"new", "T.zpk", abs});
    EXPECT_TRUE(VerdictsOf(q).empty());
    // One operand is held in two forms: the option keeps the "/./" as typed, while the argument
    // list below has the resolved path without it.
    EXPECT_EQ(q.GetTypedOption("location", 1), abs);
    EXPECT_EQ(q.GetArguments()[3].typed, dir_.File("Src/F"));

    // Lowering is ASCII only: other bytes stay as typed.
    EXPECT_EQ(AsciiLower("\xC3\x84Z.ZPK"), "\xC3\x84z.zpk");
}

TEST_F(ParserTest, VerdictsOfWholeLines) {
    // Short names for the verdict keys keep the table readable: F for the line's format, S for an
    // unknown switch, V for a bad value.
    const std::string F(kFormatWrong), S(kSwitchError), V(kValueWrong);
    // Each row gives a line, the verdicts it must raise and the text printed while it is parsed.
    // An unknown switch is printed between two runs of three asterisks, so -foo gives ***foo***.
    // For encrypt and decrypt the name is left out and only the six asterisks remain.
    const struct {
        // The repeat rule depends on the switch. A second -zip is a wrong value even when it says
        // the same, while -skip may be repeated with new values; "a" and "A" clash because the
        // lowered forms are compared.
        std::vector<std::string> args;
        std::set<std::string> verdicts;
        const char* printed;
    } cases[] = {
        {{}, {}, ""},
        {{"help"}, {}, ""},
        {{"HELP"}, {}, ""},
        {{"help", "x"}, {F}, ""},
        {{"a.zpk"}, {}, ""},
        {{"x.zpk.bak"}, {F}, ""},
        {{"frobnicate", "x"}, {F}, ""},
        {{"getentrycount", "-foo", "a.zpk"}, {F, S}, "***foo***"},
        {{"verify", "-X", "-y", "a.zpk"}, {F, S}, "***x******y***"},
        {{"a.zpk", "-x"}, {F, S}, "***x***"},
        // A password operand of encrypt and decrypt may begin with "-": its text is never shown.
        {{"encrypt", "a.zpk", "-Secret"}, {S}, "******"},
        {{"DECRYPT", "a.zpk", "-Secret"}, {S}, "******"},
        {{"encrypt", "-Secret", "a.zpk", "x"}, {F, S}, "******"},
        {{"decrypt", "-Secret=Pass", "a.zpk"}, {F, S}, "******"},
        {{"isencrypt", "-secret", "a.zpk"}, {F, S}, "***secret***"},
        {{"new", "t.zpk"}, {}, ""},
        {{"new", "t.zpk", "-diroff"}, {F}, ""},  // switches stand before the operands
        {{"new", "t.zpk", "dir", "@l.lst"}, {F}, ""},
        {{"new", "-zip=zip", "t.zpk"}, {V}, ""},
        {{"new", "-zip", "t.zpk"}, {V}, ""},
        {{"new", "-zip=zlib", "-zip=zlib", "t.zpk"}, {V}, ""},
        {{"new", "-skip=a", "-skip=b", "t.zpk"}, {}, ""},
        {{"new", "-skip=a", "-skip=A", "t.zpk"}, {V}, ""},
        {{"new", "missing.zpk", "dir"}, {}, ""},
        {{"add", "missing.zpk", "dir"}, {F}, ""},
        {{"add", "a.zpk", "@l.lst"}, {}, ""},
        {{"add", "a.zpk", "@missing.lst"}, {F}, ""},
        {{"get", "a.zpk", "x", "nodir"}, {F}, ""},
        {{"new", "-virpath=Sub/Dir", "t.zpk"}, {}, ""},
        {{"new", "-virpath=../x", "t.zpk"}, {V}, ""},
        {{"new", "-virpath=/x", "t.zpk"}, {V}, ""},
        {{"new", "-virpath=c:x", "t.zpk"}, {V}, ""},
        {{"new", "-virpath=a/./b", "t.zpk"}, {V}, ""},
        {{"setlist", "-showprogress", "a.zpk b.zpk"}, {}, ""},
        {{"patch", "a.zpk", "@l.lst", "out.zpk"}, {}, ""},
        {{"clearfile", "a.zpk", "Dir\\File."}, {}, ""},
        {{"patchdir", "a.zpk b.zpk", "dir", "p.zpk"}, {}, ""},
        {{"patchdir", "a.zpk b.zpk", "dir", "p.zpk", "sub"}, {}, ""},
        {{"setmaxentrycount", "a.zpk", "5x"}, {F}, ""},
        {{"extractbackup", "b.res"}, {}, ""},
        {{"export", "d.desc", "dir"}, {}, ""},
        {{"group", "dir", "new.db"}, {}, ""},
    };
    for (const auto& c : cases) {
        // Joins the arguments into one text, so that a failure tells which row it came from.
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        // Only the parsing is captured, because refused switches are printed there and not later
        // at dispatch.
        testing::internal::CaptureStdout();
        const CCmdLineParser p = Parsed(c.args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << where;
        EXPECT_EQ(VerdictsOf(p), c.verdicts) << where;
    }
    // A first word that is no keyword but looks like a package is taken as open, and its name is
    // stored even though the line has a format verdict. The action alone therefore does not say
    // that a line is good.
    EXPECT_EQ(Parsed({"x.zpk.bak"}).GetAction(), "open");
    EXPECT_EQ(Parsed({"x.zpk.bak"}).GetOption("package", 1), "x.zpk.bak");
    EXPECT_EQ(Parsed({}).GetAction(), "");
}

TEST_F(ParserTest, EveryKeywordRefusesTheSwitchesItsRowLeavesOut) {
    // Tries every keyword with every known switch, so a switch added to a row or to the value
    // table is covered without a new case.
    for (const ActionRule& rule : ActionTable()) {
        for (const OptionCheck& check : OptionCheckTable()) {
            bool accepted = false;
            for (std::string_view s : rule.Switches()) accepted = accepted || s == check.name;
            // Captured only to keep the names of the refused switches out of the test log; the
            // text is not compared.
            testing::internal::CaptureStdout();
            // The switch comes without a value and a.zpk may not suit the keyword, so other
            // verdicts can be raised too. That is why only the unknown-switch verdict is looked
            // at.
            const CCmdLineParser p =
                Parsed({std::string(rule.keyword), "-" + std::string(check.name), "a.zpk"});
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(p.IsOptionFree(std::string(kSwitchError), 1), accepted)
                << rule.keyword << " -" << check.name;
        }
    }
    // Every switch a row names has a value rule.
    for (const ActionRule& rule : ActionTable())
        for (std::string_view s : rule.Switches())
            EXPECT_NE(FindOptionCheck(s), nullptr) << rule.keyword << " " << s;
}

TEST_F(ParserTest, ValueRules) {
    // The size rows show the edges: a maxsize needs one unit letter, so 10m passes while 10 and
    // 10mb fail, and 0k is refused for maxsize but accepted for minsize. For diroff the bare
    // switch and an empty value pass, but any text after "=" fails.
    const struct {
        const char* text;  // the switch without its dash
        bool passes;
    } cases[] = {
        {"zip=zlib", true},
        {"zip=BZIP2", true},
        {"zip=lzma", true},
        {"zip=unzip", true},
        {"zip=zip", false},
        {"zip", false},
        {"skip=x", true},
        {"skip=", false},
        {"skip", false},
        {"include=.txt", true},
        {"include=a/b", false},
        {"skipfile=a:b", false},
        {"prefix=pre", true},
        {"prefix=a'b", false},
        {"diroff", true},
        {"diroff=", true},
        {"diroff=x", false},
        {"password=Secret", true},
        {"password=", false},
        {"srcdir=dir", true},
        {"srcdir=nope", false},
        {"config=a.zpk", true},
        {"config=", false},
        {"maxfile=12", true},
        {"maxfile=0", false},
        {"maxfile=1a", false},
        {"maxsize=10m", true},
        {"maxsize=10M", true},
        {"maxsize=10", false},
        {"maxsize=10mb", false},
        {"maxsize=0k", false},
        {"maxsize=k", false},
        {"minsize=0k", true},
        {"skipattr=_HIDDEN_", true},
        {"skipattr=hidden", false},
        {"travel=bfs", true},
        {"travel=up", false},
        {"sort=desc", true},
        {"sort=up", false},
        {"virpath=A\\B", true},
        {"virpath=a\\..\\b", false},
        {"nosuch=1", false},
    };
    for (const auto& c : cases) {
        const std::string typed = c.text;
        const CmdArg text{AsciiLower(typed), typed};
        // A new parser for each case, so that no switch can look like a repeat of one from an
        // earlier row.
        CCmdLineParser fresh;
        // The second argument is the position of "=", or npos for a switch without a value such as
        // "zip".
        EXPECT_EQ(fresh.CheckOptionValue(text, text.lowered.find('=')), c.passes) << c.text;
    }
}

TEST_F(ParserTest, RepeatedSwitchesTakeNumbersUpToSixteen) {
    std::vector<std::string> args{"new"};
    // The values all differ, because the same -skip twice would be a wrong value.
    for (int i = 1; i <= 17; ++i) args.push_back("-skip=s" + std::to_string(i));
    args.push_back("t.zpk");
    const CCmdLineParser p = Parsed(args);
    EXPECT_EQ(p.GetOption("skip", 1), "s1");
    EXPECT_EQ(p.GetOption("skip", 15), "s15");
    // Slots 1 to 15 keep their values; s16 goes into slot 16 and s17 then overwrites it, so one
    // value is lost without a slot 17 ever being used.
    EXPECT_EQ(p.GetOption("skip", 16), "s17") << "the seventeenth replaces the sixteenth";
    EXPECT_TRUE(p.IsOptionFree("skip", 17));

    // A switch stored empty reads as absent through GetOption, yet is not free.
    const CCmdLineParser q = Parsed({"new", "-diroff=", "t.zpk"});
    EXPECT_EQ(q.GetOption("diroff", 1), "");
    EXPECT_FALSE(q.IsOptionFree("diroff", 1));
    // A switch typed without "=" is stored as "true", which lets a reader tell it from an absent
    // one.
    EXPECT_EQ(Parsed({"new", "-diroff", "t.zpk"}).GetOption("diroff", 1), "true");
}

TEST_F(ParserTest, OperandKinds) {
    // A pattern names the operand kinds in order, parted by "|". A plain kind takes one operand
    // that must exist; the "un" kinds check only the form of the name, so missing.zpk passes as
    // -unzpk but not as -zpk. A kind such as -zpks takes a run of operands, even an empty one, and
    // an unknown kind fails.
    const struct {
        const char* pattern;
        std::vector<std::string> items;
        bool passes;
    } cases[] = {
        {"-zpk", {"a.zpk"}, true},
        {"-zpk", {"A.ZPK"}, false},  // the kind matches, the typed name does not exist
        {"-zpk", {"missing.zpk"}, false},
        {"-zpk", {"a.zpk", "x"}, false},
        {"-unzpk", {"missing.zpk"}, true},
        {"-unzpk", {"x.zpk.zpk"}, false},
        {"-unzpk", {"q?password=secret.zpk"}, false},  // the library would make "q"
        {"-zpks", {"a.zpk?x=1.zpk"}, false},
        {"-zpks", {"a.zpk", "a.zpk"}, true},
        {"-zpks", {}, true},
        {"-zpks", {"a.zpk", "missing.zpk"}, false},
        {"-res", {"b.res"}, true},
        {"-unres", {"m.res"}, true},
        {"-unres", {"m.rez"}, false},
        {"-desc", {"c.db"}, true},
        {"-desc", {"d.desc"}, true},
        {"-undesc", {"x.db"}, true},
        {"-dir", {"dir"}, true},
        {"-dir", {"missing"}, false},
        {"-undir", {"missing"}, true},
        {"-undir", {"bad."}, false},
        {"-dirs", {"dir", "Src/F"}, true},
        {"-lst", {"@l.lst"}, true},
        {"-lst", {"l.lst"}, false},
        {"-lst", {"@missing.lst"}, false},
        {"-lsts", {"@l.lst", "@l.lst"}, true},
        {"-num", {"123"}, true},
        {"-num", {"12a"}, false},
        {"-others", {"x"}, true},
        {"-s|-others", {"-a", "-b", "x"}, true},
        {"", {}, true},
        {"", {"x"}, false},
        {"-bogus", {"x"}, false},
    };
    for (const auto& c : cases) {
        // The first two arguments stand for the program slot and the keyword, which ResolveArgs
        // passes over. Without these two, the first operands of a case would go unchecked.
        CmdArgList list(2, CmdArg{"placeholder", "placeholder"});
        for (const std::string& item : c.items) list.push_back(CmdArg{AsciiLower(item), item});
        EXPECT_EQ(CCmdLineParser::ResolveArgs(&list, c.pattern), c.passes)
            << c.pattern << " " << (c.items.empty() ? "" : c.items[0]);
    }
    CmdArgList list(2, CmdArg{"p", "p"});
    // The folder kind also accepts an existing plain file, as Src/F is one.
    list.push_back(CmdArg{"dir/../src/./f", "dir/../Src/./F"});
    list.push_back(CmdArg{"@l.lst", "@l.lst"});
    // On success the list is changed in place: typed operands become full paths with "." and ".."
    // resolved. A list file keeps its "@" in front of the full path, so later code can still tell
    // it from a folder.
    ASSERT_TRUE(CCmdLineParser::ResolveArgs(&list, "-dir|-lst"));
    EXPECT_EQ(list[2].typed, dir_.File("Src/F"));
    EXPECT_EQ(list[3].typed, "@" + dir_.File("l.lst"));
}

}  // namespace
