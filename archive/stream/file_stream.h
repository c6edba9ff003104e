#pragma once
// Byte streams under packages. Every package is read and written through one of these,
// never through a file descriptor directly, so a package may also live inside a zip file or
// a backup container.
#include <cstdint>
#include <memory>
#include <string>

#include "zpk/file_stream_interface.h"

// The library's stream base. A null position pointer means the stream's current position,
// which is shared by all users of the stream, so the library passes explicit positions.
class TFileStream : public ZPKFileStreamInterface {
  public:
    virtual bool StreamWrite(uint64_t* position, const void* buffer, uint32_t length) = 0;
    virtual bool StreamGetSize(uint64_t* size) = 0;
    virtual bool StreamSetSize(uint64_t size) = 0;
    // Closes what lies under the stream; the object stays valid (as an empty stream that
    // fails every operation with 6) until its owner destroys it.
    virtual bool StreamClose() = 0;
    virtual bool StreamRead(uint64_t* position, void* buffer, uint32_t length) = 0;
    virtual bool IsReadOnly() = 0;
    // No stream kind of this library offers a descriptor for memory mapping: always null.
    virtual void* GetFileHandle() = 0;
    // End of the bytes the stream really holds; from there to its size everything reads as
    // zeros (the holes of a backup or custom resource image). A search for data stops there,
    // so a small container that claims a huge image costs no work for the claim.
    virtual uint64_t GetDataEnd() { return GetSize(); }
    // The lowest offset at or after `offset` where the stream holds bytes; everything between
    // reads as zeros. A search skips to it instead of reading the holes. A local file answers
    // what its file system knows of its holes (a sparse file of any size costs nothing for
    // them); other streams over real bytes answer `offset`.
    virtual uint64_t NextDataOffset(uint64_t offset) { return offset; }
    // True when every byte of [offset, offset + length) lies in bytes the stream holds (none in
    // a hole). What is read into memory is checked with it first, so that an image claiming a
    // huge size cannot make its holes cost memory and time. Streams over real files: true.
    virtual bool HoldsBytes(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
        return true;
    }
    // Makes what was written durable (fsync where there is a file below).
    virtual bool SyncToDisk() { return true; }
    // Makes [offset, offset + length), which must lie inside the stream, read as zeros by
    // giving its blocks back to the file system (a hole; the size stays). False when this
    // stream or its file system cannot: the caller then writes the zeros itself.
    virtual bool PunchHole(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
        return false;
    }
    // A new file is written under a temporary name beside its target: this moves it into
    // place without replacing anything (183 when a file appeared at the target meanwhile).
    // Until then, destroying the stream removes the temporary file. Other streams: true.
    virtual bool Publish() { return true; }
    // True for a new file not yet moved into place.
    virtual bool IsUnpublished() { return false; }
    // The file's device, inode and birth time (0 where the file system keeps none), for
    // streams over a local file; false for other streams.
    virtual bool FileIdentity(uint64_t identity[3]) {
        (void)identity;
        return false;
    }
};

// The raw stream inside the library (a local file, a zip member, ...).
class ITFileStream {
  public:
    virtual ~ITFileStream() = default;
    virtual bool Read(uint64_t* position, void* buffer, uint32_t length) = 0;
    virtual bool Write(uint64_t* position, const void* buffer, uint32_t length) = 0;
    virtual bool GetSize(uint64_t* size) = 0;
    virtual bool SetSize(uint64_t size) = 0;
    virtual bool Open(const char* path, bool writable) = 0;
    virtual bool Create(const char* path) = 0;
    // True when the stream was opened without write access.
    virtual bool IsReadOnly() = 0;
    virtual bool Sync() { return true; }
    // As TFileStream::PunchHole.
    virtual bool PunchHole(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
        return false;
    }
    virtual bool Publish() { return true; }
    virtual bool IsUnpublished() { return false; }
    virtual bool FileIdentity(uint64_t identity[3]) {
        (void)identity;
        return false;
    }
    // As TFileStream::NextDataOffset.
    virtual uint64_t NextDataOffset(uint64_t offset) { return offset; }
};

// A TFileStream over an owned inner raw stream.
class TFileStream_imp : public TFileStream {
  public:
    TFileStream_imp() = default;
    explicit TFileStream_imp(const std::string& path_text) : path_text_(path_text) {}
    ~TFileStream_imp() override = default;
    TFileStream_imp(const TFileStream_imp&) = delete;
    TFileStream_imp& operator=(const TFileStream_imp&) = delete;

    void SetPathText(const std::string& text) { path_text_ = text; }
    void SetInner(std::unique_ptr<ITFileStream> inner) { inner_ = std::move(inner); }
    ITFileStream* Inner() { return inner_.get(); }

    const char* GetFileName() override { return path_text_.c_str(); }
    bool Read(uint64_t offset, void* buffer, uint32_t* length) override;
    bool Write(uint64_t offset, const void* buffer, uint32_t length) override;
    uint64_t GetSize() override;

    bool StreamWrite(uint64_t* position, const void* buffer, uint32_t length) override;
    bool StreamGetSize(uint64_t* size) override;
    bool StreamSetSize(uint64_t size) override;
    bool StreamClose() override;
    bool StreamRead(uint64_t* position, void* buffer, uint32_t length) override;
    bool IsReadOnly() override;
    void* GetFileHandle() override { return nullptr; }
    bool SyncToDisk() override { return !inner_ || inner_->Sync(); }
    bool PunchHole(uint64_t offset, uint64_t length) override {
        return inner_ && inner_->PunchHole(offset, length);
    }
    bool Publish() override { return !inner_ || inner_->Publish(); }
    bool IsUnpublished() override { return inner_ && inner_->IsUnpublished(); }
    bool FileIdentity(uint64_t identity[3]) override {
        return inner_ && inner_->FileIdentity(identity);
    }
    uint64_t NextDataOffset(uint64_t offset) override {
        return inner_ ? inner_->NextDataOffset(offset) : offset;
    }

  private:
    std::string path_text_;  // no length cut: paths are std::string throughout
    std::unique_ptr<ITFileStream> inner_;
};
