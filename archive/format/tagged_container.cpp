#include "tagged_container.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/primitives.h"

namespace {

// Index of the first record whose payload position is above `position`.
size_t FirstAbove(const std::vector<binary_file_packer>& records, uint64_t position) {
    auto it = std::upper_bound(
        records.begin(), records.end(), position,
        [](uint64_t pos, const binary_file_packer& rec) { return pos < rec.payload_pos; });
    return static_cast<size_t>(it - records.begin());
}

// Number of records whose payload position is below `position`.
size_t CountBelow(const std::vector<binary_file_packer>& records, uint64_t position) {
    auto it = std::lower_bound(
        records.begin(), records.end(), position,
        [](const binary_file_packer& rec, uint64_t pos) { return rec.payload_pos < pos; });
    return static_cast<size_t>(it - records.begin());
}

// MD5 of `length` payload bytes, read through `read(done, piece, n)` in pieces of at most
// TAGGED_CONTAINER_PIECE_SIZE bytes, so a huge record never needs a buffer of its size.
template <typename Read>
bool DigestInPieces(uint64_t length, const Read& read, uint8_t out[16]) {
    MD5Context md5;
    if (!md5.Init()) return false;
    std::vector<uint8_t> piece(
        static_cast<size_t>(std::min<uint64_t>(length, TAGGED_CONTAINER_PIECE_SIZE)));
    uint64_t done = 0;
    while (done < length) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done));
        if (!read(done, piece.data(), n)) return false;
        if (!md5.Update(piece.data(), n)) return false;
        done += n;
    }
    return md5.Final(out);
}

constexpr uint32_t kAnyType = ~0u;

