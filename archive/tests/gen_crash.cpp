// The writer side of the crash tests (check_crash.py kills it with SIGKILL at random moments),
// and the checks that run on what it leaves behind.
//
//   gen_crash init   DIR SEED        a flushed package DIR/p.zpk and DIR/committed.state
//   gen_crash write  DIR SEED STEPS  seeded adds, replaces, deletes and flushes on DIR/p.zpk;
//                                    before each flush the state it will hold goes to
//                                    DIR/pending.state, after it to DIR/committed.state
//   gen_crash check  DIR             opens DIR/p.zpk for writing (rolling an interrupted change
//                                    back) and compares it with committed.state or
//                                    pending.state; exit 0 when it equals one of them and
//                                    verifies, with no journal left
//   gen_crash create DIR SEED        builds the new package DIR/n.zpk of many files
//   gen_crash clear  DIR             clears the files of DIR/p.zpk one after another
//   gen_crash check_clear DIR        opens DIR/p.zpk: every piece marked present must match its
//                                    digest
//   gen_crash hold   DIR             starts a change to DIR/p.zpk, prints "holding", waits
//   gen_crash snapshot DIR SEED STEPS K  as write, but after step K copies the package and its
//                                    journal as they lie to DIR/q.zpk and ends without closing
//   gen_crash try_open DIR MODE [P]  prints the error of opening DIR/P (p.zpk; "rw" or "ro"), 0
//                                    on success
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "file_verify.h"
#include "open_archive.h"
#include "package_io.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "support/test_files.h"
#include "zpk/package_api.h"
#include "zpk/primitives.h"

namespace {

using State = std::map<std::string, std::string>;  // name -> MD5 of the contents, hex

std::string Hex(const std::string& data) {
    uint8_t digest[MD5_DIGEST_SIZE];
    CalculateMD5(data.data(), data.size(), digest);
    return MD5ToHexString(digest);
}

bool SaveState(const std::string& path, const State& state) {
    std::string text;
    for (const auto& [name, md5] : state) text += name + " " + md5 + "\n";
    const std::string temp = path + ".tmp";
    if (!test_support::WriteFileText(temp, text)) return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool LoadState(const std::string& path, State* state) {
    std::ifstream in(path);
    if (!in) return false;
    std::string name, md5;
    while (in >> name >> md5) (*state)[name] = md5;
    return true;
}

bool AddData(TNZPKArchive* ha, const std::string& dir, const std::string& name,
             const std::string& data) {
    const std::string local = dir + "/src.bin";
    if (!test_support::WriteFileText(local, data)) return false;
    return SFileAddFileEx(ha, local.c_str(), name.c_str(), NZPK_FILE_EXISTS, ZPK_COMPRESSION_ZLIB,
                          ZPK_COMPRESSION_NEXT_SAME);
}

std::string Contents(std::mt19937& rng) {
    std::uniform_int_distribution<int> size(0, 120000);
    std::string data = test_support::RandomBytes(static_cast<size_t>(size(rng)), rng());
    // Half of them compress.
    if (rng() % 2 == 0) std::fill(data.begin(), data.begin() + data.size() / 2, 'z');
    return data;
}

// Tells the test that the work it may interrupt begins now.
void SayReady() {
    std::printf("ready\n");
    std::fflush(stdout);
}

TNZPKArchive* OpenPackage(const std::string& path, bool writable) {
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive(path.c_str(), writable ? 0 : NZPK_OPEN_READ_ONLY, &ha, 0)) {
        std::fprintf(stderr, "open %s failed: %u %s\n", path.c_str(), zpk::GetLastError(),
                     zpk::GetLastErrorReason());
        return nullptr;
    }
    return ha;
}

int Init(const std::string& dir, uint32_t seed) {
    std::mt19937 rng(seed);
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive((dir + "/p.zpk").c_str(), 0, 400, &ha, 16384)) return 1;
    State state;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "d" + std::to_string(i % 3) + "\\f" + std::to_string(i);
        const std::string data = Contents(rng);
        if (!AddData(ha, dir, name, data)) return 1;
        state[name] = Hex(data);
    }
    if (!SFileCloseArchive(ha, true)) return 1;
    return SaveState(dir + "/committed.state", state) ? 0 : 1;
}

