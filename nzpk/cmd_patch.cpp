// The patch, backup and verification commands. They are registered with their usage texts so
// that the command line and the usage output are complete; the work behind them is not in
// this build yet, so each one says so and fails rather than pretending to succeed.
#include "nzpk/commands.h"
#include "nzpk/nzpk_helpers.h"

namespace {

bool not_available(const char* command) {
    nzpk_out("The command %s is not available in this build.\n", command);
    return false;
}

}  // namespace

bool cmd_verify::execute(int, char**) { return not_available("verify"); }

bool cmd_create_patch_from_dir::execute(int, char**) {
    return not_available("create_patch_from_dir");
}

bool cmd_backup_file::execute(int, char**) { return not_available("backup"); }

bool cmd_open_patch_file::execute(int, char**) { return not_available("open_patch_file"); }
