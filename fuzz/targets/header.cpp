// The header reader (header_meta_info) on any bytes: LoadFromBuffer, every answer, and
// clearing the bitmap of a file that holds the same bytes.
#include <cstring>
#include <vector>

#include "header_reader.h"
#include "package_header.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    header_meta_info info;
    // The buffer is exactly the input, so a read past the given size is an ASan report.
    const bool loaded = info.LoadFromBuffer(data, static_cast<uint32_t>(size));

    uint64_t pos = 0, len = 0;
    const bool bitmap = info.GetBitmapRange(&pos, &len);
    if (bitmap) ZPK_FUZZ_CHECK(pos + len >= pos);
    info.GetTablesRange(&pos, &len);
    info.GetMD5TableRange(&pos, &len);
    volatile uint32_t sink = info.GetHeaderSize() + info.GetPieceSize() + info.GetLastPieceSize() +
                             info.GetErrorCode() + static_cast<uint32_t>(info.GetBitmapEnd());
    (void)sink;
    const uint8_t* digests[] = {info.GetHetTableMD5(), info.GetBetTableMD5(), info.GetHeaderMD5()};
    for (const uint8_t* d : digests) {
        if (d == nullptr) continue;
        volatile uint8_t b = 0;
        for (int i = 0; i < 16; ++i) b = b ^ d[i];
        (void)b;
    }
    if (loaded) {
        ZPK_FUZZ_CHECK(info.GetPieceSize() != 0);
        ZPK_FUZZ_CHECK(info.GetLastPieceSize() <= info.GetPieceSize());
    }

    char text[HEADER_HANDLER_MIN_TEXT_BUFFER];
    if (info.GetErrorText(text, sizeof(text))) {
        ZPK_FUZZ_CHECK(std::memchr(text, '\0', sizeof(text)) != nullptr);
    }
    char tiny[4];
    info.GetErrorText(tiny, sizeof(tiny));

    // Clearing the bitmap writes only inside the file and never grows it.
    if (loaded && bitmap && size <= 65536) {
        const std::string path = zpkfuzz::WriteWorkFile("header.zpk", data, size);
        if (!path.empty()) {
            info.ClearBitmapInFile(path.c_str());
            std::vector<uint8_t> after(size + 1);
            FILE* f = std::fopen(path.c_str(), "rb");
            if (f != nullptr) {
                const size_t n = std::fread(after.data(), 1, after.size(), f);
                std::fclose(f);
                ZPK_FUZZ_CHECK(n == size);
            }
        }
    }
    return 0;
}
