#pragma once
// Compression of one block (a sector, a single-unit file, a checksum table or a stored
// HET/BET table) behind a method byte that names the methods used.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zpk/flags.h"

// Bytes of an LZMA block behind the method byte before the LZMA data: a 0, the five
// property bytes and the uncompressed size as a 64-bit little-endian number.
constexpr uint32_t ZPK_LZMA_HEADER_SIZE = 14;

// Compresses `inputLength` bytes into `output` (room *outputLength, at least inputLength).
// On success *outputLength is the stored length: the input itself when no method gained
// at least 2 bytes, else the method byte and the compressed data. The last two values are
// accepted for callers that pass them and used by no method.
// Errors: 87 null pointer or room below the input length; 50 unsupported mask; 8 memory.
bool CompressSectorData(void* output, uint32_t* outputLength, const void* input,
                        uint32_t inputLength, uint32_t mask, uint32_t unused1 = 0,
                        uint32_t unused2 = 0);

// Undoes CompressSectorData. *outputLength is the expected (uncompressed) length on entry;
// the block must decode to exactly that many bytes. A block as long as the expected length
// is stored and copied.
// Errors: 87 null pointer; 50 unknown method bits; 1392 a method fails or the length
// differs; 8 memory.
bool DecompressSectorData(void* output, uint32_t* outputLength, const void* input,
                          uint32_t inputLength);

// Undoes CompressSectorData for a block whose expected length comes from untrusted data and
// may be far more than the block can produce (a whole single-unit file). The output goes to
// `*output` (`*capacity` bytes, may be empty), which is replaced by larger buffers only as
// decoded bytes really appear, doubling up to `expected`: a zlib stage must be able to reach
// the expected length from its input (deflate expands at most 1032:1) before room is made for
// it, and bzip2 and LZMA stages, which no ratio bounds, decode streaming. A block claiming more
// than it holds thus fails with 1392 after allocating about twice what it really decoded to.
// On success the first `expected` bytes of `*output` hold the data. Errors as
// DecompressSectorData.
bool DecompressSectorDataGrowing(std::unique_ptr<uint8_t[]>* output, uint32_t* capacity,
                                 uint32_t expected, const void* input, uint32_t inputLength);

// Most bytes a zlib block of `inputLength` bytes can decode to: deflate spends at least two bits
// on a 258-byte match, so it expands at most 1032:1.
uint64_t MaxZlibOutputLength(uint32_t inputLength);

// adler32 as zlib defines it, continued from `start` (sector checksums start from 0).
uint32_t ComputeAdler32(uint32_t start, const void* data, size_t length);
