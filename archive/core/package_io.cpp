/*
 * Moves package bytes between callers and the archive's stream, splitting long transfers into
 * parts. An ordinary write passes the fence check, then the journal, which may first save the old
 * bytes, then the record of touched pieces; only after that do bytes reach the stream. Unsaved
 * writes, and marks written outside a change, skip the first two stages but still record their
 * pieces. Because recording comes before the stream write, a write that fails midway still leaves
 * its pieces flagged.
 */
#include "package_io.h"

#include <algorithm>
#include <vector>

#include "archive_internal.h"
#include "file_stream.h"
#include "package_journal.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// 1 GiB fits in 32 bits, so casting a part's length to uint32_t loses nothing.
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
    // A 2.5 GiB read goes as 1, 1 and 0.5 GiB. Zero length succeeds without a stream call; after a
    // failure the earlier parts are already in the buffer.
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

bool NotePackageWrite(TNZPKArchive* ha, uint64_t offset, uint64_t length) {
    // A fence end of 0 means no fence. Testing the offset against the end first keeps the
    // subtraction from wrapping. With a fence of 100 to 200, offset 150 passes with length 50 and
    // is refused with 51, before the journal saves anything.
    if (ha != nullptr && ha->Writer.qwFenceEnd != 0 &&
        (offset < ha->Writer.qwFenceBegin || offset > ha->Writer.qwFenceEnd ||
         length > ha->Writer.qwFenceEnd - offset))
        return zpk::Fail(zpk::ERROR_DISK_FULL);
    if (ha != nullptr && !JournalBeforeWrite(ha, offset, length)) return false;
    NotePiecesWritten(ha, offset, length);
    return true;
}

void NotePiecesWritten(TNZPKArchive* ha, uint64_t offset, uint64_t length) {
    const uint64_t piece_size = ha != nullptr ? ha->Header.dwMD5PieceSize : 0;
    if (piece_size == 0 || length == 0 || offset > UINT64_MAX - length) return;
    const uint64_t first = offset / piece_size;
    // The - 1 names the last byte's piece: with pieces of 100, offset 150 and length 50 end at
    // byte 199, so only piece 1 is flagged, not piece 2.
    const uint64_t last = (offset + length - 1) / piece_size;
    // Writes stay inside the package file, whose pieces the stored counts already bound.
    if (last >= (uint64_t{1} << 32)) return;
    std::vector<bool>& written = ha->PiecesWrittenSinceFlush;
    try {
        // Grows only, so flags set by earlier writes survive.
        if (written.size() <= last) written.resize(static_cast<size_t>(last) + 1, false);
    } catch (const std::bad_alloc&) {
        return;  // without the record a failed mark is merely kept, as before
    }
    for (uint64_t i = first; i <= last; ++i) written[static_cast<size_t>(i)] = true;
}

bool PackageWriteAt(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length) {
    if (!HasStream(ha) || !NotePackageWrite(ha, offset, length)) return false;
    return StreamWriteAt(ha->pStream.get(), offset, buffer, length);
}

bool PackageWriteMarks(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length) {
    if (!HasStream(ha)) return false;
    // Inside a change the journal keeps the old marks with the rest of the tail.
    if (ha->Journal.IsActive()) return PackageWriteAt(ha, offset, buffer, length);
    // Synced before and after: a mark never reaches the disk ahead of the data it vouches for
    // (repairs), and data is never zeroed ahead of the mark that gives it up (clears).
    NotePiecesWritten(ha, offset, length);
    return ha->pStream->SyncToDisk() && StreamWriteAt(ha->pStream.get(), offset, buffer, length) &&
           ha->pStream->SyncToDisk();
}

bool PackageWriteUnsaved(TNZPKArchive* ha, uint64_t offset, const void* buffer, size_t length) {
    if (!HasStream(ha)) return false;
    NotePiecesWritten(ha, offset, length);
    return StreamWriteAt(ha->pStream.get(), offset, buffer, length);
}

bool PackagePunchHole(TNZPKArchive* ha, uint64_t offset, uint64_t length, bool keep_old,
                      bool* punched) {
    *punched = false;
    if (!HasStream(ha)) return false;
    // `*punched` stays false here, and neither the journal nor the piece record is touched.
    if (length == 0) return true;
    if (keep_old) {
        if (!NotePackageWrite(ha, offset, length)) return false;
    } else {
        NotePiecesWritten(ha, offset, length);
    }
    *punched = ha->pStream->PunchHole(offset, length);
    return true;
}

bool PackageGetSize(TNZPKArchive* ha, uint64_t* size) {
    if (!HasStream(ha)) return false;
    return ha->pStream->StreamGetSize(size);
}

bool PackageSetSize(TNZPKArchive* ha, uint64_t size) {
    // Passing the new size as offset with the resize flag saves what a cut removes: going from a
    // committed 1000 bytes to 600 saves whatever the journal lacks of bytes 600 to 999.
    if (!HasStream(ha) || !JournalBeforeWrite(ha, size, 0, true)) return false;
    return ha->pStream->StreamSetSize(size);
}

bool PackageWriteZeros(TNZPKArchive* ha, uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    // One block of at most 65536 zeros serves every part: 150000 bytes go as 65536, 65536 and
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
