// The write side of one file: create, write in sectors, finish.
#include "file_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_stream.h"
#include "name_hash.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "sector_reader.h"
#include "sector_tables.h"
#include "table_cipher.h"
#include "try_resize.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_errors.h"

namespace {

// Process-wide add progress: set by SetAddProgress and read by the adds that follow, which may
// run on other threads. Callback, value and name change together (once data flows, the adding
// thread points the value at the file's name), so one small lock keeps them consistent; the
// callback is called outside it. The name is still one process-wide buffer: one add at a time.
struct AddProgressState {
    zpk::CriticalSection lock;
    SFILE_ADD_PROGRESS callback ZPK_GUARDED_BY(lock) = nullptr;
    void* user_value ZPK_GUARDED_BY(lock) = nullptr;
    char name[260] ZPK_GUARDED_BY(lock) = {};
};
AddProgressState g_add_progress;

// Calls the callback, when one is set, with its current value.
void ReportProgress(uint32_t done, uint32_t total, uint32_t finished) {
    SFILE_ADD_PROGRESS callback = nullptr;
    void* user_value = nullptr;
    {
        zpk::CriticalSectionGuard guard(g_add_progress.lock);
        callback = g_add_progress.callback;
        user_value = g_add_progress.user_value;
    }
    if (callback != nullptr) callback(user_value, done, total, finished);
}

// The name becomes the callback's value once data flows (the command-line face prints it).
void ReportSectorProgress(const TNZPKFile* hf, const char* name) {
    {
        zpk::CriticalSectionGuard guard(g_add_progress.lock);
        if (g_add_progress.callback == nullptr) return;
        const size_t n = std::min(std::strlen(name), sizeof(g_add_progress.name) - 1);
        std::memcpy(g_add_progress.name, name, n);
        g_add_progress.name[n] = '\0';
        g_add_progress.user_value = g_add_progress.name;
    }
    ReportProgress(hf->dwBytesAccepted, hf->dwDataSize, 0);
}

using zpk::Fail;

// Records the first error of an add in the handle and fails.
bool FailHandle(TNZPKFile* hf, uint32_t code) {
    hf->bErrorOccurred = true;
    if (hf->Writer.dwWriteError == 0)
        hf->Writer.dwWriteError = code != 0 ? code : zpk::ERROR_CAN_NOT_COMPLETE;
    zpk::SetLastError(hf->Writer.dwWriteError);
    return false;
}

bool FailHandleWithLastError(TNZPKFile* hf) { return FailHandle(hf, zpk::GetLastError()); }

// ---- directory rows of a path -------------------------------------------------------------

void NoteInNameIndex(TNZPKArchive* ha, TFileEntry* row) {
    if (ha->pNameIndex) ha->pNameIndex->Insert(row->FileNameHash, ha, row);
}

}  // namespace

void SetAddProgress(SFILE_ADD_PROGRESS callback, void* user_value) {
    zpk::CriticalSectionGuard guard(g_add_progress.lock);
    g_add_progress.callback = callback;
    g_add_progress.user_value = user_value;
}

// ---- create --------------------------------------------------------------------------------

