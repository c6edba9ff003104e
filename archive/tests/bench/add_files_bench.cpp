// Adding many small files to one package: the cost per file must stay flat as the package
// grows (the data end and the next free row are kept incrementally, never found by scanning
// all rows per file). Reports microseconds per added file for 10,000 and 100,000 files, and
// the flush that follows separately.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_internal.h"
#include "create_archive.h"
#include "file_writer.h"
#include "open_archive.h"
#include "support/test_files.h"

namespace {

// Adds the 28-character phrase until 200 bytes are reached. Index 0 starts with 20 bytes and ends
// at 216, index 99999 with 24 and ends at 220, so all files are nearly the same size and the cost
// per file can be compared between runs.
std::string SmallText(int i) {
    std::string s = "small file number " + std::to_string(i) + "\n";
    while (s.size() < 200) s += "some repeated payload text; ";
    return s;
}

void BM_AddSmallFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string dir = test_support::MakeScratchDir("zpk_add_bench_");
    if (dir.empty()) {
        state.SkipWithError("no temp dir");
        return;
    }
    double add_seconds = 0;
    double flush_seconds = 0;
    for (auto _ : state) {
        const std::string path = dir + "/bench.zpk";
        std::remove(path.c_str());
        TNZPKArchive* ha = nullptr;
        // The 200 rows beyond the file count leave room for entries other than the files, such as
        // the 100 folders their names use.
        if (!ZPKCreateArchive(path.c_str(), 0, uint32_t(count) + 200, &ha, 4096)) {
            state.SkipWithError("create failed");
            return;
        }
        // The clock starts after the package is created, so that setup does not count towards the
        // cost per file.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const std::string name =
                "dir" + std::to_string(i % 100) + "\\file" + std::to_string(i) + ".txt";
            const std::string data = SmallText(i);
            TNZPKFile* hf = nullptr;
            if (!SFileCreateFile(ha, name.c_str(), 0, uint32_t(data.size()), NZPK_FILE_COMPRESS,
                                 &hf) ||
                !SFileWriteFile(hf, data.data(), uint32_t(data.size()), 0x02) ||
                !SFileFinishFile(hf)) {
                state.SkipWithError("add failed");
                SFileCloseArchive(ha, false);
                return;
            }
        }
        const auto added = std::chrono::steady_clock::now();
        // Closing with true writes out what is still pending, so its time is taken apart from the
        // adding.
        const bool flushed = SFileCloseArchive(ha, true);
        const auto closed = std::chrono::steady_clock::now();
        if (!flushed) {
            state.SkipWithError("flush failed");
            return;
        }
        add_seconds += std::chrono::duration<double>(added - start).count();
        flush_seconds += std::chrono::duration<double>(closed - added).count();
        std::remove(path.c_str());
    }
    const double runs = double(state.iterations());
    // Seconds per run, divided by files and scaled to microseconds: 0.5 s for 10,000 files gives
    // 50.
    state.counters["us_per_file"] = add_seconds / runs / count * 1e6;
    state.counters["flush_s"] = flush_seconds / runs;
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    if (!test_support::RemoveScratchDir(dir)) state.SkipWithError("cleanup failed");
}

// One iteration is enough, as each already averages over all its files. The time the library
// prints also includes creating and removing the package; the two counters do not.
BENCHMARK(BM_AddSmallFiles)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
