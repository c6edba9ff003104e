/*
 * Opens a container once, checking its header and range records against sizes and digests, then
 * answers reads by zero-filling the buffer and copying in the ranges that overlap it. FsOpen must
 * succeed first: it builds the sorted, non-overlapping list that FsRead, HoldsBytes and
 * NextDataOffset walk without checking it again. Read and StreamRead both end in FsRead;
 * StreamRead adds the shared position, guarded by its own lock. Calls that would change the image
 * fail with ERROR_ACCESS_DENIED.
 */
#include "res_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "backup_format.h"
#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_path.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"
#include "zpk_lock.h"

namespace {

using zpk::Fail;

// The digest record of type `digest_type` standing right behind `rec`, when there is one, must
// hold the MD5 of `length` bytes of rec's data from `offset` on.
bool CheckFollowingDigest(const binary_file_reader& reader, const binary_file_packer& rec,
                          uint32_t digest_type, uint64_t offset, uint64_t length) {
    // No following record, or one of another type, counts as success, so a container without these
    // digests still opens. A digest that is there but cannot be read or recomputed counts as a
    // failure.
    binary_file_packer next;
    if (!reader.NextRecord(rec.payload_pos, &next) || next.Type() != digest_type) return true;
    uint8_t stored[16];
    uint8_t actual[16];
    if (!reader.ReadPayload16(next, 0, stored)) return false;
    if (!reader.DigestData(rec, offset, length, actual)) return false;
    return std::memcmp(stored, actual, sizeof(actual)) == 0;
}

}  // namespace

bool resfilesystem::FsOpen(const char* path) {
    // Cleared first and set again only at the very end, so after a failed open, also a failed
    // reopen, FsRead refuses with ERROR_INVALID_HANDLE.
    open_ = false;
    ranges_.clear();
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    path_ = path;
    if (!reader_.Open(path_)) return false;
    // A cut or damaged tail may have taken a digest with it: the container is not whole.
    if (reader_.DamagedTail()) return Fail(zpk::ERROR_FILE_CORRUPT);

    binary_file_packer head;
    uint8_t header[ZPK_BACKUP_HEADER_SIZE];
    if (!reader_.FindNext(ZPK_BACKUP_TAG_HEADER, 0, &head) ||
        !reader_.ReadPayload16(head, 0, header) ||
        (head.HasDigest() && !reader_.VerifyRecord(head)) ||
        !CheckFollowingDigest(reader_, head, ZPK_BACKUP_TAG_HEADER_MD5, 0, 16)) {
        return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    package_size_ = LoadLE64(header);
    range_count_ = LoadLE32(header + 8);

    // Every range is checked once here, so that reads can trust the list.
    uint64_t position = head.payload_pos;
    // The count comes from the container, so nothing is reserved from it: a count larger than the
    // records present ends at the first range not found.
    for (uint32_t i = 0; i < range_count_; ++i) {
        Range range;
        uint8_t range_head[ZPK_BACKUP_RANGE_HEAD_SIZE];
        if (!reader_.FindNext(ZPK_BACKUP_TAG_RANGE, position, &range.record) ||
            !reader_.ReadPayload16(range.record, 0, range_head)) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
        position = range.record.payload_pos;
        range.offset = LoadLE64(range_head);
        range.length = LoadLE64(range_head + 8);
        // The bounds are tested by subtraction because offset + length could wrap. With a package
        // size of 1000, offset 900 and length 200, 200 > 100 refuses the range.
        if (range.length > range.record.DataLength() - ZPK_BACKUP_RANGE_HEAD_SIZE ||
            range.offset > package_size_ || range.length > package_size_ - range.offset) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
        // This follows the bounds check, so the digest is computed over a length known to fit the
        // record.
        if ((range.record.HasDigest() && !reader_.VerifyRecord(range.record)) ||
            !CheckFollowingDigest(reader_, range.record, ZPK_BACKUP_TAG_RANGE_MD5,
                                  ZPK_BACKUP_RANGE_HEAD_SIZE, range.length)) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
        // An empty range is checked like the others but not kept; it still counts in range_count_,
        // which can therefore exceed the list's size.
        if (range.length != 0) ranges_.push_back(range);
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.offset < b.offset; });
    // Ranges that overlap would make the image depend on their order: refuse them.
    for (size_t i = 1; i < ranges_.size(); ++i) {
        // Ranges that touch are fine: after offset 0, length 100, a range at 100 passes and one at
        // 99 is refused. The sum cannot wrap, since each end was checked against package_size_.
        if (ranges_[i].offset < ranges_[i - 1].offset + ranges_[i - 1].length) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
    }
    data_end_ = ranges_.empty() ? 0 : ranges_.back().offset + ranges_.back().length;
    position_ = 0;
    open_ = true;
    return true;
}

