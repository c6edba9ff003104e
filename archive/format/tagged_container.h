#pragma once
// Tagged container file: a plain file of records that follow one another without gaps and
// without a file header. Each record is a 12-byte head (64-bit payload length, 32-bit tag
// word) and its payload; a record whose tag flags are non-zero ends its payload with the MD5
// of the data before it. Backups of packages are written in this form.
//
// The container is untrusted input: the reader keeps only records that lie wholly inside the
// file, and every offset and count that a caller passes is checked against the record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"

// Size of a record head: 8 bytes of length, 4 bytes of tag word.
constexpr uint64_t TAGGED_RECORD_HEAD_SIZE = 12;
// Size of the in-record digest.
constexpr uint64_t TAGGED_RECORD_DIGEST_SIZE = 16;
// A length written while the final length is not yet known.
constexpr uint64_t TAGGED_RECORD_UNKNOWN_LENGTH = ~0ull;
// Records are digested and copied in pieces of this many bytes.
constexpr size_t TAGGED_CONTAINER_PIECE_SIZE = 512000;
// The reader keeps at most this many records; a container made of more is treated as
// damaged from there on (the list would otherwise grow with the file's size).
constexpr size_t TAGGED_CONTAINER_MAX_RECORDS = 1u << 20;

// Descriptor of one record.
struct binary_file_packer {
    uint32_t tag = 0;                                // bits 0..23 type, bits 24..31 flags
    uint64_t length = 0;                             // payload bytes, digest included
    uint64_t payload_pos = TAGGED_RECORD_HEAD_SIZE;  // file offset right behind the head

    uint32_t Type() const { return tag & 0xFFFFFFu; }
    uint32_t Flags() const { return tag >> 24; }
    bool HasDigest() const { return Flags() >= 1; }
    // Bytes of data before the digest. A digest record shorter than its digest has none.
    uint64_t DataLength() const {
        if (!HasDigest()) return length;
        return length >= TAGGED_RECORD_DIGEST_SIZE ? length - TAGGED_RECORD_DIGEST_SIZE : 0;
    }
    uint64_t DigestPos() const { return payload_pos + DataLength(); }
    uint64_t HeadPos() const { return payload_pos - TAGGED_RECORD_HEAD_SIZE; }
};

class binary_file_reader {
  public:
    binary_file_reader() = default;
    binary_file_reader(const binary_file_reader&) = delete;
    binary_file_reader& operator=(const binary_file_reader&) = delete;

    // Opens the file for reading and scans every record head. False only when the file
    // cannot be opened (last error from the system). A damaged tail (a short head, a length
    // that runs past the end of the file, a digest record shorter than its digest) ends the
    // list; DamagedTail() then answers true.
    bool Open(const std::string& path);
    void Close();

    // The first record of `type`, in file order, whose payload position is above `position`.
    bool FindNext(uint32_t type, uint64_t position, binary_file_packer* out) const;
    // The last record of `type` whose payload position is below `position`.
    bool FindPrev(uint32_t type, uint64_t position, binary_file_packer* out) const;
    // The same for records of any type.
    bool NextRecord(uint64_t position, binary_file_packer* out) const;
    bool PrevRecord(uint64_t position, binary_file_packer* out) const;

    // Reads up to `count` bytes at `offset` of the record's data; a count that reaches past
    // the data is cut at its end. A short read is not a failure: `*read` tells how many.
    // An offset past the data length fails with 87.
    bool ReadPayload(const binary_file_packer& rec, uint64_t offset, void* buffer, size_t count,
                     size_t* read) const;
    // Reads exactly 16 data bytes at `offset`: false for a failed read (its error) or a short one.
    bool ReadPayload16(const binary_file_packer& rec, uint64_t offset, uint8_t out[16]) const;
    // Reads the first 16 data bytes, hands out the first 12, and checks the MD5 of the 16 bytes
    // against the record's digest. False for a record without a digest, a failed or short read,
    // or a mismatch (1392).
    bool ReadVerified16(const binary_file_packer& rec, uint8_t out12[12]) const;
    // True when the MD5 of the record's data equals its stored digest (false, 1392, otherwise,
    // and for a record without a digest).
    bool VerifyRecord(const binary_file_packer& rec) const;
    // MD5 of `length` bytes of the record's data from `offset` on, read in pieces.
    bool DigestData(const binary_file_packer& rec, uint64_t offset, uint64_t length,
                    uint8_t out[16]) const;
    // An empty container is good; otherwise the first type-1 record names, in its data bytes
    // 8..11, how many records follow it, and each of those that carries a digest must verify.
    bool VerifyAll() const;

    const std::vector<binary_file_packer>& Records() const { return records_; }
    uint64_t FileSize() const { return file_size_; }
    bool DamagedTail() const { return damaged_tail_; }
    // Error of the read that ended the scan (0 when the scan reached the end cleanly).
    uint32_t ScanError() const { return scan_error_; }

  private:
    bool ReadExact(uint64_t pos, void* buffer, size_t count) const;

    std::vector<binary_file_packer> records_;
    zpk::PosixFile file_;
    uint64_t file_size_ = 0;
    uint64_t scan_pos_ = 0;
    uint32_t scan_error_ = 0;
    bool damaged_tail_ = false;
    binary_file_packer spare_;
};

class binary_file_writer {
  public:
    binary_file_writer() = default;
    // A file never closed successfully is removed: nothing half-written stays behind.
    ~binary_file_writer();
    binary_file_writer(const binary_file_writer&) = delete;
    binary_file_writer& operator=(const binary_file_writer&) = delete;

    // Starts a new file: 183 when `path` exists, unless `replace`. The records go to a
    // temporary file beside it ("<path>.partial-<random>") until Close.
    bool Create(const std::string& path, bool replace = false);
    // Finishes the open record, syncs the file and moves it to the path given to Create,
    // replacing a file there only when Create was told to (else 183 when a file appeared
    // there meanwhile; the temporary file is then removed).
    bool Close();

    // Finishes the open record and starts the next one right behind it. `length` is the data
    // length, or TAGGED_RECORD_UNKNOWN_LENGTH when it is fixed at finishing. With `digest`,
    // 16 bytes are added for the MD5 and flag 1 is set in the tag word.
    bool BeginRecord(uint32_t tag, uint64_t length, bool digest);
    // Appends at the current write offset; the data must end within the record's data length.
    bool WriteData(const void* buffer, size_t count);
    // Writes at `offset` of the data; the write offset moves to the end of that write.
    bool WriteData(const void* buffer, size_t count, uint64_t offset);
    // Reads the record's data back, takes its MD5 and writes it at the digest position.
    bool WriteDigest(const binary_file_packer& rec);
    // Fixes an unknown length, checks that every data byte was written, writes the digest and
    // the final length. True when no record is open.
    bool FinishRecord();

    bool IsOpen() const { return file_.IsOpen(); }
    const binary_file_packer& Current() const { return current_; }

  private:
    uint64_t DataCapacity() const;

    zpk::PosixFile file_;
    std::string target_;     // the path given to Create
    std::string temp_path_;  // where the records are written until Close
    bool replace_ = false;   // Close may replace a file at the target
    uint64_t data_end_ = 0;
    uint64_t write_offset_ = 0;
    binary_file_packer current_;
    bool record_open_ = false;
    bool have_record_ = false;  // a record was begun, so the next one follows it
    bool unknown_length_ = false;
};
