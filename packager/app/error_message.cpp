#include "error_message.h"

#include <cstring>

#include "console_print.h"
#include "services/package_context.h"
#include "zpk/zpk_errors.h"

namespace zpk::packager {

namespace {

// What zpk::ErrorText answers for a code it has no text for.
constexpr char kUnknown[] = "unknown error";

}  // namespace

std::string FormatErrorMessage(uint32_t code) {
    // The services' own code: a chain open that met a patch made for another base.
    if (code == services::ERROR_PATCH_PACKAGE_INVALID) return "not a patch of this base";
    const char* text = ErrorText(code);
    if (std::strcmp(text, kUnknown) == 0) return "error " + std::to_string(code);
    return text;
}

std::string FailureReason(uint32_t code) {
    const std::string text = FormatErrorMessage(code);
    const std::string number = "error " + std::to_string(code);
    return text == number ? number : number + ": " + text;
}

void PrintFailureReason(uint32_t code) { PrintFailureReason(FailureReason(code)); }

void PrintFailureReason(const std::string& reason) {
    ConsolePrint("[ERROR]:reason: %s\n", reason.c_str());
}

}  // namespace zpk::packager
