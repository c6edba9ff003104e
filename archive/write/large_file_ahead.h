#pragma once
// One large file, read and compressed ahead of the writer on every core: the workers read
// windows of whole sectors (each its own positioned read) and compress their sectors; a thread
// of its own takes the MD5 of the whole contents window by window as they come in, in order;
// the writer takes the windows in order. At most a fixed number of windows is held at a time,
// so memory stays bounded whatever the file's size.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "archive_internal.h"
#include "zpk/primitives.h"

class TFileStream;

class LargeFileAhead {
  public:
    // `source` (positioned reads from several threads at once) holds `size` bytes; sectors of
    // `sector_size` (a multiple of `block`, the writer's read size) compressed with `mask`.
    LargeFileAhead(TFileStream* source, uint64_t size, uint32_t sector_size, uint32_t block,
                   uint32_t mask);
    // Stops the work still running and waits for it.
    ~LargeFileAhead();
    LargeFileAhead(const LargeFileAhead&) = delete;
    LargeFileAhead& operator=(const LargeFileAhead&) = delete;

    // Starts the threads; false (nothing started) when they cannot be had.
    bool Start();
    // Copies [position, position + length) of the contents, which lies in one window, into
    // `buffer`, once its window is read. The writer asks in order: a window it has passed is
    // let go. False with the read's error when the window could not be read.
    bool Read(uint64_t position, uint8_t* buffer, uint32_t length);
    // The sectors compressed ahead, by sector index (empty where none is held: the writer then
    // compresses the sector itself). Those of the window last read are there after Read.
    const std::vector<TPrecompressedSector>* Sectors() const { return &sectors_; }
    // Waits for the MD5 of the whole contents; false with the error when the contents could not
    // be read whole.
    bool Digest(uint8_t out[MD5_DIGEST_SIZE]);

  private:
    struct Window {
        std::vector<uint8_t> data;
        bool read = false;   // data holds the window (or `error` says why not)
        bool ready = false;  // its sectors are compressed (or left to the writer)
        uint32_t error = 0;
    };

    void Produce();
    void DigestAll();
    void Fill(size_t index);
    void Stop();
    // Lets go the windows both the writer and the digest are done with. Under the lock.
    void Release();

    TFileStream* source_;
    const uint64_t size_;
    const uint32_t sector_size_;
    const uint64_t window_size_;
    const uint32_t mask_;
    const size_t count_;  // windows
    size_t ahead_;        // windows held at most
    size_t wave_;         // windows a run of the workers fills

    std::vector<Window> windows_;
    std::vector<TPrecompressedSector> sectors_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t passed_ = 0;    // windows the writer is done with
    size_t digested_ = 0;  // windows in the digest
    size_t released_ = 0;  // windows let go
    bool stop_ = false;
    bool digest_done_ = false;
    uint32_t digest_error_ = 0;
    uint8_t digest_[MD5_DIGEST_SIZE] = {};
    std::thread producer_;
    std::thread digester_;
};
