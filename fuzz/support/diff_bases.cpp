/*
 * Builds the base packages for diffing from generated content that depends only on sizes and
 * seeds, so repeated runs give the same file data. The file list and the sector size of a base are
 * looked up separately, and a caller has to use one base number for both. The writer adds the
 * files in list order and carries on past one that fails, reporting the failure at the end.
 */
#include "support/diff_bases.h"

#include "zpk/flags.h"
#include "zpk/package_api.h"

namespace zpkfuzz {

bool WritePackage(const std::string& path, uint32_t sector_size,
                  const std::vector<PackageFile>& files) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, static_cast<uint32_t>(files.size()) + 8, &ha,
                          sector_size)) {
        return false;
    }
    bool ok = true;
    for (const PackageFile& f : files) {
        TNZPKFile* hf = nullptr;
        const auto size = static_cast<uint32_t>(f.data.size());
        if (!SFileCreateFile(ha, f.name.c_str(), 0, size, f.flags, &hf)) {
            if (hf != nullptr) SFileFinishFile(hf);
            ok = false;
            continue;
        }
        // An empty file gets no write call, only create and finish.
        if (size != 0 && !SFileWriteFile(hf, f.data.data(), size, f.compression)) ok = false;
        if (!SFileFinishFile(hf)) ok = false;
    }
    // The close stands first in the expression, so the archive is closed even when a file has
    // failed.
    return SFileCloseArchive(ha, true) && ok;
}

std::vector<uint8_t> Prose(size_t size, uint32_t seed) {
    static const char kLine[] = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::vector<uint8_t> v(size);
    // The modulus is 56, the line without its NUL, and the seed shifts the start: seed 4 begins at
    // "quick".
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(kLine[(i + seed) % (sizeof(kLine) - 1)]);
    return v;
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. Bits 16 to 23 are taken because the low bits of
        // such a generator repeat quickly; seed 1 gives 0xC6 first.
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

std::vector<PackageFile> DiffBaseFiles(int which) {
    const uint32_t compress = NZPK_FILE_COMPRESS;
    if (which == 1) {
        return {{"one.txt", Prose(5000), compress, ZPK_COMPRESSION_ZLIB},
                {"bin\\noise.bin", Noise(3000, 9), 0, 0},
                {"bin\\lzma.txt", Prose(2500, 3), compress, ZPK_COMPRESSION_LZMA}};
    }
    // Any number other than 1 gets this list, matching DiffBaseSectorSize.
    return {
        {"docs\\readme.txt", Prose(2000), compress, ZPK_COMPRESSION_ZLIB},
        {"data\\noise.bin", Noise(700, 1), 0, 0},
        {"tiny.txt", {'a', 'b', 'c'}, compress, ZPK_COMPRESSION_ZLIB},
        {"single.txt", Prose(900, 5), NZPK_FILE_SINGLE_UNIT | compress, ZPK_COMPRESSION_ZLIB},
        {"crc\\bzip2.txt", Prose(3000, 7), NZPK_FILE_SECTOR_CRC | compress, ZPK_COMPRESSION_BZIP2},
        {"lzma.txt", Prose(1500, 11), compress, ZPK_COMPRESSION_LZMA},
        {"enc.txt", Prose(1200, 13), NZPK_FILE_ENCRYPTED | compress, ZPK_COMPRESSION_ZLIB},
        {"dir\\fixkey.bin", Noise(600, 2), NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY, 0}};
}

uint32_t DiffBaseSectorSize(int which) { return which == 1 ? 4096 : 512; }

}  // namespace zpkfuzz
