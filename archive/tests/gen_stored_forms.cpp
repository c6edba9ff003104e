// Writes packages whose files use the stored forms that need the library's own secrets to
// read: encrypted sectors, encrypted offset tables, the fixed-key adjustment, encrypted single
// units and filled sector checksum tables (a package without raw-chunk digests). The checker
// (check_stored_forms.py) decodes them with its own cipher, key hash, adler32 and codecs.
//
// Usage: gen_stored_forms <output directory>
// Writes <dir>/<package>.zpk, <dir>/src/<n>.bin (the contents) and <dir>/manifest.txt with one
// line per file: package, source file, data offset, file size, stored size, flags, sector
// size, name (the rest of the line).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "file_entry.h"
#include "file_writer.h"
#include "open_archive.h"
#include "package_header.h"
#include "platform/last_error.h"
#include "support/test_files.h"

namespace {

struct Spec {
    std::string name;
    std::string data;
    uint32_t flags;
    uint32_t compression;
};

std::string Text(size_t n, uint32_t seed) {
    static const char* const words[] = {"cipher ", "sector ", "adler\r\n",
                                        "table ",  "key ",    "zpk "};
    return test_support::WordBytes(n, seed, words);
}

int Fail(const char* what) {
    fprintf(stderr, "gen_stored_forms: %s failed (%u)\n", what, zpk::GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gen_stored_forms <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    ::mkdir((dir + "/src").c_str(), 0755);
    constexpr uint32_t E = NZPK_FILE_EXISTS, C = NZPK_FILE_COMPRESS, ENC = NZPK_FILE_ENCRYPTED,
                       FIX = NZPK_FILE_FIX_KEY, CRC = NZPK_FILE_SECTOR_CRC,
                       SU = NZPK_FILE_SINGLE_UNIT;
    const std::vector<Spec> specs = {
        {"enc\\plain.bin", test_support::RandomBytes(9000, 1), E | ENC, 0},
        {"enc\\fix_plain.bin", test_support::RandomBytes(9001, 2), E | ENC | FIX, 0},
        {"enc\\zlib.txt", Text(30000, 3), E | C | ENC, 0x02},
        {"enc\\bzip2.txt", Text(30000, 4), E | C | ENC | FIX, 0x10},
        {"enc\\lzma.txt", Text(30000, 5), E | C | ENC, 0x20},
        {"enc\\noise.bin", test_support::RandomBytes(12000, 6), E | C | ENC, 0x02},
        {"crc\\zlib.txt", Text(50000, 7), E | C | CRC, 0x02},
        {"crc\\enc.txt", Text(50000, 8), E | C | CRC | ENC | FIX, 0x12},
        {"crc\\noise.bin", test_support::RandomBytes(20000, 9), E | C | CRC, 0x02},
        {"single\\enc.txt", Text(20000, 10), E | SU | C | ENC, 0x02},
        {"single\\enc_plain.bin", test_support::RandomBytes(3000, 11), E | SU | ENC | FIX, 0},
        {"small\\four.bin", "abcd", E | C | ENC, 0x02},
        {"deep\\er\\est\\f.txt", Text(3000, 12), E | C, 0x02},
    };
    std::ofstream manifest(dir + "/manifest.txt", std::ios::trunc);
    int source = 0;
    for (uint32_t raw_chunk : {0u, 16384u}) {
        const std::string package = raw_chunk ? "chunked.zpk" : "checksummed.zpk";
        const std::string path = dir + "/" + package;
        TNZPKArchive* ha = nullptr;
        if (!ZPKCreateArchive(path.c_str(), 0, 64, &ha, 4096)) return Fail("create");
        ha->Header.dwRawChunkSize = raw_chunk;
        for (const Spec& s : specs) {
            TNZPKFile* hf = nullptr;
            if (!SFileCreateFile(ha, s.name.c_str(), 0, uint32_t(s.data.size()), s.flags, &hf))
                return Fail("SFileCreateFile");
            if (!SFileWriteFile(hf, s.data.data(), uint32_t(s.data.size()), s.compression))
                return Fail("SFileWriteFile");
            if (!SFileFinishFile(hf)) return Fail("SFileFinishFile");
        }
        if (!SFileCloseArchive(ha, true)) return Fail("close");
        if (!SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0)) return Fail("open");
        for (const Spec& s : specs) {
            TFileEntry* row = GetFileEntryByName(ha, s.name.c_str());
            if (row == nullptr) return Fail("lookup");
            const std::string src = "src/" + std::to_string(source++) + ".bin";
            std::ofstream(dir + "/" + src, std::ios::binary).write(s.data.data(), s.data.size());
            manifest << package << ' ' << src << ' ' << ha->HeaderPos + row->ByteOffset << ' '
                     << row->dwFileSize << ' ' << row->dwCmpSize << ' ' << row->dwFlags << ' '
                     << ha->dwSectorSize << ' ' << raw_chunk << ' ' << s.name << '\n';
        }
        // The list of names: its contents are worked out by the checker from the names above.
        TFileEntry* list = GetFileEntryByName(ha, "(listfile)");
        if (list == nullptr) return Fail("list lookup");
        manifest << package << " - " << ha->HeaderPos + list->ByteOffset << ' ' << list->dwFileSize
                 << ' ' << list->dwCmpSize << ' ' << list->dwFlags << ' ' << ha->dwSectorSize << ' '
                 << raw_chunk << " (listfile)\n";
        SFileCloseArchive(ha, false);
    }
    return 0;
}
