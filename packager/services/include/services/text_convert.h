#pragma once
// Text conversions of the package services. The text the services call "wide" (paths, names,
// patterns) is UTF-8 in a std::string, and the "ANSI" code page is UTF-8 as well, so every
// conversion here is a copy that repairs malformed input: each bad sequence becomes U+FFFD.
// None of them fails; the truth-valued forms answer false only for a null output.
#include <cstddef>
#include <string>

namespace zpk::services {

std::string ToUtf8(const std::string& wide);
std::string FromUtf8(const std::string& utf8);
std::string FromAnsi(const std::string& ansi);

bool WideToUtf8(std::string* out, const std::string& wide);
bool Utf8ToWide(std::string* out, const std::string& utf8);
bool AnsiToWide(std::string* out, const std::string& ansi);
bool CopyWideString(std::string* out, const std::string& wide);

// 2 x `count` lower-case hex digits, high nibble first (the library's helpers write upper
// case; this one is kept lower case for the texts the services compare). Empty for null bytes.
std::string BytesToHex(const void* bytes, size_t count);

}  // namespace zpk::services
