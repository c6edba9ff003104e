// encrypt, decrypt and isencrypt. The table cipher is obfuscation; the password never reaches a
// message, a log line or a file other than the package's own digest text.
#include <string>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "services/package_context.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_errors.h"

namespace zpk::packager {

namespace {

// Sets (encrypt) or removes (decrypt) the password; it arrives lower-cased, as every password
// of the command line does.
uint32_t EncryptPackage(const CCmdLineParser& parser, bool encrypt) {
    const std::string package = FullPathOperand(parser, "package", 1);
    std::string password = parser.GetOption("location", 1);
    if (package.empty() || password.empty()) {
        WipeText(&password);
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return kCmdFailed;
    }
    if (!PathIsThere(package)) {
        WipeText(&password);
        ConsolePrint("[ERROR]:package file not exist: %s\n", package.c_str());
        return kCmdFailed;
    }
    services::CPackageContext context;
    const uint32_t opened = context.Open(package, false, encrypt ? std::string() : password);
    if (opened != 0) {
        WipeText(&password);
        ConsolePrint("[ERROR]:open package failed.\n");
        PrintFailureReason(opened);
        return kCmdFailed;
    }
    SetArchivePassword(context.GetArchive(), encrypt ? password.c_str() : "");
    WipeText(&password);
    return CloseAndSave(context) ? kCmdDone : kCmdFailed;
}

}  // namespace

uint32_t Cmd_Encrypt(CCmdLineParser& parser) { return EncryptPackage(parser, true); }

uint32_t Cmd_Decrypt(CCmdLineParser& parser) { return EncryptPackage(parser, false); }

uint32_t Cmd_IsEncrypt(CCmdLineParser& parser) {
    const std::string package = ExistingPackageOperand(parser);
    if (package.empty()) return kCmdFailed;
    services::CPackageContext context;
    const uint32_t opened = context.Open(package, false);
    if (opened == ERROR_WRONG_PASSWORD) {
        ConsolePrint("package has already locked: %s\n", package.c_str());
        return kCmdDone;
    }
    ConsolePrint("package doesn't lock: %s\n", package.c_str());
    // A package that did not open at all (not a package, held by another writer) is no
    // unlocked one either: the next line says why.
    if (opened != 0) PrintFailureReason(opened);
    context.Close(false);
    return kCmdFailed;
}

}  // namespace zpk::packager
