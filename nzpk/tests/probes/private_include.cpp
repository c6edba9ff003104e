// Must not compile: a program sees the public headers only ("zpk/...", "platform/..."), so the
// library's private headers are not on its include path (test probe.nzpk.private_include).
#include "archive_internal.h"

int probe_private_include() { return 0; }
