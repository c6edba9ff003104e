#pragma once
// Reads and checks a package header held in a buffer, without opening the package, and
// answers where its regions lie, its digests and its piece geometry. It can also zero the
// bitmap region of a package file, which marks every piece missing. Reading the header
// bytes from the file is the caller's business.
#include <cstdint>

#include "package_header.h"
#include "zpk/header_handler_interface.h"

class header_meta_info : public zpk_header_handler_interface {
  public:
    header_meta_info() = default;
    ~header_meta_info() override = default;

    uint32_t GetHeaderSize() override;
    // Accepts what opening a package accepts: the signature, the header digest over bytes
    // 0..155 (an all-zero stored digest passes, as it does at open), a non-zero piece size and
    // the layout rules that hold whatever the file size is (sector shift, MD5 table and bitmap
    // sized for the piece count, regions that do not wrap around). False (last error 11 or
    // 1392) with nothing changed otherwise.
    bool LoadFromBuffer(const void* buffer, uint32_t size) override;
    bool GetBitmapRange(uint64_t* position, uint64_t* size) override;
    bool GetTablesRange(uint64_t* position, uint64_t* length) override;
    // Zeroes the bitmap region of the local file. The region must lie inside the file (a
    // region past its end is a seek failure, code 4): the file is never grown.
    bool ClearBitmapInFile(const char* path) override;
    uint32_t GetErrorCode() override;
    bool GetErrorText(char* buffer, uint32_t buffer_size) override;
    const uint8_t* GetHetTableMD5() override;
    const uint8_t* GetBetTableMD5() override;
    const uint8_t* GetHeaderMD5() override;
    uint64_t GetBitmapEnd() override;
    uint32_t GetPieceSize() override;
    uint32_t GetLastPieceSize() override;
    bool GetMD5TableRange(uint64_t* position, uint64_t* size) override;

  private:
    // The accepted header; every answer is read from it or derived from it.
    ZPKPackageHeader header_;
    bool loaded_ = false;
    uint32_t error_code_ = HEADER_HANDLER_OK;
};
