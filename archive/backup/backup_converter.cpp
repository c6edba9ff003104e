#include "backup_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive_internal.h"
#include "byte_order.h"
#include "file_handle.h"
#include "open_archive.h"
#include "package_header.h"
#include "package_io.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_path.h"
#include "tagged_container.h"
#include "zpk/flags.h"
#include "zpk/package_path.h"
#include "zpk/primitives.h"

namespace {

bool IsBlankPath(const char* path) { return path[0] == ' ' && path[1] == '\0'; }

// The package is opened read-only for the backup (a "password=" option of the path keys its
// tables) and closed without flushing.
// A password given apart from the path replaces that option.
bool OpenPackageForBackup(const char* path, const char* password, TNZPKArchive** out) {
    if (password != nullptr)
        return SFileOpenArchiveWithPassword(path, password, NZPK_OPEN_READ_ONLY, out, 0);
    return SFileOpenArchive(path, NZPK_OPEN_READ_ONLY, out, 0);
}

void ClosePackageForBackup(TNZPKArchive* ha) { SFileCloseArchive(ha, false); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ranges

void InsertDataRange(std::vector<TDataRange>& ranges, TDataRange range) {
    if (range.length == 0) return;
    // Keep the end representable; a range that would wrap is cut at the top of the space.
    if (range.length > UINT64_MAX - range.offset) range.length = UINT64_MAX - range.offset;
    uint64_t start = range.offset;
    uint64_t end = range.offset + range.length;
    size_t i = 0;
    while (i < ranges.size()) {
        const TDataRange& r = ranges[i];
        const uint64_t r_end = r.offset + r.length;
        if (r.offset > end) break;  // starts beyond the new range: insert before it
        if (r_end >= start) {
            // Overlaps or touches: absorb it.
            start = std::min(start, r.offset);
            end = std::max(end, r_end);
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    range.offset = start;
    range.length = end - start;
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), range);
}

// ---------------------------------------------------------------------------------------------
// Output file of a rebuild

fileops::~fileops() {
    file_.Close();
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool fileops::Create(const std::string& path, bool replace) {
    // A rebuilt package appears only when complete; it replaces a file only when asked to.
    struct stat st {};
    if (!replace && ::lstat(path.c_str(), &st) == 0) return zpk::Fail(zpk::ERROR_ALREADY_EXISTS);
    path_ = path;
    replace_ = replace;
    return zpk::CreateTempFileBeside(path, ".partial-", &file_, &temp_path_);
}

bool fileops::SetSize(uint64_t size, ZPKRebuildSizeMode mode, progress_callback* progress) {
    switch (mode) {
        case ZPKRebuildSizeMode::Sparse:
            return file_.Truncate(size);
        case ZPKRebuildSizeMode::Preallocate:
            return file_.Truncate(size) && file_.Preallocate(size);
        case ZPKRebuildSizeMode::ZeroFill: {
            static const uint8_t zeros[ZPK_BACKUP_ZERO_FILL_PIECE] = {};
            if (!file_.Truncate(0)) return false;
            uint64_t done = 0;
            while (done < size) {
                size_t n = static_cast<size_t>(
                    std::min<uint64_t>(ZPK_BACKUP_ZERO_FILL_PIECE, size - done));
                if (!file_.WriteAt(done, zeros, n)) return false;
                if (progress != nullptr &&
                    !progress->OnProgress(static_cast<double>(size), static_cast<double>(done))) {
                    return zpk::Fail(zpk::ERROR_CAN_NOT_COMPLETE);
                }
                done += n;
            }
            return true;
        }
    }
    return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
}

bool fileops::WriteAt(uint64_t offset, const void* data, size_t length) {
    return file_.WriteAt(offset, data, length);
}

bool fileops::Close() {
    const bool synced = !file_.IsOpen() || file_.Sync();
    // Moved while still open: its lock tells a cleaner of stale temporaries that it is live.
    const bool moved = synced && !temp_path_.empty() &&
                       (replace_ ? zpk::RenameReplacing(temp_path_, path_)
                                 : zpk::RenameNoReplace(temp_path_, path_));
    file_.Close();
    if (temp_path_.empty()) return true;
    if (!moved) return false;
    temp_path_.clear();
    return zpk::SyncParentDirectory(path_);
}

// ---------------------------------------------------------------------------------------------
// The converter

zpkcompress::zpkcompress() = default;

zpkcompress::~zpkcompress() { CloseArchive(); }

const char* zpkcompress::GetLastMessage() {
    message_text_ = messages_.str();
    return message_text_.c_str();
}

bool zpkcompress::Fail(uint32_t code) {
    last_error_ = code;
    return false;
}

bool zpkcompress::Fail(uint32_t code, const char* message, const std::string& path) {
    messages_ << message << path;
    last_error_ = code;
    return false;
}

bool zpkcompress::Decompress(const char* res_path, const char* package_path,
                             ZPKCompressProgress* progress) {
    if (res_path == nullptr || package_path == nullptr) return Fail(ZPK_BACKUP_ERR_NULL_PATH);
    if (IsBlankPath(res_path) || IsBlankPath(package_path)) return Fail(ZPK_BACKUP_ERR_CREATE);
    // The local files, for messages and for writing: the "?..." options (a password among
    // them) belong to opening the rebuilt package later.
    const std::string res = StripPathOptions(res_path);
    const std::string package = StripPathOptions(package_path);
    if (buffer_.size() != ZPK_BACKUP_BUFFER_SIZE) buffer_.assign(ZPK_BACKUP_BUFFER_SIZE, 0);

    binary_file_reader reader;
    if (!reader.Open(res)) return Fail(ZPK_BACKUP_ERR_CONTAINER, "Failed to open cfile:", res);
    // The package is never written over a file, and naming the backup itself is refused first.
    if (SameLocalFile(res, package)) {
        return Fail(ZPK_BACKUP_ERR_CREATE, "Failed to create archive:", package);
    }
    fileops out;
    if (!out.Create(package, (create_flags_ & ZPK_CREATE_REPLACE_EXISTING) != 0))
        return Fail(ZPK_BACKUP_ERR_CREATE, "Failed to create archive:", package);

    // The header record: package size and range count.
    binary_file_packer head;
    if (!reader.FindNext(ZPK_BACKUP_TAG_HEADER, 0, &head)) {
        return Fail(ZPK_BACKUP_ERR_FIND_TAG, "Find header tag failed:", package);
    }
    uint8_t header[ZPK_BACKUP_HEADER_SIZE];
    if (!reader.ReadPayload16(head, 0, header)) {
        return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
    }
    if (head.HasDigest() && !reader.VerifyRecord(head)) {
        return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
    }
    // The header's own digest record, when it stands right behind it, must match: a damaged
    // package size or range count would otherwise shape the whole rebuild.
    binary_file_packer next;
    if (reader.NextRecord(head.payload_pos, &next) && next.Type() == ZPK_BACKUP_TAG_HEADER_MD5) {
        uint8_t stored[16];
        uint8_t actual[16];
        if (!reader.ReadPayload16(next, 0, stored)) {
            return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
        }
        if (!CalculateMD5(header, sizeof(header), actual) ||
            std::memcmp(stored, actual, sizeof(actual)) != 0) {
            return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
        }
    }
    const uint64_t package_size = LoadLE64(header);
    const uint32_t range_count = LoadLE32(header + 8);

    cb_glue glue(progress);
    if (!out.SetSize(package_size, size_mode_, &glue)) {
        return Fail(ZPK_BACKUP_ERR_SET_SIZE, "Failed to set size:", package);
    }

    uint64_t position = head.payload_pos;
    MD5Context md5;
    for (uint32_t i = 0; i < range_count; ++i) {
        binary_file_packer rec;
        if (!reader.FindNext(ZPK_BACKUP_TAG_RANGE, position, &rec)) {
            return Fail(ZPK_BACKUP_ERR_FIND_TAG, "Find tag failed:", package);
        }
        position = rec.payload_pos;
        if (rec.HasDigest() && !reader.VerifyRecord(rec)) {
            return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
        }
        uint8_t range_head[ZPK_BACKUP_RANGE_HEAD_SIZE];
        if (!reader.ReadPayload16(rec, 0, range_head)) {
            return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
        }
        const uint64_t offset = LoadLE64(range_head);
        const uint64_t length = LoadLE64(range_head + 8);
        // The record must hold the bytes it announces, and they must land inside the package.
        if (length > rec.DataLength() - ZPK_BACKUP_RANGE_HEAD_SIZE) {
            return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
        }
        if (offset > package_size || length > package_size - offset) {
            return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
        }
        if (!md5.Init()) return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
        uint64_t done = 0;
        while (done < length) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), length - done));
            size_t got = 0;
            if (!reader.ReadPayload(rec, ZPK_BACKUP_RANGE_HEAD_SIZE + done, buffer_.data(), n,
                                    &got) ||
                got != n) {
                return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
            }
            md5.Update(buffer_.data(), n);
            if (!out.WriteAt(offset + done, buffer_.data(), n)) {
                return Fail(ZPK_BACKUP_ERR_WRITE, "Failed to write file :", package);
            }
            done += n;
        }
        // The range's digest record, when it stands right behind the range, must match.
        binary_file_packer digest_rec;
        if (reader.NextRecord(rec.payload_pos, &digest_rec) &&
            digest_rec.Type() == ZPK_BACKUP_TAG_RANGE_MD5) {
            uint8_t stored[16];
            uint8_t actual[16];
            if (!reader.ReadPayload16(digest_rec, 0, stored)) {
                return Fail(ZPK_BACKUP_ERR_READ, "Failed to read tag:", package);
            }
            if (!md5.Final(actual) || std::memcmp(stored, actual, sizeof(actual)) != 0) {
                return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
            }
        }
    }
    // Every range was found, but a damaged tail may have cut off a digest that would have
    // caught a bad range: the rebuild cannot be trusted.
    if (reader.DamagedTail()) return Fail(ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", package);
    if (!out.Close()) return Fail(ZPK_BACKUP_ERR_CREATE, "Failed to create archive:", package);
    return true;
}

