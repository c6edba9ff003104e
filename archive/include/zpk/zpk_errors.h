#pragma once
// The library's error codes: the system codes of platform/errors.h and the codes only the
// archive library produces, one name each.
#include <cstdint>

#include "platform/errors.h"

namespace zpk {

// Codes the platform layer does not produce itself.
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;    // the gap before a new file could not be written
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;    // a patch attached after file ids were given
constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;   // an extraction stopped by its progress callback
constexpr uint32_t ERROR_FILE_INVALID = 1006;     // a piece buffer that is not one piece long
constexpr uint32_t ERROR_CUSTOM_STREAM = 10010;   // a custom resource stream that fails
constexpr uint32_t ERROR_APK_READ_ONLY = 100009;  // a zip-member stream asked for writing

// The library's own codes.
constexpr uint32_t ERROR_UNKNOWN_FILE_KEY = 10001;  // an encrypted file whose key is not found
constexpr uint32_t ERROR_CHECKSUM_ERROR = 10002;    // a sector or raw chunk that fails its check
constexpr uint32_t ERROR_RESERVED_NAME = 10003;  // "(listfile)" or a pseudo name; a failed stream
constexpr uint32_t ERROR_BROKEN_DIRECTORY_TREE = 2000000006;  // a cycle or a missing parent
constexpr uint32_t ERROR_FILE_ID_MAP = 2000000007;            // file ids cannot be given
constexpr uint32_t ERROR_WRONG_PASSWORD = 2000000008;         // intact tables that do not parse

// A short text a user can act on for a code ("not found", "damaged data", ...), for messages
// that show the number; "unknown error" for a code the table does not know. Never null.
const char* ErrorText(uint32_t code);

}  // namespace zpk
