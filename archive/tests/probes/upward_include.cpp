// Must not compile: built as the format layer is, it cannot reach a header of a layer above
// (write) (test probe.archive.upward_include).
#include "file_writer.h"

int probe_upward_include() { return 0; }
