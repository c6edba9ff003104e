/*
 * Maps keywords to handlers and runs one parsed command line. RegisterCommands has to come before
 * DispatchCommand, since both work on the single map behind GetCommandTable, which starts empty.
 * Verdicts recorded by the parser are looked at first, and any of them keeps the handler from
 * running; otherwise the handler's code decides the result line and goes back to the caller.
 */
#include "command_table.h"

#include "cmd_handlers.h"
#include "cmd_tables.h"
#include "console_print.h"
#include "rollback_notice.h"

namespace zpk::packager {

namespace {

struct Registration {
    const char* keyword;
    CmdHandler handler;
};

// In the order of ActionTable (a test holds the two together).
constexpr Registration kRegistrations[] = {
    {"open", Cmd_Open},
    {"help", Cmd_Help},
    {"new", Cmd_New},
    {"add", Cmd_Add},
    {"get", Cmd_Get},
    {"patch", Cmd_Patch},
    {"merge", Cmd_Merge},
    {"clear", Cmd_Clear},
    {"verify", Cmd_Verify},
    {"getentrycount", Cmd_GetEntryCount},
    {"getmaxentrycount", Cmd_GetMaxEntryCount},
    {"setmaxentrycount", Cmd_SetMaxEntryCount},
    {"patchlist", Cmd_PatchList},
    {"patchdir", Cmd_PatchDir},
    {"filter", Cmd_Filter},
    {"group", Cmd_Group},
    {"export", Cmd_Export},
    {"gpack", Cmd_GPack},
    {"backup", Cmd_Backup},
    {"extractbackup", Cmd_ExtractBackup},
    {"mergelist", Cmd_MergeList},
    {"clearfile", Cmd_ClearFile},
    {"arrange", Cmd_Arrange},
    {"diff", Cmd_Diff},
    {"mergediff", Cmd_MergeDiff},
    {"verifylist", Cmd_VerifyList},
    {"setlist", Cmd_SetList},
    {"getcplist", Cmd_GetCPList},
    {"del", Cmd_Del},
    {"getprivlist", Cmd_GetPrivList},
    {"analyselist", Cmd_AnalyseList},
    {"encrypt", Cmd_Encrypt},
    {"decrypt", Cmd_Decrypt},
    {"isencrypt", Cmd_IsEncrypt},
};

}  // namespace

void RegisterCommands() {
    CommandTable& table = GetCommandTable();
    // Assignment through operator[] lets a second call leave the table as it was: the same
    // handlers are stored again.
    for (const Registration& r : kRegistrations) table[r.keyword] = r.handler;
}

CommandTable& GetCommandTable() {
    // Built on the first call, so use does not depend on the order in which static objects are set
    // up.
    static CommandTable table;
    return table;
}

uint32_t DispatchCommand(CCmdLineParser& parser) {
    const std::string keyword = parser.GetAction();
    uint32_t result = kCmdNoCommand;
    // No early exit: a line with two verdicts prints both messages.
    for (const Verdict& verdict : Verdicts()) {
        if (parser.GetOption(std::string(verdict.key), 1).empty()) continue;
        ConsoleWrite(verdict.message);
        result = kCmdFailed;
    }
    if (result == kCmdFailed) return result;
    const CommandTable& table = GetCommandTable();
    const auto it = table.find(keyword);
    // The result is still kCmdNoCommand here, so a keyword missing from the table answers 0 just
    // like a line without one.
    if (it == table.end()) return result;
    uint32_t code = kCmdFailed;
    {
        // Only for the command itself: the window, should it open afterwards, reports nothing
        // on standard output.
        CRollbackNoticeScope notice;
        code = it->second(parser);
    }
    PrintActionResult(keyword, code);
    return code;
}

void PrintActionResult(const std::string& keyword, uint32_t code) {
    if (code == kCmdDone) ConsolePrint("[OVER]:%s action completed.\n", keyword.c_str());
    if (code == kCmdFailed) ConsolePrint("[OVER]:%s action failed.\n", keyword.c_str());
}

// The text may be left unspecified by the move; the assignment gives it a definite value again.
void ToLowerInPlace(std::string* text) { *text = AsciiLower(std::move(*text)); }

std::string ToLowerString(const std::string& text) { return AsciiLower(text); }

}  // namespace zpk::packager
