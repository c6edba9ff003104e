#pragma once
// The library's backup converter, made and given back through the library facade: it writes
// a package's skeleton (header, list file, tables, piece table) into a backup container and
// rebuilds a package file from one.
#include <cstdint>
#include <string>

class ZPKLibInterface;
class ZPKCompressedFile;

namespace zpk::services {

class BackupConverter {
  public:
    BackupConverter();
    ~BackupConverter();
    BackupConverter(const BackupConverter&) = delete;
    BackupConverter& operator=(const BackupConverter&) = delete;

    // Both refuse a target that exists and leave nothing at it when they fail.
    bool Backup(const std::string& package_path, const std::string& container_path);
    bool Rebuild(const std::string& container_path, const std::string& package_path);
    // The converter's code of the last failure (0 when none).
    uint32_t GetLastError() const;

  private:
    ZPKLibInterface* library_ = nullptr;
    ZPKCompressedFile* converter_ = nullptr;
};

}  // namespace zpk::services
