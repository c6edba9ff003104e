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
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

// Negative, so that a row whose id is 0 stays distinct from no row at all.
constexpr int32_t kNoId = -1;

// A row that stands for a file or directory of the package: in use and not a deleted row.
bool IsLiveRow(const TFileEntry* row) {
    // A null row counts as not live, so a lookup can pass its result straight in.
    return row != nullptr && (row->dwFlags & NZPK_FILE_EXISTS) != 0 &&
           (row->dwFlags & NZPK_FILE_DELETE_MARKER) == 0;
}

}  // namespace

// Writes two lowercase digits per byte, high half first, so the bytes 0x3F 0x0A give "3f0a". A
// null pointer gives an empty text whatever the count.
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

// Marks the row in memory and nothing more: the package's changed flag is not raised and no lock
// is taken here. IsLiveRow does not look at this mark, so FindEntryInPackage still returns a
// marked row, while GetFileIdInPackage answers kNoId for it.
void SetEntryDeleteMark(TFileEntry* entry) {
    if (entry != nullptr) entry->dwFlags |= NZPK_FILE_MARKED;
}

// A 0 can mean an empty table or an invalid handle; in the second case the last error is
// ERROR_INVALID_HANDLE. Success does not reset the last error here.
uint32_t GetFileTableSize(TNZPKArchive* archive) {
    if (!IsValidZPKHandle(archive)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0;
    }
    return archive->dwFileTableSize;
}

// The row limit, with the same 0 on an invalid handle as GetFileTableSize. ZPKCopyRawFileRows
// walks up to the smaller of the two values, so neither alone bounds a walk over the rows.
uint32_t GetArchiveMaxFileCount(TNZPKArchive* archive) {
    if (!IsValidZPKHandle(archive)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return 0;
    }
    return archive->dwMaxFileCount;
}

