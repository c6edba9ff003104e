#pragma once
// Fixtures of the diff tests: packages written through the library's public functions, the
// plug-ins CMake built, and a working directory changed for the length of a scope.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "services/work_folder.h"
#include "support/test_files.h"
#include "zpk/flags.h"
#include "zpk/package_api.h"
#include "zpk_diff_api.h"

namespace diff_test {

inline std::string PluginPath() { return ZPK_DIFF_PLUGIN_PATH; }
inline std::string PluginFolder() {
    return std::filesystem::path(PluginPath()).parent_path().string();
}
inline std::string MarkerPluginPath() { return ZPK_DIFF_MARKER_PLUGIN_PATH; }

// The library file a plug-in object's code comes from (its vtable's home).
inline std::string LibraryOf(const void* object) {
    Dl_info info{};
    if (object == nullptr || dladdr(*static_cast<void* const*>(object), &info) == 0) return "";
    return std::filesystem::weakly_canonical(info.dli_fname).string();
}
inline std::string Canonical(const std::string& path) {
    return std::filesystem::weakly_canonical(path).string();
}

// One file of a test package.
struct PackedFile {
    std::string name;  // '\' separated
    std::string data;
    uint32_t flags = NZPK_FILE_COMPRESS;
    uint32_t mask = ZPK_COMPRESSION_ZLIB;
};
constexpr uint32_t kStored = 0;  // flags of a file stored as it is

inline bool AddPackedFiles(TNZPKArchive* ha, const std::vector<PackedFile>& files) {
    for (const PackedFile& f : files) {
        TNZPKFile* hf = nullptr;
        const auto size = static_cast<uint32_t>(f.data.size());
        bool ok = SFileCreateFile(ha, f.name.c_str(), 0, size, f.flags, &hf);
        if (ok && size != 0) ok = SFileWriteFile(hf, f.data.data(), size, f.mask);
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) return false;
    }
    return true;
}

// A new package at `path` with the files, flushed and closed.
inline bool BuildPackage(const std::string& path, const std::vector<PackedFile>& files,
                         uint32_t max_files = 0) {
    TNZPKArchive* ha = nullptr;
    const uint32_t rows = max_files != 0 ? max_files : static_cast<uint32_t>(files.size()) * 2 + 32;
    if (!ZPKCreateArchive(path.c_str(), 0, rows, &ha, 4096)) return false;
    const bool added = AddPackedFiles(ha, files);
    return SFileCloseArchive(ha, added) && added;
}

// A package open for the length of a scope (read-only unless asked), closed without saving.
class OpenPackage {
  public:
    explicit OpenPackage(const std::string& path, bool writable = false) {
        SFileOpenArchive(path.c_str(), writable ? 0 : NZPK_OPEN_READ_ONLY, &ha_, 0);
    }
    ~OpenPackage() { SFileCloseArchive(ha_, false); }
    OpenPackage(const OpenPackage&) = delete;
    OpenPackage& operator=(const OpenPackage&) = delete;
    TNZPKArchive* get() const { return ha_; }

  private:
    TNZPKArchive* ha_ = nullptr;
};

// Every file name of a package (its own table), "(listfile)" left out.
inline std::set<std::string> FileNames(const std::string& path) {
    std::set<std::string> names;
    OpenPackage package(path);
    ZPK_FIND_DATA found{};
    TZPKSearch* search = SFileFindFirstFile(package.get(), "*", &found, nullptr);
    for (bool more = search != nullptr; more; more = SFileFindNextFile(search, &found)) {
        if ((found.dwFileFlags & NZPK_FILE_DIRECTORY) == 0 &&
            std::string(found.cFileName) != "(listfile)") {
            names.insert(found.cFileName);
        }
    }
    if (search != nullptr) SFileFindClose(search);
    return names;
}

// The contents of one file of a package ("" when it cannot be read; `ok` says which).
inline std::string ReadPackageFile(const std::string& path, const std::string& name,
                                   bool* ok = nullptr) {
    OpenPackage package(path);
    TNZPKFile* hf = nullptr;
    std::string data;
    bool read = NZPKOpenFileEx(package.get(), name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &hf);
    if (read) {
        data.resize(SFileGetFileSize(hf));
        uint32_t got = 0;
        read = data.empty() ||
               SFileReadFile(hf, data.data(), static_cast<uint32_t>(data.size()), &got);
        SFileCloseFile(hf);
    }
    if (ok != nullptr) *ok = read;
    return read ? data : std::string();
}

// The files in the process's private work folder.
inline std::vector<std::string> WorkFolderFiles() {
    std::string folder;
    std::vector<std::string> files;
    if (!zpk::services::GetWorkFolder(&folder)) return files;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        files.push_back(item.path().filename().string());
    return files;
}

// The working directory moved to `path` until the scope ends.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& path)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(before_); }

  private:
    std::filesystem::path before_;
};

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace diff_test
