// Zip files: the end-record search, the central directory and local header checks of the
// member lookup, and reads of the member stream. The member is looked for under the name the
// seed zip files use and under a name taken from the input's first byte.
#include <vector>

#include "support/fuzz_support.h"
#include "zip_stream.h"

namespace {

void ReadMember(const std::string& zip, const std::string& member) {
    AndroidZipFileStream stream;
    if (!stream.OpenMember(zip, member)) return;
    uint64_t size = 0;
    ZPK_FUZZ_CHECK(stream.GetSize(&size));
    std::vector<uint8_t> buffer(4096);
    const uint64_t positions[] = {0, size > 4096 ? size - 4096 : 0, size > 10 ? size - 10 : 0, size,
                                  ~uint64_t{0} - 100};
    for (uint64_t pos : positions) {
        uint64_t p = pos;
        stream.Read(&p, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    uint64_t p = 0;
    stream.Write(&p, buffer.data(), 1);  // never writable
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string zip = zpkfuzz::WriteWorkFile("input.zip", data, size);
    if (zip.empty()) return 0;
    ZipDirectory dir;
    if (dir.Open(zip)) {
        ZPK_FUZZ_CHECK(dir.EndRecordPos() + ZIP_EOCD_SIZE <= dir.FileSize());
        uint64_t offset = 0, length = 0;
        if (dir.FindMember("package.zpk", &offset, &length)) {
            ZPK_FUZZ_CHECK(offset <= dir.FileSize() && length <= dir.FileSize() - offset);
        }
        dir.FindMember("", &offset, &length);
    }
    ReadMember(zip, "package.zpk");
    if (size > 0) ReadMember(zip, std::string(1, static_cast<char>('a' + data[0] % 26)));
    return 0;
}
