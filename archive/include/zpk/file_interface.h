#pragma once
// An open file inside a package, as callers outside the library see it. The slot order is
// part of the contract.
#include <cstdint>

class ZPKArchiveInterface;
class ZPKFileEntryInterface;

// Seek methods of SeekFile / SFileSetFilePointer.
constexpr uint32_t ZPK_FILE_BEGIN = 0;
constexpr uint32_t ZPK_FILE_CURRENT = 1;
constexpr uint32_t ZPK_FILE_END = 2;

class ZPKFileInterface {
  public:
    // 0: reads from the file position, which advances by the bytes read (`*bytes_read`).
    // With `verify`, uncompressed reads check the MD5 pieces they touch.
    virtual bool ReadFile(void* buffer, uint32_t count, uint32_t* bytes_read, bool verify) = 0;
    // 1: method 0 from the start, 1 from the position, 2 from the end; false otherwise.
    virtual bool SeekFile(int64_t distance, uint32_t method) = 0;
    virtual uint32_t GetFilePos() = 0;  // 2
    virtual bool Reserved3(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t) = 0;              // 3: false
    virtual void Reserved4(uintptr_t) = 0;              // 4: nothing
    virtual bool Reserved5() = 0;                       // 5: false
    virtual uint64_t GetPieceRangeEnd() = 0;            // 6: end of the last piece spanned
    virtual uint64_t GetPieceRangeStart() = 0;          // 7: start of the first piece
    virtual ZPKFileEntryInterface* GetFileEntry() = 0;  // 8
    virtual uint32_t GetFirstPieceIndex() = 0;          // 9
    virtual uint32_t GetPieceCount() = 0;               // 10
    virtual uint32_t GetLastPieceSize() = 0;            // 11
    virtual uint32_t GetPieceSize() = 0;                // 12
    virtual const char* GetArchivePath() = 0;           // 13
    virtual uint64_t GetRawFilePos() = 0;               // 14: absolute data position
    virtual uint32_t GetLastError() = 0;                // 15: 0
    virtual const char* GetErrorText() = 0;             // 16: ""
    virtual ZPKArchiveInterface* GetArchive() = 0;      // 17
    virtual uint32_t GetFileSize() = 0;                 // 18
    virtual uint64_t GetStoredSize() = 0;               // 19: stored size + raw digests
    virtual uint32_t IsMarked() = 0;                    // 20: 0 or 1; 3 without a row
    virtual ~ZPKFileInterface() = default;              // 21
};