// Works in two steps: the path picks one package of the chain, then the name is looked up in that
// package alone. A file present only in another package of the chain is therefore not found.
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
    // An unknown package, an unknown name and a deleted row all end here with the same error, so
    // the caller cannot tell them apart.
    if (!IsLiveRow(row)) {
        zpk::SetLastError(zpk::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return row;
}

// Besides answering the id, this can store the name it was given in the row, so it is not a pure
// read.
int32_t GetFileIdInPackage(ZPKArchiveInterface* archive, const char* name,
                           const char* package_path) {
    TFileEntry* entry = FindEntryInPackage(GetPackageHandle(archive), name, package_path);
    // For a missing row FindEntryInPackage has already set the last error; a marked row gives
    // kNoId with no error set here.
    if (entry == nullptr || (entry->dwFlags & NZPK_FILE_MARKED) != 0) return kNoId;
    {
        ZPKScopedLock guard(entry->PackageLock());  // a list file read meanwhile confirms names
        // The row was found by this very name, so an unconfirmed row can take it over. A pseudo
        // name is excluded because it is derived from the hash and tells nothing about the real
        // name. The state is tested under the lock, so a name confirmed just before is not
        // overwritten.
        if (entry->dwNameState == ZPK_NAME_UNCONFIRMED && !IsPseudoFileName(name)) {
            SetFileEntryName(entry, name);
        }
    }
    return entry->dwFileId;
}

// Gives the header digest of one package of the chain as hex text, cut to the buffer when that is
// too small; a cut text still returns true.
bool GetPackageDigestText(ZPKArchiveInterface* archive, char* buffer, uint32_t chain_number,
                          uint32_t buffer_size) {
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    TNZPKArchive* package = GetChainPackage(GetPackageHandle(archive), chain_number);
    if (package == nullptr) return false;
    // Nothing is written here, not even a terminator. The early return also keeps buffer_size - 1
    // below from wrapping around to a huge length.
    if (buffer_size == 0) return true;
    char text[MD5_HEX_BUFFER_SIZE];
    MD5ToHex(package->Header.MD5_ZPKHeader, text);
    // One byte is kept for the terminator: a buffer of 9 takes the first 8 digits and a zero at
    // index 8, while a large buffer takes the whole digest.
    const size_t length = std::min<size_t>(buffer_size - 1, MD5_HEX_BUFFER_SIZE - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

// Only a lister that really is a TNZPKDirWalkerById has the unfiltered listing; null or another
// implementation fails with ERROR_INVALID_PARAMETER.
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
    // Numbers count from the oldest package, starting at 0: in a chain of three, 0 to 2 are valid
    // and 3 fails with ERROR_FILE_NOT_FOUND.
    if (chain_number >= packages.size()) {
        zpk::SetLastError(zpk::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return packages[chain_number];
}

ZPKArchiveInterface* GetPackageInterface(TNZPKArchive* package) { return package; }

// Null or an object of another class gives null. The cast says nothing about whether the package
// is valid, which is why the functions here still call IsValidZPKHandle on the result.
TNZPKArchive* GetPackageHandle(ZPKArchiveInterface* archive) {
    return dynamic_cast<TNZPKArchive*>(archive);
}

ZPKFileEntryInterface* GetEntryInterface(TFileEntry* entry) { return entry; }

TFileEntry* GetEntryHandle(ZPKFileEntryInterface* entry) {
    return dynamic_cast<TFileEntry*>(entry);
}

// A null entry reads as 0, the same as a row with no flags set.
uint32_t GetEntryFlags(const TFileEntry* entry) { return entry != nullptr ? entry->dwFlags : 0; }

const char* GetEntryKnownName(ZPKFileEntryInterface* entry) {
    TFileEntry* row = GetEntryHandle(entry);
    if (row == nullptr) return nullptr;
    const char* name = row->GetFileName();
    // GetFileName makes up a pseudo name for a row without a stored one. Turning it into null lets
    // the caller tell an unnamed row from a named one.
    return name != nullptr && !IsPseudoFileName(name) ? name : nullptr;
}

uint32_t GetPackageFlags(TNZPKArchive* package) {
    return IsValidZPKHandle(package) ? package->dwFlags : 0;
}

// Raises the flag in memory without writing to the package; an invalid handle is ignored silently.
void SetPackageChangedFlag(TNZPKArchive* package) {
    if (IsValidZPKHandle(package)) package->dwFlags |= NZPK_FLAG_CHANGED;
}

// Keeps the hex MD5 text of the password, not the password itself. A null password or an invalid
// handle changes nothing, and the caller is not told.
void SetArchivePassword(TNZPKArchive* package, const char* password) {
    if (password == nullptr || !IsValidZPKHandle(package)) return;
    std::string digest_text;
    // An empty password skips the hashing, so the stored digest text becomes empty instead of the
    // MD5 of zero bytes.
    if (*password != '\0') {
        uint8_t digest[MD5_DIGEST_SIZE];
        // Leaving here keeps the former digest and does not raise the changed flag.
        if (!CalculateMD5(password, std::strlen(password), digest)) return;
        digest_text = MD5ToHexString(digest);
    }
    package->szPasswordMD5 = std::move(digest_text);
    package->dwFlags |= NZPK_FLAG_CHANGED;
}

// ---- the package manager's clear, extraction and merge -----------------------------------------

bool ZPKGetPackageLayout(TNZPKArchive* package, ZPKPackageLayout* layout) {
    // A null layout is reported as ERROR_INVALID_HANDLE too, so that code does not prove the
    // package is at fault.
    if (!IsValidZPKHandle(package) || layout == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    uint64_t file_size = 0;
    // The file size is the one value that does not come from memory already held by the package
    // record. It is fetched first, so a failure leaves the caller's layout untouched.
    if (!PackageGetSize(package, &file_size)) return false;
    const ZPKPackageHeader& h = package->Header;
    ZPKPackageLayout out;
    out.header_position = package->HeaderPos;
    out.header_size = h.HeaderSize;
    // Table positions and sizes are passed on as the header states them, without a comparison
    // against file_size.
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
    // Tested before the size and the range, so a read-only package fails with ERROR_ACCESS_DENIED
    // whatever range was asked for.
    if (package->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    uint64_t file_size = 0;
    if (!PackageGetSize(package, &file_size)) return false;
    // Zeros never grow the file: a range past its end is the caller's mistake.
    if (!ZPKRegionFits(0, position, length, file_size)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    // An empty range succeeds without a write, but only after the checks above have passed.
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

// Changes the header tags in the package file and then in memory. A null base_tag keeps the
// present base tag; otherwise it must point to at least 16 bytes.
bool SFileRewriteHeaderTags(TNZPKArchive* package, const uint8_t* base_tag,
                            bool clear_patched_tag) {
    if (!IsValidZPKHandle(package)) return Fail(zpk::ERROR_INVALID_HANDLE);
    // The edits go to a copy, so a failed digest or write leaves the header in memory as it was.
    ZPKPackageHeader header = package->Header;
    if (clear_patched_tag) std::memset(header.MD5_PatchedTag, 0, sizeof(header.MD5_PatchedTag));
    if (base_tag != nullptr) std::memcpy(header.MD5_PatchBaseTag, base_tag, 16);
    // The digest must be renewed after both tags are final and before the header is turned into
    // bytes, or the stored header would carry a digest of the old tags.
    if (!ZPKUpdateHeaderDigest(&header)) return false;
    uint8_t bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(header, bytes);
    if (!PackageWriteAt(package, package->HeaderPos, bytes, sizeof(bytes))) return false;
    package->Header = header;
    package->dwFlags |= NZPK_FLAG_CHANGED;
    return true;
}

// ---- read-only copies of the raw structures ---------------------------------------------------

bool ZPKCopyRawHeader(TNZPKArchive* package, ZPKRawHeader* header) {
    // Unlike ZPKGetPackageLayout this does not ask for the file size, so it fails only on its
    // arguments.
    if (!IsValidZPKHandle(package) || header == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKScopedLock guard(&package->Lock);
    const ZPKPackageHeader& h = package->Header;
    ZPKRawHeader out;
    out.magic = h.dwMagic;
    out.header_size = h.HeaderSize;
    out.format_version = h.wFormatVersion;
    out.sector_shift = h.wSectorSize;
    out.archive_size = h.ArchieveSize;
    out.bet_position = h.BetTablePos64;
    out.het_position = h.HetTablePos64;
    out.md5_table_position = h.MD5TablePos64;
    out.bitmap_position = h.BitmapPos64;
    out.het_size = h.HetTableSize64;
    out.bet_size = h.BetTableSize64;
    out.md5_table_size = h.MD5TableSize64;
    out.bitmap_size = h.BitmapSize64;
    out.piece_size = h.dwMD5PieceSize;
    out.raw_chunk_size = h.dwRawChunkSize;
    std::memcpy(out.patch_base_tag, h.MD5_PatchBaseTag, 16);
    std::memcpy(out.patched_tag, h.MD5_PatchedTag, 16);
    std::memcpy(out.bet_md5, h.MD5_BetTable, 16);
    std::memcpy(out.het_md5, h.MD5_HetTable, 16);
    std::memcpy(out.header_md5, h.MD5_ZPKHeader, 16);
    *header = out;
    return true;
}

// Unpacks the table into one tag and one row index per slot, so a reader needs no knowledge of the
// bit-packed index array.
bool ZPKCopyRawHetTable(TNZPKArchive* package, ZPKRawHetTable* het) {
    if (!IsValidZPKHandle(package) || het == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKScopedLock guard(&package->Lock);
    const HetTable* table = package->pHetTable.get();
    if (table == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    ZPKRawHetTable out;
    out.hash_table_size = table->dwHashTableSize;
    out.hash_bits = table->dwHashBits;
    out.max_file_count = table->dwMaxFileCount;
    out.index_bits_total = table->dwIndexBitsTotal;
    out.index_bits_extra = table->dwIndexBitsExtra;
    out.index_bits = table->dwIndexBits;
    // The slots the tag array really holds, whatever the header value says.
    const size_t slots = std::min<size_t>(table->dwHashTableSize, table->Tags.size());
    out.tags.assign(table->Tags.begin(), table->Tags.begin() + static_cast<ptrdiff_t>(slots));
    // 0xFFFFFFFF stands for an index that could not be read. Every slot starts with it, and the
    // loop below replaces it where the bits exist.
    out.indexes.assign(slots, 0xFFFFFFFFu);
    const uint32_t bits = table->dwIndexBits;
    const uint32_t total = table->dwIndexBitsTotal;
    // An index must fit the 32-bit result and must not be wider than the distance between two
    // slots. With other widths the call still succeeds, with all indexes left at 0xFFFFFFFF.
    if (bits >= 1 && bits <= 32 && bits <= total) {
        for (size_t slot = 0; slot < slots; ++slot) {
            // Slots lie total bits apart, though only the first bits of each are the index: with
            // total 12 and bits 10, slot 3 starts at bit 36 and its index covers bits 36 to 45.
            const uint64_t at = static_cast<uint64_t>(slot) * total;
            // Both the declared bit count and the bytes really held limit the read. Offsets only
            // grow, so the first slot that does not fit ends the loop.
            if (at + bits > table->IndexArray.NumberOfBits ||
                at + bits > static_cast<uint64_t>(table->IndexArray.Elements.size()) * 8) {
                break;
            }
            out.indexes[slot] = static_cast<uint32_t>(table->IndexArray.GetValue(at, bits));
        }
    }
    *het = std::move(out);
    return true;
}

bool ZPKCopyRawFileRows(TNZPKArchive* package, std::vector<ZPKRawFileRow>* rows) {
    if (!IsValidZPKHandle(package) || rows == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    ZPKScopedLock guard(&package->Lock);
    // Without a file table the count is 0, and the call succeeds with an empty list.
    const uint32_t count =
        package->pFileTable ? std::min(package->dwFileTableSize, package->dwMaxFileCount) : 0;
    std::vector<ZPKRawFileRow> out(count);
    // Unused rows are copied as well, so position i in the result is row i of the table.
    for (uint32_t i = 0; i < count; ++i) {
        const TFileEntry& row = package->Rows()[i];
        RowLockHeldThroughPackage(package, &row);
        ZPKRawFileRow& copy = out[i];
        copy.offset = row.ByteOffset;
        copy.name_hash = row.FileNameHash;
        copy.file_size = row.dwFileSize;
        copy.stored_size = row.dwCmpSize;
        copy.flags = row.dwFlags;
        std::memcpy(copy.md5, row.md5, 16);
        // A row not in use keeps its copied numbers but gets no name.
        if (!row.IsInUse()) continue;
        // A row the list file did not name reads under its pseudo name, as GetFileName gives it.
        const char* name = row.StoredName();
        copy.name = name != nullptr ? std::string(name) : FormatPseudoFileName(row.FileNameHash);
    }
    *rows = std::move(out);
    return true;
}

bool ZPKCopyPieceDigests(TNZPKArchive* package, std::vector<uint8_t>* digests) {
    if (!IsValidZPKHandle(package) || digests == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    // The digest table has to be loaded before it can be copied; this happens before the lock is
    // taken here, and a failure leaves the caller's vector unchanged.
    if (!SFileLoadMd5(package)) return false;
    ZPKScopedLock guard(&package->Lock);
    *digests = package->PieceMD5Table;
    return true;
}

bool ZPKCopyBitmap(TNZPKArchive* package, std::vector<uint8_t>* bitmap, uint32_t* piece_count,
                   uint32_t* piece_size, uint32_t* last_piece_size) {
    if (!IsValidZPKHandle(package) || bitmap == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    uint32_t count = 0, size = 0, last = 0;
    if (!SFileGetPieceCount(package, &count, &size, &last)) return false;
    // Cleared so that, after a null bitmap, a leftover error from an earlier call is not mistaken
    // for the reason. If the error is still 0 then, ERROR_FILE_CORRUPT is reported instead.
    zpk::SetLastError(0);
    uint32_t length = 0;
    // The call is made to have the bitmap ready; its returned pointer is only tested for null. The
    // bytes and their length are read again from the package under the lock below.
    if (SFileGetBitmap(package, &length) == nullptr) {
        const uint32_t error = zpk::GetLastError();
        return Fail(error != 0 ? error : zpk::ERROR_FILE_CORRUPT);
    }
    {
        ZPKScopedLock guard(&package->Lock);
        const uint8_t* bytes = package->pbBitmap;
        // If the bitmap is gone by now, the held length is 0 and the caller gets an empty vector
        // with a true result.
        const uint32_t held = bytes != nullptr ? package->dwBitmapSize : 0;
        bitmap->assign(bytes, bytes + held);
    }
    // The three piece values are optional and are written only once the bitmap has been copied.
    if (piece_count != nullptr) *piece_count = count;
    if (piece_size != nullptr) *piece_size = size;
    if (last_piece_size != nullptr) *last_piece_size = last;
    return true;
}
