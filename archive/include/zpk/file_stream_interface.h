#pragma once
// The byte stream under a package, as callers outside the library see it.
#include <cstdint>

class ZPKFileStreamInterface {
  public:
    // The stream's path text, without any "?..." options.
    virtual const char* GetFileName() = 0;
    // Reads *length bytes at offset; true only when all of them were read. *length is not
    // changed.
    virtual bool Read(uint64_t offset, void* buffer, uint32_t* length) = 0;
    virtual bool Write(uint64_t offset, const void* buffer, uint32_t length) = 0;
    // The size in bytes; 0 when it cannot be determined (the last error then says why).
    virtual uint64_t GetSize() = 0;
    virtual ~ZPKFileStreamInterface() = default;
};
