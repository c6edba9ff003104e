#pragma once
// Merging: fills the missing or damaged file data of a target chain from a source chain and
// marks the repaired pieces verified in the target's bitmap. The facade hands out merge
// objects (facade/merge_file.h) that forward to ZPKMerger.
#include <cstdint>
#include <sstream>

#include "zpk/archive_interface.h"
#include "zpk/patch_progress.h"

class TNZPKArchive;

// Source chain S, target chain T. Files of T numbered below start_number (counted from 1 in
// walk order) are left alone, so that a resumed merge continues where it stopped. 6 invalid
// package, 5 a read-only package in T, 32 a package of T with changes not yet flushed.
bool MergeArchive(TNZPKArchive* source, TNZPKArchive* target, ZPKMergeProgress* progress,
                  uint32_t start_number);

class ZPKMerger {
  public:
    bool MergeArchive(ZPKArchiveInterface* source, ZPKArchiveInterface* target,
                      ZPKMergeProgress* progress, uint32_t start_number);

  private:
    // Kept for the object's known shape; the merge uses neither.
    uint32_t m_value = 0;
    std::stringstream m_text{std::ios::in | std::ios::out};
};
