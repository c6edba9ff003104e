#pragma once
// The listing record of one package entry, as the window face shows it: a fixed 544-byte
// record whose name is UTF-16 (the one place where the services keep UTF-16 text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace zpk::services {

constexpr size_t kFileInfoNameChars = 260;

struct tagFileInfo {
    char16_t name[kFileInfoNameChars];  // the entry's package name ('\' separators), terminated
    uint32_t flags;                     // the entry's flag word (NZPK_FILE_* of zpk/flags.h)
    uint32_t spare;                     // set by no producer; zero
    uint64_t size;                      // file size
    uint64_t stored_size;               // compressed (stored) size
};
static_assert(sizeof(tagFileInfo) == 544, "the record layout is fixed");
static_assert(offsetof(tagFileInfo, flags) == 520 && offsetof(tagFileInfo, spare) == 524 &&
              offsetof(tagFileInfo, size) == 528 && offsetof(tagFileInfo, stored_size) == 536);
static_assert(std::is_trivial_v<tagFileInfo> && std::is_standard_layout_v<tagFileInfo>);

// Zeroes the whole record (producers do so before they fill one taken from a pool).
void ClearFileInfo(tagFileInfo* info);
// The name from UTF-8 (malformed sequences become U+FFFD), cut to 259 UTF-16 units without
// splitting a surrogate pair, and terminated.
void SetFileInfoName(tagFileInfo* info, const std::string& utf8_name);
// The name as UTF-8.
std::string GetFileInfoName(const tagFileInfo& info);

}  // namespace zpk::services
