#pragma once
// Package files as the diff actions open them: held for a scope, and the old side of a file
// chosen the same way when diffing and when merging.
#include <string>

#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"

namespace zpk::services {

// A file of a package (by name over its chain), closed when the object goes.
class OpenedFile {
  public:
    OpenedFile() = default;
    OpenedFile(ZPKArchiveInterface* package, const std::string& name);
    ~OpenedFile();
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    ZPKFileInterface* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    void Close();

  private:
    ZPKArchiveInterface* package_ = nullptr;
    ZPKFileInterface* file_ = nullptr;
};

// The name of a package's list file, which is the old side of a file the base lacks.
constexpr const char kListFileName[] = "(listfile)";

// The old side of `name`: the base chain's file, or, when the base lacks the name (or holds
// it as deleted), `fallback`'s list file. `from_base` tells which. False (last error set)
// when the base's file or the list file cannot be opened.
bool OpenOldSide(ZPKArchiveInterface* base, ZPKArchiveInterface* fallback, const std::string& name,
                 OpenedFile* old_side, bool* from_base);

// True when the two entries hold the same contents stored the same way, so that the stored
// bytes of one can stand for the other's: the same MD5 (an absent, all-zero digest never
// matches), sizes and storage flags, and, for a key that depends on the data's place, the same
// place.
bool SameStoredFile(ZPKFileEntryInterface* a, ZPKFileEntryInterface* b);

}  // namespace zpk::services
