/*
 * Holds opened package files for a scope, picks the old side of a file, and decides whether one
 * entry's stored bytes can replace another's. OpenOldSide opens the base's file in a local holder
 * and moves it out on success, or closes it and opens the fallback's list file. A moved-from
 * holder is null, so each file is closed once.
 */
#include "package_files.h"

#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/last_error.h"
#include "zpk/flags.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"

namespace zpk::services {

OpenedFile::OpenedFile(ZPKArchiveInterface* package, const std::string& name)
    : package_(package), file_(package != nullptr ? package->OpenFile(name.c_str()) : nullptr) {}

OpenedFile::~OpenedFile() { Close(); }

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : package_(std::exchange(other.package_, nullptr)),
      file_(std::exchange(other.file_, nullptr)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    // Without this check a self-move would close the very file it is meant to keep.
    if (this != &other) {
        Close();
        package_ = std::exchange(other.package_, nullptr);
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

void OpenedFile::Close() {
    if (file_ != nullptr) package_->CloseFile(file_);
    file_ = nullptr;
}

bool OpenOldSide(ZPKArchiveInterface* base, ZPKArchiveInterface* fallback, const std::string& name,
                 OpenedFile* old_side, bool* from_base) {
    OpenedFile in_base(base, name);
    if (in_base && in_base.get()->IsMarked() != 1) {
        *old_side = std::move(in_base);
        *from_base = true;
        return true;
    }
    // The last error must be read before another call can replace it; anything but "not found" is
    // a real failure and must not pass for a new file.
    if (!in_base && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    in_base.Close();
    *from_base = false;
    *old_side = OpenedFile(fallback, kListFileName);
    return static_cast<bool>(*old_side);
}

bool SameStoredFile(ZPKFileEntryInterface* a, ZPKFileEntryInterface* b) {
    constexpr uint32_t kStorage = NZPK_FILE_COMPRESSED | NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY |
                                  NZPK_FILE_SINGLE_UNIT | NZPK_FILE_SECTOR_CRC;
    constexpr uint32_t kPlacedKey = NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY;
    const uint8_t* digest_a = a->GetMD5();
    const uint8_t* digest_b = b->GetMD5();
    // Testing one digest for zero is enough, since the comparison then rules out a zero digest on
    // the other side.
    if (digest_a == nullptr || digest_b == nullptr || IsAllZero(digest_a, MD5_DIGEST_SIZE) ||
        std::memcmp(digest_a, digest_b, MD5_DIGEST_SIZE) != 0) {
        return false;
    }
    if (a->GetFileSize() != b->GetFileSize() || a->GetCompressedSize() != b->GetCompressedSize()) {
        return false;
    }
    const uint32_t flags_a = GetEntryFlags(GetEntryHandle(a)) & kStorage;
    const uint32_t flags_b = GetEntryFlags(GetEntryHandle(b)) & kStorage;
    if (flags_a != flags_b) return false;
    // The flags are equal here, so testing one side covers both.
    return (flags_a & kPlacedKey) != kPlacedKey || a->GetFileOffset() == b->GetFileOffset();
}

}  // namespace zpk::services
