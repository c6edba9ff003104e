#pragma once
// Changing the maximum entry count of an open package: new HET and file tables of the new
// size, existing rows moved in (unused rows compacted away), package marked changed.
#include <cstdint>

#include "zpk/package_api.h"

class TNZPKArchive;

uint32_t GetMaxFileCount(TNZPKArchive* package);
