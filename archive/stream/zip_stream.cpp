/*
 * Serves one stored member of a zip file as a read-only stream. Opening finds the end record,
 * takes the bounds of the central directory from it, walks that directory to the named member and
 * resolves the member's local header to a data offset. A later read then only adds its position to
 * that offset and goes through the bounds check of ZipDirectory::ReadAt. OpenMember has to succeed
 * before Read or GetSize, which test open_ and refuse otherwise.
 */
#include "zip_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "platform/printable_text.h"
#include "stream_path.h"
#include "zpk/zpk_errors.h"

namespace {

// The signatures are written as LoadLE32 returns them: 0x06054b50 lies in the file as the bytes 50
// 4b 05 06.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Sizes of the fixed part of each record. In central and local headers the variable fields, such
// as the name, follow directly behind it.
constexpr uint32_t kCentralHeadSize = 46;
constexpr uint32_t kLocalHeadSize = 30;
constexpr uint32_t kZip64LocatorSize = 20;

using zpk::Fail;

// A member that cannot be served as a package image: the reason goes to standard error.
bool Unsupported(const std::string& zip, const std::string& member, const char* reason) {
    std::fprintf(stderr,
                 "Cannot open \"%s\" in \"%s\" as a package: the member is %s; only members "
                 "stored without compression (zip -0) can be opened.\n",
                 zpk::PrintableText(member).c_str(), zpk::PrintableText(zip).c_str(), reason);
    return Fail(zpk::ERROR_NOT_SUPPORTED);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZipDirectory

bool ZipDirectory::Open(const std::string& zip_path) {
    path_ = zip_path;
    if (!file_.Open(zip_path, zpk::FileOpenMode::ReadOnly)) return false;
    if (!file_.Size(&file_size_)) return false;
    return FindEndRecord();
}

bool ZipDirectory::ReadAt(uint64_t offset, void* buffer, size_t length) const {
    // Two comparisons instead of offset + length, which could wrap around. With a file of 100
    // bytes, offset 90 and length 20, the second one compares 20 with the remaining 10 and fails.
    if (offset > file_size_ || length > file_size_ - offset) return Fail(zpk::ERROR_FILE_CORRUPT);
    return file_.ReadAt(offset, buffer, length);
}

bool ZipDirectory::FindEndRecord() {
    // Besides rejecting files too short for a record, this keeps buf.size() - ZIP_EOCD_SIZE in the
    // scan below from wrapping.
    if (file_size_ < ZIP_EOCD_SIZE) return Fail(zpk::ERROR_FILE_CORRUPT);
    // The record sits at the end, behind a comment of at most 65,535 bytes: one read of that
    // tail covers every place it can be.
    const uint64_t tail = std::min<uint64_t>(file_size_, ZIP_MAX_COMMENT + ZIP_EOCD_SIZE);
    // For a file of 100,000 bytes the tail is 65,557 bytes long and starts at 34,443.
    const uint64_t tail_start = file_size_ - tail;
    std::vector<uint8_t> buf(static_cast<size_t>(tail));
    if (!file_.ReadAt(tail_start, buf.data(), buf.size())) return false;
    // Scan from the end. A record whose comment ends exactly at the end of the file wins (a
    // comment may itself hold the signature bytes); failing that, the last signature whose
    // comment fits inside the file (a file with bytes appended behind its comment).
    std::optional<size_t> exact;
    std::optional<size_t> fallback;
    // The condition tests k and then lowers it, so the first index looked at is size - 22 and the
    // last is 0. A file of exactly 22 bytes gets one pass with k = 0, and the unsigned counter
    // causes no endless loop.
    for (size_t k = buf.size() - ZIP_EOCD_SIZE + 1; k-- > 0;) {
        if (LoadLE32(&buf[k]) != kEndSignature) continue;
        const size_t record_end = k + ZIP_EOCD_SIZE + LoadLE16(&buf[k + 20]);
        if (record_end == buf.size()) {
            exact = k;
            break;
        }
        // The scan runs backwards, so the first candidate kept is the one nearest to the end. A
        // record whose comment would reach past the file is passed over.
        if (record_end < buf.size() && !fallback) fallback = k;
    }
    const std::optional<size_t> at = exact ? exact : fallback;
    if (!at) return Fail(zpk::ERROR_FILE_CORRUPT);
    const uint8_t* rec = &buf[*at];
    // Turns the index within the tail into a file position; the checks below and EndRecordPos need
    // the latter.
    eocd_pos_ = tail_start + *at;
    const uint16_t disk = LoadLE16(rec + 4);
    const uint16_t cd_disk = LoadLE16(rec + 6);
    const uint16_t entries_here = LoadLE16(rec + 8);
    const uint16_t entries = LoadLE16(rec + 10);
    cd_size_ = LoadLE32(rec + 12);
    cd_offset_ = LoadLE32(rec + 16);
    comment_.assign(reinterpret_cast<const char*>(rec + ZIP_EOCD_SIZE), LoadLE16(rec + 20));
    entry_count_ = entries;
    // ZIP64 archives mark their values with all ones and place a locator before the record.
    bool zip64 = entries == 0xFFFF || cd_size_ == 0xFFFFFFFFu || cd_offset_ == 0xFFFFFFFFu;
    // The locator is 20 bytes long and ends where the end record begins, so its signature is
    // looked for 20 bytes earlier. A record closer to the start of the file has no room for one.
    if (!zip64 && eocd_pos_ >= kZip64LocatorSize) {
        uint8_t loc[4];
        if (file_.ReadAt(eocd_pos_ - kZip64LocatorSize, loc, sizeof(loc)) &&
            LoadLE32(loc) == kZip64LocatorSignature) {
            zip64 = true;
        }
    }
    if (zip64) {
        std::fprintf(stderr, "Cannot read \"%s\": ZIP64 archives are not supported.\n",
                     zpk::PrintableText(path_).c_str());
        return Fail(zpk::ERROR_NOT_SUPPORTED);
    }
    if (disk != 0 || cd_disk != 0 || entries_here != entries) {
        std::fprintf(stderr, "Cannot read \"%s\": multi-part zip archives are not supported.\n",
                     zpk::PrintableText(path_).c_str());
        return Fail(zpk::ERROR_NOT_SUPPORTED);
    }
    // The central directory lies before the end record.
    if (cd_offset_ > eocd_pos_ || cd_size_ > eocd_pos_ - cd_offset_) {
        // The check subtracts so that a large offset and size cannot slip through as a wrapped
        // sum. FindMember relies on it: the directory end it computes is not beyond the end
        // record.
        return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    return true;
}

// Walks the central directory in file order, and the first entry with the exact name decides the
// result. The outputs are written only on success.
bool ZipDirectory::FindMember(const std::string& name, uint64_t* data_offset, uint64_t* size) {
    const uint64_t cd_end = cd_offset_ + cd_size_;
    uint64_t pos = cd_offset_;
    std::vector<char> entry_name;
    for (uint32_t i = 0; i < entry_count_; ++i) {
        uint8_t head[kCentralHeadSize];
        // The first test protects the subtraction in the second, and both keep the fixed head
        // inside the directory even if the entry count is too high.
        if (pos > cd_end || cd_end - pos < kCentralHeadSize) return Fail(zpk::ERROR_FILE_CORRUPT);
        if (!file_.ReadAt(pos, head, sizeof(head))) return false;
        if (LoadLE32(head) != kCentralSignature) return Fail(zpk::ERROR_FILE_CORRUPT);
        const uint16_t name_len = LoadLE16(head + 28);
        const uint16_t extra_len = LoadLE16(head + 30);
        const uint16_t comment_len = LoadLE16(head + 32);
        // Summed in 64 bits; the largest entry is 46 + 3 * 65,535 = 196,651 bytes.
        const uint64_t entry_size = uint64_t{kCentralHeadSize} + name_len + extra_len + comment_len;
        if (entry_size > cd_end - pos) return Fail(zpk::ERROR_FILE_CORRUPT);
        bool match = false;
        // Comparing lengths first saves a read for most names and gives std::equal two ranges of
        // the same length.
        if (name_len == name.size()) {
            entry_name.resize(name_len);
            if (name_len != 0 &&
                !file_.ReadAt(pos + kCentralHeadSize, entry_name.data(), name_len)) {
                return false;
            }
            match = std::equal(entry_name.begin(), entry_name.end(), name.begin());
        }
        if (!match) {
            pos += entry_size;
            continue;
        }

        const uint16_t flags = LoadLE16(head + 8);
        const uint16_t method = LoadLE16(head + 10);
        const uint32_t compressed = LoadLE32(head + 20);
        const uint32_t uncompressed = LoadLE32(head + 24);
        const uint32_t local = LoadLE32(head + 42);
        // From here on a refusal ends the search: a later entry of the same name is not tried.
        if (flags & 0x0001) return Unsupported(path_, name, "encrypted");
        if (method != 0) {
            char reason[64];
            std::snprintf(reason, sizeof(reason), "compressed (method %u)", method);
            return Unsupported(path_, name, reason);
        }
        // All ones means that the real value is in a ZIP64 extra field. This has to come before
        // the comparison of the two sizes, which a pair of such markers would pass as equal.
        if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
            return Unsupported(path_, name, "a ZIP64 entry");
        }
        if (compressed != uncompressed) return Fail(zpk::ERROR_FILE_CORRUPT);

        uint8_t lh[kLocalHeadSize];
        // The local header must fit between the start of the file and the central directory.
        if (local > cd_offset_ || cd_offset_ - local < kLocalHeadSize) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
        if (!file_.ReadAt(local, lh, sizeof(lh))) return false;
        if (LoadLE32(lh) != kLocalSignature) return Fail(zpk::ERROR_FILE_CORRUPT);
        if (LoadLE16(lh + 6) & 0x0001) return Unsupported(path_, name, "encrypted");
        if (LoadLE16(lh + 8) != 0) return Unsupported(path_, name, "compressed");
        uint64_t member_size = compressed;
        // A zero size in the directory falls back on the compressed size in the local header. The
        // bounds check below applies to either value.
        if (member_size == 0) member_size = LoadLE32(lh + 18);
        // Name and extra lengths come from the local header, because its extra field may differ in
        // length from the one in the directory. With the header at 0, a name of 5 bytes and no
        // extra field, the data starts at 35.
        const uint64_t data =
            uint64_t{local} + kLocalHeadSize + LoadLE16(lh + 26) + LoadLE16(lh + 28);
        // The data ends where the central directory begins at the latest.
        if (data > cd_offset_ || member_size > cd_offset_ - data) {
            return Fail(zpk::ERROR_FILE_CORRUPT);
        }
        *data_offset = data;
        *size = member_size;
        return true;
    }
    return Fail(zpk::ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// AndroidZipFileStream

bool AndroidZipFileStream::OpenMember(const std::string& zip_path, const std::string& member) {
    // Cleared first, so that a failed attempt on a stream already in use leaves it closed instead
    // of mixing old offsets with the new directory.
    open_ = false;
    if (!directory_.Open(zip_path)) return false;
    if (!directory_.FindMember(member, &data_offset_, &size_)) return false;
    position_ = 0;
    open_ = true;
    return true;
}

bool AndroidZipFileStream::Read(uint64_t* position, void* buffer, uint32_t length) {
    if (!open_) return Fail(zpk::ERROR_INVALID_HANDLE);
    // Without a position from the caller, the read continues where the last successful one ended.
    const uint64_t pos = position ? *position : position_.load();
    // A read of zero bytes exactly at the end passes; one byte more fails as a whole, with no
    // partial read.
    if (pos > size_ || length > size_ - pos) return Fail(zpk::ERROR_HANDLE_EOF);
    if (length != 0 && buffer == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!directory_.ReadAt(data_offset_ + pos, buffer, length)) return false;
    // The shared position moves after reads with an explicit position too, and stays as it was
    // when a read fails.
    position_ = pos + length;
    return true;
}

bool AndroidZipFileStream::Write(uint64_t*, const void*, uint32_t) {
    return Fail(zpk::ERROR_ACCESS_DENIED);
}

bool AndroidZipFileStream::GetSize(uint64_t* size) {
    if (!open_) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *size = size_;
    return true;
}

bool AndroidZipFileStream::SetSize(uint64_t) { return Fail(zpk::ERROR_ACCESS_DENIED); }

bool AndroidZipFileStream::Open(const char* path, bool writable) {
    // Has to precede Parse, whose std::string parameter cannot be built from a null pointer.
    if (path == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (writable) return Fail(zpk::ERROR_APK_READ_ONLY);
    TStreamPath parsed;
    if (!parsed.Parse(path)) return Fail(zpk::ERROR_OPEN_FAILED);
    if (parsed.kind != STREAM_KIND_ZIP_MEMBER) return Fail(zpk::ERROR_INVALID_PARAMETER);
    return OpenMember(parsed.container, parsed.option);
}

bool AndroidZipFileStream::Create(const char*) { return Fail(zpk::ERROR_ACCESS_DENIED); }

TFileStream* OpenZipMemberStream(const TStreamPath& path, bool writable) {
    if (writable) {
        zpk::SetLastError(zpk::ERROR_APK_READ_ONLY);
        return nullptr;
    }
    auto inner = std::make_unique<AndroidZipFileStream>();
    if (!inner->OpenMember(path.container, path.option)) return nullptr;
    // The path text is put together again from the parsed parts, so options behind the member
    // name, a password among them, do not appear in it.
    auto stream = std::make_unique<TFileStream_imp>("apk://" + path.container + "?" + path.option);
    stream->SetInner(std::move(inner));
    // Until here the unique_ptrs free both objects on an early return; now the caller owns the
    // stream.
    return stream.release();
}
