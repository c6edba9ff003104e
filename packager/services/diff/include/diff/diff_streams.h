#pragma once
// The streams the diff actions hand to a plug-in: package files and work files behind the
// plug-in API's stream interfaces. An adapter never closes a package file; the action that
// opened the file closes it after the plug-in is done.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"
#include "zpk/primitives.h"
#include "zpk_diff_api.h"

class TNZPKArchive;

namespace zpk::services {

class EntryRewrite;

// A package file a differ reads (either side).
class ZPKDiffInFileStreamImp final : public ZPKDiffInFileStream {
  public:
    ZPKDiffInFileStreamImp(ZPKFileInterface* file, std::string name)
        : file_(file), name_(std::move(name)) {}
    uint64_t Size() noexcept override;
    bool Read(uint32_t position, void* buffer, uint32_t length,
              uint32_t* bytes_read) noexcept override;
    const char* Name() noexcept override { return name_.c_str(); }

  private:
    ZPKFileInterface* file_;
    std::string name_;
};

// The work file a differ's diff data goes to (writes are gathered into blocks).
class WZPKDiffOutDiffFileStreamImp final : public ZPKDiffOutDiffFileStream {
  public:
    explicit WZPKDiffOutDiffFileStreamImp(PosixFile file);
    ~WZPKDiffOutDiffFileStreamImp() override;  // closes the file (use Close to know it worked)
    bool Write(uint32_t length, const void* buffer) noexcept override;
    bool Put(uint8_t byte) noexcept override { return PutByte(byte); }
    bool PutByte(uint8_t byte) noexcept override;
    // Writes what is gathered and closes the file; false when anything failed.
    bool Close();

  private:
    bool Flush();

    PosixFile file_;
    std::vector<uint8_t> gathered_;
    uint64_t offset_ = 0;
    bool failed_ = false;
};

// The old package file a merger reads.
class ZPKPatchInFileStreamImp final : public ZPKPatchInFileStream {
  public:
    ZPKPatchInFileStreamImp(ZPKFileInterface* file, std::string name)
        : file_(file), name_(std::move(name)) {}
    bool Seek(uint32_t position) noexcept override;
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override;
    uint32_t Size() noexcept override;
    const char* Name() noexcept override { return name_.c_str(); }

  private:
    ZPKFileInterface* file_;
    std::string name_;
};

// The diff data (a file of the diff package) a merger reads from start to end.
class ZPKPatchInDiffStreamImp final : public ZPKPatchInDiffStream {
  public:
    explicit ZPKPatchInDiffStreamImp(ZPKFileInterface* file) : file_(file) {}
    bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept override;

  private:
    ZPKFileInterface* file_;
};

// The output package's existing entry a merger rebuilds: the bytes are stored in place as the
// library's writer stores them, and must come to the entry's size and MD5.
class ZPKPatchOutFileStreamImp final : public ZPKPatchOutFileStream {
  public:
    ZPKPatchOutFileStreamImp();
    ~ZPKPatchOutFileStreamImp() override;

    // Starts rewriting `name` of `package`, whose entry holds `size` bytes with digest `md5`;
    // compressed sectors are stored with `mask`. False (reason in FailureReason) when it
    // cannot start.
    bool Prepare(TNZPKArchive* package, const std::string& name, uint32_t mask, uint32_t size,
                 const uint8_t md5[MD5_DIGEST_SIZE]);
    // Refuses bytes past the entry's size.
    bool Write(const void* buffer, uint32_t length) noexcept override;
    // True when exactly the entry's size arrived, with its MD5, and the rest was stored.
    bool Finish();
    // Why the stream failed (a fixed text), or "".
    const char* FailureReason() const { return reason_; }

  private:
    bool Fail(const char* reason);

    std::unique_ptr<EntryRewrite> rewrite_;
    MD5Context digest_;
    uint32_t expected_size_ = 0;
    uint8_t expected_md5_[MD5_DIGEST_SIZE] = {};
    uint64_t written_ = 0;
    const char* reason_ = "";
};

}  // namespace zpk::services