// Copies the package and its journal as they lie on disk (what a kill leaves) to DIR/q.zpk.
bool CopyAsKilled(const std::string& dir) {
    const std::string copies[][2] = {{"/p.zpk", "/q.zpk"}, {"/p.zpk-journal", "/q.zpk-journal"}};
    for (const auto& c : copies) {
        if (!zpk::FileExists(dir + c[0])) continue;
        if (!test_support::WriteFileText(dir + c[1], test_support::ReadFileText(dir + c[0])))
            return false;
    }
    return true;
}

int Write(const std::string& dir, uint32_t seed, int steps, int copy_after = -1) {
    std::mt19937 rng(seed);
    State state;
    if (!LoadState(dir + "/committed.state", &state)) return 1;
    TNZPKArchive* ha = OpenPackage(dir + "/p.zpk", true);
    if (ha == nullptr) return 1;
    SayReady();
    for (int step = 1; step <= steps; ++step) {
        const uint32_t op = rng() % 4;
        if (op == 0 && !state.empty()) {
            auto it = state.begin();
            std::advance(it, rng() % state.size());
            if (!SFileDeleteFile(ha, it->first.c_str())) {
                std::fprintf(stderr, "step %d: delete %s failed: %u\n", step, it->first.c_str(),
                             zpk::GetLastError());
                return 1;
            }
            state.erase(it);
        } else {
            // Adds and replaces: a name from a small pool, so that both happen.
            const std::string name =
                "d" + std::to_string(rng() % 3) + "\\f" + std::to_string(rng() % 16);
            const std::string data = Contents(rng);
            if (!AddData(ha, dir, name, data)) {
                std::fprintf(stderr, "step %d: adding %s (%zu bytes) failed: %u\n", step,
                             name.c_str(), data.size(), zpk::GetLastError());
                return 1;
            }
            state[name] = Hex(data);
        }
        if (step % 3 == 0) {
            if (!SaveState(dir + "/pending.state", state)) return 1;
            if (!SFileFlushArchive(ha)) {
                std::fprintf(stderr, "step %d: flush failed: %u\n", step, zpk::GetLastError());
                return 1;
            }
            if (!SaveState(dir + "/committed.state", state)) return 1;
        }
        if (step == copy_after) std::_Exit(CopyAsKilled(dir) ? 0 : 1);
    }
    // The close flushes what the last steps changed.
    if (!SaveState(dir + "/pending.state", state) || !SFileCloseArchive(ha, true)) return 1;
    return SaveState(dir + "/committed.state", state) ? 0 : 1;
}

// The package's files (list-file names) with their contents' digests.
bool ReadState(TNZPKArchive* ha, State* state) {
    ZPK_FIND_DATA found;
    TZPKSearch* search = SFileFindFirstFile(ha, "*", &found, nullptr);
    if (search == nullptr) return false;
    bool ok = true;
    do {
        const std::string name = found.cFileName;
        if (name == "(listfile)" || (found.dwFileFlags & NZPK_FILE_DIRECTORY)) continue;
        TNZPKFile* hf = nullptr;
        if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &hf)) {
            ok = false;
            break;
        }
        std::string data(SFileGetFileSize(hf), '\0');
        uint32_t got = 0;
        const bool read = data.empty() || SFileReadFile(hf, data.data(), data.size(), &got);
        SFileCloseFile(hf);
        if (!read) {
            ok = false;
            break;
        }
        (*state)[name] = Hex(data);
    } while (SFileFindNextFile(search, &found));
    SFileFindClose(search);
    return ok;
}