void zpkcompress::CloseArchive() {
    if (archive_ != nullptr) {
        ClosePackageForBackup(archive_);
        archive_ = nullptr;
    }
}

bool zpkcompress::CollectRanges(TNZPKArchive* ha) {
    ranges_.clear();
    uint64_t package_size = 0;
    if (!PackageGetSize(ha, &package_size)) return false;
    const ZPKPackageHeader& header = ha->Header;
    // Every range must lie inside the package: a range outside would make the backup (and the
    // package rebuilt from it) read bytes that are not there.
    auto add = [&](uint64_t offset, uint64_t end, bool zero) {
        if (end < offset || end > package_size) return false;
        if (zero) {
            ranges_.push_back({offset, end - offset, true});
        } else {
            InsertDataRange(ranges_, {offset, end - offset, false});
        }
        return true;
    };

    // The header, where the package has it.
    if (ha->HeaderPos > UINT64_MAX - ZPK_HEADER_SIZE ||
        !add(ha->HeaderPos, ha->HeaderPos + ZPK_HEADER_SIZE, false)) {
        return false;
    }
    // The list file's stored bytes with their raw-chunk digests.
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(ha, LISTFILE_NAME, ZPK_OPEN_SCOPE_PACKAGE, &hf) || hf == nullptr) {
        return false;
    }
    const uint64_t list_pos = hf->RawFilePos;
    const uint64_t list_size =
        hf->pFileEntry != nullptr ? hf->pFileEntry->StoredSizeWithDigests() : 0;
    SFileCloseFile(hf);
    if (list_size > UINT64_MAX - list_pos || !add(list_pos, list_pos + list_size, false)) {
        return false;
    }
    // The stored tables and the piece digest table: from the HET table up to the bitmap.
    if (header.HetTablePos64 > UINT64_MAX - ha->HeaderPos) return false;
    const uint64_t tables = ha->HeaderPos + header.HetTablePos64;
    if (!add(tables, header.BitmapPos64, false)) return false;
    // The bitmap's place, kept as zeros: a rebuilt package has every piece missing.
    if (header.BitmapSize64 > UINT64_MAX - header.BitmapPos64 ||
        !add(header.BitmapPos64, header.BitmapPos64 + header.BitmapSize64, true)) {
        return false;
    }
    return true;
}

