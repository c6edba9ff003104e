/*
 * Forwards backup and rebuild requests to one compressor object obtained from the library facade,
 * and reports a failure to obtain it as an out-of-memory error when the object is used.
 */
#include "backup_converter.h"

#include "platform/errors.h"
#include "platform/fail.h"
#include "zpk/compress_interface.h"
#include "zpk/zpk_lib.h"

namespace zpk::services {

BackupConverter::BackupConverter() : library_(ZPKDllCreateInterface(0)) {
    if (library_ != nullptr) converter_ = library_->CreateCompressor();
}

BackupConverter::~BackupConverter() {
    // The compressor came from library_, so it has to go back before the interface itself is
    // released.
    if (converter_ != nullptr) library_->DestroyCompressor(converter_);
    ZPKDllReleaseInterface(library_);
}

bool BackupConverter::Backup(const std::string& package_path, const std::string& container_path) {
    if (converter_ == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return converter_->Compress(package_path.c_str(), container_path.c_str(), nullptr);
}

bool BackupConverter::Rebuild(const std::string& container_path, const std::string& package_path) {
    if (converter_ == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return converter_->Decompress(container_path.c_str(), package_path.c_str(), nullptr);
}

uint32_t BackupConverter::GetLastError() const {
    // Without a compressor this gives the same code that Backup and Rebuild fail with.
    return converter_ != nullptr ? converter_->GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace zpk::services
