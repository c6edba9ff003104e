/*
 * Decides whether a sector offset table fits the sizes of its file, so that sector lengths can be
 * taken as differences of neighbouring words.
 */
#include "archive/sector_tables.h"

#include "platform/last_error.h"

namespace {

bool Corrupt() {
    zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
    return false;
}

}  // namespace

bool ValidateSectorOffsets(const uint32_t* table, uint32_t words, uint32_t file_size,
                           uint32_t sector_size, uint32_t stored_size) {
    uint32_t n = SectorCountOf(file_size, sector_size);
    if (table == nullptr || n == 0 || (words != n + 1 && words != n + 2)) return Corrupt();
    if (table[0] != uint64_t(words) * 4) return Corrupt();
    for (uint32_t i = 0; i < n; ++i) {
        // Offsets must rise strictly, so the subtraction below cannot wrap and no sector is empty.
        if (table[i] >= table[i + 1]) return Corrupt();
        uint32_t stored = table[i + 1] - table[i];
        // The last sector may be short: with 1000 bytes in sectors of 512, sector 1 starts at 512
        // and may store at most 488.
        uint64_t start = uint64_t(i) * sector_size;
        uint64_t length = file_size - start < sector_size ? file_size - start : sector_size;
        if (stored > length) return Corrupt();
    }
    if (table[n] > stored_size) return Corrupt();
    if (words == n + 2) {
        if (table[n + 1] < table[n] || table[n + 1] > stored_size) return Corrupt();
        uint32_t checksum_bytes = table[n + 1] - table[n];
        if (checksum_bytes != 0 && (checksum_bytes < 4 || checksum_bytes > uint64_t(n) * 4))
            return Corrupt();
    }
    return true;
}
