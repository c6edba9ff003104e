// Backup files: the converter rebuilds a package file from any container bytes (sparse output
// in a private folder, removed after each input).
#include <string>

#include "backup_converter.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string res = zpkfuzz::WriteContainerInput("backup.res", data, size);
    if (res.empty()) return 0;
    const std::string out = zpkfuzz::WorkDir() + "/rebuilt.zpk";
    {
        zpkcompress converter;
        converter.SetRebuildSizeMode(ZPKRebuildSizeMode::Sparse);
        const bool ok = converter.Decompress(res.c_str(), out.c_str(), nullptr);
        if (!ok) ZPK_FUZZ_CHECK(converter.GetLastError() != 0);
        ZPK_FUZZ_CHECK(converter.GetLastMessage() != nullptr);
    }
    zpkfuzz::RemoveWorkEntry("rebuilt.zpk");
    return 0;
}
