#include "services/file_report.h"

#include "platform/last_error.h"
#include "services/console_out.h"
#include "services/logger.h"
#include "zpk/zpk_errors.h"

namespace zpk::services {

void ReportFileProblem(EventSinkHolder* sink, const std::string& path, const std::string& reason) {
    // Naming a file must not change the error the caller is about to answer.
    const uint32_t code = GetLastError();
    const char* why = GetLastErrorReason();
    Velk1xCmdsLogger().Error("File:[%s] %s", path.c_str(), reason.c_str());
    if (sink == nullptr || sink->IsCommandLine())
        ConsolePrint("[ERROR]:File:[%s] %s\n", path.c_str(), reason.c_str());
    else
        sink->PostFileFailed(path, reason);
    RestoreLastError(code, why);
}

void ReportFileSkipped(EventSinkHolder* sink, const std::string& path, const std::string& reason) {
    const uint32_t code = GetLastError();
    const char* why = GetLastErrorReason();
    Velk1xCmdsLogger().Warning("File:[%s] %s", path.c_str(), reason.c_str());
    if (sink == nullptr || sink->IsCommandLine())
        ConsolePrint("[WARN]:File:[%s] %s\n", path.c_str(), reason.c_str());
    else
        sink->PostFileFailed(path, reason);  // the window lists it with the files left out
    RestoreLastError(code, why);
}

std::string ErrorReason(uint32_t code) {
    return "error " + std::to_string(code) + ": " + ErrorText(code);
}

}  // namespace zpk::services
