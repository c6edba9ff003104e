#pragma once
// Fixed numbers of the package format that are this implementation's own choice.
//
// Every program that reads or writes packages must use exactly these values: the crypt
// table, the file-key hash and the table cipher all derive from them, so changing any of
// them makes every existing package unreadable. Golden-value tests pin them down
// (archive/tests/name_hash_test.cpp, archive/tests/table_cipher_test.cpp).
#include <cstdint>

namespace zpk::format {

// Crypt-table generator: state = (state * multiplier + addend) mod modulus, computed in
// 64 bits so that the product never wraps.
constexpr uint32_t kCryptTableSeed = 0x2545F491;
constexpr uint32_t kCryptTableMultiplier = 48271;
constexpr uint32_t kCryptTableAddend = 12345;
constexpr uint32_t kCryptTableModulus = 0x7FFFFFFF;

// Starting values of the two accumulators of the 32-bit key hash (HashNameForKey).
constexpr uint32_t kKeyHashSeed1 = 0x6A09E667;
constexpr uint32_t kKeyHashSeed2 = 0xBB67AE85;

// Table cipher: start of the running value and the addend of the key schedule.
constexpr uint32_t kCipherStart = 0x3C6EF372;
constexpr uint32_t kCipherKeyAddend = 0xA54FF53A;

// Initial values of lookup3's hashlittle2 for the 64-bit name hash (primary, secondary).
constexpr uint32_t kNameHashPrimaryInit = 2;
constexpr uint32_t kNameHashSecondaryInit = 1;

}  // namespace zpk::format
