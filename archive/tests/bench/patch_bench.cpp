// Throughput of moving stored files between packages: patch building, chain copying and
// merging into a cleared target, and the cost of an entry-count change over many rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "create_archive.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_verify.h"
#include "file_writer.h"
#include "max_file_count.h"
#include "open_archive.h"
#include "package_io.h"
#include "patch_create.h"
#include "patch_merge.h"
#include "support/test_files.h"

namespace {

// 64 files of 512 KiB make 32 MiB of plain data per package, the figure behind the throughput of
// the copy and merge benchmarks.
constexpr int kFiles = 64;
constexpr size_t kFileSize = 512 * 1024;

// Alternates 2048 bytes of repeating alphabet with 2048 bytes of pseudo-random noise, so the data
// compresses only in part. The same seed always gives the same bytes, which is what makes the
// unchanged files of two packages identical.
std::string Contents(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < size; ++i) {
        // Advances on every byte, also in the alphabet stretches, so the noise depends only on
        // seed and position. The top byte is used because the low bits of such a generator repeat
        // after short periods.
        x = x * 1664525u + 1013904223u;
        s[i] = (i / 2048) % 2 == 0 ? static_cast<char>('a' + i % 26) : static_cast<char>(x >> 24);
    }
    return s;
}

// Writes kFiles files, of which those from index `changed_from` on get other contents. With kFiles
// nothing changes; with kFiles / 2, files 32 to 63 differ from the base package under the same
// names.
bool Build(const std::string& path, int changed_from) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 2 * kFiles + 16, &ha, 16384)) return false;
    for (int i = 0; i < kFiles; ++i) {
        // Adding 1000 moves the seed out of the range 0 to 63, so a changed file never matches the
        // contents of another one.
        const std::string data = Contents(kFileSize, i < changed_from ? i : i + 1000);
        // Eight folders with eight files each: index 13 becomes dir5\file13.
        const std::string name = "dir" + std::to_string(i % 8) + "\\file" + std::to_string(i);
        TNZPKFile* hf = nullptr;
        bool ok = SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()),
                                  NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, &hf) &&
                  SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()), 2);
        // SFileFinishFile stands first in the expression so that it runs whenever a handle was
        // made, even after a failed write. `ok` still carries the earlier failure.
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) return false;
    }
    return SFileCloseArchive(ha, true);
}

TNZPKArchive* Open(const std::string& path, bool read_only) {
    TNZPKArchive* ha = nullptr;
    return SFileOpenArchive(path.c_str(), read_only ? NZPK_OPEN_READ_ONLY : 0, &ha, 0) ? ha
                                                                                       : nullptr;
}

// Packages shared by all benchmarks: base, and full (the second half of the files changed).
struct Fixture {
    test_support::TempDir tmp{"zpk_bench_"};
    std::string dir;  // the folder of the packages; empty when they could not be made
    Fixture() {
        if (!tmp.Path().empty() && Build(tmp.File("base.zpk"), kFiles) &&
            Build(tmp.File("full.zpk"), kFiles / 2))
            dir = tmp.Path();
    }
};

// The packages are built on the first call. The benchmarks call this before their timing loops, so
// the building is never measured.
Fixture& Shared() {
    static Fixture f;
    return f;
}

// False, and the benchmark skipped, when the shared packages could not be made: its files
// would otherwise be made in the file system root.
bool Ready(benchmark::State& state, const Fixture& f) {
    // SkipWithError doesn't leave the calling function, so callers must return when this gives
    // false.
    if (f.dir.empty()) state.SkipWithError("the benchmark packages could not be made");
    return !f.dir.empty();
}

void BM_CreatePatch(benchmark::State& state) {
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    // Both sources are opened once, outside the loop, and serve every pass.
    TNZPKArchive* base = Open(f.dir + "/base.zpk", true);
    TNZPKArchive* full = Open(f.dir + "/full.zpk", true);
    const std::string out = f.dir + "/patch.zpk";
    for (auto _ : state) {
        // Removes the result of the previous pass, so that each pass creates the package from
        // nothing.
        std::filesystem::remove(out);
        TNZPKArchive* patch = nullptr;
        // The calls run in this order and stop at the first failure. Closing is part of the timed
        // work, so the cost of finishing the package counts.
        if (!ZPKCreateArchive(out.c_str(), 0, 2 * kFiles + 16, &patch, 16384) ||
            !SFileCreatePatch(base, full, patch, nullptr) || !SFileCloseArchive(patch, true)) {
            state.SkipWithError("patch failed");
            break;
        }
    }
    // Half of the files changed: those are the bytes the patch moves.
    state.SetBytesProcessed(state.iterations() * int64_t{kFiles / 2} * kFileSize);
    SFileCloseArchive(full, false);
    SFileCloseArchive(base, false);
}
BENCHMARK(BM_CreatePatch)->Unit(benchmark::kMillisecond);

