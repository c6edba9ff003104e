// The package object as its public interface: every slot of ZPKArchiveInterface on
// TNZPKArchive. Thin slots are answered here from the package's own members; the others
// hand over to the library function that does the work.
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "add_file.h"
#include "archive_internal.h"
#include "clear_data.h"
#include "dir_tree.h"
#include "dir_walker.h"
#include "extract_file.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_id_map.h"
#include "file_stream.h"
#include "file_verify.h"
#include "open_archive.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "sector_tables.h"

namespace {

using zpk::Fail;

// A row that is in use (deleted rows and never-used rows are not entries).
TFileEntry* Existing(TFileEntry* row) {
    // A null row passes through as null, so callers can wrap a lookup directly and test once for
    // both "no such row" and "row not in use".
    return row != nullptr && (row->dwFlags & NZPK_FILE_EXISTS) != 0 ? row : nullptr;
}

// The row must not be null; callers run it through Existing and test the result first.
bool IsDirRow(const TFileEntry* row) { return (row->dwFlags & NZPK_FILE_DIRECTORY) != 0; }

}  // namespace

// ---- file-id lookups ------------------------------------------------------------------------

ZPKFileEntryInterface* TNZPKArchive::GetFileEntry(uint32_t file_id) {
    // Every row of every chain package has an id, used or not; only rows in use answer.
    return Existing(FileIdRow(this, file_id));
}

// Tells where the sector offset table of a file lies in its package, without opening the file. A
// row that is not compressed succeeds with position 0 and length 0, so callers must read length 0
// as "no table" and not as an error. For a compressed file of 10000 bytes with 4096-byte sectors
// there are 3 sectors, hence 4 words and a length of 16.
bool TNZPKArchive::GetFileSectorTableRange(uint32_t file_id, uint64_t* position, uint64_t* length) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    if (row == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    // The row is checked before the pointers, so an unknown id reports ERROR_FILE_NOT_FOUND even
    // when an output pointer is null as well.
    if (position == nullptr || length == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *position = 0;
    *length = 0;
    // The sector size comes from the row's own package and not from this one: an id can lead to a
    // row of another package in the chain, which has its own header values.
    if ((row->dwFlags & NZPK_FILE_COMPRESSED) != 0 && row->ha != nullptr &&
        row->ha->dwSectorSize != 0) {
        *position = row->GetFileOffset();
        // Offsets of every sector plus the end word; a file of 0 bytes still has its end word.
        *length = (uint64_t{SectorCountOf(row->dwFileSize, row->ha->dwSectorSize)} + 1) * 4;
    }
    return true;
}

// Turns a range of the file's plain bytes into the range of stored bytes that must be present to
// read it. Uncompressed data maps byte for byte, a single unit needs its whole block, and other
// files are widened to whole sectors. The outputs are written only on success, so a failed call
// leaves the caller's values as they were.
bool TNZPKArchive::GetFileDataRange(uint32_t file_id, uint64_t offset, uint64_t length,
                                    uint64_t* raw_position, uint64_t* raw_length) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    if (row == nullptr) return Fail(zpk::ERROR_FILE_NOT_FOUND);
    if (raw_position == nullptr || raw_length == nullptr || length == 0)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    // This check must come before the clamp below, whose subtraction would wrap for an offset past
    // the end. It also means that a file of 0 bytes has no valid range at all.
    if (IsDirRow(row) || offset >= row->dwFileSize) return Fail(zpk::ERROR_HANDLE_EOF);
    // Written as a subtraction because offset + length could overflow 64 bits. A caller may
    // therefore pass a huge length to mean "up to the end": with a size of 10000 and an offset of
    // 9000 it becomes 1000.
    if (length > row->dwFileSize - offset) length = row->dwFileSize - offset;
    if ((row->dwFlags & NZPK_FILE_COMPRESSED) == 0) {
        *raw_position = row->GetFileOffset() + offset;
        *raw_length = length;
        return true;
    }
    // The sector offsets come from a handle, which loads, decrypts and checks them.
    FileHandleGuard opened;
    // The guard receives the handle directly from the open call, so none of the returns below has
    // to deal with closing it.
    if (!NZPKOpenFileExById(this, file_id, &opened.hf)) return false;
    TNZPKFile* hf = opened.hf;
    if ((row->dwFlags & NZPK_FILE_SINGLE_UNIT) != 0) {
        // One stored block: any byte of the file needs all of it.
        *raw_position = row->GetFileOffset();
        *raw_length = row->dwCmpSize;
        return true;
    }
    // Only reached for files stored in sectors; it has to succeed before SectorOffsets is read,
    // since the vector is taken by reference below and indexed without loading anything further.
    if (!AllocateSectorOffsets(hf, true)) return false;
    const uint32_t sector_size = row->ha->dwSectorSize;
    const std::vector<uint32_t>& offsets = hf->SectorOffsets;
    const uint64_t first = offset / sector_size;
    // The last byte is used, not the end of the range, so that a range ending on a sector boundary
    // does not pull in the next sector. With 4096-byte sectors, offset 5000 and length 4000 give
    // first 1 and last 8999 / 4096 = 2, so the stored range runs from offsets[1] to offsets[3].
    const uint64_t last = (offset + length - 1) / sector_size;
    const uint64_t sector_count = SectorCountOf(row->dwFileSize, sector_size);
    // Sector `last` ends where word last + 1 says, so that word must exist too. Both bounds are
    // tested before either index is used.
    if (last >= sector_count || last + 1 >= offsets.size()) return Fail(zpk::ERROR_FILE_CORRUPT);
    *raw_position = row->GetFileOffset() + offsets[first];
    *raw_length = uint64_t{offsets[last + 1]} - offsets[first];
    return true;
}

