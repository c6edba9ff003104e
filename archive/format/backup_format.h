#pragma once
// The layout of a backup ("res" file): a tagged container (tagged_container.h) holding a
// package's skeleton. Records, in order:
//   type 1: package size (64-bit), range count n (32-bit), 0 (32-bit)
//   type 4: MD5 of the 16 bytes of the type-1 record
//   n times: type 2: range offset (64-bit), range length L (64-bit), then the L package bytes
//                    (zeros for a zero range)
//            type 3: MD5 of those L bytes
// The converter writes and rebuilds it; the backup stream serves a package from it.
#include <cstdint>

// Record types of a backup.
constexpr uint32_t ZPK_BACKUP_TAG_HEADER = 1;
constexpr uint32_t ZPK_BACKUP_TAG_RANGE = 2;
constexpr uint32_t ZPK_BACKUP_TAG_RANGE_MD5 = 3;
constexpr uint32_t ZPK_BACKUP_TAG_HEADER_MD5 = 4;
// Size of the type-1 record's data and of a range record's head.
constexpr uint32_t ZPK_BACKUP_HEADER_SIZE = 16;
constexpr uint32_t ZPK_BACKUP_RANGE_HEAD_SIZE = 16;
