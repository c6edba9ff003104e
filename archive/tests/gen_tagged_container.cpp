// Writes a tagged container for check_tagged_container.py: records of known and unknown
// length, with and without digest, one larger than a digest piece.
// Usage: gen_tagged_container <output file>
#include <cstdio>
#include <vector>

#include "tagged_container.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_tagged_container <output file>\n");
        return 2;
    }
    binary_file_writer w;
    if (!w.Create(argv[1])) return 1;
    bool ok = true;
    ok = ok && w.BeginRecord(1, 5, true) && w.WriteData("hello", 5);
    ok = ok && w.BeginRecord(2, 3, false) && w.WriteData("abc", 3);
    ok = ok && w.BeginRecord(0x123456, TAGGED_RECORD_UNKNOWN_LENGTH, true) &&
         w.WriteData("unknown length", 14);
    std::vector<unsigned char> big(TAGGED_CONTAINER_PIECE_SIZE + 4321);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>((i * 31) >> 3);
    ok = ok && w.BeginRecord(4, TAGGED_RECORD_UNKNOWN_LENGTH, true) &&
         w.WriteData(big.data(), big.size());
    ok = ok && w.BeginRecord(5, 0, false);
    ok = ok && w.Close();
    return ok ? 0 : 1;
}
