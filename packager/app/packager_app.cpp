/*
 * Ties start-up and exit together around one shared object, whose options are filled before the
 * command runs and written back at the end. ExitInstance therefore belongs after InitInstance:
 * called alone, it would save the empty rules, no filters and a file count of 0.
 */
#include "packager_app.h"

#include "command_table.h"
#include "error_message.h"
#include "help_text.h"
#include "services/full_path.h"
#include "zpk/library_edition.h"

namespace zpk::packager {

bool CPackagerApp::InitInstance(const std::vector<std::string>& args) {
    // Packages are local files only for Packager; chosen before anything opens one.
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    LoadOptions(OptionsFilePath());
    command_line_.Parse(args);
    RegisterCommands();
    const uint32_t result = RunCommand();
    // A result other than these two falls through to the window face with exit_code_ still 0.
    if (result == kCmdFailed) {
        exit_code_ = 4;
        return false;
    }
    if (result == kCmdDone) {
        exit_code_ = 0;
        return false;
    }
    return true;
}

int CPackagerApp::ExitInstance(int framework_code) {
    SaveOptions(OptionsFilePath());
    return framework_code != 0 ? framework_code : exit_code_;
}

uint32_t CPackagerApp::RunCommand() { return DispatchCommand(command_line_); }

void CPackagerApp::LoadOptions(const std::string& path) { LoadOptionsFile(path, &options_); }

void CPackagerApp::SaveOptions(const std::string& path) {
    SaveOptionsFile(path, options_);  // a file that cannot be written is left as it is
}

const std::string& CPackagerApp::GetHelpText() const { return PackagerHelpText(); }

std::string CPackagerApp::FormatErrorMessage(uint32_t code) {
    // The qualifier matters: the bare name would find this member and recurse without end.
    return packager::FormatErrorMessage(code);
}

CPackagerApp& GetPackagerApp() {
    static CPackagerApp app;
    return app;
}

std::string OptionsFilePath() { return services::GetFullPath(kOptionsFileName); }

}  // namespace zpk::packager
