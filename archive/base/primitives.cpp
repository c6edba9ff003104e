/*
 * Supplies MD5 digests over OpenSSL, hex and C text helpers, and a heap that counts its use. A
 * digest runs through Init, any number of Update calls and Final; the one-shot functions do this
 * on a context kept per thread, while the file function has its own. The tracked heap puts a small
 * header before each block, from which the release reads the size to take off the shared counters.
 * Failures in digests and allocations are reported by the return value plus the last error.
 */
#include "zpk/primitives.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/printable_text.h"

namespace {

// Fetched once: an implicit fetch per Init would cost a provider lookup per digest.
const EVP_MD* Md5Algorithm() {
    // The static is set up once even when several threads arrive together. If the fetch fails, the
    // built-in EVP_md5 is used instead.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched != nullptr ? fetched : EVP_md5();
    }();
    return md;
}

// One reusable context per thread for the one-shot functions.
MD5Context& ThreadContext() {
    thread_local MD5Context ctx;
    return ctx;
}

}  // namespace

bool IsAllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

MD5Context::MD5Context() : ctx_(EVP_MD_CTX_new()) {}

MD5Context::~MD5Context() { EVP_MD_CTX_free(ctx_); }

MD5Context::MD5Context(MD5Context&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

MD5Context& MD5Context::operator=(MD5Context&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = other.ctx_;
        other.ctx_ = nullptr;
    }
    return *this;
}

// Makes a context again if the constructor got none or a move took it away, and restarts one
// already used. It must succeed before the first Update, and again after Final before the context
// can take new data.
bool MD5Context::Init() {
    if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
    if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, Md5Algorithm(), nullptr) != 1) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

bool MD5Context::Update(const void* data, size_t length) {
    // Empty input succeeds before the context is looked at, so data may be null here.
    if (length == 0) return true;
    if (ctx_ == nullptr || EVP_DigestUpdate(ctx_, data, length) != 1) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

bool MD5Context::Final(uint8_t out[MD5_DIGEST_SIZE]) {
    unsigned int len = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, out, &len) != 1 || len != MD5_DIGEST_SIZE) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

bool CalculateMD5(const void* data, size_t length, uint8_t out[MD5_DIGEST_SIZE]) {
    MD5Context& ctx = ThreadContext();
    // The context still holds the state of this thread's previous digest, so Init has to come
    // first.
    return ctx.Init() && ctx.Update(data, length) && ctx.Final(out);
}

bool VerifyMD5(const void* data, size_t length, const uint8_t stored[MD5_DIGEST_SIZE]) {
    // An all-zero stored digest counts as a match, and the data is not hashed.
    if (IsAllZero(stored, MD5_DIGEST_SIZE)) return true;
    uint8_t actual[MD5_DIGEST_SIZE];
    // False therefore means a mismatch or a failed digest, and only the failed digest sets the
    // last error.
    if (!CalculateMD5(data, length, actual)) return false;
    return std::memcmp(actual, stored, MD5_DIGEST_SIZE) == 0;
}

bool MD5Buffer(uint8_t out[MD5_DIGEST_SIZE], const void* data, size_t length) {
    return CalculateMD5(data, length, out);
}

bool MD5File(uint8_t out[MD5_DIGEST_SIZE], const std::string& path) {
    zpk::PosixFile file;
    if (!file.Open(path, zpk::FileOpenMode::ReadOnly)) {
        // Printing may change the last error, so the code from Open is kept and put back
        // afterwards.
        uint32_t err = zpk::GetLastError();
        std::printf("%s can't be opened.\n", zpk::PrintableText(StripPathOptions(path)).c_str());
        std::fflush(stdout);
        zpk::SetLastError(err);
        return false;
    }
    MD5Context ctx;
    if (!ctx.Init()) return false;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t offset = 0;
    for (;;) {
        size_t got = 0;
        if (!file.ReadSomeAt(offset, buf.data(), buf.size(), &got)) return false;
        // A successful read of zero bytes marks the end; shorter reads are fine, as the offset
        // moves by what arrived.
        if (got == 0) break;
        if (!ctx.Update(buf.data(), got)) return false;
        offset += got;
    }
    // The digest goes to a local first, so out stays untouched if any step fails.
    uint8_t digest[MD5_DIGEST_SIZE];
    if (!ctx.Final(digest)) return false;
    std::memcpy(out, digest, MD5_DIGEST_SIZE);
    return true;
}

