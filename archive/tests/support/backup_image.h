#pragma once
// Backup images in the converter's layout, built with the container writer alone, so that
// readers and the rebuild can be tested on containers of any shape (damaged ones included).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backup_converter.h"
#include "byte_order.h"
#include "tagged_container.h"
#include "zpk/primitives.h"

namespace test_support {

struct BackupRange {
    uint64_t offset;
    std::vector<uint8_t> data;
};

struct BackupSpec {
    uint64_t package_size = 0;
    std::optional<uint32_t> claimed_count;  // none: the number of ranges
    std::vector<BackupRange> ranges;
    bool header_md5 = true;
    bool range_md5 = true;
    bool spoil_last_range_md5 = false;  // the last range's digest gets one bit wrong
};

// Header record (package size, range count), its digest, then each range record (offset,
// length, data) followed by its digest, as the converter expects.
inline void WriteBackup(const std::string& path, const BackupSpec& spec) {
    binary_file_writer w;
    std::remove(path.c_str());  // a container is never written over a file
    ASSERT_TRUE(w.Create(path));
    uint8_t header[16] = {};
    StoreLE64(header, spec.package_size);
    const uint32_t count = spec.claimed_count.value_or(static_cast<uint32_t>(spec.ranges.size()));
    StoreLE32(header + 8, count);
    ASSERT_TRUE(w.BeginRecord(ZPK_BACKUP_TAG_HEADER, 16, false));
    ASSERT_TRUE(w.WriteData(header, 16));
    if (spec.header_md5) {
        uint8_t md5[16];
        ASSERT_TRUE(CalculateMD5(header, 16, md5));
        ASSERT_TRUE(w.BeginRecord(ZPK_BACKUP_TAG_HEADER_MD5, 16, false));
        ASSERT_TRUE(w.WriteData(md5, 16));
    }
    for (const BackupRange& r : spec.ranges) {
        uint8_t head[16];
        StoreLE64(head, r.offset);
        StoreLE64(head + 8, r.data.size());
        ASSERT_TRUE(w.BeginRecord(ZPK_BACKUP_TAG_RANGE, 16 + r.data.size(), false));
        ASSERT_TRUE(w.WriteData(head, 16));
        ASSERT_TRUE(w.WriteData(r.data.data(), r.data.size()));
        if (spec.range_md5) {
            uint8_t md5[16];
            ASSERT_TRUE(CalculateMD5(r.data.data(), r.data.size(), md5));
            if (spec.spoil_last_range_md5 && &r == &spec.ranges.back()) md5[0] ^= 1;
            ASSERT_TRUE(w.BeginRecord(ZPK_BACKUP_TAG_RANGE_MD5, 16, false));
            ASSERT_TRUE(w.WriteData(md5, 16));
        }
    }
    ASSERT_TRUE(w.Close());
}

}  // namespace test_support
