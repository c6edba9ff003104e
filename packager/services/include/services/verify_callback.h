#pragma once
// Verify progress for the window face: the library reports each piece it has checked, and the
// callback posts how far the check is, in per mille, to the task's receiver.
#include <cstdint>

#include "services/event_sink.h"
#include "zpk/package_api.h"

namespace zpk::services {

class CVerifyCallback : public sfile_verify_piece_callback {
  public:
    // Null, or a holder without a sink: the reports go nowhere (the command line prints its
    // own result instead). The holder must outlive the verification.
    explicit CVerifyCallback(EventSinkHolder* sink) : sink_(sink) {}

    // Posts a kPerMille progress of (piece_index + 1) * 1000 / total_pieces, so the last piece
    // reports 1000; a total of 0 reports 1000 as well.
    void OnProgress(uint32_t total_pieces, uint32_t piece_index) override;

    static uint32_t PerMille(uint32_t total_pieces, uint32_t piece_index);

  private:
    EventSinkHolder* sink_;
};

}  // namespace zpk::services
