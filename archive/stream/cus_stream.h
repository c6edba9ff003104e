#pragma once
// A package image inside a custom resource file ("cus://<file>"). The file starts with a
// 148-byte header that gives the image size and up to five segments, each a run of file bytes
// placed at some position of the image; image bytes that no segment holds read as zeros.
// Only segment A takes writes. The stream answers read-only, so a package over it opens
// read-only.
//
// The file is untrusted: at opening every segment must lie inside the file and inside the
// image (10010 otherwise).
#include <cstdint>
#include <string>

#include "file_stream.h"
#include "platform/critical_section.h"
#include "platform/file_io.h"

struct TStreamPath;

constexpr uint32_t CUS_HEADER_SIZE = 148;
constexpr uint32_t CUS_SIGNATURE = 0x013378F2;
constexpr uint32_t CUS_NO_IMAGE_START = 0xFFFFFFFFu;

// One segment: where its bytes lie in the file, how many, where they lie in the image.
struct CusSegment {
    uint32_t file_offset = 0;
    uint32_t length = 0;
    uint32_t image_start = CUS_NO_IMAGE_START;  // none

    bool InImage() const { return image_start != CUS_NO_IMAGE_START && length != 0; }
};

// The header fields this library uses, and their places in the stored header.
struct CusResourceHeader {
    uint32_t signature = CUS_SIGNATURE;
    uint32_t header_size = CUS_HEADER_SIZE;
    uint32_t image_size = 0;
    CusSegment segment_b, segment_c, segment_d, segment_e, segment_a;

    static constexpr uint32_t kImageSizeOffset = 36;
    static constexpr uint32_t kSegmentBOffset = 56;  // then C at 68, D at 80, E at 92, A at 104

    // A fresh header as stored (the fields this library does not use keep their fresh values).
    void ToBytes(uint8_t out[CUS_HEADER_SIZE]) const;
    void FromBytes(const uint8_t in[CUS_HEADER_SIZE]);
};

class curesfilesystem : public TFileStream {
  public:
    curesfilesystem() = default;
    ~curesfilesystem() override = default;
    curesfilesystem(const curesfilesystem&) = delete;
    curesfilesystem& operator=(const curesfilesystem&) = delete;

    const char* GetFileName() override { return path_.c_str(); }
    bool Read(uint64_t offset, void* buffer, uint32_t* length) override;
    bool Write(uint64_t offset, const void* buffer, uint32_t length) override;  // false
    uint64_t GetSize() override { return header_.image_size; }
    // Writes only inside segment A; the file must have been opened writable.
    bool StreamWrite(uint64_t* position, const void* buffer, uint32_t length) override;
    bool StreamGetSize(uint64_t* size) override;
    bool StreamSetSize(uint64_t size) override;  // false
    bool StreamClose() override;
    // The whole read must lie inside the image (10010 otherwise). The buffer is zeroed, then
    // the bytes of every segment that overlaps the read are copied in (segment A wins where
    // segments overlap, then B, C, D, E).
    bool StreamRead(uint64_t* position, void* buffer, uint32_t length) override;
    bool IsReadOnly() override { return true; }
    void* GetFileHandle() override { return nullptr; }

    // Opens the file ("rb+" when writable, else "rb") and reads and checks its header.
    virtual bool FsOpen(const char* path, bool writable);

    const CusResourceHeader& Header() const { return header_; }
    // End of the last segment in the image: the image holds only zeros behind it.
    uint64_t GetDataEnd() override;
    // The start of the first segment in the image that ends behind `offset`.
    uint64_t NextDataOffset(uint64_t offset) override;
    // True when segments in the image cover [offset, offset + length) without a gap.
    bool HoldsBytes(uint64_t offset, uint64_t length) override;

  private:
    CusResourceHeader header_;
    zpk::PosixFile file_;
    std::string path_;
    uint64_t file_size_ = 0;
    uint64_t position_ = 0;
    zpk::CriticalSection position_lock_;
};

// Opener of the custom-resource stream kind.
TFileStream* OpenCustomResourceStream(const TStreamPath& path, bool writable);
