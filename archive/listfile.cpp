#include "archive/listfile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/last_error.h"

namespace {

unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Byte order without regard to ASCII case; ties broken by the bytes themselves so that
// the stored order never depends on the order the names were collected in.
int CompareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = AsciiLower(static_cast<unsigned char>(a[i]));
        unsigned char cb = AsciiLower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Reads the block at `position` into the cache. False at the end of the text or when a
// read delivers nothing.
bool LoadBlockAt(TListFileCache* cache, uint64_t position) {
    cache->block_pos = position;
    cache->cursor = 0;
    cache->valid = 0;
    if (position >= cache->file_size || !cache->read_block) return false;
    uint64_t left = cache->file_size - position;
    uint32_t want = left < LISTFILE_BLOCK_SIZE ? static_cast<uint32_t>(left) : LISTFILE_BLOCK_SIZE;
    uint32_t got = 0;
    if (!cache->read_block(position, cache->block, want, &got) && got == 0) return false;
    cache->valid = std::min(got, want);
    return cache->valid != 0;
}

// Makes the block behind the current one current.
bool RefillBlock(TListFileCache* cache) {
    return LoadBlockAt(cache, cache->block_pos + cache->valid);
}

// The next byte of the text without consuming it; false at the end.
bool PeekByte(TListFileCache* cache, uint8_t* out) {
    if (cache->cursor >= cache->valid && !RefillBlock(cache)) return false;
    *out = cache->block[cache->cursor];
    return true;
}

}  // namespace

TListFileCache* CreateListFileCacheFromReader(TListFileCache::BlockReader reader, uint64_t size) {
    TListFileCache* cache = new (std::nothrow) TListFileCache();
    if (cache == nullptr) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    cache->read_block = std::move(reader);
    cache->file_size = size;
    // The first block is read now, so that an unreadable list fails here.
    if (size != 0 && !LoadBlockAt(cache, 0)) {
        if (zpk::GetLastError() == 0) zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
        delete cache;
        return nullptr;
    }
    return cache;
}

uint32_t ReadCachedLine(TListFileCache* cache, char* buffer, uint32_t length) {
    if (cache == nullptr || buffer == nullptr || length == 0) return 0;
    buffer[0] = 0;
    uint8_t c = 0;
    if (cache->at_start) {
        cache->at_start = false;
        static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
        // A BOM never spans blocks: it sits at the very start of the first one.
        if (cache->block_pos == 0 && cache->valid >= 3 && memcmp(cache->block, kBom, 3) == 0)
            cache->cursor = 3;
    }
    while (PeekByte(cache, &c) && c < 32) cache->cursor++;

    uint32_t n = 0;
    while (n + 1 < length && PeekByte(cache, &c) && c != '\r' && c != '\n') {
        buffer[n++] = static_cast<char>(c);
        cache->cursor++;
    }
    buffer[n] = 0;
    char* tilde = static_cast<char*>(memrchr(buffer, '~', n));
    if (tilde != nullptr && tilde[1] == 'P') {
        *tilde = 0;
        n = static_cast<uint32_t>(tilde - buffer);
    }
    return n;
}

std::string BuildListFileText(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int r = CompareNoCase(a, b);
        return r != 0 ? r < 0 : a < b;
    });
    std::string text;
    const std::string* previous = nullptr;
    for (const std::string& name : names) {
        if (previous != nullptr && CompareNoCase(*previous, name) == 0) continue;
        text += name;
        text += "\r\n";
        previous = &name;
    }
    if (text.empty()) text = "(listfile)\r\n";
    return text;
}

void FreeListFileCache(TListFileCache* cache) {
    if (cache == nullptr) return;
    delete cache;
}
