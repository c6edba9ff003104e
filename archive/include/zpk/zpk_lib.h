#pragma once
// The library facade: the one object through which programs open, create and close packages
// and obtain the library's other service objects. Everything the facade hands out goes back
// through the facade operation that matches the one that made it (packages through
// CloseArchive), never through a plain delete by the caller.
#include <cstddef>
#include <cstdint>

#include "zpk/archive_interface.h"
#include "zpk/chain_manager_interface.h"
#include "zpk/compress_interface.h"
#include "zpk/header_handler_interface.h"
#include "zpk/patch_progress.h"

// Interface version. Callers pass the value they were compiled with to
// ZPKDllVerifyApiCompatable before they create the facade.
constexpr uint32_t ZPK_API_VERSION = 1;

// Merges the data of one chain into another (fills missing or damaged pieces).
class ZPKMergeFile {
  public:
    virtual bool Merge(ZPKArchiveInterface* source, ZPKArchiveInterface* target,
                       ZPKMergeProgress* progress, uint32_t start_number) = 0;
    virtual ~ZPKMergeFile() = default;
};

class ZPKLibInterface {
  public:
    // 0: opens a package (path may carry "?password=..."); null on failure.
    virtual ZPKArchiveInterface* OpenArchive(const char* path, uint32_t user_data,
                                             bool read_only) = 0;
    // 1: creates a new, empty package; fails when the file exists.
    virtual ZPKArchiveInterface* CreateArchive(const char* path, uint32_t max_file_count,
                                               uint32_t sector_size) = 0;
    // 2: closes a package (and every package of its chain); a null interface closes as true.
    virtual bool CloseArchive(ZPKArchiveInterface* archive, bool flush) = 0;
    virtual zpk_header_handler_interface* CreateHeaderHandler() = 0;         // 3
    virtual void DestroyHeaderHandler(zpk_header_handler_interface* h) = 0;  // 4
    virtual ZPKCompressedFile* CreateCompressor() = 0;                       // 5
    virtual void DestroyCompressor(ZPKCompressedFile* c) = 0;                // 6
    virtual ZPKArchieveManagerInterFace* CreateArchiveManager() = 0;         // 7
    virtual void DestroyArchiveManager(ZPKArchieveManagerInterFace* m) = 0;  // 8
    virtual ZPKMergeFile* CreateMergeFile() = 0;                             // 9
    virtual void DestroyMergeFile(ZPKMergeFile* m) = 0;                      // 10
    // 11: ZPKNormalizePath into `out`; answers `out`, or null when it does not fit.
    virtual char* NormalizePath(const char* path, char* out, size_t out_size) = 0;
    virtual void SetOption(uint32_t option) = 0;  // 12
    virtual uint32_t GetLastError() = 0;          // 13
    virtual const char* GetVersion() = 0;         // 14
    virtual uint64_t GetMaxMemoryUsed() = 0;      // 15
    virtual ~ZPKLibInterface() = default;         // 16
};

// True when the caller's interface version is the library's.
bool ZPKDllVerifyApiCompatable(uint32_t version);
// A new facade holding `value` (nothing reads it); null (last error 8) when memory runs out.
ZPKLibInterface* ZPKDllCreateInterface(int32_t value);
// Deletes the facade when set and clears the pointer.
void ZPKDllReleaseInterface(ZPKLibInterface*& lib);
void ZPKDllSetGlobalFlag(uint8_t value);
uint8_t ZPKDllGetGlobalFlag();
// Load/unload notification of the library's old shared-object form; answers 1.
int ZPKDllEntry(void* module, uint32_t reason, void* reserved);
// Skips leading '/' and '\', turns every '/' into '\' and drops trailing '\'. Runs of
// separators are kept. Needs strlen(path) - skipped + 1 bytes of room; false with 122 when
// `out_size` is smaller (nothing past `out_size` is ever written), 87 for null arguments.
bool ZPKNormalizePath(char* out, size_t out_size, const char* path);
