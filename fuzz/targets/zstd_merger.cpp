// Our zstd plug-in's merger alone, through the plug-in interface (its code linked in): any
// bytes as a frame against any old side, into an output that, like the host's, refuses every
// byte past the size it may hold. The other mode diffs an old and a new side with the plug-in's
// differ and merges the frame back.
//
// Checked: the output never takes more than it may hold; a merge that succeeds wrote exactly
// the frame's declared content, the same bytes libzstd's one-shot decoder gives with the old
// side as prefix; a diff of two sides merges back to the new side.
//
// The decoder reserves its window (up to the frame's declared size, below 2 GiB) when it reads
// the frame header, before the output refuses anything: that reservation stays within the
// fuzzer's memory limit (2 GiB); the memory it touches follows what the output accepts.
//
// Input: a mode byte, a u32 length and the old side (cut to what is left), a u32 output room
// (when mode bit 1), then the frame (mode bit 0 clear) or the new side (mode bit 0 set).
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "memory_streams.h"
#include "support/fuzz_support.h"
#include "zpk_diff_api.h"

extern "C" ZPKDiffFactory* CreateZPKDiffFactory() noexcept;
extern "C" void DestoryZPKDiffFactory(ZPKDiffFactory* factory) noexcept;

namespace {

// Output room when the input names none, and the most it may name: the target's own memory
// stays small whatever a frame declares.
constexpr uint32_t kDefaultRoom = 1u << 20;
constexpr uint32_t kMaxRoom = 4u << 20;

class OldSide final : public ZPKPatchInFileStream {
  public:
    explicit OldSide(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool Seek(uint32_t position) noexcept override {
        if (position > bytes_.size()) return false;
        position_ = position;
        return true;
    }
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override {
        ZPK_FUZZ_CHECK(buffer != nullptr && bytes_read != nullptr);
        const size_t n = std::min<size_t>(length, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *bytes_read = static_cast<uint32_t>(n);
        return true;
    }
    uint32_t Size() noexcept override { return static_cast<uint32_t>(bytes_.size()); }
    const char* Name() noexcept override { return "old"; }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
};

class DiffData final : public ZPKPatchInDiffStream {
  public:
    DiffData(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override {
        ZPK_FUZZ_CHECK(buffer != nullptr && bytes_read != nullptr);
        const size_t n = std::min<size_t>(length, size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        *bytes_read = static_cast<uint32_t>(n);
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// The host's output: refuses every byte past its room, and everything after a refusal.
class Output final : public ZPKPatchOutFileStream {
  public:
    explicit Output(uint32_t room) : room_(room) {}
    bool Write(const void* buffer, uint32_t length) noexcept override {
        if (refused_ || length > room_ - bytes_.size()) {
            refused_ = true;
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes_.insert(bytes_.end(), p, p + length);
        return true;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    uint32_t room_;
    std::vector<uint8_t> bytes_;
    bool refused_ = false;
};

class OldFile final : public ZPKDiffInFileStream {
  public:
    explicit OldFile(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t Size() noexcept override { return bytes_.size(); }
    bool Read(uint32_t position, void* buffer, uint32_t length,
              uint32_t* bytes_read) noexcept override {
        ZPK_FUZZ_CHECK(buffer != nullptr && bytes_read != nullptr);
        if (position > bytes_.size()) return false;
        const size_t n = std::min<size_t>(length, bytes_.size() - position);
        std::memcpy(buffer, bytes_.data() + position, n);
        *bytes_read = static_cast<uint32_t>(n);
        return true;
    }
    const char* Name() noexcept override { return "file"; }

  private:
    const std::vector<uint8_t>& bytes_;
};

ZPKDiffFactory* Factory() {
    static ZPKDiffFactory* factory = CreateZPKDiffFactory();
    if (factory == nullptr) zpkfuzz::Violation("the plug-in made no factory");
    return factory;
}

bool Merge(const std::vector<uint8_t>& old_bytes, const uint8_t* frame, size_t frame_size,
           Output* out) {
    ZPKDiffMerger* merger = Factory()->CreateMerger();
    ZPK_FUZZ_CHECK(merger != nullptr);
    OldSide old_side(old_bytes);
    DiffData diff(frame, frame_size);
    const bool merged = merger->Merge(&old_side, &diff, out);
    Factory()->DestroyMerger(merger);
    return merged;
}

// What a merge that succeeded wrote is the frame's content, as the one-shot decoder gives it.
void CheckAgainstOneShot(const std::vector<uint8_t>& old_bytes, const uint8_t* frame,
                         size_t frame_size, const std::vector<uint8_t>& written) {
    const unsigned long long declared = ZSTD_getFrameContentSize(frame, frame_size);
    ZPK_FUZZ_CHECK(declared == written.size());
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZPK_FUZZ_CHECK(dctx != nullptr);
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 31);
    ZSTD_DCtx_refPrefix(dctx, old_bytes.data(), old_bytes.size());
    std::vector<uint8_t> expected(written.size() + 1);
    const size_t n = ZSTD_decompressDCtx(dctx, expected.data(), expected.size(), frame, frame_size);
    ZSTD_freeDCtx(dctx);
    ZPK_FUZZ_CHECK(!ZSTD_isError(n) && n == written.size());
    ZPK_FUZZ_CHECK(std::equal(written.begin(), written.end(), expected.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    zpkfuzz::InputCursor in(data, size);
    const uint8_t mode = in.U8();
    const std::vector<uint8_t> old_bytes = in.Bytes(in.U32());
    uint32_t room = kDefaultRoom;
    if ((mode & 2) != 0) room = std::min(in.U32(), kMaxRoom);

    if ((mode & 1) == 0) {
        Output out(room);
        const bool merged = Merge(old_bytes, in.Rest(), in.RestSize(), &out);
        ZPK_FUZZ_CHECK(out.bytes().size() <= room);
        if (merged) CheckAgainstOneShot(old_bytes, in.Rest(), in.RestSize(), out.bytes());
        return 0;
    }

    // Round trip: the differ's frame of the new side merges back to it.
    const std::vector<uint8_t> new_bytes(in.Rest(), in.Rest() + in.RestSize());
    ZPKDiffDiffer* differ = Factory()->CreateDiffer();
    ZPK_FUZZ_CHECK(differ != nullptr);
    OldFile old_file(old_bytes);
    OldFile new_file(new_bytes);
    diff_test::MemoryDiffOut frame;
    const bool diffed = differ->Diff(&old_file, &new_file, &frame);
    Factory()->DestroyDiffer(differ);
    ZPK_FUZZ_CHECK(diffed);
    Output out(static_cast<uint32_t>(new_bytes.size()));
    ZPK_FUZZ_CHECK(Merge(old_bytes, frame.bytes.data(), frame.bytes.size(), &out));
    ZPK_FUZZ_CHECK(out.bytes() == new_bytes);
    return 0;
}
