// clear, verify, getentrycount, getmaxentrycount, setmaxentrycount and del.
#include <string>
#include <vector>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "list_files.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "services/package_context.h"
#include "zpk/flags.h"

namespace zpk::packager {

namespace {

// Opens the package operand for writing; prints the handler's open message on failure.
bool OpenForCount(const CCmdLineParser& parser, services::CPackageContext& context,
                  std::string* package) {
    *package = FullPathOperand(parser, "package", 1);
    // A path that is not there is reported as bad parameters; one that is there but will not open
    // gets its own message and the reason.
    if (!PathIsThere(*package)) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return false;
    }
    if (const uint32_t code = context.Open(*package, false); code != 0) {
        ConsolePrint("[ERROR]:open package fail: %s\n", package->c_str());
        PrintFailureReason(code);
        return false;
    }
    // On success the context stays open, so the caller has to close it on every path that follows.
    return true;
}

// Digits only (the operand check saw to it); false when the number passes 64 bits.
bool ParseCount(const std::string& text, uint64_t* value) {
    *value = 0;
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Tested before the multiplication, so neither the product nor the added digit can wrap.
        // The largest value accepted is 1844674407370955160 * 10 + 9 = 18446744073709551609, a
        // little below UINT64_MAX.
        if (*value > (UINT64_MAX - 9) / 10) return false;
        *value = *value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// Clears the package's files, handing ClearFiles the names from the optional list file. Without a
// list, `keep` goes in empty.
uint32_t Cmd_Clear(CCmdLineParser& parser) {
    const std::string package = ExistingPackageOperand(parser);
    if (package.empty()) return kCmdFailed;
    services::CPackageContext context;
    std::string password = parser.GetOption("password", 1);
    const uint32_t opened = context.Open(package, false, password);
    // Wiped as soon as Open has used it, before the result is looked at, so that no return below
    // leaves the password text in this string.
    WipeText(&password);
    if (opened != 0) {
        ConsolePrint("[ERROR]:open package file fail: %s\n", package.c_str());
        PrintFailureReason(opened);
        return kCmdFailed;
    }
    std::vector<std::string> keep;
    const std::string list = parser.GetTypedOption("location", 1);
    if (!list.empty() && !LoadListFile(list, &keep)) return kCmdFailed;
    uint32_t result = kCmdDone;
    if (!context.ClearFiles(keep, parser.IsOptionFree("nodir", 1))) {
        // Read before anything is printed, because output calls can overwrite the last error.
        const uint32_t code = GetLastError();
        ConsolePrint("[ERROR]:clear package data fail: %s\n", package.c_str());
        // A failure that left no error code still needs a reason, so a general one stands in for
        // "success".
        PrintFailureReason(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
        result = kCmdFailed;
    }
    // Runs after a failed clear too. A good save does not turn that failure into success, but a
    // failed save turns success into failure.
    if (!CloseAndSave(context)) result = kCmdFailed;
    return result;
}

// Checks one file when a location is given, otherwise the whole package. Either way the findings
// are printed under the headline, and the package is closed without saving.
uint32_t Cmd_Verify(CCmdLineParser& parser) {
    const std::string package = ExistingPackageOperand(parser);
    if (package.empty()) return kCmdFailed;
    services::CPackageContext context;
    if (const uint32_t code = context.Open(package, false); code != 0) {
        ConsolePrint("[ERROR]:open package file fail: %s\n", package.c_str());
        PrintFailureReason(code);
        return kCmdFailed;
    }
    uint32_t result = kCmdDone;
    const std::string name = parser.GetTypedOption("location", 1);
    if (!name.empty()) {
        if (services::VerifyFindings findings; context.VerifyFile(name, &findings) != 0) {
            ConsolePrint("[ERROR]:Verify file with MD5 fail: %s\n", name.c_str());
            PrintVerifyFindings(findings);
            result = kCmdFailed;
        }
    } else if (services::VerifyFindings findings; context.VerifyPackage(&findings) != 0) {
        ConsolePrint("[ERROR]:Verify package file fail: %s\n", package.c_str());
        PrintVerifyFindings(findings);
        result = kCmdFailed;
    }
    context.Close(false);
    return result;
}

// Prints the number of entries in use, which is what GetMaxFileCount answers despite its name;
// Cmd_SetMaxEntryCount compares against the same value.
uint32_t Cmd_GetEntryCount(CCmdLineParser& parser) {
    services::CPackageContext context;
    std::string package;
    if (!OpenForCount(parser, context, &package)) return kCmdFailed;
    ConsolePrint("%s%u\n", "The real count of entry is:", context.GetMaxFileCount());
    // The closing save counts as well: the command can fail after the number has been printed.
    return CloseAndSave(context) ? kCmdDone : kCmdFailed;
}

// Prints the table's limit, which comes from GetFileCount; the two getters read the other way
// round from what they return.
uint32_t Cmd_GetMaxEntryCount(CCmdLineParser& parser) {
    services::CPackageContext context;
    std::string package;
    if (!OpenForCount(parser, context, &package)) return kCmdFailed;
    ConsolePrint("%s%u\n", "The max count of entry is:", context.GetFileCount());
    return CloseAndSave(context) ? kCmdDone : kCmdFailed;
}

uint32_t Cmd_SetMaxEntryCount(CCmdLineParser& parser) {
    uint64_t count = 0;
    // Parsed first but judged only after the open, so a bad package path is reported ahead of a
    // bad number.
    const bool parsed = ParseCount(parser.GetOption("location", 1), &count);
    services::CPackageContext context;
    std::string package;
    if (!OpenForCount(parser, context, &package)) return kCmdFailed;
    // Text that is no number, or one too long for 64 bits, gets the same message as a count above
    // the limit.
    if (!parsed || count > ZPK_MAX_FILE_COUNT_LIMIT) {
        ConsolePrint("[ERROR]:the new max count is above the limit %u!\n",
                     ZPK_MAX_FILE_COUNT_LIMIT);
        context.Close(false);
        return kCmdFailed;
    }
    // The new limit must exceed the entries in use: with 500 in use, 500 is refused and 501
    // passes.
    if (context.GetMaxFileCount() >= count) {
        ConsolePrint("[ERROR]:the new max count should bigger than the real file count!\n");
        CloseAndSave(context);
        return kCmdFailed;
    }
    // The limit check above has to come before this cast, which would otherwise cut a 64-bit count
    // down to its low 32 bits.
    if (context.SetMaxFileCount(static_cast<uint32_t>(count)) != 0) {
        ConsolePrint("[ERROR]:set max count fail: %u\n", context.GetFileCount());
        context.Close(false);
        return kCmdFailed;
    }
    // Shows the limit read back from the context, not the number typed.
    ConsolePrint("%s%u\n", "Success!The new max count of entry is:", context.GetFileCount());
    return CloseAndSave(context) ? kCmdDone : kCmdFailed;
}

uint32_t Cmd_Del(CCmdLineParser& parser) {
    const std::string package = parser.GetTypedOption("package", 1);
    services::CPackageContext context;
    // An empty operand never reaches Open, and every open failure gets the same message, without
    // its code.
    if (package.empty() || context.Open(package, false) != 0) {
        ConsolePrint("[ERROR]:nzpk file not exist!: %s\n", package.c_str());
        return kCmdFailed;
    }
    const std::string name = parser.GetTypedOption("location", 1);
    uint32_t result = kCmdDone;
    const uint32_t code = context.Delete(name);
    if (code != 0) {
        ConsolePrint("[ERROR]:fake delete file failed!: %s  err:%d\n", name.c_str(),
                     static_cast<int>(code));
        result = kCmdFailed;
    }
    // The package is saved and closed even when the delete failed; the result stays failed.
    if (!CloseAndSave(context)) result = kCmdFailed;
    return result;
}

}  // namespace zpk::packager
