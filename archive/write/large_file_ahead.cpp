/*
 * Produce hands runs of windows to the workers; Fill reads a window, flags it read, compresses its
 * sectors and flags it ready. DigestAll picks windows up at the first flag, Read at the second.
 * Their progress meets in Release, which frees what both have finished and so makes room for the
 * next run. One mutex guards flags and counters; window bytes and sectors are used outside it,
 * relying on those flags. Start has to succeed before Read or Digest is called.
 */
#include "large_file_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

#include "file_stream.h"
#include "file_writer.h"
#include "parallel_for.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "try_resize.h"
#include "zpk/zpk_errors.h"

namespace {

// Bytes a worker reads and compresses at a time (whole sectors), and the most held ahead.
constexpr uint64_t kWindowBytes = 512u << 10;
constexpr uint64_t kMostAheadBytes = 48u << 20;

// Rounds the window down to whole units of the larger size: sectors of 4096 with a block of 16384
// give 32 units, 524288 bytes. A unit above 512 KiB makes the division yield 0, and the window is
// then one unit.
uint64_t WindowSize(uint32_t sector_size, uint32_t block) {
    const uint64_t unit = std::max<uint64_t>(1, std::max(sector_size, block));
    return std::max<uint64_t>(unit, kWindowBytes / unit * unit);
}

}  // namespace

LargeFileAhead::LargeFileAhead(TFileStream* source, uint64_t size, uint32_t sector_size,
                               uint32_t block, uint32_t mask)
    : source_(source),
      size_(size),
      sector_size_(sector_size),
      window_size_(WindowSize(sector_size, block)),
      mask_(mask),
      count_(static_cast<size_t>((size + window_size_ - 1) / window_size_)) {
    // A run of the workers fills a window each; two runs are held at most (within a bound),
    // so the workers fill the next run while the digest and the writer take the one before.
    const size_t most = static_cast<size_t>(std::max<uint64_t>(2, kMostAheadBytes / window_size_));
    // With 512 KiB windows `most` is 96, so 8 workers get runs of 8 with 16 windows held. `most`
    // is at least 2, which keeps the clamp's upper bound from falling below 1.
    wave_ = std::clamp<size_t>(WorkerThreadCount(), 1, most / 2);
    ahead_ = 2 * wave_;
}

LargeFileAhead::~LargeFileAhead() { Stop(); }

bool LargeFileAhead::Start() {
    if (sector_size_ == 0) return false;
    try {
        // Both vectors get their final length before a thread exists, so references into them stay
        // valid without the lock.
        windows_.resize(count_);
        sectors_.resize(static_cast<size_t>((size_ + sector_size_ - 1) / sector_size_));
        digester_ = std::thread(&LargeFileAhead::DigestAll, this);
        producer_ = std::thread(&LargeFileAhead::Produce, this);
    } catch (const std::exception&) {
        Stop();
        return false;
    }
    return true;
}

void LargeFileAhead::Stop() {
    {
        // Set under the lock so that a waiter cannot miss the change between its check and its
        // sleep. The joins follow outside it, as the threads need the lock to leave.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (producer_.joinable()) producer_.join();
    if (digester_.joinable()) digester_.join();
}

void LargeFileAhead::Produce() {
    for (size_t first = 0; first < count_; first += wave_) {
        const size_t n = std::min(wave_, count_ - first);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A run starts only when all of it fits: with runs of 8 and 16 held, the run from
            // window 16 waits until 8 are released.
            changed_.wait(lock, [&] { return stop_ || first + n <= released_ + ahead_; });
            if (stop_) return;
        }
        ParallelFor(n, [&](size_t i) { Fill(first + i); });
    }
}

