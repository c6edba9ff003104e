// One-call adding of a local file, the default compression and the progress setting.
#include "add_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "archive_internal.h"
#include "file_stream.h"
#include "file_writer.h"
#include "large_file_ahead.h"
#include "parallel_for.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "try_resize.h"
#include "zpk/zpk_errors.h"

namespace {

// Process-wide, like the other add settings: set by SFileSetDefaultCompression and read by the
// adds that follow, which may run on other threads.
std::atomic<uint32_t> g_default_compression{ZPK_DEFAULT_COMPRESSION};

}  // namespace

bool SFileSetDefaultCompression(uint32_t mask) {
    if ((mask & ~ZPK_DEFAULT_COMPRESSION_ALLOWED) != 0) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return false;
    }
    g_default_compression.store(mask);
    return true;
}

uint32_t SFileGetDefaultCompression() { return g_default_compression.load(); }

bool SFileSetAddProgressCallback(TNZPKArchive* ha, SFILE_ADD_PROGRESS callback, void* user_value) {
    (void)ha;
    SetAddProgress(callback, user_value);
    return true;
}

namespace {

// Reads `length` bytes at `position` of the file being added into `buffer`.
using BlockReader = std::function<bool(uint64_t position, uint8_t* buffer, uint32_t length)>;

// The steps of every add: create the row, write the contents in blocks (the first with
// `compression`, the rest with `compression_next`), finish. Sectors a worker compressed ahead
// (`ahead`, may be null) are taken as they are.
bool AddFromBlocks(TNZPKArchive* ha, const char* archived_name, uint64_t size, uint32_t flags,
                   uint32_t compression, uint32_t compression_next, const BlockReader& read,
                   const std::vector<TPrecompressedSector>* ahead, const uint8_t* digest) {
    std::vector<uint8_t> block;
    if (!TryResize(block, ZPK_ADD_FILE_BLOCK_SIZE)) return false;

    TNZPKFile* hf = nullptr;
    uint32_t error = zpk::ERROR_SUCCESS;
    if (!SFileCreateFile(ha, archived_name, 0, static_cast<uint32_t>(size), flags, &hf)) {
        error = zpk::GetLastError();
    }
    if (hf != nullptr) {
        hf->Writer.pPrecompressed = ahead;
        hf->Writer.pPlainDigest = digest;
    }
    uint64_t position = 0;
    uint32_t mask = compression;
    while (error == zpk::ERROR_SUCCESS && position < size) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(ZPK_ADD_FILE_BLOCK_SIZE, size - position));
        if (!read(position, block.data(), n) || !SFileWriteFile(hf, block.data(), n, mask)) {
            error = zpk::GetLastError();
            if (error == zpk::ERROR_SUCCESS) error = zpk::ERROR_CAN_NOT_COMPLETE;
            break;
        }
        position += n;
        mask = compression_next;
    }
    if (hf != nullptr) {
        hf->Writer.pPrecompressed = nullptr;
        hf->Writer.pPlainDigest = nullptr;
    }
    // Finishing releases the handle in every case; after a failure it drops the new row.
    if (hf != nullptr && !SFileFinishFile(hf) && error == zpk::ERROR_SUCCESS) {
        error = zpk::GetLastError();
    }
    zpk::SetLastError(error);
    return error == zpk::ERROR_SUCCESS;
}

// A file may be added only when it is smaller than 4 GiB (112 otherwise).
bool FitsInPackage(uint64_t size) {
    if (size <= 0xFFFFFFFFull) return true;
    zpk::SetLastError(zpk::ERROR_DISK_FULL);
    return false;
}

// Opens the local file to add (any package path form) and takes its size: 87 for an empty
// path, the stream's error, 112 for 4 GiB or more.
std::unique_ptr<TFileStream> OpenAddSource(const char* local_path, uint64_t* size) {
    if (local_path == nullptr || *local_path == '\0') {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<TFileStream> source(FileStream_OpenFile(local_path, false));
    if (!source || !source->StreamGetSize(size) || !FitsInPackage(*size)) return nullptr;
    return source;
}

}  // namespace

bool SFileAddFileEx(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                    uint32_t flags, uint32_t compression, uint32_t compression_next) {
    if (compression_next == ZPK_COMPRESSION_NEXT_SAME) compression_next = compression;
    uint64_t size = 0;
    std::unique_ptr<TFileStream> source = OpenAddSource(local_path, &size);
    if (!source) return false;
    return AddFromBlocks(
        ha, archived_name, size, flags, compression, compression_next,
        [&](uint64_t position, uint8_t* buffer, uint32_t length) {
            return source->StreamRead(&position, buffer, length);
        },
        nullptr, nullptr);
}

bool AddFileFromMemory(TNZPKArchive* ha, const char* archived_name, const uint8_t* data,
                       size_t size, uint32_t flags, uint32_t compression,
                       const std::vector<TPrecompressedSector>* ahead, const uint8_t* digest) {
    if (!FitsInPackage(size)) return false;
    return AddFromBlocks(
        ha, archived_name, size, flags, compression, compression,
        [&](uint64_t position, uint8_t* buffer, uint32_t length) {
            std::memcpy(buffer, data + position, length);
            return true;
        },
        ahead, digest);
}

bool SFileAddLocalFile(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                       uint32_t flags, bool use_lzma) {
    const uint32_t mask = use_lzma ? 0x20u : g_default_compression.load();
    return SFileAddFileEx(ha, local_path, archived_name, flags, mask, mask);
}

bool AddLargeLocalFile(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                       uint32_t flags, uint32_t compression) {
    // Windows are whole sectors and whole read blocks; other geometries take the plain path.
    const uint32_t sector_size = ha != nullptr ? ha->dwSectorSize : 0;
    if (sector_size == 0 || sector_size % ZPK_ADD_FILE_BLOCK_SIZE != 0)
        return SFileAddFileEx(ha, local_path, archived_name, flags, compression, compression);
    uint64_t size = 0;
    std::unique_ptr<TFileStream> source = OpenAddSource(local_path, &size);
    if (!source) return false;
    auto read_here = [&](uint64_t position, uint8_t* buffer, uint32_t length) {
        return source->StreamRead(&position, buffer, length);
    };
    // The workers read and compress the file's sectors and a thread of its own takes its MD5,
    // ahead of the writer, which then only places what they made.
    LargeFileAhead ahead(source.get(), size, sector_size, ZPK_ADD_FILE_BLOCK_SIZE, compression);
    if (!ahead.Start()) {
        return AddFromBlocks(ha, archived_name, size, flags, compression, compression, read_here,
                             nullptr, nullptr);
    }
    uint8_t digest[MD5_DIGEST_SIZE] = {};
    return AddFromBlocks(
        ha, archived_name, size, flags, compression, compression,
        [&](uint64_t position, uint8_t* buffer, uint32_t length) {
            if (!ahead.Read(position, buffer, length)) return false;
            // The block that completes the file completes its entry: the digest is due then.
            return position + length < size || ahead.Digest(digest);
        },
        ahead.Sectors(), digest);
}
