#pragma once
// Reads through a stream checked against the image it should show, shared by the tests of the
// streams that map a file onto a larger image (resource containers, segment files).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "file_stream.h"

namespace test_support {

struct StreamReadCase {
    uint64_t pos;
    uint32_t len;
};

// Each case reads `len` bytes at `pos` and must give the image's bytes there. The buffer starts
// dirty: gaps must come back as zeros, never as what was there.
inline void ExpectReadsMatchImage(TFileStream* s, const std::vector<uint8_t>& image,
                                  const std::vector<StreamReadCase>& cases) {
    for (const StreamReadCase& c : cases) {
        SCOPED_TRACE(c.pos);
        std::vector<uint8_t> buf(c.len, 0xCC);
        uint32_t len = c.len;
        ASSERT_TRUE(s->Read(c.pos, buf.data(), &len));
        EXPECT_EQ(std::memcmp(buf.data(), image.data() + c.pos, c.len), 0);
    }
}

}  // namespace test_support
