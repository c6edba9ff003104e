#include "open_archive.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "callback_pair.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_stream.h"
#include "het_bet_tables.h"
#include "listfile.h"
#include "name_hash.h"
#include "package_io.h"
#include "package_journal.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "platform/printable_text.h"
#include "stream_open.h"
#include "stream_path.h"
#include "try_resize.h"
#include "zpk/package_path.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

// Process-wide, set by SFileSetRollbackCallback and read by the opens that follow (on any
// thread).
CallbackPair<SFILE_ROLLBACK_NOTICE> g_rollback_notice;

// Error of the step that just failed; a step that failed without saying why is corrupt data.
uint32_t StepError(uint32_t fallback) {
    const uint32_t e = zpk::GetLastError();
    return e != 0 ? e : fallback;
}

// The reason kept with `error`, the code the open answers for the step that just failed: the
// step's own when it explains that code; else `fallback` (given, so printed) for corrupt data
// or a bad format, and none for other codes. Taken before cleanup, which may overwrite it.
const char* StepReason(uint32_t error, const char* fallback) {
    if (zpk::GetLastError() == error && *zpk::GetLastErrorReason() != '\0')
        return zpk::GetLastErrorReason();
    if (error != zpk::ERROR_FILE_CORRUPT && error != zpk::ERROR_BAD_FORMAT) return "";
    zpk::SetLastErrorReason(error, fallback);
    return fallback;
}

// Every row in use lies inside the file (header offset + data offset + stored size).
bool RowsInsideFile(TNZPKArchive* ha, uint64_t file_size) {
    for (uint32_t i = 0; i < ha->dwMaxFileCount; ++i) {
        const TFileEntry& e = ha->pFileTable[i];
        if (!(e.dwFlags & NZPK_FILE_EXISTS)) continue;
        if (!ZPKRegionFits(ha->HeaderPos, e.ByteOffset, e.dwCmpSize, file_size))
            return Fail(zpk::ERROR_FILE_CORRUPT, "file table: row data past the file end");
    }
    return true;
}

}  // namespace

bool CheckTableDigest(TNZPKArchive* ha, uint64_t position, uint64_t size,
                      const uint8_t expected[16]) {
    if (ha == nullptr || !ha->pStream || expected == nullptr) return false;
    uint64_t file_size = 0;
    if (!PackageGetSize(ha, &file_size)) return false;
    // Read into memory: only from bytes the stream holds, so that an image claiming a huge
    // size (backup, custom resource) cannot ask for a huge buffer and a digest over its holes.
    const uint64_t data_end = std::min(file_size, ha->pStream->GetDataEnd());
    if (size == 0 || !ZPKRegionFits(ha->HeaderPos, position, size, data_end) ||
        !ha->pStream->HoldsBytes(ha->HeaderPos + position, size)) {
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!PackageReadAt(ha, ha->HeaderPos + position, bytes.data(), bytes.size())) return false;
    uint8_t digest[16];
    if (!CalculateMD5(bytes.data(), bytes.size(), digest)) return false;
    return std::memcmp(digest, expected, 16) == 0;
}

bool CheckTableDigests(TNZPKArchive* ha) {
    if (ha == nullptr || ha->pHeader == nullptr) return false;
    const ZPKPackageHeader& h = *ha->pHeader;
    return CheckTableDigest(ha, h.HetTablePos64, h.HetTableSize64, h.MD5_HetTable) &&
           CheckTableDigest(ha, h.BetTablePos64, h.BetTableSize64, h.MD5_BetTable);
}

