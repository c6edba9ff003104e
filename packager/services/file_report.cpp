#include "services/file_report.h"

#include "platform/last_error.h"
#include "services/console_out.h"
#include "services/logger.h"
#include "zpk/zpk_errors.h"

namespace zpk::services {

namespace {

// `failure`: the file makes the run fail ("[ERROR]"); else it was left out by a rule ("[WARN]").
// The window lists both with the files left out.
void ReportFile(EventSinkHolder* sink, const std::string& path, const std::string& reason,
                bool failure) {
    // Naming a file must not change the error the caller is about to answer.
    const uint32_t code = GetLastError();
    const char* why = GetLastErrorReason();
    if (failure)
        Velk1xCmdsLogger().Error("File:[%s] %s", path.c_str(), reason.c_str());
    else
        Velk1xCmdsLogger().Warning("File:[%s] %s", path.c_str(), reason.c_str());
    if (sink == nullptr || sink->IsCommandLine())
        ConsolePrint(failure ? "[ERROR]:File:[%s] %s\n" : "[WARN]:File:[%s] %s\n", path.c_str(),
                     reason.c_str());
    else
        sink->PostFileFailed(path, reason);
    RestoreLastError(code, why);
}

}  // namespace

void ReportFileProblem(EventSinkHolder* sink, const std::string& path, const std::string& reason) {
    ReportFile(sink, path, reason, true);
}

void ReportFileSkipped(EventSinkHolder* sink, const std::string& path, const std::string& reason) {
    ReportFile(sink, path, reason, false);
}

std::string ErrorReason(uint32_t code) {
    return "error " + std::to_string(code) + ": " + ErrorText(code);
}

}  // namespace zpk::services
