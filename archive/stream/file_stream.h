#pragma once
// Byte streams under packages. Every package is read and written through one of these,
// never through a file descriptor directly, so a package may also live inside a zip file or
// a backup container.
#include <cstdint>
#include <memory>
#include <string>

struct TStreamPath;

// The stream interface that callers outside the library see.
class ZPKFileStreamInterface {
  public:
    // The stream's path text, without any "?..." options.
    virtual const char* GetFileName() = 0;
    // Reads *length bytes at offset; true only when all of them were read. *length is not
    // changed.
    virtual bool Read(uint64_t offset, void* buffer, uint32_t* length) = 0;
    virtual bool Write(uint64_t offset, const void* buffer, uint32_t length) = 0;
    // The size in bytes; 0 when it cannot be determined (the last error then says why).
    virtual uint64_t GetSize() = 0;
    virtual ~ZPKFileStreamInterface() = default;
};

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
    // reads as zeros. A search skips to it instead of reading the holes. Streams over real
    // files answer `offset`.
    virtual uint64_t NextDataOffset(uint64_t offset) { return offset; }
    // True when every byte of [offset, offset + length) lies in bytes the stream holds (none in
    // a hole). What is read into memory is checked with it first, so that an image claiming a
    // huge size cannot make its holes cost memory and time. Streams over real files: true.
    virtual bool HoldsBytes(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
        return true;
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

  private:
    std::string path_text_;  // no length cut: paths are std::string throughout
    std::unique_ptr<ITFileStream> inner_;
};

// Opens the stream that the path text names. Null on failure with the last error set:
// 110 for a path that does not parse ("apk://" without "?"), 50 for a stream kind whose
// opener is not part of this build, else the error of the opener.
TFileStream* FileStream_OpenFile(const char* path, bool writable);

// Creates a new local file as a stream. Packages are only created as local files: another
// kind answers null and leaves the last error alone. The file must not exist yet (one
// O_CREAT|O_EXCL open): an existing one gives 183 and is left as it is. A path that does not
// parse answers null with errno set to -1 and the last error 110.
TFileStream* FileStream_CreateFile(const char* path);

// Stream kinds other than local files (zip members, backup containers, custom resource
// files) are opened by a module of their own that registers its opener here, for instance
// from the facade's initialisation. All kind dispatch goes through OpenStreamOfKind.
using ZPKStreamOpener = TFileStream* (*)(const TStreamPath& path, bool writable);
// False for a kind outside 0..3 or for the local-file kind, which is built in.
bool FileStream_SetKindOpener(int kind, ZPKStreamOpener opener);
TFileStream* OpenStreamOfKind(const TStreamPath& path, bool writable);
