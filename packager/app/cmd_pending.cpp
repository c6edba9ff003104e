// Handlers of keywords whose commands are not built yet. Each answers one "[ERROR]:" line
// naming its keyword and fails; a command that lands removes its line here and defines its
// handler in a file of its own.
#include "cmd_handlers.h"
#include "command_table.h"
#include "console_print.h"

namespace zpk::packager {

uint32_t CommandNotBuilt(const char* keyword) {
    ConsolePrint("[ERROR]:the %s command is not available in this build.\n", keyword);
    return kCmdFailed;
}

uint32_t Cmd_Filter(CCmdLineParser&) { return CommandNotBuilt("filter"); }
uint32_t Cmd_Group(CCmdLineParser&) { return CommandNotBuilt("group"); }
uint32_t Cmd_Export(CCmdLineParser&) { return CommandNotBuilt("export"); }
uint32_t Cmd_GPack(CCmdLineParser&) { return CommandNotBuilt("gpack"); }

}  // namespace zpk::packager