// Same frame as BM_CreatePatch, but all 64 files are moved, so the byte count uses kFiles and not
// half of it.
void BM_CopyAllFiles(benchmark::State& state) {
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    TNZPKArchive* full = Open(f.dir + "/full.zpk", true);
    const std::string out = f.dir + "/copy.zpk";
    for (auto _ : state) {
        std::filesystem::remove(out);
        TNZPKArchive* copy = nullptr;
        if (!ZPKCreateArchive(out.c_str(), 0, 2 * kFiles + 16, &copy, 16384) ||
            !CopyAllFiles(full, copy, nullptr) || !SFileCloseArchive(copy, true)) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * kFileSize);
    SFileCloseArchive(full, false);
}
BENCHMARK(BM_CopyAllFiles)->Unit(benchmark::kMillisecond);

// Merge into a copy of full whose every file was zeroed and marked missing.
void BM_MergeIntoClearedTarget(benchmark::State& state) {
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    TNZPKArchive* source = Open(f.dir + "/full.zpk", true);
    const std::string target_path = f.dir + "/target.zpk";
    for (auto _ : state) {
        // Copying and clearing the target is preparation and stays off the clock. It is repeated
        // on every pass because a merge fills the target.
        state.PauseTiming();
        std::filesystem::copy_file(f.dir + "/full.zpk", target_path,
                                   std::filesystem::copy_options::overwrite_existing);
        TNZPKArchive* target = Open(target_path, false);
        // The null test sits in the loop condition so that a failed open skips the clearing. The
        // failure is then reported by the check after ResumeTiming.
        for (uint32_t i = 0; target != nullptr && i < target->dwFileTableSize; ++i) {
            TFileEntry& e = target->Rows()[i];
            if (!e.IsInUse() || (e.dwFlags & NZPK_FILE_DIRECTORY) != 0) continue;
            // ByteOffset counts from the package header, so the header position is added to get a
            // position in the file.
            const uint64_t start = target->HeaderPos + e.ByteOffset;
            const uint64_t extent = StoredExtentOf(target, &e);
            // With nothing stored there is nothing to clear, and start + extent - 1 below would
            // name the byte before the file.
            if (extent == 0) continue;
            PackageWriteZeros(target, start, extent);
            // Marks every 16384-byte piece the file touches, both ends included: start 20000 with
            // extent 30000 ends at byte 49999 and covers pieces 1 to 3. A piece shared with a
            // neighbouring file is simply set twice.
            for (uint64_t p = start / 16384; p <= (start + extent - 1) / 16384; ++p) {
                SetBitmapByte(target, p, ZPK_PIECE_MISSING);
            }
        }
        state.ResumeTiming();
        if (target == nullptr || !MergeArchive(source, target, nullptr, 0)) {
            state.SkipWithError("merge failed");
            break;
        }
        // Closing the target is kept off the clock too, so the result is the merge alone.
        state.PauseTiming();
        SFileCloseArchive(target, false);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kFiles} * kFileSize);
    SFileCloseArchive(source, false);
}
BENCHMARK(BM_MergeIntoClearedTarget)->Unit(benchmark::kMillisecond);

// An entry-count change over a table of 20000 rows (directory rows made in memory).
void BM_SetMaxFileCount(benchmark::State& state) {
    // The table is filled once before the loop, and every pass then changes the limit of the same
    // open package.
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    const std::string path = f.dir + "/rows.zpk";
    std::filesystem::remove(path);
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 20000, &ha, 16384)) {
        state.SkipWithError("create failed");
        return;
    }
    for (int i = 0; i < 19000; ++i) {
        CreateDirectoryEntries(ha,
                               ("d" + std::to_string(i % 100) + "\\e" + std::to_string(i)).c_str());
    }
    uint32_t count = 30000;
    for (auto _ : state) {
        if (!SFileSetMaxFileCount(ha, count)) {
            state.SkipWithError("change failed");
            break;
        }
        // Alternates between 30000 and 25000, so that each pass asks for a count different from
        // the current one. Both are above the 20000 the package starts with.
        count = count == 30000 ? 25000 : 30000;
    }
    SFileCloseArchive(ha, false);
}
BENCHMARK(BM_SetMaxFileCount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
