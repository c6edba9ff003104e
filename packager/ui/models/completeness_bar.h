#pragma once
// The columns of the completeness bar: which stretches of a package's pieces are whole.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zpk::ui {

// The bar is this many pixels wide, one column per pixel.
inline constexpr int kCompletenessColumns = 550;

// One truth value per column, true (green) when every piece the column covers is complete
// (bitmap byte 1). With n pieces, column x covers the pieces from x*n/550 to just before
// (x+1)*n/550 (rounded down), and at least the first of them, so every piece shows in some
// column and one bad piece is never averaged away. No pieces: no columns.
std::vector<bool> CompletenessColumns(const uint8_t* bitmap, size_t count);

}  // namespace zpk::ui
