#pragma once
// The library's error-code table under the names its callers use. The numbers are those of
// platform/errors.h; this header adds the library's own names for them and the few codes that
// only the archive library produces.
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

// The library's own names for codes that platform/errors.h lists under other names.
constexpr uint32_t ERROR_RESERVED_NAME = ERROR_INTERNAL_FILE;            // 10003
constexpr uint32_t ERROR_BROKEN_DIRECTORY_TREE = ERROR_BROKEN_DIR_TREE;  // 2000000006
constexpr uint32_t ERROR_FILE_ID_MAP = ERROR_CHAIN_WALK_FAILED;          // 2000000007

static_assert(ERROR_RESERVED_NAME == 10003);
static_assert(ERROR_BROKEN_DIRECTORY_TREE == 2000000006u);
static_assert(ERROR_FILE_ID_MAP == 2000000007u);
static_assert(ERROR_WRONG_PASSWORD == 2000000008u);

}  // namespace zpk
