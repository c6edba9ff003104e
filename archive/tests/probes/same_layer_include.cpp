// Must compile, with the same settings as upward_include.cpp: the format layer reaches its own
// headers and those of the layer below, so that probe fails only for the layer it reaches
// (test probe.archive.same_layer_include).
#include "byte_order.h"
#include "sector_codec.h"

int probe_same_layer_include() { return static_cast<int>(ZPK_LZMA_HEADER_SIZE); }
