// Must not build: a plug-in sees the plug-in API header, never the project's libraries.
#include "zpk/flags.h"
#include "zpk_diff_api.h"

uint32_t ProbeFlag() { return NZPK_FILE_COMPRESS; }
