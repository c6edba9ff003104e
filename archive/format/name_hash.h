#pragma once
// Hashes of file names: the 64-bit name hash that keys the HET table and the directory
// tree, and the 32-bit string hash that file keys come from. All work on byte strings
// (names inside the library are UTF-8).
#include <cstddef>
#include <cstdint>

// Layout of the process-wide crypt table: four hash types of 256 words, then the
// cipher region.
constexpr uint32_t ZPK_CRYPT_TABLE_WORDS = 0x500;
constexpr uint32_t ZPK_HASH_TYPE_FILE_KEY = 0x300;
constexpr uint32_t ZPK_CRYPT_CIPHER_OFFSET = 0x400;

// Bit 63 of the name hash of every ordinary (non-pseudo) name.
constexpr uint64_t ZPK_NAME_HASH_TOP_BIT = 0x8000000000000000ULL;

// The table is generated at compile time, so this only exists for callers that want to
// state the order of initialisation; calling it any number of times is harmless.
void InitializeCryptTable();

// The 1280 words of the crypt table.
const uint32_t* GetCryptTable();

// 32-bit hash of a text with the given hash type (0x000, 0x100, 0x200 or 0x300); ASCII
// letters are folded to upper case. A null text or another hash type gives 0.
uint32_t HashNameForKey(const char* text, uint32_t hashType);

// Jenkins's lookup3 hashlittle2 over `length` bytes: *primary and *secondary hold the two
// initial values on entry and the two results (c and b) on return.
void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary);

// 64-bit name hash (top bit not forced): ASCII letters fold to lower case and '/' counts
// as '\', so such variants of one name hash alike. A null text gives 0. No length limit.
uint64_t HashName64(const char* text);
uint64_t HashName64(const char* text, size_t length);

// The hash that names a row: the number of a pseudo name as it is, else HashName64 with
// bit 63 set. A null text gives 0.
uint64_t GetNameHash(const char* text);

// The part of a path after its last '/' or '\' (the path itself when it has neither).
// Returns a pointer into `path`; a null path gives null.
const char* GetPlainName(const char* path);

// A pseudo name is ".File" (any case), decimal digits (possibly none) and a dot; what
// follows the dot is not looked at. The digits' value goes to *hash when given. Digits
// whose value does not fit 64 bits make the text an ordinary name.
bool IsPseudoFileName(const char* text, uint64_t* hash = nullptr);

// True for the package's own list of names, "(listfile)", in any case.
bool IsInternalZPKFileName(const char* text);
