#pragma once
// The raw stream over a local file (pread/pwrite/ftruncate).
#include <cstdint>

#include "file_stream.h"
#include "platform/critical_section.h"
#include "platform/file_io.h"

class TLocalFileStream : public ITFileStream {
  public:
    TLocalFileStream() = default;
    ~TLocalFileStream() override = default;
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
    // Opens an existing file; without `writable` every write fails with 5.
    bool Open(const char* path, bool writable) override;
    // Creates a new file; an existing one gives 183 (one O_CREAT|O_EXCL open).
    bool Create(const char* path) override;
    bool IsReadOnly() override;

    uint64_t CurrentPosition();

  private:
    uint64_t position_ = 0;
    zpk::PosixFile file_;
    zpk::CriticalSection lock_;
};

// The name the stream layer's callers know the local raw stream by.
using win32_ITFileStream = TLocalFileStream;
