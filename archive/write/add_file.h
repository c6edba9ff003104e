#pragma once
// Adding a local file to a package in one call, the process-wide default compression and the
// add-file progress callback.
#include <cstdint>

#include "file_writer.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"

class TNZPKArchive;

// Size of the blocks read from the local file and passed to SFileWriteFile.
constexpr uint32_t ZPK_ADD_FILE_BLOCK_SIZE = 4096;