// Sweeps `covered` forward over the ranges. For bytes 50 to 150 with ranges [0,100) and [100,200),
// it goes 50, 100, 200 and succeeds; if the second range began at 120, 120 > 100 would reveal the
// gap.
bool resfilesystem::HoldsBytes(uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    if (offset > UINT64_MAX - length) return false;
    const uint64_t end = offset + length;
    uint64_t covered = offset;
    for (const Range& r : ranges_) {  // sorted, not overlapping
        if (r.offset + r.length <= covered) continue;
        if (r.offset > covered) return false;  // a hole
        covered = r.offset + r.length;
        if (covered >= end) return true;
    }
    return false;
}

// With one range [100,150), offset 20 gives 100, 120 gives itself, and 150 gives the package size.
// The result is never below `offset`, so a caller stepping forward cannot be sent back.
uint64_t resfilesystem::NextDataOffset(uint64_t offset) {
    for (const Range& r : ranges_) {  // sorted, not overlapping
        if (r.offset + r.length > offset) return std::max(offset, r.offset);
    }
    return std::max(offset, package_size_);
}

bool resfilesystem::FsRead(uint64_t position, void* buffer, uint32_t length) {
    if (!open_) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (length == 0) return true;
    if (buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (position >= package_size_) return Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint64_t inside = std::min<uint64_t>(length, package_size_ - position);
    const uint64_t end = position + inside;
    auto* out = static_cast<uint8_t*>(buffer);
    // The full length is zeroed, not just `inside`, so gaps between ranges and the part past the
    // image's end need no further work.
    std::memset(out, 0, length);
    // First range that ends after the read's start.
    auto it =
        std::upper_bound(ranges_.begin(), ranges_.end(), position,
                         [](uint64_t pos, const Range& r) { return pos < r.offset + r.length; });
    // Searching by range end is valid because, without overlaps, the ends rise in the same order
    // as the starts.
    for (; it != ranges_.end() && it->offset < end; ++it) {
        // For a read of [50,150) over a range [100,300), from is 100 and to is 150: 50 bytes from
        // the start of the range's data land at out + 50.
        const uint64_t from = std::max(position, it->offset);
        const uint64_t to = std::min(end, it->offset + it->length);
        size_t got = 0;
        const size_t n = static_cast<size_t>(to - from);
        if (!reader_.ReadPayload(it->record, ZPK_BACKUP_RANGE_HEAD_SIZE + (from - it->offset),
                                 out + (from - position), n, &got)) {
            return false;
        }
        // Without this check, bytes the reader did not deliver would pass for the zeros of a hole.
        if (got != n) return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    if (inside < length) return Fail(zpk::ERROR_HANDLE_EOF);
    return true;
}

bool resfilesystem::Read(uint64_t offset, void* buffer, uint32_t* length) {
    if (length == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    // `*length` is only an input: it is not updated after a partial read, so the caller learns of
    // one from the error alone.
    return FsRead(offset, buffer, *length);
}

bool resfilesystem::StreamRead(uint64_t* position, void* buffer, uint32_t length) {
    ZPKScopedLock lock(&position_lock_);
    const uint64_t pos = position != nullptr ? *position : position_;
    const bool ok = FsRead(pos, buffer, length);
    // The position moves only after a complete read; one that runs past the end leaves it where it
    // was. A given position also becomes the base for the next read without one.
    if (ok) position_ = pos + length;
    return ok;
}

bool resfilesystem::Write(uint64_t, const void*, uint32_t) {
    return Fail(zpk::ERROR_ACCESS_DENIED);
}

bool resfilesystem::StreamWrite(uint64_t*, const void*, uint32_t) {
    return Fail(zpk::ERROR_ACCESS_DENIED);
}

bool resfilesystem::StreamGetSize(uint64_t* size) { return FsGetSize(size); }

bool resfilesystem::StreamSetSize(uint64_t) { return Fail(zpk::ERROR_ACCESS_DENIED); }

bool resfilesystem::FsWrite(uint64_t, const void*, uint32_t) {
    return Fail(zpk::ERROR_ACCESS_DENIED);
}

bool resfilesystem::FsGetSize(uint64_t* size) {
    if (size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *size = package_size_;
    return true;
}

bool resfilesystem::FsSetSize(uint64_t) { return Fail(zpk::ERROR_ACCESS_DENIED); }

bool resfilesystem::FsCreate(const char*) { return Fail(zpk::ERROR_ACCESS_DENIED); }

TFileStream* OpenBackupContainerStream(const TStreamPath& path, bool /*writable*/) {
    auto stream = std::make_unique<resfilesystem>();
    // On failure the unique_ptr frees the stream and FsOpen's error stays for the caller; on
    // success ownership passes to the caller.
    if (!stream->FsOpen(path.container.c_str())) return nullptr;
    return stream.release();
}
