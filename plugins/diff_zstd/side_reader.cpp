/*
 * Loads a whole file from either kind of host stream into one buffer, block by block, after
 * checking the reported size against the limit. Partial reads are continued from where they
 * stopped.
 */
#include "side_reader.h"

#include <algorithm>

#include "frame_rules.h"

namespace jojodiff {

bool ReadWholeFile(ZPKDiffInFileStream* file, OldSide* out) {
    const uint64_t size = file->Size();
    if (size >= kSideLimit) return false;
    out->bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    out->size = size;
    uint64_t done = 0;
    while (done < size) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kReadBlock, size - done));
        uint32_t got = 0;
        // Zero bytes before the reported size would otherwise loop forever, and a count above want
        // would carry done past the buffer.
        if (!file->Read(static_cast<uint32_t>(done), out->bytes.get() + done, want, &got) ||
            got == 0 || got > want) {
            return false;
        }
        done += got;
    }
    return true;
}

bool ReadWholeFile(ZPKPatchInFileStream* file, OldSide* out) {
    const uint64_t size = file->Size();
    // This stream takes no offset in Read but keeps its own position, so it is rewound once first.
    if (size >= kSideLimit || !file->Seek(0)) return false;
    out->bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    out->size = size;
    uint64_t done = 0;
    while (done < size) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kReadBlock, size - done));
        uint32_t got = 0;
        if (!file->Read(out->bytes.get() + done, want, &got) || got == 0 || got > want)
            return false;
        done += got;
    }
    return true;
}

}  // namespace jojodiff
