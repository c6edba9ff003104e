// The library additions of the package manager (zpk/packager_edition.h): thin readers over the
// package and row records, lookups in one package of a chain, digest texts and the unfiltered
// by-id listing. The services reach packages and rows only through these and the public
// interfaces, so every handle that comes from outside is checked here.
#include "zpk/packager_edition.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "clear_data.h"
#include "dir_walker.h"
#include "file_entry.h"
#include "name_hash.h"
#include "package_io.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

constexpr int32_t kNoId = -1;

// A row that stands for a file or directory of the package: in use and not a deleted row.
bool IsLiveRow(const TFileEntry* row) {
    return row != nullptr && (row->dwFlags & NZPK_FILE_EXISTS) != 0 &&
           (row->dwFlags & NZPK_FILE_DELETE_MARKER) == 0;
}

}  // namespace

std::string DigestToHex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (bytes == nullptr) return text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void SetEntryDeleteMark(TFileEntry* entry) {
    if (entry != nullptr) entry->dwFlags |= NZPK_FILE_MARKED;
}

uint32_t GetFileTableSize(TNZPKArchive* archive) {
    if (!IsValidZPKHandle(archive)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0;
    }
    return archive->dwFileTableSize;
}

uint32_t GetArchiveMaxFileCount(TNZPKArchive* archive) {
    if (!IsValidZPKHandle(archive)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0;
    }
    return archive->dwMaxFileCount;
}

