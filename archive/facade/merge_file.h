#pragma once
// The merge object the facade hands out (CreateMergeFile).
#include <cstdint>

#include "patch_merge.h"
#include "zpk/zpk_lib.h"

class zpk_merge_imp : public ZPKMergeFile {
  public:
    bool Merge(ZPKArchiveInterface* source, ZPKArchiveInterface* target, ZPKMergeProgress* progress,
               uint32_t start_number) override;

  private:
    ZPKMerger m_merger;
};
