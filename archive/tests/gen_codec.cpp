// Writes compressed blocks for check_codec.py, and decodes blocks that the checker wrote.
// Usage:
//   gen_codec write <dir>                        inputs, blocks and manifest.txt into <dir>
//   gen_codec decode <block> <length> <output>   decodes one block of <length> plain bytes
// manifest.txt has one line per block: <mask> <input file> <block file>.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "sector_codec.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes* data) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The standard fixes the output of mt19937 for a given seed, and the plain remainder avoids the
// library's distributions, whose results may differ between implementations. The same seed
// therefore gives the same text everywhere.
Bytes Text(size_t n, uint32_t seed) {
    static const char* words[] = {"package ",  "sector ", "table ",  "hash ", "name ", "file\\",
                                  "data.bin ", "\r\n",    "offset ", "key ",  "Velk ", "zpk "};
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n) {
        // The 12 has to equal the number of entries in words.
        const char* w = words[rng() % 12];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

// Binary records: little-endian counters and small values, typical of tables.
Bytes Records(size_t n) {
    Bytes v(n);
    // Each 16-byte record starts with its own number in four little-endian bytes, and the other
    // twelve take i % 7. Record 256 starts at byte 4096, so byte 4096 is 0 and byte 4097 is 1.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i % 16 < 4) ? (i / 16) >> (8 * (i % 4)) : (i % 7));
    return v;
}

int Write(const std::string& dir) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const Input inputs[] = {
        {"text16384", Text(16384, 1)},    {"text200", Text(200, 2)},
        {"text16385", Text(16385, 3)},    {"text300000", Text(300000, 4)},
        {"zeros65536", Bytes(65536, 0)},  {"random4096", test_support::RandomByteVector(4096, 5)},
        {"records16384", Records(16384)}, {"one", Bytes(1, 'x')},
    };
    std::string manifest;
    for (const Input& in : inputs) {
        const std::string inputFile = std::string(in.name) + ".in";
        if (!test_support::WriteFileBytes(dir + "/" + inputFile, in.data)) return 1;
        // Eight inputs with four masks each give 32 blocks; 0x12 sets the bits of both 0x02 and
        // 0x10.
        for (uint32_t mask : {0x02u, 0x10u, 0x12u, 0x20u}) {
            // The buffer is two bytes longer than the input, which leaves a little room for data
            // that does not shrink. len carries this capacity in and the block's real length out.
            Bytes out(in.data.size() + 2);
            uint32_t len = static_cast<uint32_t>(out.size());
            if (!CompressSectorData(out.data(), &len, in.data.data(),
                                    static_cast<uint32_t>(in.data.size()), mask)) {
                std::fprintf(stderr, "compress %s mask %#x failed: %u\n", in.name, mask,
                             zpk::GetLastError());
                return 1;
            }
            out.resize(len);
            char blockFile[96];
            std::snprintf(blockFile, sizeof(blockFile), "%s.m%02x.blk", in.name, mask);
            if (!test_support::WriteFileBytes(dir + "/" + blockFile, out)) return 1;
            // The manifest holds the mask in decimal while the block's file name has it in hex:
            // mask 0x12 is written as 18 beside a name ending in ".m12.blk".
            manifest += std::to_string(mask) + " " + inputFile + " " + blockFile + "\n";
        }
    }
    // Written last, so the manifest exists only once all the blocks it lists have been written.
    return test_support::WriteFileBytes(dir + "/manifest.txt",
                                        Bytes(manifest.begin(), manifest.end()))
               ? 0
               : 1;
}

// Returns 1 when the codec rejects the block, with its error code on standard output, and 2 when
// an argument or a file is at fault, so the caller can tell the two apart.
int Decode(const std::string& blockPath, const char* lengthText, const std::string& outPath) {
    Bytes block;
    if (!ReadFile(blockPath, &block)) return 2;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long expected = std::strtoull(lengthText, &end, 10);
    // Text left after the digits, as in "16384x", is refused, and so is a length that would be cut
    // by the cast to 32 bits below.
    if (errno != 0 || *end != 0 || expected > UINT32_MAX) return 2;
    Bytes out(expected);
    uint32_t len = static_cast<uint32_t>(expected);
    if (!DecompressSectorData(out.data(), &len, block.data(),
                              static_cast<uint32_t>(block.size()))) {
        std::printf("error %u\n", zpk::GetLastError());
        return 1;
    }
    // The output takes the length the decoder reported, so a block that decodes to fewer bytes
    // than expected gives a shorter file and no zero padding.
    out.resize(len);
    return test_support::WriteFileBytes(outPath, out) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: gen_codec write <dir>\n"
                 "       gen_codec decode <block> <length> <output>\n");
    return 2;
}
