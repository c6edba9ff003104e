// One package services operation per run, for bench/packager_compare.sh to time beside nzpk:
//   packager_ops pack OUT.zpk DIR [N]   Pack of DIR/ (rule *=512:2, no filters) into a new package
//                                       made for N entries (default: the folder's count)
//   packager_ops extract PACKAGE OUT    Extract of "*" below OUT
//   packager_ops verify PACKAGE         VerifyPackage
// The exit code is the operation's result (0 on success; 255 when it does not fit a byte).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/package_context.h"
#include "services/tasks/local_scan.h"
#include "zpk/library_edition.h"

namespace {

using namespace zpk::services;

int Code(uint32_t result) { return result > 255 ? 255 : static_cast<int>(result); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s pack OUT DIR | extract PACKAGE OUT | verify PACKAGE\n",
                     argv[0]);
        return 2;
    }
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    CPackageContext ctx;
    const std::string op = argv[1];
    if (op == "pack" && (argc == 4 || argc == 5)) {
        // Sized as the window face's create wizard sizes a new package: by the count of the
        // folder's files and folders (the count worker's answer, known before the pack starts).
        CountTask count;
        const uint32_t entries = argc == 5
                                     ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))
                                     : CountFiles(argv[3], &count) + 2;
        uint32_t result = ctx.Create(argv[2], entries);
        const std::string dir = std::string(argv[3]) + "/";
        if (result == 0) result = ctx.Pack("", dir, {}, {{"*", {0x200, 2}}}, 0, false, nullptr);
        const uint32_t closed = result == 0 ? ctx.Close(true) : ctx.Discard();
        return Code(result != 0 ? result : closed);
    }
    if (op == "extract" && argc == 4) {
        const uint32_t result = ctx.Open(argv[2], true);
        return Code(result != 0 ? result : ctx.Extract("*", argv[3]));
    }
    if (op == "verify" && argc == 3) {
        const uint32_t result = ctx.Open(argv[2], true);
        return Code(result != 0 ? result : ctx.VerifyPackage());
    }
    std::fprintf(stderr, "unknown operation\n");
    return 2;
}
