#pragma once
#include "zpk_diff_api.h"

namespace jojodiff {

// Writes the new file as one zstd frame made with the old file as its raw prefix.
class ZstdDiffer final : public ZPKDiffDiffer {
  public:
    ~ZstdDiffer() override = default;
    bool Diff(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
              ZPKDiffOutDiffFileStream* diff) noexcept override;
};

}  // namespace jojodiff
