/*
 * Presents scattered runs of a file as one continuous image. FsOpen must succeed first: it loads
 * the header and checks the segments that the other methods then use without checking them again.
 * Reads start from zeros and lay the segments over them in reverse priority, while writes go
 * straight to segment A's place in the file. Reads and writes share one current position under a
 * lock.
 */
#include "cus_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_path.h"
#include "zpk/zpk_errors.h"
#include "zpk_lock.h"

namespace {

using zpk::Fail;

// A stored segment is three little-endian words, 12 bytes in all; GetSegment has to read them in
// the same order.
void PutSegment(uint8_t* p, const CusSegment& s) {
    StoreLE32(p, s.file_offset);
    StoreLE32(p + 4, s.length);
    StoreLE32(p + 8, s.image_start);
}

CusSegment GetSegment(const uint8_t* p) {
    CusSegment s;
    s.file_offset = LoadLE32(p);
    s.length = LoadLE32(p + 4);
    s.image_start = LoadLE32(p + 8);
    return s;
}

// The five segments, A first: where segments overlap, an earlier one's bytes stand.
std::array<const CusSegment*, 5> SegmentsByPriority(const CusResourceHeader& h) {
    return {&h.segment_a, &h.segment_b, &h.segment_c, &h.segment_d, &h.segment_e};
}

}  // namespace

void CusResourceHeader::ToBytes(uint8_t out[CUS_HEADER_SIZE]) const {
    std::memset(out, 0, CUS_HEADER_SIZE);
    StoreLE32(out, signature);
    StoreLE32(out + 4, header_size);
    StoreLE32(out + kImageSizeOffset, image_size);
    StoreLE32(out + 40, CUS_HEADER_SIZE);
    StoreLE32(out + 44, 32);
    PutSegment(out + kSegmentBOffset, segment_b);
    PutSegment(out + kSegmentBOffset + 12, segment_c);
    PutSegment(out + kSegmentBOffset + 24, segment_d);
    PutSegment(out + kSegmentBOffset + 36, segment_e);
    // Segment A is stored last although it comes first in priority, so the stored order must not
    // be used to settle overlaps.
    PutSegment(out + kSegmentBOffset + 48, segment_a);
}

void CusResourceHeader::FromBytes(const uint8_t in[CUS_HEADER_SIZE]) {
    signature = LoadLE32(in);
    header_size = LoadLE32(in + 4);
    image_size = LoadLE32(in + kImageSizeOffset);
    segment_b = GetSegment(in + kSegmentBOffset);
    segment_c = GetSegment(in + kSegmentBOffset + 12);
    segment_d = GetSegment(in + kSegmentBOffset + 24);
    segment_e = GetSegment(in + kSegmentBOffset + 36);
    segment_a = GetSegment(in + kSegmentBOffset + 48);
}

bool curesfilesystem::FsOpen(const char* path, bool writable) {
    // A second open drops the file held before, even when the new one then fails.
    file_.Close();
    if (path == nullptr) return Fail(zpk::ERROR_CUSTOM_STREAM);
    if (!file_.Open(path, writable ? zpk::FileOpenMode::ReadWrite : zpk::FileOpenMode::ReadOnly)) {
        return Fail(zpk::ERROR_CUSTOM_STREAM);
    }
    if (!file_.Size(&file_size_)) return Fail(zpk::ERROR_CUSTOM_STREAM);
    uint8_t bytes[CUS_HEADER_SIZE];
    size_t got = 0;
    if (!file_.ReadSomeAt(0, bytes, sizeof(bytes), &got) || got != sizeof(bytes)) {
        // A file too short for its header has no error of its own.
        file_.Close();
        return Fail(zpk::ERROR_RESERVED_NAME);
    }
    header_.FromBytes(bytes);
    if (header_.image_size == 0) {
        file_.Close();
        return Fail(zpk::ERROR_CUSTOM_STREAM);
    }
    for (const CusSegment* s : SegmentsByPriority(header_)) {
        if (!s->InImage()) continue;
        // The sums are taken in 64 bits because two 32-bit fields can wrap: 0xFFFFFFF0 + 0x20
        // would become 0x10 and pass. Segments that are not in the image are skipped, so their
        // offsets are not checked.
        if (uint64_t{s->file_offset} + s->length > file_size_ ||
            uint64_t{s->image_start} + s->length > header_.image_size) {
            file_.Close();
            return Fail(zpk::ERROR_CUSTOM_STREAM);
        }
    }
    path_ = path;
    position_ = 0;
    return true;
}

