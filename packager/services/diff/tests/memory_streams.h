/*
 * Feeds byte buffers to a differ or a merger and collects their output in vectors that the caller
 * can inspect. A differ's input gets the position with each read, while a merger's input keeps its
 * own and is moved by Seek; the diff data reuses the latter without offering Seek. Inputs hold
 * only a pointer and a size, so the bytes must outlive the stream and stay where they are. Reading
 * past the end succeeds with a smaller count.
 */
#pragma once
// The plug-in's streams over bytes in memory, for driving a plug-in without packages: the
// tests and the generator hand local files (or damaged bytes) to a differ or a merger.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zpk_diff_api.h"

namespace diff_test {

class MemoryDiffIn final : public ZPKDiffInFileStream {
  public:
    MemoryDiffIn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemoryDiffIn(const std::vector<uint8_t>& bytes)
        : MemoryDiffIn(bytes.data(), bytes.size()) {}
    uint64_t Size() noexcept override { return size_; }
    bool Read(uint32_t position, void* buffer, uint32_t length,
              uint32_t* bytes_read) noexcept override {
        // The position is limited first so that size_ - at cannot wrap. With 10 bytes, a read of 5
        // at 8 gives 2 bytes, and one at 20 gives 0.
        const size_t at = std::min<size_t>(position, size_);
        *bytes_read = static_cast<uint32_t>(std::min<size_t>(length, size_ - at));
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (*bytes_read != 0) std::memcpy(buffer, data_ + at, *bytes_read);
        return true;
    }
    const char* Name() noexcept override { return "memory"; }

  private:
    const uint8_t* data_;
    size_t size_;
};

class MemoryDiffOut final : public ZPKDiffOutDiffFileStream {
  public:
    bool Write(uint32_t length, const void* buffer) noexcept override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        return true;
    }
    bool Put(uint8_t byte) noexcept override { return PutByte(byte); }
    bool PutByte(uint8_t byte) noexcept override {
        bytes.push_back(byte);
        return true;
    }
    std::vector<uint8_t> bytes;
};

class MemoryPatchIn final : public ZPKPatchInFileStream {
  public:
    MemoryPatchIn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemoryPatchIn(const std::vector<uint8_t>& bytes)
        : MemoryPatchIn(bytes.data(), bytes.size()) {}
    bool Seek(uint32_t position) noexcept override {
        // Keeps position_ within size_, which the subtraction in Read relies on; a seek beyond the
        // end makes the next read return 0 bytes.
        position_ = std::min<size_t>(position, size_);
        return true;
    }
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override {
        *bytes_read = static_cast<uint32_t>(std::min<size_t>(length, size_ - position_));
        if (*bytes_read != 0) std::memcpy(buffer, data_ + position_, *bytes_read);
        position_ += *bytes_read;
        return true;
    }
    uint32_t Size() noexcept override { return static_cast<uint32_t>(size_); }
    const char* Name() noexcept override { return "memory"; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class MemoryDiffData final : public ZPKPatchInDiffStream {
  public:
    MemoryDiffData(const uint8_t* data, size_t size) : in_(data, size) {}
    explicit MemoryDiffData(const std::vector<uint8_t>& bytes) : in_(bytes) {}
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override {
        return in_.Read(buffer, length, bytes_read);
    }

  private:
    MemoryPatchIn in_;
};

// Takes at most `limit` bytes, as the host's output takes at most an entry's size.
class MemoryPatchOut final : public ZPKPatchOutFileStream {
  public:
    explicit MemoryPatchOut(size_t limit = SIZE_MAX) : limit_(limit) {}
    bool Write(const void* buffer, uint32_t length) noexcept override {
        // A write is taken whole or not at all: with a limit of 10 and 8 bytes held, 2 more fit,
        // while 3 are refused and the 8 remain.
        if (bytes.size() + length > limit_) return false;
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        return true;
    }
    std::vector<uint8_t> bytes;

  private:
    size_t limit_;
};

}  // namespace diff_test
