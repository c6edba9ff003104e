/*
 * Converts names between UTF-8 and the record's fixed UTF-16 array, keeping them within its
 * bounds.
 */
#include "services/file_info.h"

#include <cstring>

#include "zpk/tool_helpers.h"

namespace zpk::services {

void ClearFileInfo(tagFileInfo* info) {
    if (info != nullptr) std::memset(info, 0, sizeof(*info));
}

void SetFileInfoName(tagFileInfo* info, const std::string& utf8_name) {
    if (info == nullptr) return;
    const std::u16string wide = ConvertUtf8ToUtf16(utf8_name);
    // One unit is kept for the terminator: a 300-unit name is cut to 259, or to 258 if unit 259 is
    // a high surrogate.
    size_t n = wide.size() < kFileInfoNameChars - 1 ? wide.size() : kFileInfoNameChars - 1;
    // A high surrogate whose partner would be cut off goes too.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    std::memcpy(info->name, wide.data(), n * sizeof(char16_t));
    // Units after the terminator keep their old contents.
    info->name[n] = u'\0';
}

std::string GetFileInfoName(const tagFileInfo& info) {
    // The bound stops the scan at 260 units when no terminator is found.
    size_t n = 0;
    while (n < kFileInfoNameChars && info.name[n] != u'\0') ++n;
    return ConvertUtf16ToUtf8(std::u16string(info.name, n));
}

}  // namespace zpk::services
