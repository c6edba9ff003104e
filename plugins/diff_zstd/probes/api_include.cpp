// Must build: the control of library_include.cpp, with the same usage requirements.
#include <zstd.h>

#include "zpk_diff_api.h"

unsigned ProbeVersion() { return ZSTD_versionNumber(); }
