// Library steps that nzpk has no command for, driven by the end-to-end tests through the
// same facade nzpk uses:
//   e2e_tool rebuild <res file> <package>   rebuild a package from its backup container
//   e2e_tool merge <source> <target>        fill the target's data from the source package
//   e2e_tool pieces <package>               bitmap counts: "pieces N missing M verified V failed F"
//   e2e_tool get <local> <name> <base> [patch ...]   extract one name through a chain
//   e2e_tool put <package> <name> <local> [<name> <local> ...]   a new package holding each local
//                                           file under the name given, as the library takes it
//                                           (the packing commands refuse hostile names; tests of
//                                           extraction need packages that hold them)
// Exit code 0 on success, 1 on failure (the reason on standard output), 2 for a bad call.
#include <cstdio>
#include <cstring>

#include "zpk/compress_interface.h"
#include "zpk/primitives.h"
#include "zpk/zpk_lib.h"

namespace {

// Releases the facade on every path.
struct Facade {
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ~Facade() { ZPKDllReleaseInterface(lib); }
};

int Rebuild(ZPKLibInterface* lib, const char* res, const char* package) {
    ZPKCompressedFile* converter = lib->CreateCompressor();
    if (converter == nullptr) return 1;
    const bool ok = converter->Decompress(res, package, nullptr);
    if (!ok) {
        std::printf("rebuild failed: error %u: %s\n", converter->GetLastError(),
                    converter->GetLastMessage());
    }
    lib->DestroyCompressor(converter);
    return ok ? 0 : 1;
}

int Merge(ZPKLibInterface* lib, const char* source_path, const char* target_path) {
    ZPKArchiveInterface* source = lib->OpenArchive(source_path, 0, true);
    if (source == nullptr) {
        std::printf("cannot open %s: error %u\n", StripPathOptions(source_path).c_str(),
                    lib->GetLastError());
        return 1;
    }
    ZPKArchiveInterface* target = lib->OpenArchive(target_path, 0, false);
    if (target == nullptr) {
        std::printf("cannot open %s: error %u\n", StripPathOptions(target_path).c_str(),
                    lib->GetLastError());
        lib->CloseArchive(source, false);
        return 1;
    }
    ZPKMergeFile* merger = lib->CreateMergeFile();
    bool ok = merger != nullptr && merger->Merge(source, target, nullptr, 0);
    if (!ok) std::printf("merge failed: error %u\n", lib->GetLastError());
    if (merger != nullptr) lib->DestroyMergeFile(merger);
    ok = lib->CloseArchive(target, true) && ok;
    lib->CloseArchive(source, false);
    return ok ? 0 : 1;
}

int Pieces(ZPKLibInterface* lib, const char* path) {
    ZPKArchiveInterface* pkg = lib->OpenArchive(path, 0, true);
    if (pkg == nullptr) {
        std::printf("cannot open %s: error %u\n", StripPathOptions(path).c_str(),
                    lib->GetLastError());
        return 1;
    }
    uint8_t* bitmap = nullptr;
    uint32_t count = 0, size = 0, last = 0, flag = 0;
    const bool ok = pkg->GetBitmapInfo(&bitmap, &count, &size, &last, &flag);
    if (ok) {
        uint32_t states[3] = {0, 0, 0};
        for (uint32_t i = 0; i < count; ++i)
            if (bitmap[i] < 3) ++states[bitmap[i]];
        std::printf("pieces %u missing %u verified %u failed %u\n", count, states[0], states[1],
                    states[2]);
    } else {
        std::printf("no bitmap: error %u\n", pkg->GetLastError());
    }
    lib->CloseArchive(pkg, false);
    return ok ? 0 : 1;
}

int Get(ZPKLibInterface* lib, int argc, char** argv) {
    const char* local = argv[2];
    const char* name = argv[3];
    ZPKArchiveInterface* pkg = lib->OpenArchive(argv[4], 0, true);
    if (pkg == nullptr) {
        std::printf("cannot open %s: error %u\n", StripPathOptions(argv[4]).c_str(),
                    lib->GetLastError());
        return 1;
    }
    bool ok = true;
    for (int i = 5; ok && i < argc; ++i) {
        ok = pkg->OpenPatchArchive(argv[i], 0, true);
        if (!ok) std::printf("cannot open patch %s: error %u\n", argv[i], lib->GetLastError());
    }
    if (ok) {
        ok = pkg->ExtractFile(name, local, nullptr);
        if (!ok) std::printf("cannot extract %s: error %u\n", name, pkg->GetLastError());
    }
    lib->CloseArchive(pkg, false);
    return ok ? 0 : 1;
}

int Put(ZPKLibInterface* lib, int argc, char** argv) {
    if (argc < 5 || (argc - 3) % 2 != 0) return 2;
    ZPKArchiveInterface* pkg = lib->CreateArchive(argv[2], static_cast<uint32_t>(argc), 16384);
    if (pkg == nullptr) {
        std::printf("cannot create %s: error %u\n", StripPathOptions(argv[2]).c_str(),
                    lib->GetLastError());
        return 1;
    }
    bool ok = true;
    for (int i = 3; ok && i + 1 < argc; i += 2) {
        ok = pkg->AddFile(argv[i + 1], argv[i], false);
        if (!ok) std::printf("cannot add %s: error %u\n", argv[i + 1], pkg->GetLastError());
    }
    ok = lib->CloseArchive(pkg, ok) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the head of e2e_tool.cpp\n");
        return 2;
    }
    Facade facade;
    if (facade.lib == nullptr) return 1;
    if (std::strcmp(argv[1], "pieces") == 0 && argc == 3) return Pieces(facade.lib, argv[2]);
    if (std::strcmp(argv[1], "get") == 0 && argc >= 5) return Get(facade.lib, argc, argv);
    if (std::strcmp(argv[1], "put") == 0) return Put(facade.lib, argc, argv);
    if (argc != 4) return 2;
    if (std::strcmp(argv[1], "rebuild") == 0) return Rebuild(facade.lib, argv[2], argv[3]);
    if (std::strcmp(argv[1], "merge") == 0) return Merge(facade.lib, argv[2], argv[3]);
    return 2;
}
