// backup and extractbackup: a package to and from the library's backup container.
#include <string>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "error_message.h"
#include "progress_printers.h"
#include "services/full_path.h"
#include "services/logger.h"
#include "zpk/compress_interface.h"
#include "zpk/flags.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"
#include "zpk/zpk_lib.h"

namespace zpk::packager {

namespace {

// The operand with its last four characters (its extension) replaced.
std::string WithExtension(const std::string& path, const char* extension) {
    return (path.size() >= 4 ? path.substr(0, path.size() - 4) : path) + extension;
}

// The converter's codes of a backup file whose records are missing, cut short or do not match
// their digests (its own numbers, not system error codes).
constexpr uint32_t kBackupDigestMismatch = 5;
constexpr uint32_t kBackupRecordMissing = 6;
constexpr uint32_t kBackupRecordUnreadable = 7;

// Why a rebuild from the backup file `backup` failed, in words. The converter's message names
// the step ("Find tag failed:" and the package path), which tells the user nothing about the
// backup file: one cut short or damaged is said to be so, with the code of damaged data.
std::string DecompressFailure(uint32_t converter_code, const std::string& message,
                              const std::string& backup) {
    if (converter_code == kBackupDigestMismatch || converter_code == kBackupRecordMissing ||
        converter_code == kBackupRecordUnreadable) {
        return "the backup file " + backup + " is truncated or damaged (" +
               FailureReason(ERROR_FILE_CORRUPT) + ")";
    }
    return message;
}

// Runs the library's converter one way; the facade and converter are given back on every path.
// With `replace` the new file is moved over an old one at `to` once it is complete. A failure
// leaves in `why` what failed and why, in words.
bool Convert(bool compress, const std::string& from, const std::string& to, bool replace,
             std::string* why) {
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    if (lib == nullptr) {
        *why = FailureReason(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    ZPKCompressedFile* converter = lib->CreateCompressor();
    bool ok = false;
    if (converter == nullptr) {
        *why = FailureReason(ERROR_NOT_ENOUGH_MEMORY);
    } else {
        processCompress progress;
        converter->SetCreateFlags(replace ? ZPK_CREATE_REPLACE_EXISTING : 0);
        ok = compress ? converter->Compress(from.c_str(), to.c_str(), &progress)
                      : converter->Decompress(from.c_str(), to.c_str(), &progress);
        // Decompress's message says what failed. Compress leaves a code alone, partly its own
        // (3: the backup could not be written), so the library's last error, the cause of the
        // step that failed, says why.
        if (!ok) {
            const std::string message = converter->GetLastMessage();
            const uint32_t cause = lib->GetLastError();
            *why = !message.empty() ? message
                                    : FailureReason(cause != 0 ? cause : converter->GetLastError());
            if (!compress && !message.empty()) {
                const std::string backup = StripPathOptions(from);
                services::Velk1xCmdsLogger().Error("[deflat file][%s] %s", backup.c_str(),
                                                   message.c_str());
                *why = DecompressFailure(converter->GetLastError(), message, backup);
            }
        }
        lib->DestroyCompressor(converter);
    }
    ZPKDllReleaseInterface(lib);
    return ok;
}

}  // namespace

uint32_t Cmd_Backup(CCmdLineParser& parser) {
    const std::string package = parser.GetTypedOption("package", 1);
    if (package.empty()) return kCmdFailed;
    const std::string backup = WithExtension(package, ".res");
    CommandOutput output(parser, backup);
    if (!output.Prepare({services::GetFullPath(package)})) return kCmdFailed;
    ConsolePrint("file %s Backup:\n", package.c_str());
    services::Velk1xCmdsLogger().Trace("[Backup file][%s]", package.c_str());
    std::string why;
    if (!Convert(true, package, backup, output.Replaces(), &why)) {
        ConsolePrint("\n[ERROR]:Compress failed!");
        // The failure line has no line end of its own; the reason follows on the next line.
        ConsolePrint("\n");
        PrintFailureReason(why);
        return kCmdFailed;
    }
    output.Published();
    return kCmdDone;
}

uint32_t Cmd_ExtractBackup(CCmdLineParser& parser) {
    const std::string backup = parser.GetTypedOption("location", 1);
    if (backup.empty()) return kCmdFailed;
    const std::string package = WithExtension(backup, ".zpk");
    CommandOutput output(parser, package);
    if (!output.Prepare({services::GetFullPath(backup)})) return kCmdFailed;
    ConsolePrint("file %s deflating:\n", backup.c_str());
    services::Velk1xCmdsLogger().Trace("[deflat file][%s]", backup.c_str());
    std::string why;
    if (!Convert(false, backup, package, output.Replaces(), &why)) {
        ConsolePrint("\n[ERROR]:Extract failed!");
        // The failure line has no line end of its own; the reason follows on the next line.
        ConsolePrint("\n");
        PrintFailureReason(why);
        return kCmdFailed;
    }
    output.Published();
    return kCmdDone;
}

}  // namespace zpk::packager
