// Custom resource files: the header and segment checks of curesfilesystem and reads of the
// image it serves.
#include <vector>

#include "cus_stream.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string path = zpkfuzz::WriteWorkFile("resource.cus", data, size);
    if (path.empty()) return 0;
    curesfilesystem stream;
    if (!stream.FsOpen(path.c_str(), false)) return 0;
    uint64_t image = 0;
    ZPK_FUZZ_CHECK(stream.StreamGetSize(&image));
    std::vector<uint8_t> buffer(4096);
    const uint64_t positions[] = {0, image > 4096 ? image - 4096 : 0, image > 100 ? image - 100 : 0,
                                  image, ~uint64_t{0} - 10};
    for (uint64_t pos : positions) {
        uint64_t p = pos;
        stream.StreamRead(&p, buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint32_t length = 100;
        stream.Read(pos, buffer.data(), &length);
    }
    uint64_t p = 0;
    stream.StreamWrite(&p, buffer.data(), 16);  // opened read-only: refused
    return 0;
}
