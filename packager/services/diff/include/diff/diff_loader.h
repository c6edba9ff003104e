#pragma once
// One diff plug-in library (`zpkdiffloader`): loaded by absolute path, its factory made through
// the export "CreateZPKDiffFactory" and given back through "DestoryZPKDiffFactory" when the
// loader goes, before the library is released.
#include <string>

#include "zpk_diff_api.h"

namespace zpk::services {

// A library handle from dlopen, closed when it goes.
class SharedLibrary {
  public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // dlopen with RTLD_NOW | RTLD_LOCAL. Only an absolute path is taken, so neither the working
    // directory nor a library search path can ever supply the code. False (87 for a relative
    // path, 2 when the library cannot be loaded, its reason in ErrorText()).
    bool Open(const std::string& absolute_path);
    void* Symbol(const char* name) const;
    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& ErrorText() const { return error_text_; }

  private:
    void* handle_ = nullptr;
    std::string error_text_;
};

class zpkdiffloader {
  public:
    zpkdiffloader() = default;
    zpkdiffloader(const zpkdiffloader&) = delete;
    zpkdiffloader& operator=(const zpkdiffloader&) = delete;

    // Loads the library, finds both exports and makes the factory. A loader that fails midway
    // keeps what it got (its destructor releases it); one that holds a library already
    // refuses (87). False with the last error: 87, 2 (no library), 127 (an export missing),
    // 8 (no factory).
    bool load(const std::string& library_path);

    // The factory's operations; null (nothing) without a factory.
    virtual ZPKDiffDiffer* CreateDiffer();
    virtual ZPKDiffMerger* CreateMerger();
    virtual void DestroyMerger(ZPKDiffMerger* merger);
    virtual ~zpkdiffloader();

    // Factory operation 1, for the holder of a differ.
    void DestroyDiffer(ZPKDiffDiffer* differ);
    bool HasFactory() const { return factory_ != nullptr; }
    // Why the library could not be loaded (the dynamic loader's text), for messages.
    const std::string& GetLoadError() const { return library_.ErrorText(); }

  private:
    SharedLibrary library_;  // declared first: released after the factory
    CreateZPKDiffFactoryFunction create_ = nullptr;
    DestoryZPKDiffFactoryFunction destroy_ = nullptr;
    ZPKDiffFactory* factory_ = nullptr;
};

}  // namespace zpk::services