// The answer is the package that holds the row, which can be another one of the chain than the
// object asked.
ZPKArchiveInterface* TNZPKArchive::GetFileArchive(uint32_t file_id) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    return row != nullptr ? row->ha : nullptr;
}

bool TNZPKArchive::IsFile(uint32_t file_id) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    return row != nullptr && !IsDirRow(row);
}

bool TNZPKArchive::IsDirectory(uint32_t file_id) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    return row != nullptr && IsDirRow(row);
}

bool TNZPKArchive::HasFile(uint32_t file_id) {
    return Existing(FileIdRow(this, file_id)) != nullptr;
}

// Three answers, not a yes or no: 1 marked, 0 not marked, 3 no row in use under this id. Compare
// with 1, since 3 is non-zero too.
uint32_t TNZPKArchive::IsFileMarked(uint32_t file_id) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    if (row == nullptr) return 3;
    return (row->dwFlags & NZPK_FILE_MARKED) != 0 ? 1 : 0;
}

// An unknown id yields a fixed text and not null, so a null check cannot detect it; HasFile can.
const char* TNZPKArchive::GetFileNameById(uint32_t file_id) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    return row != nullptr ? GetFileEntryName(row) : "Failed To Get Name";
}

// Reads through the row without opening a handle. A missing row gives ERROR_ACCESS_DENIED here,
// unlike the range queries above, and leaves *bytes_read untouched.
bool TNZPKArchive::ReadFileById(void* buffer, uint32_t count, uint32_t* bytes_read,
                                uint32_t position, uint32_t file_id, bool verify) {
    TFileEntry* row = Existing(FileIdRow(this, file_id));
    if (row == nullptr) return Fail(zpk::ERROR_ACCESS_DENIED);
    uint32_t read = 0;
    // The read function takes the position by pointer, so it works on a local copy; nothing
    // carries over to the next call and the caller passes the position each time.
    uint32_t pos = position;
    const bool ok = SFileReadFileFromEntry(row, buffer, count, &read, &pos, verify);
    // Stored even when the read fails, so the caller sees the count the read function reported.
    if (bytes_read != nullptr) *bytes_read = read;
    return ok;
}

bool TNZPKArchive::ExtractFile(uint32_t file_id, const char* local_path) {
    return SFileExtractFileFromFileIdTable(this, file_id, local_path);
}

// Null means the open failed. A handle returned here is given back through CloseFile.
ZPKFileInterface* TNZPKArchive::OpenFile(uint32_t file_id) {
    TNZPKFile* hf = nullptr;
    return NZPKOpenFileExById(this, file_id, &hf) ? hf : nullptr;
}

