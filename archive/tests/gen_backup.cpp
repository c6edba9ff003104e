// Writes a package, its backup and the package rebuilt from the backup, for check_backup.py.
// Usage: gen_backup <output dir>   (writes p.zpk, p.res and r.zpk there)
#include <cstdio>
#include <string>

#include "archive_internal.h"
#include "backup_converter.h"
#include "create_archive.h"
#include "file_writer.h"
#include "open_archive.h"

namespace {

bool Add(TNZPKArchive* ha, const char* name, const std::string& data, uint32_t flags,
         uint32_t compression) {
    TNZPKFile* hf = nullptr;
    if (!SFileCreateFile(ha, name, 0, static_cast<uint32_t>(data.size()), flags, &hf)) {
        // A create that fails may still have set the handle, and then it has to be finished as
        // well.
        if (hf != nullptr) SFileFinishFile(hf);
        return false;
    }
    bool ok = SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()), compression);
    // The finish stands on the left of the && so that it runs even after a failed write.
    return SFileFinishFile(hf) && ok;
}

std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "backup range digest piece bitmap ";
    // The phrase has 33 characters, so 70000 bytes take 2122 copies (70026 characters), cut back
    // here to the exact length.
    s.resize(n);
    return s;
}

// The start value is fixed, so each run writes the same bytes.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte comes from bits
        // 16 to 23.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_backup <output dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string pkg = dir + "/p.zpk";
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(pkg.c_str(), 0, 32, &ha, 4096)) return 1;
    bool ok = Add(ha, "docs\\a.txt", Text(70000), NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, 0x02) &&
              Add(ha, "raw.bin", Noise(33000), 0, 0) && Add(ha, "z", "z", NZPK_FILE_COMPRESS, 0x02);
    // Closes the package even when an add failed; the earlier result is joined in afterwards.
    ok = SFileCloseArchive(ha, true) && ok;
    if (!ok) return 1;
    zpkcompress c;
    if (!c.Compress(pkg.c_str(), (dir + "/p.res").c_str(), nullptr)) return 1;
    // Rebuilds from the backup just written, so it has to follow the Compress call.
    if (!c.Decompress((dir + "/p.res").c_str(), (dir + "/r.zpk").c_str(), nullptr)) return 1;
    return 0;
}
