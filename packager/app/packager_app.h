#pragma once
// CPackagerApp: Packager's application object. Start-up loads the options, parses and checks
// the command line and runs its command; a command ends the program, while no keyword (or the
// open command) hands over to the window face. Every exit writes the options back.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"
#include "pack_options.h"

namespace zpk::packager {

class CPackagerApp {
  public:
    CPackagerApp() = default;
    CPackagerApp(const CPackagerApp&) = delete;
    CPackagerApp& operator=(const CPackagerApp&) = delete;

    // Start-up after the streams are hooked up: selects the library's Packager edition, loads
    // Packager.ini from the working directory, parses `args` (argument 0 the program), fills
    // the command table and runs the command. False when the program is to end (exit code 0
    // after a command that was carried out, 4 after one that failed or a rejected line); true
    // when the window face is to run.
    bool InitInstance(const std::vector<std::string>& args);

    // Writes the options to Packager.ini in the working directory and answers the exit code:
    // `framework_code` when it is not 0, else the stored code.
    int ExitInstance(int framework_code);

    // The dispatcher's result for the parsed line (command_table.h).
    uint32_t RunCommand();

    void LoadOptions(const std::string& path);
    void SaveOptions(const std::string& path);
    PackRuleMap& GetPackRules() { return options_.pack_rules; }
    FilterList& GetFilters() { return options_.filters; }
    uint32_t GetMaxFileCount() const { return options_.max_file_count; }

    // The command-line help, every line ended by CR LF.
    const std::string& GetHelpText() const;
    // A short text for an error code (error_message.h).
    static std::string FormatErrorMessage(uint32_t code);

    CCmdLineParser& GetCommandLine() { return command_line_; }
    int GetExitCode() const { return exit_code_; }

  private:
    PackagerOptions options_;
    CCmdLineParser command_line_;
    int exit_code_ = 0;
};

// The program's application object, made on first use.
CPackagerApp& GetPackagerApp();

// The full path of Packager.ini in the working directory.
std::string OptionsFilePath();

}  // namespace zpk::packager
