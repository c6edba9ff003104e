#include "error_message.h"

#include <cstring>

#include "zpk/zpk_errors.h"

namespace zpk::packager {

namespace {

// What zpk::ErrorText answers for a code it has no text for.
constexpr char kUnknown[] = "unknown error";

}  // namespace

std::string FormatErrorMessage(uint32_t code) {
    const char* text = ErrorText(code);
    if (std::strcmp(text, kUnknown) == 0) return "error " + std::to_string(code);
    return text;
}

}  // namespace zpk::packager
