#pragma once
// Helpers shared by the fuzz targets: a private work folder for readers that take a path, and
// a reader that takes small numbers from the front of a fuzz input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zpkfuzz {

// A private folder of this process (mkdtemp under $TMPDIR or /tmp), removed at exit.
const std::string& WorkDir();

// Writes the bytes to WorkDir()/name, replacing the file; its path, or "" on failure.
std::string WriteWorkFile(const char* name, const uint8_t* data, size_t size);

// Removes WorkDir()/name and everything below it.
void RemoveWorkEntry(const char* name);

// Sets every digest of a tagged container held in `bytes` to match its data, so that changed
// bytes get past the digest checks to the checks behind them: the in-record digest of every
// record with flags, and the digest record (type 4 behind type 1, type 3 behind type 2) that
// follows a backup's header or range record. With `package_headers`, the digest of a package
// header at the start of a range at a multiple of 512 is set first.
void FixContainerDigests(std::vector<uint8_t>& bytes, bool package_headers);

// The input of the container targets: a first byte whose bit 0 sets every digest of the
// container to match, and bit 1 also those of package headers at the start of ranges (see
// FixContainerDigests); then the container, written to WorkDir()/name. Its path, or "" for an
// input without the first byte or one that could not be written.
std::string WriteContainerInput(const char* name, const uint8_t* data, size_t size);

// Takes little-endian numbers from the front of the input; past the end they read as 0.
class InputCursor {
  public:
    InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    const uint8_t* Rest() const { return data_; }
    size_t RestSize() const { return size_; }
    // The next `n` bytes (fewer at the end), taken.
    std::vector<uint8_t> Bytes(size_t n) {
        n = n < size_ ? n : size_;
        std::vector<uint8_t> out(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return out;
    }

  private:
    uint64_t Take(size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            if (size_ == 0) break;
            v |= static_cast<uint64_t>(*data_) << (8 * i);
            ++data_;
            --size_;
        }
        return v;
    }
    const uint8_t* data_;
    size_t size_;
};

// Makes `folder` the working folder for the length of a scope, then goes back to the one
// before: libFuzzer reads and writes its corpus and artifacts by paths that may be relative to
// the working folder, between inputs.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    int saved_ = -1;
};

// Sends this process's standard output to /dev/null (once; later calls do nothing): the
// readers of the package manager print their messages there, which would only slow the fuzzer
// down. The replay program reports on standard error.
void SilenceStdout();

// A broken promise of the library: reported and ended like a crash, so that the fuzzer keeps
// the input.
[[noreturn]] void Violation(const char* what);

}  // namespace zpkfuzz

#define ZPK_FUZZ_CHECK(cond)                                                                   \
    do {                                                                                       \
        if (!(cond)) ::zpkfuzz::Violation(#cond " (" __FILE__ ":" ZPK_FUZZ_STR(__LINE__) ")"); \
    } while (0)
#define ZPK_FUZZ_STR(x) ZPK_FUZZ_STR2(x)
#define ZPK_FUZZ_STR2(x) #x