void LargeFileAhead::Fill(size_t index) {
    Window& w = windows_[index];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
    }
    const uint64_t begin = index * window_size_;
    const auto length = static_cast<uint32_t>(std::min(window_size_, size_ - begin));
    uint32_t error = 0;
    if (!TryResize(w.data, length)) {
        error = zpk::ERROR_NOT_ENOUGH_MEMORY;
    } else {
        uint64_t at = begin;
        if (!source_->StreamRead(&at, w.data.data(), length)) {
            error = zpk::GetLastError();
            if (error == 0) error = zpk::ERROR_CAN_NOT_COMPLETE;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Flagged before compression so the digest can start at once, and on failure too, so that
        // waiters wake and see the error.
        w.read = true;
        w.error = error;
    }
    changed_.notify_all();
    if (error == 0) {
        // A sector that cannot be compressed here is compressed by the writer itself.
        const size_t first_sector = static_cast<size_t>(begin / sector_size_);
        for (uint32_t at = 0; at < length; at += sector_size_) {
            TPrecompressedSector& sector = sectors_[first_sector + at / sector_size_];
            try {
                if (!PrecompressSector(w.data.data() + at, std::min(sector_size_, length - at),
                                       sector_size_, mask_, &sector))
                    sector = TPrecompressedSector{};
            } catch (const std::exception&) {
                sector = TPrecompressedSector{};
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after a failed read as well, because Read waits for this flag alone.
        w.ready = true;
    }
    changed_.notify_all();
}

void LargeFileAhead::DigestAll() {
    MD5Context md5;
    uint32_t error = md5.Init() ? 0 : zpk::GetLastError();
    for (size_t k = 0; k < count_ && error == 0; ++k) {
        Window& w = windows_[k];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || w.read; });
            if (stop_) return;
            error = w.error;
        }
        // Hashed without the lock: the bytes no longer change once `read` is set, and Release
        // leaves them until digested_ passes this window.
        if (error == 0 && !md5.Update(w.data.data(), w.data.size())) error = zpk::GetLastError();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            digested_ = k + 1;
            Release();
        }
        changed_.notify_all();
    }
    if (error == 0 && !md5.Final(digest_)) error = zpk::GetLastError();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        digest_done_ = true;
        digest_error_ = error;
        // A digest that failed waits for no more windows: let the writer's windows go as it
        // passes them, or the readers would wait for room forever and the writer with them.
        if (error != 0) {
            digested_ = count_;
            Release();
        }
    }
    changed_.notify_all();
}

// The slower consumer decides: with 5 windows passed and 3 digested, windows up to index 2 go.
void LargeFileAhead::Release() {
    const size_t done = std::min(passed_, digested_);
    for (; released_ < done; ++released_) {
        windows_[released_].data = std::vector<uint8_t>();
        const uint64_t begin = released_ * window_size_;
        const uint64_t end = std::min(size_, begin + window_size_);
        for (uint64_t s = begin / sector_size_; s < (end + sector_size_ - 1) / sector_size_; ++s)
            sectors_[static_cast<size_t>(s)] = TPrecompressedSector{};
    }
}

bool LargeFileAhead::Read(uint64_t position, uint8_t* buffer, uint32_t length) {
    const size_t k = static_cast<size_t>(position / window_size_);
    if (k >= count_ || position + length > size_) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    Window& w = windows_[k];
    uint32_t error = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (k > passed_) {
            passed_ = k;  // the windows before it are written
            Release();
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return stop_ || w.ready; });
        error = stop_ ? zpk::ERROR_CAN_NOT_COMPLETE : w.error;
    }
    if (error != 0) return zpk::Fail(error);
    // Copied without the lock, since the window is freed only after a later Read moves passed_
    // beyond it.
    std::memcpy(buffer, w.data.data() + (position - k * window_size_), length);
    return true;
}

// Call it once the writer has read its way through the file. On a file longer than the windows
// held, waiting here earlier would block: the digest needs windows that are filled only after Read
// lets older ones go.
bool LargeFileAhead::Digest(uint8_t out[MD5_DIGEST_SIZE]) {
    uint32_t error = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || digest_done_; });
        error = digest_done_ ? digest_error_ : zpk::ERROR_CAN_NOT_COMPLETE;
    }
    if (error != 0) return zpk::Fail(error);
    std::memcpy(out, digest_, MD5_DIGEST_SIZE);
    return true;
}
