// The completeness bar's columns.
#include "models/completeness_bar.h"

namespace zpk::ui {

// Reduces a per-piece bitmap to a fixed row of columns, each starting true and cleared by the
// first incomplete piece in its range.
std::vector<bool> CompletenessColumns(const uint8_t* bitmap, size_t count) {
    std::vector<bool> columns;
    if (bitmap == nullptr || count == 0) return columns;
    columns.resize(kCompletenessColumns, true);
    const uint64_t n = count;
    for (uint64_t x = 0; x < kCompletenessColumns; ++x) {
        const uint64_t first = x * n / kCompletenessColumns;  // below n, since x < 550
        uint64_t end = (x + 1) * n / kCompletenessColumns;
        // With 3 pieces, column 0 gets 0..0, an empty range; widening it to one piece stays below
        // n because first does.
        if (end <= first) end = first + 1;
        for (uint64_t piece = first; piece < end; ++piece) {
            if (bitmap[piece] != 1) {
                columns[x] = false;
                break;
            }
        }
    }
    return columns;
}

}  // namespace zpk::ui
