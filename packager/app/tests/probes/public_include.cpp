// Must compile: the control of private_include.cpp, built the same way, shows that the probe
// fails for its include alone (test probe.packager_app.public_include).
#include "cmd_line_parser.h"
#include "services/ini_file.h"
#include "zpk/archive_interface.h"

int probe_packager_app_public_include() { return 0; }
