#pragma once
// Progress receivers of the operations that move stored files between packages. A null
// receiver means no progress is wanted.
#include <cstdint>

// Patch building and chain copying: called after every block of stored bytes copied.
class ZPKPatchProgress {
  public:
    // total and done are the bytes of the file being copied; finished is done == total.
    virtual void progress(double total, double done, const char* name, bool finished) = 0;
    virtual ~ZPKPatchProgress() = default;
};

// Merging a source chain into a target chain.
class ZPKMergeProgress {
  public:
    // Asked after every block; true stops the merge (which then answers true).
    virtual bool IsCancelled() = 0;
    // Bytes copied since the last report; answers how many bytes to copy before the next one.
    virtual uint32_t OnProgress(uint32_t bytes_since_last) = 0;
    // Once at the start: the sum of the target packages' HET positions.
    virtual void OnBegin(uint64_t total) = 0;
    virtual ~ZPKMergeProgress() = default;
};
