#pragma once
// GenerateRangeList: turns private file records (files named by package digest and priority)
// into byte ranges of each package with a priority, so that a downloader fetches first what
// matters most.
#include <cstdint>
#include <string>
#include <vector>

#include "priv_list.h"

namespace zpk::services {
class CPackageContext;
}

namespace zpk::packager {

// Priority of a piece or block that no record covers.
inline constexpr uint16_t kUncoveredPriority = 0xFFFE;

// One package's pieces with their priorities, cut into blocks of `block_size` bytes (each the
// smallest priority of its pieces) and then into runs of equal priority, appended to `ranges`
// in block order. The last range ends at `file_size`. 1392 when the piece size is 0, not a
// power of two or above the block size.
uint32_t CutPiecesIntoRanges(const std::vector<uint16_t>& piece_priorities, uint32_t piece_size,
                             uint32_t block_size, uint64_t file_size, const std::string& digest,
                             std::vector<RangeRecord>* ranges);

// Over the chain open in `context`: 2 when a record's digest names no package of the chain or
// its file is not in that package; 1392 for a package whose piece geometry is damaged or a file
// whose pieces run past the package's piece count. Packages come in ascending digest order.
uint32_t GenerateRangeList(std::vector<RangeRecord>* ranges,
                           const std::vector<PrivFileRecord>& records,
                           services::CPackageContext& context);

}  // namespace zpk::packager
