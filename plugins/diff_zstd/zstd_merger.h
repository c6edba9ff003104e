#pragma once
#include "zpk_diff_api.h"

namespace jojodiff {

// Rebuilds the new file from one of our frames (or one `zstd --patch-from` made) and the old
// file it was made against, streaming into the host's output.
class ZstdMerger final : public ZPKDiffMerger {
  public:
    ~ZstdMerger() override = default;
    bool Merge(ZPKPatchInFileStream* old_file, ZPKPatchInDiffStream* diff,
               ZPKPatchOutFileStream* new_file) noexcept override;
};

}  // namespace jojodiff
