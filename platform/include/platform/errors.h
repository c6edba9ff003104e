#pragma once
// Error codes. They keep the numbers callers and stored logs already know (the
// classic system codes plus the library's own), whatever the host system is.
#include <cstdint>

namespace zpk {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_BAD_FORMAT = 11;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_OPEN_FAILED = 110;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_CAN_NOT_COMPLETE = 1003;
constexpr uint32_t ERROR_FILE_CORRUPT = 1392;

// The library's own codes.
constexpr uint32_t ERROR_UNKNOWN_FILE_KEY = 10001;
constexpr uint32_t ERROR_CHECKSUM_ERROR = 10002;
constexpr uint32_t ERROR_INTERNAL_FILE = 10003;
constexpr uint32_t ERROR_BROKEN_DIR_TREE = 2000000006;
constexpr uint32_t ERROR_CHAIN_WALK_FAILED = 2000000007;
constexpr uint32_t ERROR_WRONG_PASSWORD = 2000000008;

}  // namespace zpk
