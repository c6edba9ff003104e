/*
 * Hashes names in two ways and recognises two special name forms. GetNameHash tries the
 * pseudo-name parse first, then goes through HashName64 to the HashLittle2 core, which folds each
 * byte with kNameFold as it reads it. HashNameForKey instead mixes upper-cased bytes with words of
 * kCryptTable. Both tables are compile-time constants and no function keeps state between calls,
 * so the calls can come in any order.
 */
#include "name_hash.h"

#include <array>
#include <cstring>

#include "ascii_case.h"
#include "format_constants.h"

namespace {

using CryptTable = std::array<uint32_t, ZPK_CRYPT_TABLE_WORDS>;

constexpr uint32_t NextCryptState(uint32_t state) {
    using namespace zpk::format;
    // The product is formed in 64 bits because wrapping at 32 bits before the modulo would change
    // the remainder, and with it the table.
    return static_cast<uint32_t>(
        (static_cast<uint64_t>(state) * kCryptTableMultiplier + kCryptTableAddend) %
        kCryptTableModulus);
}

// Index-major, region-minor order: both values of one word come from consecutive
// generator steps.
constexpr CryptTable MakeCryptTable() {
    CryptTable table{};
    uint32_t state = zpk::format::kCryptTableSeed;
    for (uint32_t i = 0; i < 0x100; ++i) {
        for (uint32_t region = 0; region < 5; ++region) {
            state = NextCryptState(state);
            const uint32_t first = state;
            state = NextCryptState(state);
            const uint32_t second = state;
            // The shift drops the high half of first, so the word takes 16 bits from each step.
            // For i = 0xFF and region 4 the index is 0x4FF, the last word.
            table[i + 0x100 * region] = (first << 16) | (second & 0xFFFF);
        }
    }
    return table;
}

constexpr CryptTable kCryptTable = MakeCryptTable();

// Byte maps applied while hashing, so that no copy of the name is needed.
constexpr std::array<uint8_t, 256> MakeNameFold() {
    std::array<uint8_t, 256> map{};
    for (uint32_t ch = 0; ch < 256; ++ch) {
        uint32_t out = ch;
        if (ch >= 'A' && ch <= 'Z') out = ch - 'A' + 'a';
        if (ch == '/') out = '\\';
        map[ch] = static_cast<uint8_t>(out);
    }
    return map;
}
constexpr std::array<uint8_t, 256> kNameFold = MakeNameFold();

// k must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c;
    a ^= Rot(c, 4);
    c += b;
    b -= a;
    b ^= Rot(a, 6);
    a += c;
    c -= b;
    c ^= Rot(b, 8);
    b += a;
    a -= c;
    a ^= Rot(c, 16);
    c += b;
    b -= a;
    b ^= Rot(a, 19);
    a += c;
    c -= b;
    c ^= Rot(b, 4);
    b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b;
    c -= Rot(b, 14);
    a ^= c;
    a -= Rot(c, 11);
    b ^= a;
    b -= Rot(a, 25);
    c ^= b;
    c -= Rot(b, 16);
    a ^= c;
    a -= Rot(c, 4);
    b ^= a;
    b -= Rot(a, 14);
    c ^= b;
    c -= Rot(b, 24);
}

// Little-endian word of 4 mapped bytes, or of the `n` (< 4) bytes that are left.
template <typename Map>
inline uint32_t Word(const uint8_t* p, size_t n, const Map& map) {
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= static_cast<uint32_t>(map(p[i])) << (8 * i);
    return w;
}

// lookup3's hashlittle2, reading the key byte by byte through `map`. Reading bytes gives
// the same words as the word-wise reads of the original on a little-endian machine, and on
// any machine the same result as the original's byte-wise path.
template <typename Map>
void HashLittle2(const uint8_t* k, size_t length, uint32_t* pc, uint32_t* pb, const Map& map) {
    uint32_t a = 0xdeadbeef + static_cast<uint32_t>(length) + *pc;
    uint32_t b = a;
    uint32_t c = a + *pb;
    // A last full block is left for the tail so that Final gets it: 24 bytes take one Mix and a
    // 12-byte tail, 13 bytes one Mix and a 1-byte tail. Only an empty key therefore arrives below
    // with length 0.
    while (length > 12) {
        a += Word(k, 4, map);
        b += Word(k + 4, 4, map);
        c += Word(k + 8, 4, map);
        Mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0) {  // zero-length tail: no final mixing, as the original does
        *pc = c;
        *pb = b;
        return;
    }
    // With 6 bytes left, a takes four, b takes two and c is unchanged; the length tests also keep
    // the reads inside the key.
    a += Word(k, length < 4 ? length : 4, map);
    if (length > 4) b += Word(k + 4, length < 8 ? length - 4 : 4, map);
    if (length > 8) c += Word(k + 8, length - 8, map);
    Final(a, b, c);
    *pc = c;
    *pb = b;
}