// The result is compared as a whole and not tested for one bit, so any outcome other than exactly
// ZPK_VERIFY_FILE_MD5_CHECKED counts as not verified.
bool TNZPKArchive::VerifyFile(uint32_t file_id) {
    return VerifyFileFromFileIdTable(this, file_id, 0, nullptr, ZPK_VERIFY_OPTION_MD5) ==
           ZPK_VERIFY_FILE_MD5_CHECKED;
}

bool TNZPKArchive::VerifyFilePieceMD5(uint32_t file_id) {
    return SFileVerifyFilePieceMD5FromFileTable(this, file_id, nullptr);
}

// A file is ready when its pieces verify. No answer is remembered here; each call asks for the
// check again.
bool TNZPKArchive::IsFileReady(uint32_t file_id) { return VerifyFilePieceMD5(file_id); }

bool TNZPKArchive::InitFileIdMap() { return SFileInitFileIdMap(this); }

uint32_t TNZPKArchive::GetFileIdCount() { return dwFileIdCount; }

uint32_t TNZPKArchive::GetFileIdByName(const char* name) {
    return SFileGetFileIdByName(this, name);
}

ZPKDirListerInterfaceByID* TNZPKArchive::CreateDirWalkerById() {
    // Without file ids there is nothing to walk. This null leaves the last error alone, while the
    // one for lack of memory below sets it, so a caller that wants to tell them apart should clear
    // the error first.
    if (dwFileIdCount == 0 || FileIdTable.empty()) return nullptr;
    TNZPKDirWalkerById* walker = new (std::nothrow) TNZPKDirWalkerById(this);
    if (walker == nullptr) zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
    return walker;
}

// The walker is freed with delete, so it must come from CreateDirWalkerById and must not be used
// afterwards; null does nothing.
void TNZPKArchive::ReleaseDirWalkerById(ZPKDirListerInterfaceByID* walker) { delete walker; }

// ---- name lookups ---------------------------------------------------------------------------

ZPKFileEntryInterface* TNZPKArchive::FindFileEntry(const char* name) {
    if (name == nullptr) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The row is returned as found, without the Existing test that the id lookup applies; HasFile
    // and IsFile by name add that test themselves.
    return FindFileEntry_i(this, name);
}

ZPKFileEntryInterface* TNZPKArchive::FindFileEntryByHash(uint64_t name_hash) {
    return FindFileEntryByHash_i(this, name_hash);
}

bool TNZPKArchive::IsFile(const char* name) {
    TFileEntry* row = name != nullptr ? Existing(FindFileEntry_i(this, name)) : nullptr;
    return row != nullptr && !IsDirRow(row);
}

// Asks IsDirectoryByName, whereas the overload by id looks at the directory bit of the row.
bool TNZPKArchive::IsDirectory(const char* name) {
    return name != nullptr && IsDirectoryByName(this, name);
}

bool TNZPKArchive::HasFile(const char* name) {
    return name != nullptr && Existing(FindFileEntry_i(this, name)) != nullptr;
}

ZPKFileInterface* TNZPKArchive::OpenFile(const char* name) {
    TNZPKFile* hf = nullptr;
    return NZPKOpenFileEx(this, name, ZPK_OPEN_SCOPE_CHAIN, &hf) ? hf : nullptr;
}

bool TNZPKArchive::ExtractFile(const char* name, const char* local_path,
                               ZPKExtractProgress* progress) {
    return SFileExtractFile(this, name, local_path, ZPK_OPEN_SCOPE_CHAIN, progress);
}

