// Must not compile: the package services see the library's public headers only ("zpk/...",
// "platform/..."), so its private headers are not on their include path
// (test probe.services.private_include).
#include "archive_internal.h"

int probe_services_private_include() { return 0; }
