#pragma once
// Packages for the services' tests, written through the library's public functions, and the
// edition Packager runs the library in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zpk/library_edition.h"
#include "zpk/package_api.h"

namespace services_test {

// One file of a test package: its package name ('\' separated) and its bytes.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

// Adds the files to an open package (zlib, as Packager packs by default).
inline bool AddFiles(TNZPKArchive* ha, const PackageFiles& files) {
    for (const auto& [name, data] : files) {
        TNZPKFile* hf = nullptr;
        bool ok = SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()), 0, &hf);
        ok = ok && SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()),
                                  ZPK_COMPRESSION_ZLIB);
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) return false;
    }
    return true;
}

// A new package at `path` holding the files, flushed and closed. Merges and patches need the
// sector size of the packages Packager makes (16384).
inline bool BuildPackage(const std::string& path, const PackageFiles& files,
                         uint32_t sector_size = 4096) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 64, &ha, sector_size)) return false;
    const bool added = AddFiles(ha, files);
    return SFileCloseArchive(ha, added) && added;
}

// Runs a test in the edition Packager selects at start-up, and puts the setting back after.
class PackagerEdition {
  public:
    PackagerEdition() : before_(ZPKGetLibraryEdition()) {
        ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    }
    ~PackagerEdition() { ZPKSetLibraryEdition(before_); }
    PackagerEdition(const PackagerEdition&) = delete;
    PackagerEdition& operator=(const PackagerEdition&) = delete;

  private:
    ZPKLibraryEdition before_;
};

}  // namespace services_test