bool TNZPKArchive::PathToPieceIndex(const char* name, uint32_t* first_piece,
                                    uint32_t* piece_count) {
    if (first_piece == nullptr || piece_count == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return SFilePathToPieceIndex(this, name, first_piece, piece_count);
}

bool TNZPKArchive::VerifyFile(const char* name) {
    // The leading :: is required: inside the class the plain name means the member, which hides
    // the library function of the same name. The same holds for the other :: calls in these
    // methods.
    return ::VerifyFile(this, name, 0, nullptr, ZPK_VERIFY_OPTION_MD5) ==
           ZPK_VERIFY_FILE_MD5_CHECKED;
}

bool TNZPKArchive::VerifyFilePieceMD5(const char* name) {
    return SFileVerifyFilePieceMD5(this, name, nullptr);
}

bool TNZPKArchive::IsFileReady(const char* name) { return VerifyFilePieceMD5(name); }

ZPKDirListerInterface* TNZPKArchive::CreateDirWalker() {
    TNZPKDirWalker* walker = new (std::nothrow) TNZPKDirWalker(this);
    if (walker == nullptr) zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
    return walker;
}

void TNZPKArchive::ReleaseDirWalker(ZPKDirListerInterface* walker) { delete walker; }

bool TNZPKArchive::GetFileLocation(const char* name, uint32_t* archive_index, uint32_t* row_index) {
    if (name == nullptr || archive_index == nullptr || row_index == nullptr)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    return ::GetFileLocation(this, name, archive_index, row_index);
}

ZPKArchiveInterface* TNZPKArchive::FindArchiveOfFile(const char* name) {
    return name != nullptr ? ::FindArchiveOfFile(this, name) : nullptr;
}

bool TNZPKArchive::RebuildHashTable() { return RebuildNameIndex(this); }

// ---- the chain's packages -------------------------------------------------------------------

uint64_t TNZPKArchive::GetArchiveFileSize(const char* path) {
    return path != nullptr ? ::GetArchiveFileSize(this, path) : 0;
}

ZPKArchiveInterface* TNZPKArchive::FindArchive(const char* path) {
    return path != nullptr ? ::FindArchive(this, path) : nullptr;
}

ZPKFileStreamInterface* TNZPKArchive::GetArchiveStream(const char* path) {
    return path != nullptr ? ::GetArchiveStream(this, path) : nullptr;
}

// `size` must equal the number of collected counts exactly. A larger or smaller array fails before
// anything is written, and the number needed is not reported.
bool TNZPKArchive::GetArchiveTableSize(uint32_t* counts, uint32_t size) {
    std::vector<std::pair<uint32_t, TNZPKArchive*>> max_counts;
    GetMaxFileCounts(this, &max_counts);
    if (counts == nullptr || size != max_counts.size()) return Fail(zpk::ERROR_INVALID_PARAMETER);
    for (uint32_t i = 0; i < size; ++i) counts[i] = max_counts[i].first;
    return true;
}

uint32_t TNZPKArchive::GetArchiveCount() {
    return static_cast<uint32_t>(TListCount(&ArchiveChain));
}

const uint8_t* TNZPKArchive::GetVersionTag() { return GetVersionTag_i(this); }

bool TNZPKArchive::OpenPatchArchive(const char* path, uint32_t user_data, bool read_only) {
    return SFileOpenPatchArchive(this, path, nullptr, user_data, read_only);
}

bool TNZPKArchive::WriteAllBitmaps() {
    // The package opened first first: walk the chain from its tail.
    std::vector<TNZPKArchive*> chain = ChainPackagesNewestFirst(this);
    // Stops at the first failure: packages already handled stay written, and those later in the
    // order are not attempted.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!SFileWriteBitmap(*it)) return false;
    return true;
}

// Goes through the chain in the same order as WriteAllBitmaps. A failure ends the loop without
// undoing the packages already set up.
bool TNZPKArchive::InitBitMapByFileMapping(bool writable) {
    std::vector<TNZPKArchive*> chain = ChainPackagesNewestFirst(this);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!::InitBitMapByFileMapping(*it, writable)) return false;
    return true;
}

// ---- this package ---------------------------------------------------------------------------

const uint8_t* TNZPKArchive::GetHetTableMD5() { return Header.MD5_HetTable; }
// These pointers lead into the header held in memory, so they last no longer than the package
// object and show later changes to the header.
const uint8_t* TNZPKArchive::GetBetTableMD5() { return Header.MD5_BetTable; }
const uint8_t* TNZPKArchive::GetHeaderMD5() { return Header.MD5_ZPKHeader; }

bool TNZPKArchive::Clear() { return ClearPackageData(this, false); }

