/*
 * Moves bytes between memory and a package's stream at absolute stream offsets, cutting long
 * transfers into parts. Reads, writes and size calls first check that the package has a stream;
 * zero filling gets that check through the write it repeats. The first failing part ends a
 * transfer, and parts already written stay in the file.
 */
#include "archive/package_io.h"

#include <algorithm>
#include <vector>

#include "archive/archive_internal.h"
#include "archive/file_stream.h"
#include "platform/last_error.h"

namespace {

// Keeps each part within the 32-bit lengths the stream takes: 2.5 GiB goes out as 1 GiB, 1 GiB and
// 0.5 GiB.
constexpr size_t kMaxTransfer = size_t{1} << 30;

bool HasStream(TNZPKArchive* ha) {
    if (ha == nullptr || !ha->pStream) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

bool PackageReadAt(TNZPKArchive* ha, uint64_t offset, void* buffer, size_t length) {
    if (!HasStream(ha)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length != 0) {
        const size_t part = std::min(length, kMaxTransfer);
        uint32_t len32 = static_cast<uint32_t>(part);
        if (!ha->pStream->Read(offset, out, &len32)) return false;
        offset += part;
        out += part;
        length -= part;
    }
    return true;
}

// Needs a non-null stream unless length is 0, since nothing here checks it.
bool StreamWriteAt(TFileStream* stream, uint64_t offset, const void* buffer, size_t length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (length != 0) {
        const size_t part = std::min(length, kMaxTransfer);
        if (!stream->Write(offset, in, static_cast<uint32_t>(part))) return false;
        offset += part;
        in += part;
        length -= part;
    }
    return true;
}

bool PackageWriteAt(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length) {
    if (!HasStream(ha)) return false;
    return StreamWriteAt(ha->pStream.get(), offset, buffer, length);
}

bool PackageGetSize(TNZPKArchive* ha, uint64_t* size) {
    if (!HasStream(ha)) return false;
    return ha->pStream->StreamGetSize(size);
}

bool PackageSetSize(TNZPKArchive* ha, uint64_t size) {
    if (!HasStream(ha)) return false;
    return ha->pStream->StreamSetSize(size);
}

bool PackageWriteZeros(TNZPKArchive* ha, uint64_t offset, uint64_t length) {
    // Succeeds even without a stream, unlike a zero-length PackageWriteAt.
    if (length == 0) return true;
    // One block of at most 64 KiB serves every round: 150000 zeros go out as 65536, 65536 and
    // 18928.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(length, 65536)), 0);
    while (length != 0) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
        if (!PackageWriteAt(ha, offset, zeros.data(), part)) return false;
        offset += part;
        length -= part;
    }
    return true;
}
