// A new package: header written, empty tables in memory, changed flags set.
#include "create_archive.h"

#include <memory>
#include <new>

#include "archive_internal.h"
#include "file_stream.h"
#include "het_bet_tables.h"
#include "name_hash.h"
#include "package_header.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "zpk/zpk_errors.h"

namespace {

constexpr uint32_t kListFileFlags = 0x80010200;
constexpr uint64_t kHeaderAlignment = 512;

using zpk::Fail;

}  // namespace

// Builds the package in a fixed order: check arguments, probe the path, create the stream, place
// the header, then fill the in-memory tables. Ownership reaches the caller only at the end, so on
// an earlier failure the smart pointers free the partial archive and *out, once cleared, stays
// null.
bool ZPKCreateArchive(const char* path, uint32_t flags, uint32_t max_file_count, TNZPKArchive** out,
                      uint32_t sector_size) {
    if ((flags & ZPK_CREATE_VERSION_MASK) != 0 || path == nullptr || *path == '\0' ||
        out == nullptr) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    *out = nullptr;
    // Refused before anything touches the disk: counts the tables cannot hold and sectors the
    // reader would reject.
    if (max_file_count > ZPK_MAX_FILE_COUNT_LIMIT - 2 || sector_size > ZPK_MAX_SECTOR_SIZE) {
        return Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    InitializeCryptTable();

    const bool replace = (flags & ZPK_CREATE_REPLACE_EXISTING) != 0;
    {
        // The inner scope destroys this probe stream before the path is created below. When the
        // open fails, its last error must be read before another call can replace it.
        std::unique_ptr<TFileStream> existing(FileStream_OpenFile(path, true));
        if (existing && !replace) return Fail(zpk::ERROR_ALREADY_EXISTS);
        // A package another writer has open is not replaced under it.
        if (!existing && replace && zpk::GetLastError() == zpk::ERROR_SHARING_VIOLATION)
            return false;
    }
    std::unique_ptr<TFileStream> stream(FileStream_CreateFile(path, replace));
    if (!stream) {
        if (zpk::GetLastError() == zpk::ERROR_SUCCESS) zpk::SetLastError(zpk::ERROR_OPEN_FAILED);
        return false;
    }
    uint64_t size = 0;
    if (!stream->StreamGetSize(&size)) return false;
    // Rounds the stream size up to the next multiple of 512: 0 stays 0, 1 gives 512, 1000 gives
    // 1024 and 1024 stays.
    const uint64_t header_pos = (size + kHeaderAlignment - 1) / kHeaderAlignment * kHeaderAlignment;
    if (!stream->StreamSetSize(header_pos)) return false;

    std::unique_ptr<TNZPKArchive> ha(new (std::nothrow) TNZPKArchive(path));
    if (!ha) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    TListPushBack(&ha->ArchiveChain, &ha->ChainNode);
    // The archive owns the stream from here on, which has to precede PackageWriteAt, as that call
    // is given only the archive.
    ha->pStream.reset(stream.release());
    ha->ArchiveStartPos = header_pos;
    ha->HeaderPos = header_pos;
    // Two rows are added to the requested count, so 1000 gives 1002. The limit check above
    // subtracts the same 2, which keeps this sum within the limit.
    ha->dwMaxFileCount = max_file_count + 2;
    ha->dwFileTableSize = 0;
    ha->dwFileFlags1 = kListFileFlags;
    ha->dwFileFlags2 = kListFileFlags;
    ha->dwFlags = 0;

    ha->Header = ZPKMakeNewHeader(sector_size);
    // Points into the same object, so the archive must stay at its heap address.
    ha->pHeader = &ha->Header;
    ha->dwSectorSize = ZPKSectorSizeBytes(ha->Header);
    // Only signature, size, version and shift go to disk now; the flush writes the rest.
    ZPKPackageHeader stored;
    stored.dwMagic = ha->Header.dwMagic;
    stored.HeaderSize = ha->Header.HeaderSize;
    stored.wFormatVersion = ha->Header.wFormatVersion;
    stored.wSectorSize = ha->Header.wSectorSize;
    uint8_t bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(stored, bytes);
    if (!PackageWriteAt(ha.get(), header_pos, bytes, sizeof(bytes))) return false;

    ha->dwFlags |= NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED;
    ha->pHetTable = CreateHetTable(ha->dwMaxFileCount, ZPK_HET_HASH_BITS, true);
    if (!ha->pHetTable) return false;
    ha->pFileTable.reset(new (std::nothrow) TFileEntry[ha->dwMaxFileCount]);
    if (!ha->pFileTable) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    // Each row keeps a raw pointer to its archive, which stays valid because release() hands over
    // the same object.
    for (uint32_t i = 0; i < ha->dwMaxFileCount; ++i) ha->pFileTable[i].ha = ha.get();

    *out = ha.release();
    zpk::SetLastError(zpk::ERROR_SUCCESS);
    return true;
}
