// The library facade and the plain functions that make and release it.
#include "zpk/zpk_lib.h"

#include <atomic>
#include <cstring>
#include <new>

#include "archive_internal.h"
#include "backup_converter.h"
#include "chain_manager.h"
#include "create_archive.h"
#include "header_reader.h"
#include "merge_file.h"
#include "open_archive.h"
#include "platform/errors.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "zpk/primitives.h"

namespace {

// Set by ZPKDllSetGlobalFlag / SetOption(5) and read by ZPKDllGetGlobalFlag, possibly on
// other threads; kept for callers that set it, read by nothing else.
std::atomic<uint8_t> g_global_flag{0};

class ZPKLibInterface_imp final : public ZPKLibInterface {
  public:
    explicit ZPKLibInterface_imp(int32_t value) : value_(value) {}

    ZPKArchiveInterface* OpenArchive(const char* path, uint32_t user_data,
                                     bool read_only) override {
        TNZPKArchive* ha = nullptr;
        if (!SFileOpenArchive(path, read_only ? NZPK_OPEN_READ_ONLY : 0, &ha, user_data))
            return nullptr;
        return ha;
    }

    ZPKArchiveInterface* CreateArchive(const char* path, uint32_t max_file_count,
                                       uint32_t sector_size) override {
        TNZPKArchive* ha = nullptr;
        if (!ZPKCreateArchive(path, 0, max_file_count, &ha, sector_size)) return nullptr;
        return ha;
    }

    bool CloseArchive(ZPKArchiveInterface* archive, bool flush) override {
        // Anything that is not one of our packages closes as nothing (true).
        return SFileCloseArchive(dynamic_cast<TNZPKArchive*>(archive), flush);
    }

    zpk_header_handler_interface* CreateHeaderHandler() override {
        return Made(new (std::nothrow) header_meta_info());
    }
    void DestroyHeaderHandler(zpk_header_handler_interface* h) override { delete h; }

    ZPKCompressedFile* CreateCompressor() override { return Made(CreateBackupConverter()); }
    void DestroyCompressor(ZPKCompressedFile* c) override { delete c; }

    ZPKArchieveManagerInterFace* CreateArchiveManager() override {
        return Made(new (std::nothrow) ZPKArchieveManager());
    }
    void DestroyArchiveManager(ZPKArchieveManagerInterFace* m) override { delete m; }

    ZPKMergeFile* CreateMergeFile() override { return Made(new (std::nothrow) zpk_merge_imp()); }
    void DestroyMergeFile(ZPKMergeFile* m) override { delete m; }

    char* NormalizePath(const char* path, char* out, size_t out_size) override {
        return ZPKNormalizePath(out, out_size, path) ? out : nullptr;
    }

    void SetOption(uint32_t option) override {
        // 5 raises the global flag; 1, 3 and 4 are accepted for old callers and change nothing.
        if (option == 5) g_global_flag.store(1);
    }

    uint32_t GetLastError() override { return zpk::GetLastError(); }
    const char* GetVersion() override { return ""; }
    uint64_t GetMaxMemoryUsed() override { return GetMemoryTracker().Snapshot().peak_in_use; }

  private:
    // A made object, or null with 8 when memory ran out.
    template <class T>
    static T* Made(T* object) {
        if (object == nullptr) zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return object;
    }

    int32_t value_;  // given at creation; kept for callers that pass one, read by nothing
};

}  // namespace

bool ZPKDllVerifyApiCompatable(uint32_t version) { return version == ZPK_API_VERSION; }

ZPKLibInterface* ZPKDllCreateInterface(int32_t value) {
    // Every path the facade opens may name a zip member, a backup or a custom resource file.
    RegisterArchiveStreamKinds();
    ZPKLibInterface* lib = new (std::nothrow) ZPKLibInterface_imp(value);
    if (lib == nullptr) zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
    return lib;
}

void ZPKDllReleaseInterface(ZPKLibInterface*& lib) {
    delete lib;
    lib = nullptr;
}

void ZPKDllSetGlobalFlag(uint8_t value) { g_global_flag.store(value); }
uint8_t ZPKDllGetGlobalFlag() { return g_global_flag.load(); }

int ZPKDllEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

bool ZPKNormalizePath(char* out, size_t out_size, const char* path) {
    if (out == nullptr || path == nullptr) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    while (*path == '/' || *path == '\\') ++path;
    size_t len = std::strlen(path);
    // Trailing separators are dropped, so they need no room.
    while (len > 0 && (path[len - 1] == '/' || path[len - 1] == '\\')) --len;
    if (out_size < len + 1) return zpk::Fail(zpk::ERROR_INSUFFICIENT_BUFFER);
    for (size_t i = 0; i < len; ++i) out[i] = path[i] == '/' ? '\\' : path[i];
    out[len] = '\0';
    return true;
}
