// Must not compile: Packager's application sees the library's public headers only, so a
// private one is not on its include path (test probe.packager_app.private_include).
#include "archive_internal.h"

int probe_packager_app_private_include() { return 0; }
