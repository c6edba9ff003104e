// Builds a base package and two patches through the public API, opens them as one chain and
// prints the digest text of every chain number, for the check against an independent MD5 of
// each header.
//   gen_packager_digest <dir>
// writes <dir>/base.zpk, <dir>/p1.zpk and <dir>/p2.zpk and prints one line per package,
// "<chain number> <path> <digest text>", then "past <0|1>": whether the number after the last
// was answered.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

bool Build(const std::string& path, const Files& files) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 32, &ha, 4096)) return false;
    for (const auto& [name, data] : files) {
        TNZPKFile* hf = nullptr;
        const bool started =
            SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()), 0, &hf);
        bool ok = started && SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()),
                                            ZPK_COMPRESSION_ZLIB);
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) {
            SFileCloseArchive(ha, false);
            return false;
        }
    }
    return SFileCloseArchive(ha, true);
}

int Fail(const char* what) {
    std::fprintf(stderr, "gen_packager_digest: %s failed\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage");
    const std::string dir = argv[1];
    const std::string paths[] = {dir + "/base.zpk", dir + "/p1.zpk", dir + "/p2.zpk"};
    if (!Build(paths[0], {{"a.txt", std::string(5000, 'a')}, {"d\\b.txt", "bee"}}) ||
        !Build(paths[1], {{"a.txt", std::string(6000, 'A')}}) ||
        !Build(paths[2], {{"d\\c.txt", "sea"}})) {
        return Fail("build");
    }
    TNZPKArchive* chain = nullptr;
    if (!SFileOpenArchive(paths[0].c_str(), NZPK_OPEN_READ_ONLY, &chain, 0)) return Fail("open");
    for (int i = 1; i < 3; ++i) {
        if (!SFileOpenPatchArchive(chain, paths[i].c_str(), nullptr, 0, true))
            return Fail("attach");
    }
    ZPKArchiveInterface* archive = GetPackageInterface(chain);
    const uint32_t count = SFileGetArchiveCount(chain);
    char text[MD5_HEX_BUFFER_SIZE];
    for (uint32_t n = 0; n < count; ++n) {
        if (!GetPackageDigestText(archive, text, n, sizeof(text))) return Fail("digest text");
        std::printf("%u %s %s\n", n, paths[n].c_str(), text);
    }
    std::printf("past %d\n", GetPackageDigestText(archive, text, count, sizeof(text)) ? 1 : 0);
    SFileCloseArchive(chain, false);
    return 0;
}
