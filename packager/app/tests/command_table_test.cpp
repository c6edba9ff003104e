/*
 * Runs command lines through registration, parsing and dispatch, and compares both the printed
 * text and the result code. Dispatch registers the commands on each call, so no test depends on
 * another having run first. A line with verdicts stops before its handler, a good line ends with a
 * result line unless it is open, and an empty line prints nothing. The help handler and the
 * lowering functions are called directly.
 */
#include "command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_util.h"
#include "cmd_handlers.h"
#include "cmd_tables.h"
#include "help_text.h"
#include "support/test_files.h"

using namespace zpk::packager;
using app_test::Parsed;

namespace {

// Parses and dispatches; the output and the result.
std::string Dispatch(const std::vector<std::string>& args, uint32_t* result) {
    RegisterCommands();
    testing::internal::CaptureStdout();
    // Parsed inside the capture, because the names of unknown switches are printed at this stage,
    // ahead of what the dispatch prints.
    CCmdLineParser parser = Parsed(args);
    *result = DispatchCommand(parser);
    return testing::internal::GetCapturedStdout();
}

TEST(CommandTable, HoldsEveryKeywordOfTheSwitchTable) {
    RegisterCommands();
    const CommandTable& table = GetCommandTable();
    // Equal sizes, together with each keyword being found below, leave no room for a registered
    // command without a switch row, as long as no row is listed twice.
    EXPECT_EQ(table.size(), 34u);
    EXPECT_EQ(ActionTable().size(), 34u);
    for (const ActionRule& rule : ActionTable())
        EXPECT_EQ(table.count(std::string(rule.keyword)), 1u) << rule.keyword;
}

TEST(CommandTable, RejectedLinesPrintTheirVerdictsInOrderAndRunNothing) {
    test_support::TempDir dir;
    app_test::ScopedChdir cwd(dir.Path());
    ASSERT_TRUE(test_support::WriteFileText(dir.File("a.zpk"), ""));
    uint32_t result = 0;
    // The line has two faults, an unknown switch and no package. The switch name comes out first,
    // then the format message, then the parameter message.
    std::string out = Dispatch({"getentrycount", "-foo"}, &result);
    EXPECT_EQ(result, kCmdFailed);
    EXPECT_EQ(out,
              "***foo***\n[ERROR]:Wrong format or nonexistent dir!\n\n[ERROR]:Wrong parameter!\n");
    out = Dispatch({"new", "-zip=zlib", "-zip=zlib", "t.zpk"}, &result);
    EXPECT_EQ(result, kCmdFailed);
    EXPECT_EQ(out, "\n[ERROR]:Wrong parameter value!\n");
}

TEST(CommandTable, ResultLinesNameTheKeywordInLowerCase) {
    uint32_t result = 0;
    std::string out = Dispatch({"HeLp"}, &result);
    EXPECT_EQ(result, kCmdDone);
    const std::string tail = "[OVER]:help action completed.\n";
    ASSERT_GE(out.size(), tail.size());
    // Only the end is compared, since the help text itself comes before the result line.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    // An empty line has a result of its own, so a caller can tell it from a failed command.
    EXPECT_EQ(Dispatch({}, &result), "");
    EXPECT_EQ(result, kCmdNoCommand);

    test_support::TempDir dir;
    app_test::ScopedChdir cwd(dir.Path());
    ASSERT_TRUE(test_support::WriteFileText(dir.File("a.zpk"), ""));
    EXPECT_EQ(Dispatch({"a.zpk"}, &result), "") << "open hands over without a result line";
    EXPECT_EQ(result, kCmdOpenWindow);
}

TEST(CommandTable, HelpPrintsTheStoredTextWithLineFeeds) {
    const std::string& text = PackagerHelpText();
    // A search from position 0 that must give 0 checks the beginning of the text without comparing
    // all of it.
    ASSERT_EQ(text.rfind("Velk Package Management Tool\r\n\r\nUsage: \r\n", 0), 0u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    // The text is stored with CR LF and printed with LF, so what is expected is the stored text
    // without its carriage returns.
    std::string expected;
    for (char c : text)
        if (c != '\r') expected += c;
    CCmdLineParser parser;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Cmd_Help(parser), kCmdDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(CommandTable, ToLowerStringIsAsciiOnly) {
    // The two bytes after ABC are one UTF-8 letter and must pass unchanged; lowering them singly
    // could break the character.
    EXPECT_EQ(ToLowerString("ABC\xC3\x84"), "abc\xC3\x84");
    std::string s = "MiXeD";
    ToLowerInPlace(&s);
    EXPECT_EQ(s, "mixed");
    EXPECT_EQ(ToLowerString(""), "");
}

}  // namespace
