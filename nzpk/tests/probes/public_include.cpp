// Must compile, with the same settings as private_include.cpp: shows that probe failing for
// the header it names and not for the way it is built (test probe.nzpk.public_include).
#include "zpk/zpk_lib.h"

int probe_public_include() { return static_cast<int>(ZPK_API_VERSION); }