bool verify_file_md5(TNZPKArchive* ha) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (ha == nullptr || ha->pHeader == nullptr)
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: no package header");
    const ZPKPackageHeader& h = ha->Header;
    uint64_t file_size = 0;
    if (!PackageGetSize(ha, &file_size))
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: package size unknown");
    // The table is read into memory: it must lie in bytes the stream holds, so that an image
    // claiming a huge size (backup, custom resource) cannot ask for a huge buffer. Behind the
    // data end it would read as zeros, which never carry a valid final digest.
    const uint64_t data_end = std::min(file_size, ha->pStream->GetDataEnd());
    if (h.MD5TableSize64 < 32 || h.MD5TableSize64 % 16 != 0)
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: not whole digests");
    if (!ZPKRegionFits(0, h.MD5TablePos64, h.MD5TableSize64, data_end) ||
        !ha->pStream->HoldsBytes(h.MD5TablePos64, h.MD5TableSize64)) {
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: outside the package data");
    }
    std::vector<uint8_t> table;
    if (!TryResize(table, static_cast<size_t>(h.MD5TableSize64))) return false;
    if (!PackageReadAt(ha, h.MD5TablePos64, table.data(), table.size())) {
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: cannot be read");
    }
    uint8_t digest[16];
    const size_t body = table.size() - 16;
    if (!CalculateMD5(table.data(), body, digest) ||
        std::memcmp(digest, table.data() + body, 16) != 0) {
        return Fail(zpk::ERROR_FILE_CORRUPT, "piece table: final digest mismatch");
    }
    ha->PieceMD5Table = std::move(table);
    return true;
}