bool TNZPKArchive::AddFile(const char* local_path, const char* name, bool use_lzma) {
    // Only the compression bit of 0xFF00 survives the writer's flag mask.
    const bool ok = SFileAddLocalFile(this, local_path, name, 0xFF00, use_lzma);
    // Read straight after the add, before another call can replace the error. Success resets the
    // field to 0, so it describes the latest add and not an older failure.
    dwLastError = ok ? 0 : zpk::GetLastError();
    return ok;
}

uint32_t TNZPKArchive::GetUserData() { return dwUserData; }

// Changes the header in memory only; nothing is written to the package here. The tag must supply
// as many bytes as the header field holds, and null leaves the old tag in place.
void TNZPKArchive::SetPatchBaseTag(const uint8_t* tag) {
    if (tag != nullptr) std::memcpy(Header.MD5_PatchBaseTag, tag, sizeof(Header.MD5_PatchBaseTag));
}

// Compares 16 bytes. A null tag matches nothing, not even another null.
bool TNZPKArchive::IsSameTag(const uint8_t* a, const uint8_t* b) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, 16) == 0;
}

void TNZPKArchive::DumpHeader() { ::DumpHeader(this); }

// Null gives 3, the same value the overload by id uses for a missing file.
uint32_t TNZPKArchive::IsFileMarked(ZPKFileInterface* file) {
    return file == nullptr ? 3 : file->IsMarked();
}

bool TNZPKArchive::CloseFile(ZPKFileInterface* file) {
    // The cast gives null both for a null pointer and for an object of another class behind the
    // interface, so both end in ERROR_INVALID_HANDLE.
    TNZPKFile* hf = dynamic_cast<TNZPKFile*>(file);
    if (hf == nullptr) return Fail(zpk::ERROR_INVALID_HANDLE);
    return SFileCloseFile(hf);
}

// pStream keeps ownership: the caller must not delete the result, which is null when the package
// has no stream.
ZPKFileStreamInterface* TNZPKArchive::GetFileStream() { return pStream.get(); }

const char* TNZPKArchive::GetArchivePath() {
    return pStream != nullptr ? pStream->GetFileName() : "";
}

bool TNZPKArchive::WriteBitmap() { return SFileWriteBitmap(this); }

// All five outputs are required and are filled together at the end, so after a failure none of
// them has changed. The bitmap uses one byte per piece, not one bit: 1000 pieces need at least
// 1000 bytes.
bool TNZPKArchive::GetBitmapInfo(uint8_t** bitmap, uint32_t* piece_count, uint32_t* piece_size,
                                 uint32_t* last_piece_size, uint32_t* flag) {
    if (bitmap == nullptr || piece_count == nullptr || piece_size == nullptr ||
        last_piece_size == nullptr || flag == nullptr)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    uint32_t count = 0, size = 0, last = 0, bitmap_size = 0;
    if (!SFileGetPieceCount(this, &count, &size, &last)) return false;
    uint8_t* bytes = SFileGetBitmap(this, &bitmap_size);
    // No error is set here; the last error is whatever SFileGetBitmap left.
    if (bytes == nullptr) return false;
    // A bitmap that does not hold one byte per piece cannot answer for the pieces.
    if (count == 0 || size == 0 || bitmap_size < count) return Fail(zpk::ERROR_FILE_CORRUPT);
    *bitmap = bytes;
    *piece_count = count;
    *piece_size = size;
    *last_piece_size = last;
    *flag = 1;
    return true;
}

bool TNZPKArchive::WritePieceVerified(uint32_t piece_index, const void* data, uint32_t length) {
    return SFileWritePieceVerified(this, piece_index, data, length);
}

bool TNZPKArchive::ReadPieceVerified(uint32_t piece_index, void* buffer, uint32_t length) {
    return SFileReadPieceVerified(this, piece_index, buffer, length);
}

// Returns the library's last error, not the dwLastError that AddFile records in the package.
uint32_t TNZPKArchive::GetLastError() { return zpk::GetLastError(); }
const char* TNZPKArchive::GetErrorText() { return ""; }

// The reserved slots keep their places in the interface; they ignore their arguments and return
// false without setting an error.
bool TNZPKArchive::Reserved32(uint32_t) { return false; }
bool TNZPKArchive::Reserved42() { return false; }
bool TNZPKArchive::Reserved67(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t) {
    return false;
}