bool curesfilesystem::StreamRead(uint64_t* position, void* buffer, uint32_t length) {
    ZPKScopedLock lock(&position_lock_);
    const uint64_t pos = position != nullptr ? *position : position_;
    // The position is tested first, so the subtraction cannot wrap. In an image of 1000 bytes a
    // read of 100 at 900 passes and one of 101 fails; at 1000 even an empty read fails.
    if (!file_.IsOpen() || pos >= header_.image_size || length > header_.image_size - pos) {
        return Fail(zpk::ERROR_CUSTOM_STREAM);
    }
    if (length != 0 && buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    auto* out = static_cast<uint8_t*>(buffer);
    // Bytes outside the segments are never written below, so this is what makes holes read as
    // zeros.
    std::memset(out, 0, length);
    const uint64_t end = pos + length;
    // Lowest priority first, so that A's bytes stand where segments overlap.
    const auto segments = SegmentsByPriority(header_);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const CusSegment* s = *it;
        if (!s->InImage()) continue;
        const uint64_t s_start = s->image_start;
        const uint64_t s_end = s_start + s->length;
        // Only the part shared by the read and the segment is copied. For a segment of 100 bytes
        // at image offset 100 and file offset 500, a read of 100 bytes at 150 copies 150 to 200,
        // from file offset 550 to the start of the buffer.
        const uint64_t from = std::max(pos, s_start);
        const uint64_t to = std::min(end, s_end);
        if (from >= to) continue;
        if (!file_.ReadAt(s->file_offset + (from - s_start), out + (from - pos),
                          static_cast<size_t>(to - from))) {
            return Fail(zpk::ERROR_CUSTOM_STREAM);
        }
    }
    // The shared position moves even when the caller gave its own, and stays put when a read
    // fails. The caller's `*position` is not advanced.
    position_ = end;
    return true;
}

bool curesfilesystem::Read(uint64_t offset, void* buffer, uint32_t* length) {
    if (length == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    // A read is all or nothing, so `*length` needs no update.
    return StreamRead(&offset, buffer, *length);
}

bool curesfilesystem::StreamWrite(uint64_t* position, const void* buffer, uint32_t length) {
    ZPKScopedLock lock(&position_lock_);
    const uint64_t pos = position != nullptr ? *position : position_;
    const CusSegment& a = header_.segment_a;
    // A write must fit in segment A as a whole; nothing is cut short. With A at 200 and 50 bytes
    // long, 10 bytes at 240 pass and 11 fail. The checks run in this order so that neither
    // subtraction can wrap.
    if (!file_.IsOpen() || !a.InImage() || pos < a.image_start || pos - a.image_start > a.length ||
        length > a.length - (pos - a.image_start)) {
        return Fail(zpk::ERROR_CUSTOM_STREAM);
    }
    if (length != 0 && buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    // Segment A wins overlaps, so a later read returns these bytes even where another segment
    // covers the same range.
    if (!file_.WriteAt(a.file_offset + (pos - a.image_start), buffer, length)) return false;
    position_ = pos + length;
    return true;
}

bool curesfilesystem::Write(uint64_t, const void*, uint32_t) {
    // Refuses even offsets inside segment A; StreamWrite is the call that stores bytes.
    return Fail(zpk::ERROR_ACCESS_DENIED);
}

bool curesfilesystem::StreamGetSize(uint64_t* size) {
    if (size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *size = header_.image_size;
    return true;
}

uint64_t curesfilesystem::GetDataEnd() {
    uint64_t end = 0;
    for (const CusSegment* s : SegmentsByPriority(header_)) {
        // Takes the largest end, not the end of the last one visited, because segments may lie in
        // any order.
        if (s->InImage()) end = std::max<uint64_t>(end, uint64_t{s->image_start} + s->length);
    }
    return std::min<uint64_t>(end, header_.image_size);
}

bool curesfilesystem::HoldsBytes(uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    // Keeps `offset + length` from wrapping to a small end that would count as covered.
    if (offset > UINT64_MAX - length) return false;
    const uint64_t end = offset + length;
    uint64_t covered = offset;
    // Segments may overlap and come in any order: extend the covered run while one does.
    for (bool grew = true; grew && covered < end;) {
        grew = false;
        for (const CusSegment* s : SegmentsByPriority(header_)) {
            if (!s->InImage()) continue;
            const uint64_t start = s->image_start;
            const uint64_t stop = start + s->length;
            if (start <= covered && stop > covered) {
                covered = stop;
                grew = true;
            }
        }
    }
    return covered >= end;
}

uint64_t curesfilesystem::NextDataOffset(uint64_t offset) {
    // The answer when no segment ends behind `offset`: the image size, or `offset` itself when
    // that is larger.
    uint64_t next = std::max<uint64_t>(offset, header_.image_size);
    for (const CusSegment* s : SegmentsByPriority(header_)) {
        if (!s->InImage() || uint64_t{s->image_start} + s->length <= offset) continue;
        // An offset inside a segment is its own answer. With segments at 0 to 100 and 300 to 350,
        // 50 gives 50 and 150 gives 300.
        next = std::min(next, std::max<uint64_t>(offset, s->image_start));
    }
    return next;
}

bool curesfilesystem::StreamSetSize(uint64_t) { return Fail(zpk::ERROR_ACCESS_DENIED); }

bool curesfilesystem::StreamClose() {
    file_.Close();
    return true;
}

TFileStream* OpenCustomResourceStream(const TStreamPath& path, bool writable) {
    auto stream = std::make_unique<curesfilesystem>();
    if (!stream->FsOpen(path.container.c_str(), writable)) return nullptr;
    // The caller takes ownership; on a failed open the unique_ptr has already destroyed the
    // stream.
    return stream.release();
}