TFileEntry* FindEntryInPackage(TNZPKArchive* archive, const char* name, const char* package_path) {
    if (!IsValidZPKHandle(archive)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr || package_path == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TNZPKArchive* package = FindArchive(archive, package_path);
    // The package's own table alone (a pseudo name by its hash); a package without a HET
    // table finds nothing.
    TFileEntry* row = package != nullptr ? GetFileEntryByName(package, name) : nullptr;
    if (!IsLiveRow(row)) {
        zpk::SetLastError(zpk::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return row;
}

int32_t GetFileIdInPackage(ZPKArchiveInterface* archive, const char* name,
                           const char* package_path) {
    TFileEntry* entry = FindEntryInPackage(GetPackageHandle(archive), name, package_path);
    if (entry == nullptr || (entry->dwFlags & NZPK_FILE_MARKED) != 0) return kNoId;
    {
        ZPKScopedLock guard(entry->PackageLock());  // a list file read meanwhile confirms names
        if (entry->dwNameState == ZPK_NAME_UNCONFIRMED && !IsPseudoFileName(name)) {
            SetFileEntryName(entry, name);
        }
    }
    return entry->dwFileId;
}

bool GetPackageDigestText(ZPKArchiveInterface* archive, char* buffer, uint32_t chain_number,
                          uint32_t buffer_size) {
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    TNZPKArchive* package = GetChainPackage(GetPackageHandle(archive), chain_number);
    if (package == nullptr) return false;
    if (buffer_size == 0) return true;
    char text[MD5_HEX_BUFFER_SIZE];
    MD5ToHex(package->Header.MD5_ZPKHeader, text);
    const size_t length = std::min<size_t>(buffer_size - 1, MD5_HEX_BUFFER_SIZE - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

bool ListDirByIdUnfiltered(ZPKDirListerInterfaceByID* lister, uint32_t dir_file_id) {
    auto* walker = dynamic_cast<TNZPKDirWalkerById*>(lister);
    if (walker == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return walker->OpenDirUnfiltered(dir_file_id);
}

// ---- reaching rows and packages from outside the library -------------------------------------

TNZPKArchive* GetChainPackage(TNZPKArchive* chain, uint32_t chain_number) {
    if (!IsValidZPKHandle(chain)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain);
    if (chain_number >= packages.size()) {
        zpk::SetLastError(zpk::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return packages[chain_number];
}

ZPKArchiveInterface* GetPackageInterface(TNZPKArchive* package) { return package; }

TNZPKArchive* GetPackageHandle(ZPKArchiveInterface* archive) {
    return dynamic_cast<TNZPKArchive*>(archive);
}

ZPKFileEntryInterface* GetEntryInterface(TFileEntry* entry) { return entry; }

TFileEntry* GetEntryHandle(ZPKFileEntryInterface* entry) {
    return dynamic_cast<TFileEntry*>(entry);
}

uint32_t GetEntryFlags(const TFileEntry* entry) { return entry != nullptr ? entry->dwFlags : 0; }

uint32_t GetPackageFlags(TNZPKArchive* package) {
    return IsValidZPKHandle(package) ? package->dwFlags : 0;
}

void SetPackageChangedFlag(TNZPKArchive* package) {
    if (IsValidZPKHandle(package)) package->dwFlags |= NZPK_FLAG_CHANGED;
}

void SetArchivePassword(TNZPKArchive* package, const char* password) {
    if (password == nullptr || !IsValidZPKHandle(package)) return;
    std::string digest_text;
    if (*password != '\0') {
        uint8_t digest[MD5_DIGEST_SIZE];
        if (!CalculateMD5(password, std::strlen(password), digest)) return;
        digest_text = MD5ToHexString(digest);
    }
    package->szPasswordMD5 = std::move(digest_text);
    package->dwFlags |= NZPK_FLAG_CHANGED;
}

// ---- the package manager's clear, extraction and merge -----------------------------------------

bool ZPKGetPackageLayout(TNZPKArchive* package, ZPKPackageLayout* layout) {
    if (!IsValidZPKHandle(package) || layout == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    uint64_t file_size = 0;
    if (!PackageGetSize(package, &file_size)) return false;
    const ZPKPackageHeader& h = package->Header;
    ZPKPackageLayout out;
    out.header_position = package->HeaderPos;
    out.header_size = h.HeaderSize;
    out.het_position = h.HetTablePos64;
    out.het_size = h.HetTableSize64;
    out.bet_position = h.BetTablePos64;
    out.bet_size = h.BetTableSize64;
    out.md5_table_position = h.MD5TablePos64;
    out.md5_table_size = h.MD5TableSize64;
    out.bitmap_position = h.BitmapPos64;
    out.bitmap_size = h.BitmapSize64;
    out.piece_size = h.dwMD5PieceSize;
    out.raw_chunk_size = h.dwRawChunkSize;
    out.file_size = file_size;
    *layout = out;
    return true;
}

bool ZPKZeroFillPackageRange(TNZPKArchive* package, uint64_t position, uint64_t length) {
    if (!IsValidZPKHandle(package)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (package->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    uint64_t file_size = 0;
    if (!PackageGetSize(package, &file_size)) return false;
    // Zeros never grow the file: a range past its end is the caller's mistake.
    if (!ZPKRegionFits(0, position, length, file_size)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (length == 0) return true;
    return ZeroFillRange(package, position, length, length, 0, false);
}

bool GetFileMethodsSeen(ZPKFileInterface* file, uint32_t* methods) {
    TNZPKFile* hf = dynamic_cast<TNZPKFile*>(file);
    if (hf == nullptr || methods == nullptr || !IsFileHandleValid(hf))
        return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKScopedLock guard(&hf->Lock);
    *methods = hf->dwMethodsSeen;
    return true;
}

bool SFileRewriteHeaderTags(TNZPKArchive* package, const uint8_t* base_tag,
                            bool clear_patched_tag) {
    if (!IsValidZPKHandle(package)) return Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKPackageHeader header = package->Header;
    if (clear_patched_tag) std::memset(header.MD5_PatchedTag, 0, sizeof(header.MD5_PatchedTag));
    if (base_tag != nullptr) std::memcpy(header.MD5_PatchBaseTag, base_tag, 16);
    if (!ZPKUpdateHeaderDigest(&header)) return false;
    uint8_t bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(header, bytes);
    if (!PackageWriteAt(package, package->HeaderPos, bytes, sizeof(bytes))) return false;
    package->Header = header;
    package->dwFlags |= NZPK_FLAG_CHANGED;
    return true;
}
