#pragma once
// FormatErrorMessage: a short text for an error code, for messages shown to a user.
#include <cstdint>
#include <string>

namespace zpk::packager {

// The project's own text for the codes it knows; "error <code>" for any other.
std::string FormatErrorMessage(uint32_t code);

}  // namespace zpk::packager
