/*
 * Loads a diff plug-in from a shared library and hands out the differs and mergers its factory
 * makes. The factory is made only after both exports are found, and without it the Create methods
 * answer null. Differs and mergers have to be given back before the loader goes, because their
 * code lives in the library it unloads.
 */
#include "diff/diff_loader.h"

#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/fail.h"

namespace zpk::services {

namespace {
constexpr uint32_t kProcNotFound = 127;  // an export the library lacks
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool SharedLibrary::Open(const std::string& absolute_path) {
    // A bare name would make dlopen search the system's library folders, so only absolute paths
    // pass. One object opens one library at most.
    if (handle_ != nullptr || absolute_path.empty() || absolute_path[0] != '/') {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Clears an older message, so that the text read below belongs to this dlopen.
    dlerror();
    handle_ = dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_text_ = why != nullptr ? why : "cannot be loaded";
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool zpkdiffloader::load(const std::string& library_path) {
    if (library_.IsOpen()) return Fail(ERROR_INVALID_PARAMETER);
    if (!library_.Open(library_path)) return false;
    create_ = reinterpret_cast<CreateZPKDiffFactoryFunction>(
        library_.Symbol(kCreateZPKDiffFactoryExport));
    if (create_ == nullptr) return Fail(kProcNotFound);
    destroy_ = reinterpret_cast<DestoryZPKDiffFactoryFunction>(
        library_.Symbol(kDestoryZPKDiffFactoryExport));
    if (destroy_ == nullptr) return Fail(kProcNotFound);
    factory_ = create_();
    if (factory_ == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

ZPKDiffDiffer* zpkdiffloader::CreateDiffer() {
    return factory_ != nullptr ? factory_->CreateDiffer() : nullptr;
}

ZPKDiffMerger* zpkdiffloader::CreateMerger() {
    return factory_ != nullptr ? factory_->CreateMerger() : nullptr;
}

void zpkdiffloader::DestroyMerger(ZPKDiffMerger* merger) {
    if (factory_ != nullptr && merger != nullptr) factory_->DestroyMerger(merger);
}

void zpkdiffloader::DestroyDiffer(ZPKDiffDiffer* differ) {
    if (factory_ != nullptr && differ != nullptr) factory_->DestroyDiffer(differ);
}

zpkdiffloader::~zpkdiffloader() {
    // The factory goes back while its code is still loaded: library_ is a member and is destroyed
    // only after this body.
    if (factory_ != nullptr && destroy_ != nullptr) destroy_(factory_);
    factory_ = nullptr;
}

}  // namespace zpk::services