bool SFileCreateFile(TNZPKArchive* ha, const char* name, uint64_t file_time, uint32_t file_size,
                     uint32_t flags, TNZPKFile** out) {
    (void)file_time;  // not stored by the format
    if (name != nullptr && IsInternalZPKFileName(name)) return Fail(zpk::ERROR_RESERVED_NAME);
    if (name != nullptr && IsPseudoFileName(name)) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (IsValidZPKHandle(ha) && ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (name == nullptr || *name == '\0') return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (!IsAcceptableVirtualName(name) || !ListFileCanCarry(name)) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (!ha->pFileTable || !ha->pHetTable) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);

    flags &= ZPK_ADD_FILE_FLAGS_MASK;
    if (file_size < ZPK_MIN_ENCRYPTED_FILE_SIZE)
        flags &= ~(NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY);
    if (file_size < ZPK_MIN_COMPRESSED_FILE_SIZE) {
        flags &= ~(NZPK_FILE_SECTOR_CRC | NZPK_FILE_COMPRESSED);
    }

    TNZPKFile* hf = AllocateFileHandle(ha);
    if (hf == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    hf->bIsWriteHandle = true;
    hf->dwDataSize = file_size;
    *out = hf;
    if (ha->Writer.pActiveWriter != nullptr) return FailHandle(hf, zpk::ERROR_SHARING_VIOLATION);

    // Everything that can refuse the file is decided before the package changes.
    TFileEntry* existing = GetFileEntryByName(ha, name);
    bool replace = false;
    if (existing != nullptr && existing->IsInUse() &&
        (existing->dwFlags & NZPK_FILE_DELETE_MARKER) == 0) {
        if ((existing->dwFlags & NZPK_FILE_DIRECTORY) != 0 || (flags & NZPK_FILE_EXISTS) == 0) {
            return FailHandle(hf, zpk::ERROR_ALREADY_EXISTS);
        }
        replace = true;
    }
    const std::vector<std::string> prefixes = DirectoryPrefixes(name);
    uint32_t rows_needed = 0;
    if (!replace) {
        if (!CountMissingDirectoryRows(ha, prefixes, &rows_needed))
            return FailHandleWithLastError(hf);
        if (existing == nullptr) ++rows_needed;
        const uint32_t free_rows =
            ha->dwMaxFileCount > ha->dwFileTableSize ? ha->dwMaxFileCount - ha->dwFileTableSize : 0;
        if (rows_needed > free_rows) return FailHandle(hf, zpk::ERROR_DISK_FULL);
    }

    MarkPackageChanged(ha);

    // The data starts at the next 16384-byte boundary behind all stored data.
    const uint64_t data_end = GetDataEnd(ha);
    const uint64_t start = (data_end + ZPK_FILE_DATA_ALIGNMENT - 1) / ZPK_FILE_DATA_ALIGNMENT *
                           ZPK_FILE_DATA_ALIGNMENT;
    // The gap reads as zeros: written where it lies inside the file (over the last flush's
    // tables, say), left as a hole beyond the file's end, which the data written at `start`
    // (or the next flush) extends over.
    uint64_t package_size = 0;
    if (!PackageGetSize(ha, &package_size)) return FailHandle(hf, zpk::ERROR_INVALID_FUNCTION);
    const uint64_t gap_begin = ha->HeaderPos + data_end;
    const uint64_t gap_end = std::min(ha->HeaderPos + start, std::max(package_size, gap_begin));
    if (!PackageWriteZeros(ha, gap_begin, gap_end - gap_begin)) {
        return FailHandle(hf, zpk::ERROR_INVALID_FUNCTION);
    }

    TFileEntry* row = nullptr;
    if (replace) {
        hf->Writer.pPendingEntry.reset(new (std::nothrow) TFileEntry());
        if (!hf->Writer.pPendingEntry) return FailHandle(hf, zpk::ERROR_NOT_ENOUGH_MEMORY);
        row = hf->Writer.pPendingEntry.get();
        row->ha = ha;
        row->FileNameHash = existing->FileNameHash;
        hf->Writer.pReplacedEntry = existing;
        hf->Writer.sReplacingName = name;
    } else {
        row = ReserveFileEntry(ha, name);
        if (row == nullptr) return FailHandleWithLastError(hf);
        NoteInNameIndex(ha, row);
    }
    hf->pFileEntry = row;
    row->ByteOffset = start;
    row->dwFileSize = file_size;
    row->dwCmpSize = 0;
    row->dwFlags = flags | NZPK_FILE_EXISTS;
    std::memset(row->md5, 0, sizeof(row->md5));
    hf->DataOffset = start;
    hf->RawFilePos = ha->HeaderPos + start;
    if (flags & NZPK_FILE_ENCRYPTED) hf->dwFileKey = ComputeFileKey(name, start, file_size, flags);
    if (!hf->Md5Context.Init()) return FailHandleWithLastError(hf);
    ReportProgress(0, file_size, 0);

    if (!replace) {
        if (CreateDirectoryEntries(ha, name) == nullptr) return FailHandleWithLastError(hf);
        // A built name index learns the new directory rows too.
        if (ha->pNameIndex) {
            for (const std::string& prefix : prefixes) {
                const uint32_t index = GetFileIndexByName(ha, prefix.c_str());
                if (index != HET_ENTRY_NONE) NoteInNameIndex(ha, &ha->pFileTable[index]);
            }
        }
    }
    ha->Writer.pActiveWriter = hf;
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    return true;
}

bool SFileRewriteFile(TNZPKArchive* ha, const char* name, TNZPKFile** out) {
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (name == nullptr || *name == '\0') return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    if (!ha->pFileTable || !ha->pHetTable) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);
    TFileEntry* existing = GetFileEntryByName(ha, name);
    if (existing == nullptr || !existing->IsInUse() ||
        (existing->dwFlags & NZPK_FILE_DELETE_MARKER) != 0)
        return Fail(zpk::ERROR_FILE_NOT_FOUND);
    if ((existing->dwFlags & NZPK_FILE_DIRECTORY) != 0 ||
        (existing->dwFlags & NZPK_FILE_EXISTS) == 0)
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    // The extent the entry holds: its stored data and the raw-chunk digests behind it.
    const uint32_t chunk = ha->Header.dwRawChunkSize;
    const uint64_t stored = existing->dwCmpSize;
    const uint64_t digests =
        chunk != 0 && stored != 0 ? (stored + chunk - 1) / chunk * MD5_DIGEST_SIZE : 0;
    const uint64_t begin = ha->HeaderPos + existing->ByteOffset;
    if (begin < ha->HeaderPos || begin > UINT64_MAX - stored - digests)
        return Fail(zpk::ERROR_FILE_CORRUPT);

    TNZPKFile* hf = AllocateFileHandle(ha);
    if (hf == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    hf->bIsWriteHandle = true;
    hf->dwDataSize = existing->dwFileSize;
    *out = hf;
    if (ha->Writer.pActiveWriter != nullptr) return FailHandle(hf, zpk::ERROR_SHARING_VIOLATION);

    // No name changes, so the list file stays where it is: saving it again would write the
    // zero gap before it into the last file's piece, which in a package with missing pieces
    // makes that piece look written and loses its digest.
    ha->dwFlags |= NZPK_FLAG_CHANGED;
    // Written through a scratch row, as a replace is, and copied into the entry only when the
    // whole file is in: a failed rewrite keeps the entry's row (its data may be damaged; the
    // pieces it touched no longer match their digests and say so).
    hf->Writer.pPendingEntry.reset(new (std::nothrow) TFileEntry());
    if (!hf->Writer.pPendingEntry) return FailHandle(hf, zpk::ERROR_NOT_ENOUGH_MEMORY);
    TFileEntry* row = hf->Writer.pPendingEntry.get();
    row->ha = ha;
    row->FileNameHash = existing->FileNameHash;
    row->ByteOffset = existing->ByteOffset;
    row->dwFileSize = existing->dwFileSize;
    row->dwCmpSize = 0;
    row->dwFlags = existing->dwFlags;
    std::memset(row->md5, 0, sizeof(row->md5));
    hf->Writer.pReplacedEntry = existing;
    hf->pFileEntry = row;
    hf->DataOffset = existing->ByteOffset;
    hf->RawFilePos = begin;
    if (row->dwFlags & NZPK_FILE_ENCRYPTED)
        hf->dwFileKey = ComputeFileKey(name, existing->ByteOffset, row->dwFileSize, row->dwFlags);
    if (!hf->Md5Context.Init()) return FailHandleWithLastError(hf);
    ha->Writer.qwFenceBegin = begin;
    ha->Writer.qwFenceEnd = begin + stored + digests;
    ha->Writer.pActiveWriter = hf;
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    return true;
}

// ---- write ---------------------------------------------------------------------------------

namespace {

bool IsCompressedMultiSector(const TFileEntry* row) {
    return (row->dwFlags & NZPK_FILE_COMPRESSED) != 0 &&
           (row->dwFlags & NZPK_FILE_SINGLE_UNIT) == 0;
}

// First write: buffers, and the sector offset table written once as a placeholder.
bool PrepareWrite(TNZPKFile* hf) {
    TFileEntry* row = hf->pFileEntry;
    if (!AllocateSectorBuffer(hf)) return false;
    if (!TryResize(hf->Writer.WriteBuffer, size_t(hf->cbFileSector) + 2)) return false;
    hf->Writer.dwSectorFill = 0;
    hf->Writer.dwWriteSectorIndex = 0;
    if (IsCompressedMultiSector(row)) {
        if (!AllocateSectorOffsets(hf, false)) return false;
        if (!AllocateSectorChecksums(hf, false)) return false;
        if (hf->SectorOffsets.empty()) return Fail(zpk::ERROR_CAN_NOT_COMPLETE);
        if (!WriteSectorOffsets(hf)) return false;
        row->dwCmpSize += hf->SectorOffsets[0];
    }
    hf->Writer.bTablesPlaced = true;
    return true;
}

// Stores the sector held in pbFileSector: digest, compress, checksum, encrypt, write.
bool StoreSector(TNZPKFile* hf, uint32_t compression, const char* name) {
    TFileEntry* row = hf->pFileEntry;
    const uint32_t plain_length = hf->Writer.dwSectorFill;
    const uint32_t index = hf->Writer.dwWriteSectorIndex;
    if (hf->Writer.pPlainDigest == nullptr &&
        !hf->Md5Context.Update(hf->pbFileSector.get(), plain_length)) {
        return false;
    }

    uint8_t* stored = hf->pbFileSector.get();
    uint32_t stored_length = plain_length;
    if (row->dwFlags & NZPK_FILE_COMPRESS) {
        const uint32_t room = static_cast<uint32_t>(hf->Writer.WriteBuffer.size());
        const auto* ahead = hf->Writer.pPrecompressed;
        const TPrecompressedSector* pre =
            ahead != nullptr && index < ahead->size() ? &(*ahead)[index] : nullptr;
        if (pre != nullptr && pre->plain_length == plain_length && pre->room == room &&
            pre->mask == compression && pre->stored.size() <= room) {
            // A worker compressed this very sector the same way already.
            std::memcpy(hf->Writer.WriteBuffer.data(), pre->stored.data(), pre->stored.size());
            stored_length = static_cast<uint32_t>(pre->stored.size());
        } else {
            stored_length = room;
            if (!CompressSectorData(hf->Writer.WriteBuffer.data(), &stored_length, stored,
                                    plain_length, compression)) {
                return false;
            }
        }
        stored = hf->Writer.WriteBuffer.data();
    }
    if (IsCompressedMultiSector(row)) {
        if (index + 1 >= hf->SectorOffsets.size()) return Fail(zpk::ERROR_DISK_FULL);
        hf->SectorOffsets[index + 1] = hf->SectorOffsets[index] + stored_length;
        if (index < hf->SectorChksums.size()) {
            hf->SectorChksums[index] = ComputeAdler32(0, stored, stored_length);
        }
    }
    if (uint64_t(row->dwCmpSize) + stored_length > 0xFFFFFFFFull) {
        return Fail(zpk::ERROR_DISK_FULL);
    }
    if (row->dwFlags & NZPK_FILE_ENCRYPTED) {
        EncryptDataBlock(stored, stored_length, hf->dwFileKey + index);
    }
    // A file stored as this one sector and nothing else (most small files): its raw-chunk
    // digests are taken from memory and go out in the same write, instead of being read back.
    const uint32_t chunk = hf->ha->Header.dwRawChunkSize;
    const bool whole_file = index == 0 && row->dwCmpSize == 0 && chunk != 0 &&
                            !IsCompressedMultiSector(row) &&
                            hf->dwBytesAccepted == hf->dwDataSize && stored_length != 0;
    if (whole_file) {
        std::vector<uint8_t> out, digests;
        if (!ChunkDigestsOf(stored, stored_length, chunk, &digests) ||
            !TryResize(out, stored_length + digests.size()))
            return false;
        std::memcpy(out.data(), stored, stored_length);
        std::memcpy(out.data() + stored_length, digests.data(), digests.size());
        if (!PackageWriteAt(hf->ha, hf->RawFilePos, out.data(), out.size())) return false;
        hf->Writer.bDataMD5Written = true;
    } else if (!PackageWriteAt(hf->ha, hf->RawFilePos + row->dwCmpSize, stored, stored_length)) {
        return false;
    }
    ReportSectorProgress(hf, name);
    row->dwCmpSize += stored_length;
    hf->Writer.dwWriteSectorIndex = index + 1;
    hf->Writer.dwSectorFill = 0;
    return true;
}

// All announced bytes are in: the digest, the tables and the raw-chunk digests.
bool CompleteFile(TNZPKFile* hf) {
    TFileEntry* row = hf->pFileEntry;
    if (hf->Writer.pPlainDigest != nullptr) {
        std::memcpy(row->md5, hf->Writer.pPlainDigest, sizeof(row->md5));
    } else if (!hf->Md5Context.Final(row->md5)) {
        return false;
    }
    if (IsCompressedMultiSector(row)) {
        if (!WriteSectorChecksums(hf)) return false;
        if (!WriteSectorOffsets(hf)) return false;
    }
    const uint32_t chunk = hf->ha->Header.dwRawChunkSize;
    if (chunk != 0 && row->dwCmpSize != 0 && !hf->Writer.bDataMD5Written) {
        if (!WritePackageDataMD5(hf->ha, hf->RawFilePos, row->dwCmpSize, chunk)) {
            return false;
        }
    }
    return true;
}

const char* WriteName(TNZPKFile* hf) ZPK_UNCHECKED_PACKAGE_CHANGE {
    TFileEntry* named =
        hf->Writer.pReplacedEntry != nullptr ? hf->Writer.pReplacedEntry : hf->pFileEntry;
    const char* name = named != nullptr ? named->StoredName() : nullptr;
    return name != nullptr ? name : "";
}

}  // namespace

bool SFileWriteFile(TNZPKFile* hf, const void* data, uint32_t length, uint32_t compression) {
    if (!IsFileHandleValid(hf) || !hf->bIsWriteHandle) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (hf->bErrorOccurred || hf->pFileEntry == nullptr) {
        return Fail(hf->Writer.dwWriteError != 0 ? hf->Writer.dwWriteError
                                                 : zpk::ERROR_INVALID_HANDLE);
    }
    if (data == nullptr || length == 0) return true;
    if (uint64_t(hf->dwBytesAccepted) + length > hf->dwDataSize) {
        return Fail(zpk::ERROR_DISK_FULL);
    }
    if (!hf->Writer.bTablesPlaced && !PrepareWrite(hf)) return FailHandleWithLastError(hf);

    const char* name = WriteName(hf);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint32_t room = hf->cbFileSector - hf->Writer.dwSectorFill;
        const uint32_t n = std::min(room, length);
        std::memcpy(hf->pbFileSector.get() + hf->Writer.dwSectorFill, in, n);
        hf->Writer.dwSectorFill += n;
        hf->dwBytesAccepted += n;
        in += n;
        length -= n;
        if (hf->Writer.dwSectorFill == hf->cbFileSector || hf->dwBytesAccepted == hf->dwDataSize) {
            if (!StoreSector(hf, compression, name)) return FailHandleWithLastError(hf);
        }
    }
    if (hf->dwBytesAccepted == hf->dwDataSize && !CompleteFile(hf)) {
        return FailHandleWithLastError(hf);
    }
    return true;
}