void MD5ToHex(const uint8_t digest[MD5_DIGEST_SIZE], char out[MD5_HEX_BUFFER_SIZE]) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        // High half first: byte 0xA5 gives "a5".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[2 * MD5_DIGEST_SIZE] = '\0';
}

std::string MD5ToHexString(const uint8_t digest[MD5_DIGEST_SIZE]) {
    char text[MD5_HEX_BUFFER_SIZE];
    MD5ToHex(digest, text);
    return std::string(text);
}

char* BytesToHexUpper(const void* bytes, size_t count, char* out, size_t out_size) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (out == nullptr || out_size == 0) return out;
    std::memset(out, 0, out_size);
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Keep the last byte for the terminating zero so the output is always a C text.
    size_t pairs = (out_size - 1) / 2;
    // An out_size of 8 leaves room for (8 - 1) / 2 = 3 bytes, written as six digits with zeros
    // from the memset behind them. Longer input is cut without an error.
    if (count < pairs) pairs = count;
    for (size_t i = 0; i < pairs; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 0x0F];
    }
    return out;
}

// Null text gives an empty copy, so a null result means out of memory. The copy comes from malloc
// and the caller must release it with free.
char* DuplicateText(const char* text) {
    size_t len = text != nullptr ? std::strlen(text) : 0;
    auto* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (len != 0) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

std::string StripPathOptions(const std::string& path) {
    // Cuts at the first '?', so "a.bin?x=1" gives "a.bin".
    size_t q = path.find('?');
    return q == std::string::npos ? path : path.substr(0, q);
}

namespace {

struct BlockHeader {
    uint32_t tag;
    uint32_t reserved;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == TMemoryTracker::kBlockHeaderSize);

}  // namespace

void* TMemoryTracker::Alloc(size_t size) {
    // Without this check a size near SIZE_MAX would wrap when the header is added, and malloc
    // would return a far smaller block than asked for.
    if (size > SIZE_MAX - kBlockHeaderSize) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // malloc aligns for max_align_t (16 bytes here), and the header is 16 bytes long.
    void* raw = std::malloc(size + kBlockHeaderSize);
    if (raw == nullptr) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockHeader header{kBlockTag, 0, static_cast<uint64_t>(size)};
    std::memcpy(raw, &header, sizeof(header));
    {
        zpk::CriticalSectionGuard guard(lock_);
        // Counters hold the sizes callers asked for, without the header: a request of 100 takes
        // 116 bytes from malloc but adds 100.
        counters_.total_allocated += size;
        counters_.in_use += size;
        if (size > counters_.largest_request) counters_.largest_request = size;
        // Has to follow the in_use update, or the peak would miss the current block.
        if (counters_.in_use > counters_.peak_in_use) counters_.peak_in_use = counters_.in_use;
    }
    return static_cast<uint8_t*>(raw) + kBlockHeaderSize;
}

void TMemoryTracker::Free(void* p) {
    if (p == nullptr) return;
    uint8_t* raw = static_cast<uint8_t*>(p) - kBlockHeaderSize;
    BlockHeader header;
    std::memcpy(&header, raw, sizeof(header));
    if (header.tag != kBlockTag) return;
    // Clear the tag so that a second free of the same address is not counted again
    // while the memory happens to be unchanged.
    header.tag = 0;
    std::memcpy(raw, &header, sizeof(header));
    {
        zpk::CriticalSectionGuard guard(lock_);
        size_t size = static_cast<size_t>(header.size);
        counters_.total_freed += size;
        counters_.in_use = counters_.in_use >= size ? counters_.in_use - size : 0;
    }
    std::free(raw);
}

TMemoryTracker::Counters TMemoryTracker::Snapshot() {
    // Copying under the lock makes the counters belong to one moment.
    zpk::CriticalSectionGuard guard(lock_);
    return counters_;
}

TMemoryTracker& GetMemoryTracker() {
    // Never destroyed: blocks may still be freed from static destructors at exit.
    static TMemoryTracker* tracker = new TMemoryTracker();
    return *tracker;
}

// The result points past the header inside a malloc block, so it must go back through TrackedFree,
// not free.
void* TrackedAlloc(size_t size) { return GetMemoryTracker().Alloc(size); }

void TrackedFree(void* p) { GetMemoryTracker().Free(p); }
