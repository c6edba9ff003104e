#pragma once
// A package stored as one member of a zip file ("apk://<zip path>?<member>"). The member's
// bytes are served exactly as they lie in the zip file, so only members stored without
// compression (method 0), without encryption and without ZIP64 records can be served; others
// are refused with 50 and a message on standard error naming the reason.
//
// The zip file is untrusted: every offset, size and length read from it is checked against
// the file and the central directory before use (1392 for a damaged zip file).
#include <atomic>
#include <cstdint>
#include <string>

#include "file_stream.h"
#include "platform/file_io.h"

struct TStreamPath;

// Longest zip comment and the size of the end-of-central-directory record: the record is
// looked for within the last 65,535 + 22 bytes of the file.
constexpr uint32_t ZIP_EOCD_SIZE = 22;
constexpr uint32_t ZIP_MAX_COMMENT = 65535;

// The zip file and the values of its end-of-central-directory record.
class ZipDirectory {
  public:
    // Opens the zip file read-only and finds its end-of-central-directory record.
    bool Open(const std::string& zip_path);
    // Finds the member by its exact name (case-sensitive) and checks that it can be served:
    // stored, not encrypted, no ZIP64 values, its data inside the zip file. 2 when there is no
    // such member, 50 when it cannot be served, 1392 for damaged records.
    bool FindMember(const std::string& name, uint64_t* data_offset, uint64_t* size);
    bool ReadAt(uint64_t offset, void* buffer, size_t length) const;

    uint64_t FileSize() const { return file_size_; }
    uint64_t EndRecordPos() const { return eocd_pos_; }
    uint64_t CentralDirectoryOffset() const { return cd_offset_; }
    const std::string& Comment() const { return comment_; }

  private:
    bool FindEndRecord();

    std::string path_;
    zpk::PosixFile file_;
    uint64_t file_size_ = 0;
    uint64_t eocd_pos_ = 0;
    uint64_t cd_offset_ = 0;
    uint64_t cd_size_ = 0;
    uint32_t entry_count_ = 0;
    std::string comment_;
};

// The raw stream of one zip member; never writable.
class AndroidZipFileStream : public ITFileStream {
  public:
    AndroidZipFileStream() = default;
    ~AndroidZipFileStream() override = default;
    AndroidZipFileStream(const AndroidZipFileStream&) = delete;
    AndroidZipFileStream& operator=(const AndroidZipFileStream&) = delete;

    bool OpenMember(const std::string& zip_path, const std::string& member);

    // Reads that reach past the member's end fail (38) without reading.
    bool Read(uint64_t* position, void* buffer, uint32_t length) override;
    bool Write(uint64_t* position, const void* buffer, uint32_t length) override;  // false (5)
    bool GetSize(uint64_t* size) override;
    bool SetSize(uint64_t size) override;  // false (5)
    // `path` is an "apk://<zip>?<member>" text; `writable` fails with 100009.
    bool Open(const char* path, bool writable) override;
    bool Create(const char* path) override;  // false (5)
    bool IsReadOnly() override { return true; }

    uint64_t DataOffset() const { return data_offset_; }

  private:
    ZipDirectory directory_;
    uint64_t data_offset_ = 0;
    uint64_t size_ = 0;
    std::atomic<uint64_t> position_{0};  // shared by readers on several threads
    bool open_ = false;
};

// Opener of the zip-member stream kind: a TFileStream_imp whose path text is
// "apk://<zip>?<member>", over an AndroidZipFileStream.
TFileStream* OpenZipMemberStream(const TStreamPath& path, bool writable);
