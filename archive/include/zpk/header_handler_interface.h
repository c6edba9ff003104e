#pragma once
// The header reader as callers outside the library see it: reads and checks a package header
// held in a buffer, without opening the package (the facade's CreateHeaderHandler).
#include <cstdint>

class zpk_header_handler_interface {
  public:
    virtual uint32_t GetHeaderSize() = 0;
    virtual bool LoadFromBuffer(const void* buffer, uint32_t size) = 0;
    virtual bool GetBitmapRange(uint64_t* position, uint64_t* size) = 0;
    virtual bool GetTablesRange(uint64_t* position, uint64_t* length) = 0;
    virtual bool ClearBitmapInFile(const char* path) = 0;
    virtual uint32_t GetErrorCode() = 0;
    virtual bool GetErrorText(char* buffer, uint32_t buffer_size) = 0;
    virtual const uint8_t* GetHetTableMD5() = 0;
    virtual const uint8_t* GetBetTableMD5() = 0;
    virtual const uint8_t* GetHeaderMD5() = 0;
    virtual uint64_t GetBitmapEnd() = 0;
    virtual uint32_t GetPieceSize() = 0;
    virtual uint32_t GetLastPieceSize() = 0;
    virtual bool GetMD5TableRange(uint64_t* position, uint64_t* size) = 0;
    virtual ~zpk_header_handler_interface() = default;
};

// Error codes of the handler (GetErrorCode); their texts come from GetErrorText.
enum : uint32_t {
    HEADER_HANDLER_OK = 0,
    HEADER_HANDLER_FILE_OPENED = 1,
    HEADER_HANDLER_OPEN_FAILED = 2,
    HEADER_HANDLER_NO_BITMAP = 3,
    HEADER_HANDLER_SEEK_FAILED = 4,
    HEADER_HANDLER_WRITE_FAILED = 5,
};
// The smallest buffer GetErrorText fills; every text fits it.
constexpr uint32_t HEADER_HANDLER_MIN_TEXT_BUFFER = 30;