// ---- finish --------------------------------------------------------------------------------

namespace {

// Whether two names differ in the case of their letters and in nothing else (separators
// spelled alike).
bool DiffersOnlyInCase(const std::string& a, const char* b) {
    if (b == nullptr || a.size() != std::strlen(b) || a == b) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Copies the written file into the row it replaces.
void CommitReplacement(TNZPKFile* hf) ZPK_UNCHECKED_PACKAGE_CHANGE {
    TFileEntry* target = hf->Writer.pReplacedEntry;
    const TFileEntry* pending = hf->pFileEntry;
    target->ByteOffset = pending->ByteOffset;
    target->dwFileSize = pending->dwFileSize;
    target->dwCmpSize = pending->dwCmpSize;
    target->dwFlags = pending->dwFlags;
    std::memcpy(target->md5, pending->md5, sizeof(target->md5));
    target->dwFileKey = 0;
    target->SectorCache.Clear();
    hf->pFileEntry = target;
    // The entry is named again as it was added: a name held in another case takes the new
    // case of its last component (same hash, so it keeps its slot; the list file is written
    // again). The folders above keep their stored spelling, which their own rows and the other
    // files below them share; another spelling of the separators keeps the stored name.
    const std::string& name = hf->Writer.sReplacingName;
    const char* stored = target->StoredName();
    if (DiffersOnlyInCase(name, stored)) {
        const size_t leaf = name.find_last_of('\\') + 1;  // 0 without a folder
        const std::string renamed = std::string(stored, leaf) + name.substr(leaf);
        if (renamed != stored) ChangeEntryName(hf->ha, target, renamed.c_str());
    }
}

}  // namespace

bool SFileFinishFile(TNZPKFile* hf) {
    if (!IsFileHandleValid(hf) || !hf->bIsWriteHandle) return Fail(zpk::ERROR_INVALID_HANDLE);
    TNZPKArchive* ha = hf->ha;
    if (!hf->bErrorOccurred && hf->pFileEntry != nullptr && hf->dwBytesAccepted != hf->dwDataSize) {
        FailHandle(hf, zpk::ERROR_CAN_NOT_COMPLETE);
    }
    if (!hf->bErrorOccurred && hf->pFileEntry != nullptr) {
        if (hf->dwDataSize == 0 && !hf->Md5Context.Final(hf->pFileEntry->md5)) {
            FailHandleWithLastError(hf);
        }
    }
    if (!hf->bErrorOccurred && hf->pFileEntry != nullptr) {
        if (hf->Writer.pReplacedEntry != nullptr) CommitReplacement(hf);
        NoteDataEnd(ha, hf->pFileEntry);
        ReportProgress(hf->dwDataSize, hf->dwDataSize, 1);
    } else if (hf->pFileEntry != nullptr && hf->Writer.pReplacedEntry == nullptr) {
        // A new file that failed leaves no row; its bytes are overwritten by the next add.
        DropFileEntry(ha, hf->pFileEntry);
    }
    uint32_t error = zpk::ERROR_SUCCESS;
    if (hf->bErrorOccurred) {
        error =
            hf->Writer.dwWriteError != 0 ? hf->Writer.dwWriteError : zpk::ERROR_CAN_NOT_COMPLETE;
    }
    if (ha->Writer.pActiveWriter == hf) {
        ha->Writer.pActiveWriter = nullptr;
        ha->Writer.qwFenceBegin = ha->Writer.qwFenceEnd = 0;
    }
    hf->pFileEntry = nullptr;
    FreeFileHandle(hf);
    SetAddProgress(nullptr, nullptr);
    zpk::SetLastError(error);
    return error == zpk::ERROR_SUCCESS;
}

bool SFileCloseFile(TNZPKFile* hf) {
    if (!IsFileHandleValid(hf)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (hf->bIsWriteHandle) return SFileFinishFile(hf);
    return CloseReadHandle(hf);
}

bool PrecompressSector(const uint8_t* data, uint32_t length, uint32_t sector_size, uint32_t mask,
                       TPrecompressedSector* out) {
    out->plain_length = length;
    out->room = sector_size + 2;  // the writer's buffer for a multi-sector file
    out->mask = mask;
    if (!TryResize(out->stored, out->room)) return false;
    uint32_t stored = out->room;
    if (!CompressSectorData(out->stored.data(), &stored, data, length, mask)) return false;
    out->stored.resize(stored);
    out->stored.shrink_to_fit();  // only what the sector holds stays in memory
    return true;
}

bool PrecompressSectors(const uint8_t* data, size_t size, uint32_t sector_size, uint32_t mask,
                        std::vector<TPrecompressedSector>* out) {
    out->clear();
    if (sector_size == 0) return true;
    for (size_t at = 0; at < size; at += sector_size) {
        TPrecompressedSector sector;
        const auto length = static_cast<uint32_t>(std::min<size_t>(sector_size, size - at));
        if (!PrecompressSector(data + at, length, sector_size, mask, &sector)) return false;
        out->push_back(std::move(sector));
    }
    return true;
}
