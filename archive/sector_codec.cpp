/*
 * Copies sector bytes from one buffer to another unchanged and computes Adler-32 checksums through
 * libdeflate. The two copy functions take the output length through a pointer and report failure
 * with false and the last error; no state is kept between calls.
 */
#include "archive/sector_codec.h"

#include <libdeflate.h>

#include <cstring>

#include "platform/last_error.h"

bool CompressSectorData(void* output, uint32_t* outputLength, const void* input,
                        uint32_t inputLength, uint32_t mask, uint32_t, uint32_t) {
    if (output == nullptr || outputLength == nullptr || input == nullptr ||
        *outputLength < inputLength) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return false;
    }
    (void)mask;
    std::memmove(output, input, inputLength);
    *outputLength = inputLength;
    return true;
}

bool DecompressSectorData(void* output, uint32_t* outputLength, const void* input,
                          uint32_t inputLength) {
    if (output == nullptr || outputLength == nullptr || input == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return false;
    }
    // Unpacked bytes must fill the sector exactly: 100 input bytes where 512 are expected fail
    // before output is touched.
    if (inputLength != *outputLength) {
        zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
        return false;
    }
    std::memmove(output, input, inputLength);
    return true;
}

uint32_t ComputeAdler32(uint32_t start, const void* data, size_t length) {
    return libdeflate_adler32(start, data, length);
}
