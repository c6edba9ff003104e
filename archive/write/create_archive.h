#pragma once
// Creating a new, empty package file.
#include <cstdint>

#include "zpk/package_api.h"

class TNZPKArchive;

// Format-version bits of the creation flags; the writer only makes version 0, so any of them
// set is refused.
constexpr uint32_t ZPK_CREATE_VERSION_MASK = 0x000F0000;
// Largest sector the format describes (shift 15).
constexpr uint32_t ZPK_MAX_SECTOR_SIZE = 512u << 15;
