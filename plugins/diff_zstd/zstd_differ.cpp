/*
 * Compresses the new file into one zstd frame with the old file as prefix. DiffFiles loads the old
 * side, prepares the context and feeds the new side in blocks to FrameWriter, which hands the
 * compressed pieces to the host. The context only references the prefix bytes, so they must
 * outlive the frame. After a false result, part of a frame may already have been written.
 */
#include "zstd_differ.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame_rules.h"
#include "side_reader.h"
#include "zstd_handles.h"

namespace jojodiff {

namespace {

bool Set(ZSTD_CCtx* cctx, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, parameter, value));
}

// A context for a frame of `new_size` bytes over `prefix`.
CCtxPtr MakeContext(const OldSide& prefix, uint64_t new_size) {
    CCtxPtr cctx(ZSTD_createCCtx());
    if (!cctx) return nullptr;
    ZSTD_CCtx* c = cctx.get();
    // A larger side of 1,000,000 bytes gives a log of 20 and leaves long-distance matching off;
    // from 2^20 bytes the log is 21 and it is on.
    const int window_log = WindowLogFor(std::max<uint64_t>(prefix.size, new_size));
    // All of this must precede the first compress call. The pledged size lets the header state the
    // content size, and the prefix counts for one frame only, which is all a context makes here.
    const bool ok = Set(c, ZSTD_c_compressionLevel, kCompressionLevel) &&
                    Set(c, ZSTD_c_windowLog, window_log) &&
                    Set(c, ZSTD_c_enableLongDistanceMatching,
                        window_log >= kLongMatchesFromWindowLog ? 1 : 0) &&
                    Set(c, ZSTD_c_checksumFlag, 1) && Set(c, ZSTD_c_contentSizeFlag, 1) &&
                    !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(c, new_size)) &&
                    !ZSTD_isError(ZSTD_CCtx_refPrefix(c, prefix.bytes.get(), prefix.size));
    return ok ? std::move(cctx) : nullptr;
}

class FrameWriter {
  public:
    FrameWriter(ZSTD_CCtx* cctx, ZPKDiffOutDiffFileStream* out)
        : cctx_(cctx), out_(out), buffer_(ZSTD_CStreamOutSize()) {}

    // Compresses `input` (all of it); with `last`, also ends the frame.
    bool Feed(const uint8_t* data, size_t size, bool last) {
        ZSTD_inBuffer in{data, size, 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        while (true) {
            ZSTD_outBuffer chunk{buffer_.data(), buffer_.size(), 0};
            const size_t left = ZSTD_compressStream2(cctx_, &chunk, &in, mode);
            if (ZSTD_isError(left)) return false;
            // The context may take input in without giving any output yet, so empty pieces are not
            // passed on.
            if (chunk.pos != 0 && !out_->Write(static_cast<uint32_t>(chunk.pos), buffer_.data())) {
                return false;
            }
            // When ending, the return value is what remains to be flushed, so only 0 completes the
            // frame. Otherwise consumed input is enough; its output may wait inside the context.
            const bool finished = last ? left == 0 : in.pos == in.size;
            if (finished) return true;
        }
    }

  private:
    ZSTD_CCtx* cctx_;
    ZPKDiffOutDiffFileStream* out_;
    std::vector<uint8_t> buffer_;
};

bool DiffFiles(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
               ZPKDiffOutDiffFileStream* diff) {
    const uint64_t new_size = new_file->Size();
    if (new_size >= kSideLimit) return false;
    OldSide prefix;
    if (!ReadWholeFile(old_file, &prefix)) return false;
    CCtxPtr cctx = MakeContext(prefix, new_size);
    if (!cctx) return false;

    FrameWriter writer(cctx.get(), diff);
    // At least one byte, so block is never empty even for an empty new file.
    std::vector<uint8_t> block(std::min<uint64_t>(kReadBlock, std::max<uint64_t>(new_size, 1)));
    uint64_t done = 0;
    while (done < new_size) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(block.size(), new_size - done));
        uint32_t got = 0;
        if (!new_file->Read(static_cast<uint32_t>(done), block.data(), want, &got) || got == 0 ||
            got > want) {
            return false;
        }
        done += got;
        // done already includes this block, so the comparison is true just for the final one,
        // which ends the frame.
        if (!writer.Feed(block.data(), got, done == new_size)) return false;
    }
    // An empty new file still makes a whole frame.
    return new_size != 0 || writer.Feed(nullptr, 0, true);
}

}  // namespace

bool ZstdDiffer::Diff(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
                      ZPKDiffOutDiffFileStream* diff) noexcept {
    if (old_file == nullptr || new_file == nullptr || diff == nullptr) return false;
    try {
        return DiffFiles(old_file, new_file, diff);
    } catch (...) {  // memory: nothing may leave the plug-in
        return false;
    }
}

}  // namespace jojodiff
