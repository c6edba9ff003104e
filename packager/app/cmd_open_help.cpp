// The open and help commands.
#include <string>

#include "cmd_handlers.h"
#include "command_table.h"
#include "console_print.h"
#include "help_text.h"

namespace zpk::packager {

uint32_t Cmd_Open(CCmdLineParser&) { return kCmdOpenWindow; }

uint32_t Cmd_Help(CCmdLineParser&) {
    // Stored lines end with CR LF; each is printed with a line feed in place of both.
    const std::string& text = PackagerHelpText();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ConsoleWrite(line + "\n");  // the program's own text: its tabs stay
        start = end + 1;
    }
    return kCmdDone;
}

}  // namespace zpk::packager
