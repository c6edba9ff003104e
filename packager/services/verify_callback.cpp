/*
 * Turns a count of verified pieces into per mille and posts it to the sink, if there is one.
 */
#include "services/verify_callback.h"

#include <algorithm>

namespace zpk::services {

uint32_t CVerifyCallback::PerMille(uint32_t total_pieces, uint32_t piece_index) {
    if (total_pieces == 0) return 1000;
    // Widened before the sum and product can overflow; piece 0 of 3 gives 333, piece 2 gives 1000.
    const uint64_t done = static_cast<uint64_t>(piece_index) + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(1000, done * 1000 / total_pieces));
}

void CVerifyCallback::OnProgress(uint32_t total_pieces, uint32_t piece_index) {
    if (sink_ != nullptr)
        sink_->PostProgress(ProgressKind::kPerMille, PerMille(total_pieces, piece_index));
}

}  // namespace zpk::services