bool zpkcompress::WriteContainer(TNZPKArchive* ha, const std::string& res_path, bool* created) {
    *created = false;
    uint64_t package_size = 0;
    if (!PackageGetSize(ha, &package_size)) return false;
    if (ranges_.size() > UINT32_MAX) return false;
    if (buffer_.size() != ZPK_BACKUP_BUFFER_SIZE) buffer_.assign(ZPK_BACKUP_BUFFER_SIZE, 0);

    binary_file_writer writer;
    if (!writer.Create(res_path, (create_flags_ & ZPK_CREATE_REPLACE_EXISTING) != 0)) return false;
    *created = true;
    uint8_t header[ZPK_BACKUP_HEADER_SIZE] = {};
    StoreLE64(header, package_size);
    StoreLE32(header + 8, static_cast<uint32_t>(ranges_.size()));
    uint8_t md5[16];
    if (!writer.BeginRecord(ZPK_BACKUP_TAG_HEADER, sizeof(header), false) ||
        !writer.WriteData(header, sizeof(header)) || !CalculateMD5(header, sizeof(header), md5) ||
        !writer.BeginRecord(ZPK_BACKUP_TAG_HEADER_MD5, sizeof(md5), false) ||
        !writer.WriteData(md5, sizeof(md5))) {
        return false;
    }
    MD5Context context;
    for (const TDataRange& range : ranges_) {
        uint8_t head[ZPK_BACKUP_RANGE_HEAD_SIZE];
        StoreLE64(head, range.offset);
        StoreLE64(head + 8, range.length);
        if (!writer.BeginRecord(ZPK_BACKUP_TAG_RANGE, ZPK_BACKUP_RANGE_HEAD_SIZE + range.length,
                                false) ||
            !writer.WriteData(head, sizeof(head)) || !context.Init()) {
            return false;
        }
        uint64_t done = 0;
        while (done < range.length) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(buffer_.size(), range.length - done));
            if (range.zero) {
                std::memset(buffer_.data(), 0, n);
            } else if (!PackageReadAt(ha, range.offset + done, buffer_.data(), n)) {
                return false;
            }
            if (!context.Update(buffer_.data(), n) || !writer.WriteData(buffer_.data(), n)) {
                return false;
            }
            done += n;
        }
        if (!context.Final(md5) ||
            !writer.BeginRecord(ZPK_BACKUP_TAG_RANGE_MD5, sizeof(md5), false) ||
            !writer.WriteData(md5, sizeof(md5))) {
            return false;
        }
    }
    return writer.Close();
}

