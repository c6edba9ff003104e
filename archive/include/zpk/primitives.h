#pragma once
// Small building blocks shared by the whole archive library: MD5 digests and their
// hex texts, text duplication, and the process-wide counting allocator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/critical_section.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

constexpr size_t MD5_DIGEST_SIZE = 16;
// Room for the 32 hex digits of a digest and the terminating zero.
constexpr size_t MD5_HEX_BUFFER_SIZE = 33;

// Incremental MD5 over OpenSSL's EVP interface. One object can digest any number of
// messages in turn (Init, Update..., Final, Init again); callers that digest many blocks
// keep one object instead of making a context per block.
class MD5Context {
  public:
    MD5Context();
    ~MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;
    MD5Context(MD5Context&& other) noexcept;
    MD5Context& operator=(MD5Context&& other) noexcept;

    // Each returns false (last error 8) when the digest engine is unavailable.
    bool Init();
    bool Update(const void* data, size_t length);
    // Writes the 16-byte digest; the object must be Init'ed again before the next message.
    bool Final(uint8_t out[MD5_DIGEST_SIZE]);

  private:
    EVP_MD_CTX* ctx_ = nullptr;
};

// The MD5 of `length` bytes. False only when the digest engine fails (last error set).
bool CalculateMD5(const void* data, size_t length, uint8_t out[MD5_DIGEST_SIZE]);
// True when all `n` bytes are zero (an absent digest is stored as zeros).
bool IsAllZero(const uint8_t* p, size_t n);
// True when `stored` is all zero (an absent digest passes) or equals the MD5 of the bytes.
bool VerifyMD5(const void* data, size_t length, const uint8_t stored[MD5_DIGEST_SIZE]);
// Same digest as CalculateMD5, output first.
bool MD5Buffer(uint8_t out[MD5_DIGEST_SIZE], const void* data, size_t length);
// Digests a whole local file. A file that cannot be opened prints "<path> can't be opened.\n"
// to standard output, leaves `out` untouched and answers false; a read error answers false.
bool MD5File(uint8_t out[MD5_DIGEST_SIZE], const std::string& path);

// 32 lower-case hex digits and a terminating zero into `out` (33 bytes).
void MD5ToHex(const uint8_t digest[MD5_DIGEST_SIZE], char out[MD5_HEX_BUFFER_SIZE]);
std::string MD5ToHexString(const uint8_t digest[MD5_DIGEST_SIZE]);
// Zero-fills `out`, then writes two upper-case hex digits per byte, never past `out_size`
// (a digit pair that would not leave room for the terminating zero is not written).
char* BytesToHexUpper(const void* bytes, size_t count, char* out, size_t out_size);
// A heap copy of `text` (release it with free()); an empty text for a null or empty text.
// Null (last error 8) only when memory runs out.
char* DuplicateText(const char* text);

// The path text without its "?..." options, for messages and logs: options may carry a
// password, which must never be shown.
std::string StripPathOptions(const std::string& path);

// Counting allocator. Each block carries a 16-byte header (tag 0xABCD, requested size) so
// that the address handed out keeps the 16-byte alignment of the underlying allocator.
class TMemoryTracker {
  public:
    static constexpr uint32_t kBlockTag = 0xABCD;
    static constexpr size_t kBlockHeaderSize = 16;

    struct Counters {
        size_t total_allocated = 0;  // bytes ever allocated
        size_t total_freed = 0;      // bytes ever freed
        size_t in_use = 0;           // bytes now in use
        size_t largest_request = 0;  // largest single request
        size_t peak_in_use = 0;      // peak of bytes in use
    };

    TMemoryTracker() = default;
    TMemoryTracker(const TMemoryTracker&) = delete;
    TMemoryTracker& operator=(const TMemoryTracker&) = delete;

    // Null (last error 8, counters unchanged) when the request overflows or memory runs out.
    void* Alloc(size_t size);
    // Ignores null and blocks whose header tag is not 0xABCD.
    void Free(void* p);
    Counters Snapshot();

  private:
    Counters counters_;
    zpk::CriticalSection lock_;
};

// The process-wide tracker, created on first use and never destroyed.
TMemoryTracker& GetMemoryTracker();
void* TrackedAlloc(size_t size);
void TrackedFree(void* p);
