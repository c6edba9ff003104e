#pragma once
// Reads the old side of a diff or a merge whole: libzstd references it as one prefix.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zpk_diff_api.h"

namespace jojodiff {

// The old file's bytes (not zeroed first: every byte is read over).
struct OldSide {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// False for a file of kSideLimit bytes or more, a failed read, or one that ends early.
bool ReadWholeFile(ZPKDiffInFileStream* file, OldSide* out);
bool ReadWholeFile(ZPKPatchInFileStream* file, OldSide* out);

}  // namespace jojodiff
