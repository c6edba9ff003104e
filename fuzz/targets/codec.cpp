// Sector blocks: DecompressSectorData with any expected length, and the round trip of
// CompressSectorData for every method mask.
//
// Input: a 32-bit selector, then the block (or the data to compress).
//   selector bits 0..1 = 3: round trip with mask (selector >> 2) & 0x32 (LZMA alone when bit 5
//                           is set, since LZMA does not chain)
//   otherwise:              decompress with the expected length (selector >> 2) mod 1 MiB + 1,
//                           into a buffer of exactly that size
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sector_codec.h"
#include "support/fuzz_support.h"

namespace {

constexpr uint32_t kMaxExpected = 1u << 20;

void Decompress(uint32_t expected, const uint8_t* block, size_t size) {
    // Exactly `expected` bytes, so that any write beyond is an ASan report.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(expected));
    if (out == nullptr) return;
    uint32_t length = expected;
    if (DecompressSectorData(out, &length, block, static_cast<uint32_t>(size))) {
        ZPK_FUZZ_CHECK(length == expected || size == 0);
        // Touch every byte the codec claims to have produced (uninitialised or foreign bytes
        // show up under MSan; under ASan this still proves the range is ours).
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum = sum + out[i];
        (void)sum;
    }
    std::free(out);
}

void RoundTrip(uint32_t mask, const uint8_t* data, size_t size) {
    std::vector<uint8_t> packed(size + 1);
    uint32_t packed_length = static_cast<uint32_t>(size);
    if (!CompressSectorData(packed.data(), &packed_length, size == 0 ? packed.data() : data,
                            static_cast<uint32_t>(size), mask)) {
        return;
    }
    ZPK_FUZZ_CHECK(packed_length <= size);
    std::vector<uint8_t> unpacked(size + 1);
    uint32_t length = static_cast<uint32_t>(size);
    ZPK_FUZZ_CHECK(DecompressSectorData(unpacked.data(), &length, packed.data(), packed_length));
    ZPK_FUZZ_CHECK(length == size);
    ZPK_FUZZ_CHECK(size == 0 || std::memcmp(unpacked.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zpkfuzz::InputCursor in(data, size);
    const uint32_t selector = in.U32();
    if (in.RestSize() > kMaxExpected) return 0;
    if ((selector & 3) == 3) {
        uint32_t mask =
            (selector >> 2) & (ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2 | ZPK_COMPRESSION_LZMA);
        if ((mask & ZPK_COMPRESSION_LZMA) != 0) mask = ZPK_COMPRESSION_LZMA;
        RoundTrip(mask, in.Rest(), in.RestSize());
    } else {
        Decompress((selector >> 2) % kMaxExpected + 1, in.Rest(), in.RestSize());
    }
    return 0;
}
