#pragma once
// A package image served from a backup container ("res://<container>"). The container's range
// records hold the package's header, list file and tables; every other byte of the image reads
// as zeros. The stream is read-only, so a package over it opens read-only.
//
// The container is untrusted: at opening, its header and every range are checked (ranges
// inside the recorded package size and inside their records, digests that match) and a
// container that fails is refused with 1392.
#include <cstdint>
#include <string>
#include <vector>

#include "file_stream.h"
#include "platform/critical_section.h"
#include "tagged_container.h"

struct TStreamPath;

class resfilesystem : public TFileStream {
  public:
    resfilesystem() = default;
    ~resfilesystem() override = default;
    resfilesystem(const resfilesystem&) = delete;
    resfilesystem& operator=(const resfilesystem&) = delete;

    // ZPKFileStreamInterface / TFileStream
    const char* GetFileName() override { return path_.c_str(); }
    bool Read(uint64_t offset, void* buffer, uint32_t* length) override;
    bool Write(uint64_t offset, const void* buffer, uint32_t length) override;  // false (5)
    uint64_t GetSize() override { return package_size_; }
    bool StreamWrite(uint64_t* position, const void* buffer, uint32_t length) override;  // false
    bool StreamGetSize(uint64_t* size) override;
    bool StreamSetSize(uint64_t size) override;  // false (5)
    bool StreamClose() override { return true; }
    bool StreamRead(uint64_t* position, void* buffer, uint32_t length) override;
    bool IsReadOnly() override { return true; }
    void* GetFileHandle() override { return nullptr; }

    // Reads the image: the buffer is first zeroed, then every range that overlaps the read is
    // copied in. A read that starts at or past the image's end fails with 87; one that runs
    // past it delivers the part inside and fails with 38.
    virtual bool FsRead(uint64_t position, void* buffer, uint32_t length);
    virtual bool FsWrite(uint64_t position, const void* buffer, uint32_t length);  // false (5)
    virtual bool FsGetSize(uint64_t* size);
    virtual bool FsSetSize(uint64_t size);  // false (5)
    // Opens and checks the container.
    virtual bool FsOpen(const char* path);
    virtual bool FsCreate(const char* path);  // false (5)

    uint32_t RangeCount() const { return range_count_; }
    // End of the last range: the image holds only zeros behind it.
    uint64_t GetDataEnd() override { return data_end_; }
    // The start of the first range that ends behind `offset` (or `offset` inside it).
    uint64_t NextDataOffset(uint64_t offset) override;
    // True when ranges without gaps cover [offset, offset + length).
    bool HoldsBytes(uint64_t offset, uint64_t length) override;

  private:
    struct Range {
        uint64_t offset = 0;  // in the image
        uint64_t length = 0;
        binary_file_packer record;  // data begins at record data offset 16
    };

    binary_file_reader reader_;
    uint64_t package_size_ = 0;
    uint64_t data_end_ = 0;
    uint32_t range_count_ = 0;
    std::string path_;
    std::vector<Range> ranges_;  // sorted by offset, not overlapping
    uint64_t position_ = 0;      // shared current position (callers normally pass positions)
    zpk::CriticalSection position_lock_;
    bool open_ = false;
};

// Opener of the backup-container stream kind (always read-only).
TFileStream* OpenBackupContainerStream(const TStreamPath& path, bool writable);