namespace {

// The local file a package path names, with links and relative parts resolved (the path as
// given when it cannot be resolved); empty for a package inside another file.
std::string ResolvedLocalFile(const char* path) {
    const std::string local = LocalPackageFile(path);
    if (local.empty()) return local;
    char* resolved = ::realpath(local.c_str(), nullptr);
    if (resolved == nullptr) return local;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Opens the package at `path`. A non-null `password` keys its tables in place of any
// "password=" option of the path, so that a password holding what the option syntax cannot
// carry ('&') still opens what it locked.
bool OpenArchive(const char* path, const char* password, uint32_t flags, TNZPKArchive** out,
                 uint32_t user_data) {
    if (path == nullptr || *path == '\0' || out == nullptr) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    *out = nullptr;
    std::string password_digest;
    if (password != nullptr && !PasswordDigestText(password, &password_digest)) {
        return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    InitializeCryptTable();

    const bool writable = (flags & NZPK_OPEN_READ_ONLY) == 0;
    TFileStream* raw_stream = FileStream_OpenFile(path, writable);
    if (raw_stream == nullptr) return false;  // the stream's error
    std::unique_ptr<TFileStream, TFileStreamDeleter> stream(raw_stream);
    // A journal beside a local package (named after the file itself, whatever path leads to
    // it): its writer died during a change (a live writer holds the package's lock, so a
    // writable open would not have got here). A writer rolls the change back; a reader cannot
    // and must not read the half-changed file. A journal of another file once at this path is
    // not this package's.
    const std::string local_file = ResolvedLocalFile(path);
    if (!local_file.empty()) {
        const std::string journal = JournalPathFor(local_file);
        const bool read_only = !writable || stream->IsReadOnly();
        const JournalFound found =
            read_only ? InspectJournal(stream.get(), journal) : ApplyJournal(stream.get(), journal);
        if (found == JournalFound::kError) return false;
        if (!read_only && found == JournalFound::kApplied) {
            const auto [callback, user_value] = g_rollback_notice.Get();
            if (callback != nullptr) {
                // The user's last change is gone: the caller says so. The notice must not
                // change the error state the open goes on with.
                const uint32_t code = zpk::GetLastError();
                const char* why = zpk::GetLastErrorReason();
                callback(user_value, StripPathOptions(path).c_str());
                zpk::RestoreLastError(code, why);
            }
        }
        if (read_only && found == JournalFound::kApplied) {
            return Fail(zpk::ERROR_SHARING_VIOLATION,
                        "package: a change to it was interrupted or is in progress; opening it "
                        "for writing rolls an interrupted change back");
        }
    }
    uint64_t file_size = 0;
    if (!stream->StreamGetSize(&file_size)) return false;

    TNZPKArchive* ha = new (std::nothrow) TNZPKArchive(path);
    if (ha == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    if (password != nullptr) ha->szPasswordMD5 = std::move(password_digest);
    ha->pStream = std::move(stream);
    TListPushBack(&ha->ArchiveChain, &ha->ChainNode);
    if (!writable || ha->pStream->IsReadOnly()) ha->dwFlags |= NZPK_FLAG_READ_ONLY;
    if (flags & NZPK_OPEN_CHECK_SECTOR_CRC) ha->dwFlags |= NZPK_FLAG_CHECK_SECTOR_CRC;

    uint32_t error = 0;
    const char* reason = "";  // a fixed text explaining `error`
    const bool force_v0 = (flags & NZPK_OPEN_FORCE_VERSION_0) != 0;

    // Header: search in 512-byte steps, then its digest.
    ZPKPackageHeader header;
    uint64_t header_offset = 0;
    auto read_at = [ha](uint64_t offset, void* buffer, uint32_t length) {
        return PackageReadAt(ha, offset, buffer, length);
    };
    zpk::SetLastError(0);
    // Behind the stream's data end everything reads as zeros: no header can lie there, and a
    // container claiming a huge image must not cost a search through the claim.
    const uint64_t search_end = std::min(file_size, ha->pStream->GetDataEnd());
    auto next_data = [ha](uint64_t offset) { return ha->pStream->NextDataOffset(offset); };
    if (!ZPKFindHeader(read_at, search_end, &header, &header_offset, next_data)) {
        error = StepError(zpk::ERROR_BAD_FORMAT);
        reason = StepReason(error, "header: not found");
    } else if (!ZPKCheckHeaderDigest(header, force_v0)) {
        error = zpk::ERROR_FILE_CORRUPT;
        reason = StepReason(error, "header: digest cannot be checked");
    }
    if (error == 0) {
        ha->Header = header;
        ha->pHeader = &ha->Header;
        ha->HeaderPos = header_offset;
        ha->ArchiveStartPos = header_offset;
        if (force_v0) {
            ha->Header.wFormatVersion = ZPK_FORMAT_VERSION_0;
            ha->Header.HeaderSize = ZPK_HEADER_SIZE;
            ha->dwFlags |= NZPK_FLAG_READ_ONLY;
        }
        if (flags & NZPK_OPEN_NO_LISTFILE) ha->dwFlags |= NZPK_FLAG_READ_ONLY;
        ha->dwFileFlags1 = NZPK_LISTFILE_FLAGS;
        ha->dwFileFlags2 = NZPK_LISTFILE_FLAGS;
        // Table positions (11), then every region the header names against the file and
        // against each other (1392), before any of them is used.
        if (!ZPKCheckHeaderTablePositions(ha->Header, header_offset, file_size)) {
            error = StepError(zpk::ERROR_BAD_FORMAT);
            reason = StepReason(error, "header: table position out of range");
        } else if (!ZPKCheckHeaderGeometry(ha->Header, header_offset, file_size)) {
            error = StepError(zpk::ERROR_FILE_CORRUPT);
            reason = StepReason(error, "header: regions do not fit the file");
        } else {
            ha->dwSectorSize = ZPKSectorSizeBytes(ha->Header);
        }
    }

    // Tables. Only a table load that fails can mean a wrong password: intact stored tables
    // that do not parse were decrypted with the wrong key.
    if (error == 0) {
        if (!LoadHetTable(ha) || !CreateFileTable(ha)) {
            error = StepError(zpk::ERROR_FILE_CORRUPT);
            reason = StepReason(error, "tables: cannot be loaded");
            if (error != zpk::ERROR_NOT_ENOUGH_MEMORY && CheckTableDigests(ha)) {
                error = zpk::ERROR_WRONG_PASSWORD;
                reason = "";
            }
        }
    }
    if (error == 0 && !RowsInsideFile(ha, file_size)) {
        error = zpk::ERROR_FILE_CORRUPT;
        reason = StepReason(error, "file table: row data past the file end");
    }
    if (error == 0 && !(flags & NZPK_OPEN_NO_LISTFILE)) {
        // A list file that cannot be read leaves pseudo names; the open goes on.
        SFileAddListFile(ha, nullptr);
    }
    if (error == 0) {
        zpk::SetLastError(0);
        if (!buildDirTree(ha)) {
            error = StepError(zpk::ERROR_BROKEN_DIRECTORY_TREE);
            reason = StepReason(error, "directory tree: cannot be built");
        }
    }
    if (error == 0) {
        zpk::SetLastError(0);
        if (SFileGetBitmap(ha, nullptr) == nullptr) {
            const uint32_t e = zpk::GetLastError();
            if (e != 0) {
                error = e;
                reason = StepReason(error, "bitmap: cannot be loaded");
            }
        }
    }
    if (error != 0) {
        FreeArchiveChain(ha);
        zpk::RestoreLastError(error, reason);
        return false;
    }

    *out = ha;
    ha->dwUserData = user_data;
    // Changes to an existing local package keep a rollback journal until their flush (a work
    // package, never published as it is, needs none).
    if (!local_file.empty() && !ha->IsReadOnly() && (flags & NZPK_OPEN_WORK_PACKAGE) == 0 &&
        !ArmPackageJournal(ha, local_file)) {
        const uint32_t e = zpk::GetLastError();
        FreeArchiveChain(ha);
        *out = nullptr;
        return Fail(e != 0 ? e : zpk::ERROR_OPEN_FAILED);
    }

    if (!verify_file_md5(ha)) {
        reason = StepReason(zpk::ERROR_FILE_CORRUPT, "piece table: cannot be checked");
        FreeArchiveChain(ha);
        *out = nullptr;
        zpk::RestoreLastError(zpk::ERROR_FILE_CORRUPT, reason);
        return false;
    }
    zpk::SetLastError(0);
    return true;
}

}  // namespace

bool SFileOpenArchive(const char* path, uint32_t flags, TNZPKArchive** out, uint32_t user_data) {
    return OpenArchive(path, nullptr, flags, out, user_data);
}

bool SFileSetRollbackCallback(SFILE_ROLLBACK_NOTICE callback, void* user_value) {
    g_rollback_notice.Set(callback, user_value);
    return true;
}

bool SFileOpenArchiveWithPassword(const char* path, const char* password, uint32_t flags,
                                  TNZPKArchive** out, uint32_t user_data) {
    if (password == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return OpenArchive(path, password, flags, out, user_data);
}

void FreeArchive(TNZPKArchive* ha) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (ha == nullptr) return;
    // A change not ended by a flush is undone; should that fail, the journal stays and the
    // next writable open rolls it back.
    if (ha->Journal.IsActive() && ha->pStream) RollBackPackageChange(ha);
    if (ha->pBitmapMapView != nullptr) {
        munmap(ha->pBitmapMapView, ha->cbBitmapMapView);
        ha->pBitmapMapView = nullptr;
        ha->cbBitmapMapView = 0;
        ha->pbBitmap = nullptr;
    }
    if (ha->pStream) ha->pStream->StreamClose();
    delete ha;
}

void FreeArchiveChain(TNZPKArchive*& ha) {
    if (ha == nullptr) return;
    TLISTNODE local;
    TListSplice(&local, &ha->ArchiveChain);
    bool freed_self = false;
    while (!TListIsEmpty(&local)) {
        TLISTNODE* node = local.prev;
        TListRemove(node);
        TNZPKArchive* pkg = static_cast<list_TNZPKArchive*>(node)->ha;
        if (pkg == ha) freed_self = true;
        FreeArchive(pkg);
    }
    // A package outside every chain list (nothing else refers to it) goes too; one that is
    // attached to another package's chain is freed with that chain.
    if (!freed_self && TListIsEmpty(&ha->ChainNode)) FreeArchive(ha);
    ha = nullptr;
}

bool SFileCloseArchive(TNZPKArchive* ha, bool flush) {
    if (ha == nullptr) return true;
    bool result = true;
    uint32_t error = 0;
    if (flush) {
        result = SFileFlushArchive(ha);
        if (!result) error = zpk::GetLastError();
        // The packages attached to this one are freed with it: a change made through one of
        // them is written back too, else it would be dropped (and the data it already wrote
        // over that package's stored tables would leave it unreadable) while close succeeds.
        for (TLISTNODE* n = ha->ArchiveChain.next; n != &ha->ArchiveChain; n = n->next) {
            TNZPKArchive* pkg = static_cast<list_TNZPKArchive*>(n)->ha;
            if (pkg == ha) continue;
            if (!SFileFlushArchive(pkg) && result) {
                result = false;
                error = zpk::GetLastError();
            }
        }
    }
    // New packages move into place only now, complete; without saving (or after a failed
    // flush) freeing them removes their temporary files.
    if (flush && result) {
        for (TLISTNODE* n = ha->ArchiveChain.next; n != &ha->ArchiveChain; n = n->next) {
            TNZPKArchive* pkg = static_cast<list_TNZPKArchive*>(n)->ha;
            if (pkg->pStream && pkg->pStream->IsUnpublished() && !pkg->pStream->Publish()) {
                result = false;
                error = zpk::GetLastError();
                break;
            }
        }
        if (result && TListIsEmpty(&ha->ArchiveChain) && ha->pStream &&
            ha->pStream->IsUnpublished() && !ha->pStream->Publish()) {
            result = false;
            error = zpk::GetLastError();
        }
    }
    FreeArchiveChain(ha);
    if (!result) zpk::SetLastError(error);
    return result;
}

// Not analysed: a diagnostic dump that prints the rows' names without the package lock, so a
// row named meanwhile by another thread races with it.
bool DumpHeader(TNZPKArchive* ha) ZPK_NO_THREAD_SAFETY_ANALYSIS {
    if (ha == nullptr || ha->pHeader == nullptr) return true;
    const ZPKPackageHeader& h = ha->Header;
    char hex[33];
    auto hex_of = [&hex](const uint8_t* bytes) {
        return BytesToHexUpper(bytes, 16, hex, sizeof(hex));
    };
    std::printf("Header\n");
    std::printf("MAX_FILE:%d\n", static_cast<int>(ha->dwMaxFileCount));
    std::printf("HeaderSize:%d\n", static_cast<int>(h.HeaderSize));
    std::printf("wFormatVersion:%d\n", static_cast<int>(h.wFormatVersion));
    std::printf("ArchieveSize:%lld\n", static_cast<long long>(h.ArchieveSize));
    std::printf("wSectorSize:(512*2^%d)\n", static_cast<int>(h.wSectorSize));
    std::printf("dwMD5PieceSize:%d\n", static_cast<int>(h.dwMD5PieceSize));
    std::printf("dwRawChunkSize:%d\n", static_cast<int>(h.dwRawChunkSize));
    std::printf("MD5_BetTable:%s\n", hex_of(h.MD5_BetTable));
    std::printf("MD5_HetTable:%s\n", hex_of(h.MD5_HetTable));
    std::printf("MD5_ZPKHeader:%s\n", hex_of(h.MD5_ZPKHeader));
    std::printf("MD5_PatchBaseTag:%s\n", hex_of(h.MD5_PatchBaseTag));
    std::printf("MD5_PatchedTag:%s\n", hex_of(h.MD5_PatchedTag));
    if (ha->pFileTable) {
        for (uint32_t i = 0; i < ha->dwMaxFileCount; ++i) {
            const TFileEntry& e = ha->pFileTable[i];
            if (!(e.dwFlags & NZPK_FILE_EXISTS)) continue;
            const char* name = e.StoredName();
            std::printf(
                "isdir[%d]FileName[%s] size[%d] compSize[%d] name_hash[%llu] md5[%s] offset "
                "%lld\n",
                (e.dwFlags & NZPK_FILE_DIRECTORY) ? 1 : 0,
                name != nullptr ? zpk::PrintableText(name).c_str() : "(null)",
                static_cast<int>(e.dwFileSize), static_cast<int>(e.dwCmpSize),
                static_cast<unsigned long long>(e.FileNameHash), hex_of(e.md5),
                static_cast<long long>(ha->HeaderPos + e.ByteOffset));
        }
    }
    std::fflush(stdout);
    return true;
}
