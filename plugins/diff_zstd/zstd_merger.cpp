#include "zstd_merger.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame_rules.h"
#include "side_reader.h"
#include "zstd_handles.h"

namespace jojodiff {

namespace {

// The frame format's fixed parts (RFC 8878): the magic number, and in the frame header
// descriptor behind it the content checksum flag and a bit that must be zero.
constexpr uint8_t kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr uint8_t kChecksumFlag = 0x04;
constexpr uint8_t kReservedBit = 0x08;
// The longest frame header: magic, descriptor, window byte, 4-byte dictionary id, 8-byte size.
constexpr size_t kLongestHeader = 18;

// The diff data as it is read: a buffer refilled from the host's stream.
class DiffInput {
  public:
    explicit DiffInput(ZPKPatchInDiffStream* stream)
        : stream_(stream), buffer_(ZSTD_DStreamInSize()) {}

    // Reads until at least `wanted` bytes are buffered or the data ends.
    bool FillAtLeast(size_t wanted) {
        while (end_ < wanted && !at_end_) {
            if (!Refill(end_)) return false;
        }
        return true;
    }
    // Replaces the consumed buffer with the next bytes; at_end() once none are left.
    bool Next() { return Refill(0); }

    ZSTD_inBuffer& View() { return view_; }
    bool at_end() const { return at_end_; }
    const uint8_t* data() const { return buffer_.data(); }
    size_t size() const { return end_; }

  private:
    bool Refill(size_t keep) {
        uint32_t got = 0;
        const auto room = static_cast<uint32_t>(buffer_.size() - keep);
        if (!stream_->Read(buffer_.data() + keep, room, &got) || got > room) return false;
        if (got == 0) at_end_ = true;
        end_ = keep + got;
        view_ = ZSTD_inBuffer{buffer_.data(), end_, keep == 0 ? 0 : view_.pos};
        return true;
    }

    ZPKPatchInDiffStream* stream_;
    std::vector<uint8_t> buffer_;
    size_t end_ = 0;
    bool at_end_ = false;
    ZSTD_inBuffer view_{nullptr, 0, 0};
};

// The frame's header must name a checksummed zstd frame of a known size below the side limit.
bool HeaderAcceptable(const DiffInput& input, uint64_t* content_size) {
    if (input.size() < 5 || !std::equal(kMagic, kMagic + 4, input.data())) return false;
    const uint8_t descriptor = input.data()[4];
    if ((descriptor & kChecksumFlag) == 0 || (descriptor & kReservedBit) != 0) return false;
    const unsigned long long size = ZSTD_getFrameContentSize(input.data(), input.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return false;
    if (size >= kSideLimit) return false;
    *content_size = size;
    return true;
}

bool MergeFiles(ZPKPatchInFileStream* old_file, ZPKPatchInDiffStream* diff,
                ZPKPatchOutFileStream* new_file) {
    DiffInput input(diff);
    uint64_t content_size = 0;
    if (!input.FillAtLeast(kLongestHeader) || !HeaderAcceptable(input, &content_size)) {
        return false;
    }
    OldSide prefix;
    if (!ReadWholeFile(old_file, &prefix)) return false;

    DCtxPtr dctx(ZSTD_createDCtx());
    if (!dctx ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), prefix.bytes.get(), prefix.size))) {
        return false;
    }
    std::vector<uint8_t> out(ZSTD_DStreamOutSize());
    uint64_t written = 0;
    bool output_full = false;
    while (true) {
        ZSTD_inBuffer& in = input.View();
        if (in.pos == in.size && !output_full) {
            // The frame goes on but the data has ended: cut short.
            if (input.at_end() || !input.Next() || input.at_end()) return false;
        }
        ZSTD_outBuffer chunk{out.data(), out.size(), 0};
        const size_t hint = ZSTD_decompressStream(dctx.get(), &chunk, &input.View());
        if (ZSTD_isError(hint)) return false;  // damage, a wrong prefix or a bad checksum
        if (chunk.pos != 0) {
            written += chunk.pos;
            if (written > content_size ||
                !new_file->Write(out.data(), static_cast<uint32_t>(chunk.pos))) {
                return false;
            }
        }
        output_full = chunk.pos == chunk.size;
        if (hint == 0) break;  // the frame is complete and its checksum held
    }
    if (written != content_size) return false;
    // One frame and nothing behind it: a second frame would not be decoded against the old
    // file at all.
    const ZSTD_inBuffer& in = input.View();
    return in.pos == in.size && input.Next() && input.at_end();
}

}  // namespace

bool ZstdMerger::Merge(ZPKPatchInFileStream* old_file, ZPKPatchInDiffStream* diff,
                       ZPKPatchOutFileStream* new_file) noexcept {
    if (old_file == nullptr || diff == nullptr || new_file == nullptr) return false;
    try {
        return MergeFiles(old_file, diff, new_file);
    } catch (...) {  // memory: nothing may leave the plug-in
        return false;
    }
}

}  // namespace jojodiff
