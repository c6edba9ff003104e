/*
 * Converts text between forms that are all UTF-8 strings here, so a conversion amounts to
 * repairing malformed input. The functions that return a string and those that fill one share
 * RepairUtf8; CopyWideString alone copies the bytes as they are. BytesToHex stands apart and
 * writes bytes as hex digits.
 */
#include "services/text_convert.h"

#include <cstdint>

#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// Through UTF-16 and back: the library's decoder turns every malformed sequence into U+FFFD,
// so the result is always valid UTF-8 and valid input comes back unchanged.
std::string RepairUtf8(const std::string& text) {
    return ConvertUtf16ToUtf8(ConvertUtf8ToUtf16(text));
}

bool RepairInto(std::string* out, const std::string& text) {
    // A null target is the one case that gives false; malformed text is repaired and counts as
    // success.
    if (out == nullptr) return false;
    *out = RepairUtf8(text);
    return true;
}

}  // namespace

std::string ToUtf8(const std::string& wide) { return RepairUtf8(wide); }
std::string FromUtf8(const std::string& utf8) { return RepairUtf8(utf8); }
std::string FromAnsi(const std::string& ansi) { return RepairUtf8(ansi); }

bool WideToUtf8(std::string* out, const std::string& wide) { return RepairInto(out, wide); }
bool Utf8ToWide(std::string* out, const std::string& utf8) { return RepairInto(out, utf8); }
bool AnsiToWide(std::string* out, const std::string& ansi) { return RepairInto(out, ansi); }

bool CopyWideString(std::string* out, const std::string& wide) {
    if (out == nullptr) return false;
    *out = wide;
    return true;
}

std::string BytesToHex(const void* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    if (bytes == nullptr) return out;
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // High nibble first: 0xA0 gives 'a' (10) and then '0'.
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
    return out;
}

}  // namespace zpk::services
