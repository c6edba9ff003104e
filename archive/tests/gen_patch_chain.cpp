// Writes a base package, a newer full package, the patch between them (with deletions) and a
// copy of the chain base + patch, all built by the library, for the independent byte check.
//   gen_patch_chain <dir>
// writes <dir>/base.zpk, <dir>/full.zpk, <dir>/patch.zpk and <dir>/copy.zpk.
#include <cstdio>
#include <map>
#include <string>

#include "create_archive.h"
#include "file_writer.h"
#include "open_archive.h"
#include "patch_chain.h"
#include "patch_create.h"

namespace {

using Tree = std::map<std::string, std::string>;

// Makes repeatable contents in runs of 700 bytes, alternating between the cycling alphabet and
// pseudo-random bytes. Up to 700 bytes the seed has no effect: Contents(333, 5) is Contents(300,
// 1) with 33 more letters.
std::string Contents(size_t size, uint32_t seed) {
    std::string s;
    uint32_t x = seed * 2654435761u + 1u;
    while (s.size() < size) {
        // Unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits of such
        // a generator repeat after short periods. x also advances during the letter runs.
        x = x * 1664525u + 1013904223u;
        s.push_back((s.size() / 700) % 2 == 0 ? static_cast<char>('a' + s.size() % 26)
                                              : static_cast<char>(x >> 24));
    }
    return s;
}

// Builds a full package from tree, adding files in the sorted order of the map.
bool Build(const std::string& path, const Tree& tree) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 64, &ha, 4096)) return false;
    for (const auto& [name, data] : tree) {
        TNZPKFile* hf = nullptr;
        const bool started =
            SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()),
                            NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, &hf);
        bool ok = started && SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()), 2);
        // The finish call stands left of && so that the handle is finished even when the write
        // failed.
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) {
            SFileCloseArchive(ha, false);
            return false;
        }
    }
    return SFileCloseArchive(ha, true);
}

TNZPKArchive* Open(const std::string& path) {
    TNZPKArchive* ha = nullptr;
    return SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0) ? ha : nullptr;
}

int Fail(const char* what) {
    std::fprintf(stderr, "gen_patch_chain: %s failed\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage");
    const std::string dir = argv[1];
    Tree base = {{"a.txt", Contents(300, 1)},
                 {"d\\b.bin", Contents(60000, 2)},
                 {"d\\e\\c.txt", Contents(5000, 3)},
                 {"gone.txt", Contents(800, 4)}};
    // Against base, full has one changed, one removed and one added file; the two under d stay the
    // same, so the patch meets each case.
    Tree full = base;
    full["a.txt"] = Contents(333, 5);
    full.erase("gone.txt");
    full["n\\new.bin"] = Contents(40000, 6);
    if (!Build(dir + "/base.zpk", base) || !Build(dir + "/full.zpk", full)) return Fail("build");

    TNZPKArchive* b = Open(dir + "/base.zpk");
    TNZPKArchive* f = Open(dir + "/full.zpk");
    TNZPKArchive* patch = nullptr;
    if (b == nullptr || f == nullptr) return Fail("open");
    if (!ZPKCreateArchive((dir + "/patch.zpk").c_str(), 0, 64, &patch, 4096)) return Fail("create");
    if (!SFileCreatePatchWithDel(b, f, patch, nullptr)) return Fail("patch");
    // The patch has to be flushed and closed here, because it is attached by path below. b stays
    // open as the base of that chain.
    if (!SFileCloseArchive(patch, true)) return Fail("flush patch");
    SFileCloseArchive(f, false);

    if (!SFileOpenPatchArchive(b, (dir + "/patch.zpk").c_str(), nullptr, 0, true)) {
        return Fail("attach");
    }
    TNZPKArchive* copy = nullptr;
    if (!ZPKCreateArchive((dir + "/copy.zpk").c_str(), 0, 64, &copy, 4096)) return Fail("create");
    // With the patch attached, b stands for the whole chain, so the copy takes in the patch as
    // well as the base.
    if (!CopyAllFiles(b, copy, nullptr)) return Fail("copy");
    if (!SFileCloseArchive(copy, true)) return Fail("flush copy");
    SFileCloseArchive(b, false);
    return 0;
}