bool zpkcompress::Compress(const char* package_path, const char* res_path,
                           ZPKCompressProgress* progress) {
    return CompressKeyed(package_path, nullptr, res_path, progress);
}

bool zpkcompress::CompressKeyed(const char* package_path, const char* password,
                                const char* res_path, ZPKCompressProgress* /*progress*/) {
    if (package_path == nullptr || res_path == nullptr || IsBlankPath(package_path) ||
        IsBlankPath(res_path)) {
        return Fail(ZPK_BACKUP_ERR_INVALID_PATH);
    }
    CloseArchive();
    TNZPKArchive* ha = nullptr;
    if (!OpenPackageForBackup(package_path, password, &ha)) {
        const uint32_t code = zpk::GetLastError();
        return Fail(code != 0 ? code : zpk::ERROR_OPEN_FAILED);
    }
    archive_ = ha;
    // The backup never replaces a file; naming the package itself is refused before anything
    // is read.
    if (SameLocalFile(LocalFileBehind(package_path), res_path)) {
        CloseArchive();
        return Fail(ZPK_BACKUP_ERR_CONTAINER);
    }
    if (!CollectRanges(ha)) {
        CloseArchive();
        return Fail(ZPK_BACKUP_ERR_RANGES);
    }
    bool created = false;
    if (!WriteContainer(ha, res_path, &created)) {
        // A backup that failed is written beside its target and removed there: nothing
        // half-written reaches the target, and a file already at the target stays as it was.
        CloseArchive();
        return Fail(ZPK_BACKUP_ERR_CONTAINER);
    }
    CloseArchive();
    return true;
}

bool ZPKCompressWithPassword(ZPKCompressedFile* converter, const char* package_path,
                             const char* password, const char* res_path,
                             ZPKCompressProgress* progress) {
    auto* own = dynamic_cast<zpkcompress*>(converter);
    if (own == nullptr) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    return own->CompressKeyed(package_path, password, res_path, progress);
}

ZPKCompressedFile* CreateBackupConverter() {
    auto* converter = new (std::nothrow) zpkcompress();
    if (converter == nullptr) zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
    return converter;
}