int Check(const std::string& dir) {
    TNZPKArchive* ha = OpenPackage(dir + "/p.zpk", true);
    if (ha == nullptr) return 1;
    if (zpk::FileExists(dir + "/p.zpk-journal")) {
        std::fprintf(stderr, "the journal is still there after opening\n");
        return 1;
    }
    State actual;
    const bool read = ReadState(ha, &actual);
    const bool verified = SFileVerifyAll(ha, nullptr);
    const uint32_t verify_error = zpk::GetLastError();
    SFileCloseArchive(ha, false);
    if (!read || !verified) {
        std::fprintf(stderr, "the package does not read back or verify (%d %d, error %u)\n", read,
                     verified, verify_error);
        return 1;
    }
    State committed, pending;
    LoadState(dir + "/committed.state", &committed);
    LoadState(dir + "/pending.state", &pending);
    if (actual == committed) return 0;
    // Killed after the flush ended the change but before the state file was renamed.
    if (actual == pending) {
        std::printf("pending\n");
        return SaveState(dir + "/committed.state", pending) ? 0 : 1;
    }
    std::fprintf(stderr, "the package holds neither the last flushed state nor the next one:");
    for (const auto& [name, md5] : actual) {
        if (committed.count(name) == 0 || committed[name] != md5)
            std::fprintf(stderr, " %s(%s)", name.c_str(),
                         committed.count(name) ? "differs" : "extra");
    }
    for (const auto& entry : committed) {
        if (actual.count(entry.first) == 0)
            std::fprintf(stderr, " %s(missing)", entry.first.c_str());
    }
    std::fprintf(stderr, "\n");
    return 1;
}

int Create(const std::string& dir, uint32_t seed) {
    std::mt19937 rng(seed);
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive((dir + "/n.zpk").c_str(), 0, 400, &ha, 16384)) return 1;
    SayReady();
    for (int i = 0; i < 200; ++i) {
        if (!AddData(ha, dir, "f" + std::to_string(i), Contents(rng))) return 1;
        // Flushes before the close do not publish a new package.
        if (i % 50 == 49 && !SFileFlushArchive(ha)) return 1;
    }
    return SFileCloseArchive(ha, true) ? 0 : 1;
}

int Clear(const std::string& dir) {
    State state;
    if (!LoadState(dir + "/committed.state", &state)) return 1;
    TNZPKArchive* ha = OpenPackage(dir + "/p.zpk", true);
    if (ha == nullptr) return 1;
    SayReady();
    for (const auto& entry : state) {
        if (!SFileClearFileData(ha, entry.first.c_str())) return 1;
    }
    return SFileCloseArchive(ha, false) ? 0 : 1;
}

int CheckClear(const std::string& dir) {
    TNZPKArchive* ha = OpenPackage(dir + "/p.zpk", false);
    if (ha == nullptr) return 1;
    uint32_t count = 0, size = 0, last = 0, bitmap_size = 0;
    const uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
    if (bitmap == nullptr || !SFileGetPieceCount(ha, &count, &size, &last) || bitmap_size < count)
        return 1;
    std::vector<uint8_t> piece(size);
    int failures = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = i + 1 == count ? last : size;
        if (bitmap[i] != 1) continue;
        if (!PackageReadAt(ha, uint64_t{i} * size, piece.data(), length) ||
            !SFileVerifyPiece(ha, i, piece.data(), length)) {
            std::fprintf(stderr, "piece %u is marked present but does not match\n", i);
            ++failures;
        }
    }
    SFileCloseArchive(ha, false);
    return failures == 0 ? 0 : 1;
}

int Hold(const std::string& dir) {
    TNZPKArchive* ha = OpenPackage(dir + "/p.zpk", true);
    if (ha == nullptr) return 1;
    std::mt19937 rng(7);
    if (!AddData(ha, dir, "held", Contents(rng))) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    ::sleep(60);
    return 0;
}

int TryOpen(const std::string& dir, const std::string& mode, const std::string& name) {
    TNZPKArchive* ha = nullptr;
    const bool ok = SFileOpenArchive((dir + "/" + name).c_str(),
                                     mode == "ro" ? NZPK_OPEN_READ_ONLY : 0, &ha, 0);
    std::printf("%u\n", ok ? 0u : zpk::GetLastError());
    if (ok) SFileCloseArchive(ha, false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_crash MODE DIR [ARGS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    if (mode == "init") return Init(dir, seed);
    if (mode == "write") return Write(dir, seed, argc > 4 ? std::atoi(argv[4]) : 30);
    if (mode == "check") return Check(dir);
    if (mode == "create") return Create(dir, seed);
    if (mode == "clear") return Clear(dir);
    if (mode == "check_clear") return CheckClear(dir);
    if (mode == "hold") return Hold(dir);
    if (mode == "snapshot" && argc > 5)
        return Write(dir, seed, std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "try_open" && argc > 3) return TryOpen(dir, argv[3], argc > 4 ? argv[4] : "p.zpk");
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
