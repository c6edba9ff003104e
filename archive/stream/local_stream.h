#pragma once
// The raw stream over a local file (pread/pwrite/ftruncate).
#include <atomic>
#include <cstdint>

#include "file_stream.h"
#include "platform/critical_section.h"
#include "platform/file_io.h"

class TLocalFileStream : public ITFileStream {
  public:
    TLocalFileStream() = default;
    // A new file never moved into place is removed.
    ~TLocalFileStream() override;
    TLocalFileStream(const TLocalFileStream&) = delete;
    TLocalFileStream& operator=(const TLocalFileStream&) = delete;

    // Reads that start at or beyond the end fail with 87; reads that run past it deliver
    // what is there, advance the position by that much and fail with 38.
    bool Read(uint64_t* position, void* buffer, uint32_t length) override;
    // A write that cannot be completed fails (112 when the disk is full).
    bool Write(uint64_t* position, const void* buffer, uint32_t length) override;
    bool GetSize(uint64_t* size) override;
    // Keeps the current position, also when it now lies beyond the end.
    bool SetSize(uint64_t size) override;
    // Opens an existing file; without `writable` every write fails with 5. A writable open
    // takes the file's exclusive lock: another writer, in this process or another, gives 32.
    bool Open(const char* path, bool writable) override;
    // Creates a new file: 183 when `path` exists; otherwise the data goes to a temporary file
    // beside it ("<path>.partial-<random>", locked) until Publish moves it to `path`.
    bool Create(const char* path) override;
    // Before Create: the file may replace one at its path. The old file is left as it is until
    // Publish moves the complete new one over it in one rename.
    void ReplaceAtPublish() { replace_ = true; }
    bool IsReadOnly() override;
    bool Sync() override;
    // fallocate(FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE) on a writable file, for a range
    // inside it only (zeros written past the end would grow the file; a hole would not).
    bool PunchHole(uint64_t offset, uint64_t length) override;
    bool Publish() override;
    bool IsUnpublished() override;
    bool FileIdentity(uint64_t identity[3]) override;
    // The next data the file system reports (SEEK_DATA); the file's size when only a hole
    // follows; `offset` itself where the file system tells nothing of holes.
    uint64_t NextDataOffset(uint64_t offset) override;

    uint64_t CurrentPosition();

  private:
    std::string target_;     // a new file's final name; empty once published or when opened
    std::string temp_path_;  // where a new file is written until published
    // The shared current position. Reads at a given position (all the library's reads) only
    // store it, without the lock: the workers of a check read one descriptor side by side, and
    // a lock taken per read made them queue in the kernel's futex code.
    std::atomic<uint64_t> position_{0};
    // The size of a new file not yet in place, kept from the first look on (nobody else sees
    // the file, so only this stream changes it).
    uint64_t size_ = 0;
    bool size_known_ = false;
    bool replace_ = false;  // Publish may replace a file at the target
    zpk::PosixFile file_;
    zpk::CriticalSection lock_;
};

// The name the stream layer's callers know the local raw stream by.
using win32_ITFileStream = TLocalFileStream;