// The length of the lowercase, non-empty `lower` when `text` starts with it, ASCII case
// aside; 0 otherwise. A shorter text stops the match at its terminator.
size_t FoldedPrefixLength(const char* text, const char* lower) {
    size_t i = 0;
    for (; lower[i] != 0; ++i) {
        if (AsciiLower(text[i]) != lower[i]) return 0;
    }
    return i;
}

}  // namespace

void InitializeCryptTable() {}

const uint32_t* GetCryptTable() { return kCryptTable.data(); }

uint32_t HashNameForKey(const char* text, uint32_t hashType) {
    // A multiple of 0x100 up to 0x300 plus a byte of at most 0xFF stays within 0x3FF, so the
    // lookup below never reaches the cipher region.
    if (text == nullptr || (hashType & 0xFF) != 0 || hashType > ZPK_HASH_TYPE_FILE_KEY) return 0;
    uint32_t acc1 = zpk::format::kKeyHashSeed1;
    uint32_t acc2 = zpk::format::kKeyHashSeed2;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
        uint32_t ch = *p;
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        acc1 = kCryptTable[hashType + ch] ^ (acc1 + acc2);
        // Uses the acc1 just computed, so the order of these two updates is part of the hash.
        // Slashes are not folded here, unlike in HashName64.
        acc2 = ch + acc1 + acc2 + (acc2 << 5) + 3;
    }
    return acc1;
}

void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary) {
    HashLittle2(static_cast<const uint8_t*>(data), length, primary, secondary,
                [](uint8_t ch) { return ch; });
}

uint64_t HashName64(const char* text, size_t length) {
    if (text == nullptr) return 0;
    uint32_t primary = zpk::format::kNameHashPrimaryInit;
    uint32_t secondary = zpk::format::kNameHashSecondaryInit;
    HashLittle2(reinterpret_cast<const uint8_t*>(text), length, &primary, &secondary,
                [](uint8_t ch) { return kNameFold[ch]; });
    return (static_cast<uint64_t>(secondary) << 32) + primary;
}

uint64_t HashName64(const char* text) {
    if (text == nullptr) return 0;
    return HashName64(text, std::strlen(text));
}

uint64_t GetNameHash(const char* text) {
    if (text == nullptr) return 0;
    uint64_t pseudo = 0;
    // Has to come before the text hash: ".File00000012.xxx" must give 12, without the top bit.
    if (IsPseudoFileName(text, &pseudo)) return pseudo;
    return HashName64(text) | ZPK_NAME_HASH_TOP_BIT;
}

const char* GetPlainName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* plain = path;
    for (const char* p = path; *p != 0; ++p) {
        // A later separator replaces an earlier one: "a/b\c.txt" gives "c.txt", and "dir/" gives
        // the empty string at its end.
        if (*p == '/' || *p == '\\') plain = p + 1;
    }
    return plain;
}

bool IsPseudoFileName(const char* text, uint64_t* hash) {
    if (text == nullptr) return false;
    const size_t prefix = FoldedPrefixLength(text, ".file");
    if (prefix == 0) return false;
    const char* p = text + prefix;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, since the product could wrap. At value 1844674407370955161 a
        // next digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (*p != '.') return false;
    if (hash != nullptr) *hash = value;
    return true;
}

bool IsInternalZPKFileName(const char* text) {
    if (text == nullptr) return false;
    const size_t length = FoldedPrefixLength(text, "(listfile)");
    // The terminator test demands a whole match: "(listfile).bak" has the prefix but gives false.
    return length != 0 && text[length] == 0;
}