bool TypeMatches(const binary_file_packer& rec, uint32_t type) {
    return type == kAnyType || rec.Type() == type;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

bool binary_file_reader::Open(const std::string& path) {
    Close();
    if (!file_.Open(path, zpk::FileOpenMode::ReadOnly)) return false;
    if (!file_.Size(&file_size_)) {
        file_.Close();
        return false;
    }
    // Records are appended only while each lies wholly inside the file, so every descriptor in
    // the list can be read without further range checks against the file size.
    scan_pos_ = 0;
    while (true) {
        if (scan_pos_ == file_size_) break;
        if (records_.size() >= TAGGED_CONTAINER_MAX_RECORDS) {
            damaged_tail_ = true;
            break;
        }
        uint8_t head[TAGGED_RECORD_HEAD_SIZE];
        size_t got = 0;
        if (!file_.ReadSomeAt(scan_pos_, head, sizeof(head), &got)) {
            scan_error_ = zpk::GetLastError();
            damaged_tail_ = true;
            break;
        }
        if (got < sizeof(head)) {
            scan_error_ = zpk::ERROR_HANDLE_EOF;
            damaged_tail_ = true;
            break;
        }
        binary_file_packer rec;
        rec.length = LoadLE64(head);
        rec.tag = LoadLE32(head + 8);
        rec.payload_pos = scan_pos_ + TAGGED_RECORD_HEAD_SIZE;
        // scan_pos_ <= file_size_ - 12 here, so payload_pos <= file_size_.
        if (rec.length > file_size_ - rec.payload_pos ||
            (rec.HasDigest() && rec.length < TAGGED_RECORD_DIGEST_SIZE)) {
            scan_error_ = zpk::ERROR_FILE_CORRUPT;
            damaged_tail_ = true;
            break;
        }
        records_.push_back(rec);
        scan_pos_ = rec.payload_pos + rec.length;
    }
    return true;
}

void binary_file_reader::Close() {
    records_.clear();
    file_.Close();
    file_size_ = 0;
    scan_pos_ = 0;
    scan_error_ = 0;
    damaged_tail_ = false;
    spare_ = binary_file_packer{};
}

bool binary_file_reader::FindNext(uint32_t type, uint64_t position, binary_file_packer* out) const {
    for (size_t i = FirstAbove(records_, position); i < records_.size(); ++i) {
        if (TypeMatches(records_[i], type)) {
            if (out) *out = records_[i];
            return true;
        }
    }
    return false;
}

bool binary_file_reader::FindPrev(uint32_t type, uint64_t position, binary_file_packer* out) const {
    for (size_t i = CountBelow(records_, position); i > 0; --i) {
        if (TypeMatches(records_[i - 1], type)) {
            if (out) *out = records_[i - 1];
            return true;
        }
    }
    return false;
}

bool binary_file_reader::NextRecord(uint64_t position, binary_file_packer* out) const {
    return FindNext(kAnyType, position, out);
}

bool binary_file_reader::PrevRecord(uint64_t position, binary_file_packer* out) const {
    return FindPrev(kAnyType, position, out);
}

bool binary_file_reader::ReadExact(uint64_t pos, void* buffer, size_t count) const {
    return file_.ReadAt(pos, buffer, count);
}

bool binary_file_reader::ReadPayload(const binary_file_packer& rec, uint64_t offset, void* buffer,
                                     size_t count, size_t* read) const {
    if (read) *read = 0;
    if (!file_.IsOpen()) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    const uint64_t data_length = rec.DataLength();
    if (offset > data_length || (count != 0 && buffer == nullptr))
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    if (rec.payload_pos > UINT64_MAX - data_length) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    uint64_t want = std::min<uint64_t>(count, data_length - offset);
    size_t got = 0;
    if (!file_.ReadSomeAt(rec.payload_pos + offset, buffer, static_cast<size_t>(want), &got)) {
        if (read) *read = got;
        return false;
    }
    if (read) *read = got;
    return true;
}

bool binary_file_reader::ReadPayload16(const binary_file_packer& rec, uint64_t offset,
                                       uint8_t out[16]) const {
    size_t got = 0;
    return ReadPayload(rec, offset, out, 16, &got) && got == 16;
}

bool binary_file_reader::ReadVerified16(const binary_file_packer& rec, uint8_t out12[12]) const {
    if (!rec.HasDigest() || rec.DataLength() < 16) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    uint8_t data[16];
    uint8_t stored[16];
    uint8_t actual[16];
    if (!ReadExact(rec.payload_pos, data, sizeof(data))) return false;
    if (!ReadExact(rec.DigestPos(), stored, sizeof(stored))) return false;
    if (!CalculateMD5(data, sizeof(data), actual)) return false;
    std::memcpy(out12, data, 12);
    if (std::memcmp(actual, stored, sizeof(actual)) != 0) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    return true;
}

bool binary_file_reader::DigestData(const binary_file_packer& rec, uint64_t offset, uint64_t length,
                                    uint8_t out[16]) const {
    const uint64_t data_length = rec.DataLength();
    if (offset > data_length || length > data_length - offset)
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    return DigestInPieces(
        length,
        [&](uint64_t done, uint8_t* piece, size_t n) {
            return ReadExact(rec.payload_pos + offset + done, piece, n);
        },
        out);
}

bool binary_file_reader::VerifyRecord(const binary_file_packer& rec) const {
    if (!rec.HasDigest()) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    uint8_t actual[16];
    uint8_t stored[16];
    if (!DigestData(rec, 0, rec.DataLength(), actual)) return false;
    if (!ReadExact(rec.DigestPos(), stored, sizeof(stored))) return false;
    if (std::memcmp(actual, stored, sizeof(actual)) != 0) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    return true;
}

bool binary_file_reader::VerifyAll() const {
    if (!file_.IsOpen()) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    // A damaged tail is a damaged container, whatever the records before it say.
    if (damaged_tail_) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    if (records_.empty()) return true;
    size_t first = records_.size();
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].Type() == 1) {
            first = i;
            break;
        }
    }
    if (first == records_.size()) return true;
    const binary_file_packer& head = records_[first];
    uint8_t data[16] = {};
    if (head.HasDigest()) {
        if (!ReadVerified16(head, data)) return false;
    } else {
        size_t got = 0;
        if (!ReadPayload(head, 0, data, 16, &got)) return false;
        if (got != 16) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    }
    const uint32_t count = LoadLE32(data + 8);
    if (count > records_.size() - first - 1) return zpk::Fail(zpk::ERROR_FILE_CORRUPT);
    for (size_t i = first + 1; i <= first + count; ++i) {
        if (records_[i].HasDigest() && !VerifyRecord(records_[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writer

binary_file_writer::~binary_file_writer() {
    file_.Close();
    if (!temp_path_.empty()) zpk::RemoveFile(temp_path_);
}

bool binary_file_writer::Create(const std::string& path, bool replace) {
    file_.Close();
    if (!temp_path_.empty()) zpk::RemoveFile(temp_path_);
    temp_path_.clear();
    record_open_ = false;
    have_record_ = false;
    unknown_length_ = false;
    data_end_ = 0;
    write_offset_ = 0;
    current_ = binary_file_packer{};
    struct stat st {};
    if (!replace && ::lstat(path.c_str(), &st) == 0) return zpk::Fail(zpk::ERROR_ALREADY_EXISTS);
    target_ = path;
    replace_ = replace;
    return zpk::CreateTempFileBeside(path, ".partial-", &file_, &temp_path_);
}

bool binary_file_writer::Close() {
    if (!file_.IsOpen()) return true;
    bool ok = FinishRecord() && file_.Sync();
    // Moved while still open: its lock tells a cleaner of stale temporaries that it is live.
    if (ok && !temp_path_.empty()) {
        ok = replace_ ? zpk::RenameReplacing(temp_path_, target_)
                      : zpk::RenameNoReplace(temp_path_, target_);
        if (ok) temp_path_.clear();
    }
    file_.Close();
    if (ok && temp_path_.empty()) ok = zpk::SyncParentDirectory(target_);
    return ok;
}

uint64_t binary_file_writer::DataCapacity() const {
    return unknown_length_ ? UINT64_MAX : current_.DataLength();
}

bool binary_file_writer::BeginRecord(uint32_t tag, uint64_t length, bool digest) {
    if (!file_.IsOpen()) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (!FinishRecord()) return false;
    const bool unknown = length == TAGGED_RECORD_UNKNOWN_LENGTH;
    uint64_t stored_length = length;
    if (digest) {
        tag = (tag & 0xFFFFFFu) | (1u << 24);
        if (!unknown) {
            if (length > UINT64_MAX - TAGGED_RECORD_DIGEST_SIZE - 1)
                return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
            stored_length += TAGGED_RECORD_DIGEST_SIZE;
        }
    }
    uint64_t payload_pos = TAGGED_RECORD_HEAD_SIZE;
    if (have_record_) {
        const uint64_t prev_end = current_.payload_pos + current_.length;
        if (current_.length > UINT64_MAX - current_.payload_pos ||
            prev_end > UINT64_MAX - TAGGED_RECORD_HEAD_SIZE) {
            return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
        }
        payload_pos = prev_end + TAGGED_RECORD_HEAD_SIZE;
    }
    uint8_t head[TAGGED_RECORD_HEAD_SIZE];
    StoreLE64(head, stored_length);
    StoreLE32(head + 8, tag);
    if (!file_.WriteAt(payload_pos - TAGGED_RECORD_HEAD_SIZE, head, sizeof(head))) return false;
    current_.tag = tag;
    current_.length = stored_length;
    current_.payload_pos = payload_pos;
    unknown_length_ = unknown;
    data_end_ = 0;
    write_offset_ = 0;
    record_open_ = true;
    have_record_ = true;
    return true;
}

bool binary_file_writer::WriteData(const void* buffer, size_t count) {
    return WriteData(buffer, count, write_offset_);
}

bool binary_file_writer::WriteData(const void* buffer, size_t count, uint64_t offset) {
    if (!record_open_ || !file_.IsOpen()) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    const uint64_t capacity = DataCapacity();
    if ((count != 0 && buffer == nullptr) || offset > capacity || count > capacity - offset ||
        offset > UINT64_MAX - current_.payload_pos ||
        count > UINT64_MAX - current_.payload_pos - offset) {
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (count != 0 && !file_.WriteAt(current_.payload_pos + offset, buffer, count)) return false;
    write_offset_ = offset + count;
    data_end_ = std::max(data_end_, write_offset_);
    return true;
}

bool binary_file_writer::WriteDigest(const binary_file_packer& rec) {
    if (!file_.IsOpen()) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    if (!rec.HasDigest()) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    const uint64_t length = rec.DataLength();
    uint8_t digest[16];
    if (!DigestInPieces(
            length,
            [&](uint64_t done, uint8_t* piece, size_t n) {
                return file_.ReadAt(rec.payload_pos + done, piece, n);
            },
            digest)) {
        return false;
    }
    return file_.WriteAt(rec.DigestPos(), digest, sizeof(digest));
}

bool binary_file_writer::FinishRecord() {
    if (!record_open_) return true;
    if (unknown_length_) {
        uint64_t length = data_end_;
        if (current_.HasDigest()) {
            if (length > UINT64_MAX - TAGGED_RECORD_DIGEST_SIZE)
                return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
            length += TAGGED_RECORD_DIGEST_SIZE;
        }
        current_.length = length;
        unknown_length_ = false;
    }
    if (current_.DataLength() != data_end_) {
        // Not every data byte was written: the record stays open and refuses to finish.
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    if (current_.HasDigest() && !WriteDigest(current_)) return false;
    uint8_t length_field[8];
    StoreLE64(length_field, current_.length);
    if (!file_.WriteAt(current_.HeadPos(), length_field, sizeof(length_field))) return false;
    record_open_ = false;
    return true;
}
