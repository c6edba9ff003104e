// Tagged container files and the backup image stream over them: binary_file_reader (scan,
// searches, reads, digests, VerifyAll) and resfilesystem (open checks, reads of the image).
#include "tagged_container.h"

#include <algorithm>
#include <vector>

#include "res_stream.h"
#include "support/fuzz_support.h"

namespace {

constexpr size_t kMaxRecordsVisited = 256;

void FuzzReader(const std::string& path) {
    binary_file_reader reader;
    if (!reader.Open(path)) return;
    const auto& records = reader.Records();
    ZPK_FUZZ_CHECK(records.size() <= TAGGED_CONTAINER_MAX_RECORDS);
    const size_t visit = std::min(records.size(), kMaxRecordsVisited);
    std::vector<uint8_t> buffer(64);
    for (size_t i = 0; i < visit; ++i) {
        const binary_file_packer& rec = records[i];
        // Every record that the scan keeps lies wholly inside the file.
        ZPK_FUZZ_CHECK(rec.payload_pos >= TAGGED_RECORD_HEAD_SIZE);
        ZPK_FUZZ_CHECK(rec.payload_pos <= reader.FileSize());
        ZPK_FUZZ_CHECK(rec.length <= reader.FileSize() - rec.payload_pos);

        binary_file_packer found;
        if (reader.FindNext(rec.Type(), rec.payload_pos == 0 ? 0 : rec.payload_pos - 1, &found)) {
            ZPK_FUZZ_CHECK(found.payload_pos <= rec.payload_pos);
        }
        reader.FindPrev(rec.Type(), rec.payload_pos + 1, &found);
        reader.NextRecord(rec.payload_pos, &found);
        reader.PrevRecord(rec.payload_pos, &found);

        for (uint64_t offset : {uint64_t{0}, rec.DataLength() / 2, rec.DataLength(),
                                rec.DataLength() + 1, ~uint64_t{0}}) {
            size_t got = 0;
            if (reader.ReadPayload(rec, offset, buffer.data(), buffer.size(), &got)) {
                ZPK_FUZZ_CHECK(got <= buffer.size());
                ZPK_FUZZ_CHECK(offset + got <= rec.DataLength());
            }
        }
        uint8_t first12[12];
        reader.ReadVerified16(rec, first12);
        reader.VerifyRecord(rec);
        uint8_t digest[16];
        reader.DigestData(rec, 0, rec.DataLength(), digest);
        reader.DigestData(rec, 1, rec.DataLength(), digest);  // one byte too many: refused
        reader.DigestData(rec, ~uint64_t{0}, 2, digest);
    }
    reader.VerifyAll();

    // A made-up record that the file does not hold is refused or cut, never read outside.
    binary_file_packer fake;
    fake.tag = 0x01000002;
    fake.length = ~uint64_t{0} - 5;
    fake.payload_pos = reader.FileSize() / 2 + TAGGED_RECORD_HEAD_SIZE;
    size_t got = 0;
    reader.ReadPayload(fake, 0, buffer.data(), buffer.size(), &got);
    reader.VerifyRecord(fake);
}

void FuzzImageStream(const std::string& path) {
    resfilesystem stream;
    if (!stream.FsOpen(path.c_str())) return;
    uint64_t size = 0;
    ZPK_FUZZ_CHECK(stream.FsGetSize(&size));
    std::vector<uint8_t> buffer(4096);
    // The first and last pieces of the image, and a read across its end.
    const uint64_t positions[] = {
        0,           size > 4096 ? size - 4096 : 0, size > 100 ? size - 100 : 0, size, size + 1,
        ~uint64_t{0}};
    for (uint64_t pos : positions) stream.FsRead(pos, buffer.data(), buffer.size());
    uint32_t length = 512;
    stream.Read(size / 2, buffer.data(), &length);
    uint64_t position = 0;
    stream.StreamRead(&position, buffer.data(), 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string path = zpkfuzz::WriteContainerInput("container.res", data, size);
    if (path.empty()) return 0;
    FuzzReader(path);
    FuzzImageStream(path);
    return 0;
}
