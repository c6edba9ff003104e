#pragma once
// Whether this process may open a path with the access a caller wants.
#include <cstdint>
#include <string>

namespace zpk::services {

// The generic access bits callers pass (read and write together: 0xC0000000).
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericAll = 0x10000000u;

// Asked of the file system for the effective user and groups (faccessat with AT_EACCESS), so
// permission bits, access lists and read-only mounts all count. A mask without any of the bits
// above asks whether the path exists. False with the last error set (2 missing, 5 denied).
bool CheckWriteAccess(const std::string& path,
                      uint32_t desired_access = kGenericRead | kGenericWrite);

}  // namespace zpk::services
