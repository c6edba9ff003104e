// Cost of the file table as it grows: reserving rows with their directory rows, adding many
// small files and flushing, building and parsing the stored tables, and opening a package.
// Per-item times that stay flat across the sizes show that adding N files costs O(N).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "create_archive.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_writer.h"
#include "het_bet_tables.h"
#include "open_archive.h"
#include "support/test_files.h"

namespace {

// A private folder for one benchmark; when it cannot be made the benchmark is skipped.
struct ScratchDir : test_support::TempDir {
    // Reporting the skip doesn't end the benchmark function. The code that creates a ScratchDir
    // must still test Path() and return.
    explicit ScratchDir(benchmark::State& state) : TempDir("zpk_tables_bench_") {
        if (Path().empty()) state.SkipWithError("no temp dir");
    }
};

// Index 100 gives dir26\sub1\file100.txt. As 37 and 11 share no factor, all 407 folder pairs occur
// once there are 407 names, which makes 37 + 407 = 444 directories in total.
std::string NameOf(int i) {
    return "dir" + std::to_string(i % 37) + "\\sub" + std::to_string(i % 11) + "\\file" +
           std::to_string(i) + ".txt";
}

// A package object in memory with an empty table of `rows` rows.
TNZPKArchive* MemoryPackage(uint32_t rows) {
    // Sets up by hand the fields these benchmarks work on, with no file behind them. The name
    // table and the row array are both sized from `rows`, and they must agree with dwMaxFileCount.
    auto* ha = new TNZPKArchive("bench.zpk");
    TListPushBack(&ha->ArchiveChain, &ha->ChainNode);
    ha->Header = ZPKMakeNewHeader(16384);
    // pHeader points into the object itself, so the object must stay where it was allocated.
    ha->pHeader = &ha->Header;
    ha->dwMaxFileCount = rows;
    ha->pHetTable = CreateHetTable(rows, 64, true);
    ha->pFileTable.reset(new TFileEntry[rows]);
    // Every row gets its back pointer to the package before any row is reserved.
    for (uint32_t i = 0; i < rows; ++i) ha->pFileTable[i].ha = ha;
    return ha;
}

void BM_ReserveRowsWithDirectories(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(NameOf(i));
    for (auto _ : state) {
        // 37 * 12 is the 444 directories that NameOf can produce, so the table has a row for each
        // file and each directory plus two spare ones.
        TNZPKArchive* ha = MemoryPackage(static_cast<uint32_t>(n + 37 * 12 + 2));
        for (const std::string& name : names) {
            TFileEntry* row = ReserveFileEntry(ha, name.c_str());
            row->dwFlags = NZPK_FILE_EXISTS;
            CreateDirectoryEntries(ha, name.c_str());
            // Asked after every file, as part of the measured work: if this walked the whole
            // table, the time per file would grow with n and show up across the sizes.
            benchmark::DoNotOptimize(GetDataEnd(ha));
        }
        FreeArchiveChain(ha);
    }
    // Counting files as items gives a rate per file, which can be compared between 1000 and
    // 100000.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReserveRowsWithDirectories)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_AddSmallFilesAndFlush(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const ScratchDir scratch(state);
    if (scratch.Path().empty()) return;
    const std::string& dir = scratch.Path();
    const std::string data(100, 'x');
    int round = 0;
    for (auto _ : state) {
        // The counter gives each pass a file name of its own.
        const std::string path = dir + "/add" + std::to_string(round++) + ".zpk";
        TNZPKArchive* ha = nullptr;
        // The 500 extra entries cover the 444 directories of NameOf.
        if (!ZPKCreateArchive(path.c_str(), 0, static_cast<uint32_t>(n + 500), &ha, 4096)) {
            state.SkipWithError("create failed");
            break;
        }
        for (int i = 0; i < n; ++i) {
            TNZPKFile* hf = nullptr;
            if (!SFileCreateFile(ha, NameOf(i).c_str(), 0, 100, 0, &hf) ||
                !SFileWriteFile(hf, data.data(), 100, 0x02) || !SFileFinishFile(hf)) {
                state.SkipWithError("add failed");
                break;
            }
        }
        // Closing is inside the timed loop, so writing out the tables is part of the cost per
        // file.
        SFileCloseArchive(ha, true);
        // Keeps the folder from filling up with one package per pass.
        std::filesystem::remove(path);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddSmallFilesAndFlush)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

void BM_BuildAndParseTables(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    // The rows are made once, before the loop. Offsets, sizes and hashes all differ from row to
    // row, so the table can't collapse to repeated values.
    std::vector<BetRow> rows(n);
    for (uint32_t i = 0; i < n; ++i) {
        rows[i].ByteOffset = 16384ull * (i + 1);
        rows[i].dwFileSize = rows[i].dwCmpSize = 1000 + i;
        rows[i].dwFlags = NZPK_FILE_EXISTS;
        // Multiplication binds tighter than &, so the product is cut to its low 56 bits, the width
        // given to BuildBetTableImage. The odd multiplier keeps the hashes distinct after the cut,
        // and i + 1 keeps the first one from being zero.
        rows[i].NameHash = 0x9E3779B97F4A7C15ull * (i + 1) & ((1ull << 56) - 1);
    }
    std::vector<uint8_t> image;
    for (auto _ : state) {
        BuildBetTableImage(rows.data(), n, 56, &image);
        auto bet = ParseBetTableImage(image.data(), image.size(), n, 64);
        // Reading the last row uses the parsed result, so the parse can't be dropped as dead work.
        benchmark::DoNotOptimize(bet->GetRow(n - 1));
    }
    state.SetItemsProcessed(state.iterations() * n);
    // The image has its size only after a build, so this must follow the loop.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_BuildAndParseTables)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The package is built and closed before the loop. Each pass then measures one open and one close,
// and the rate is given per stored file to show how opening scales with the table.
void BM_OpenPackage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const ScratchDir scratch(state);
    if (scratch.Path().empty()) return;
    const std::string& dir = scratch.Path();
    const std::string path = dir + "/open.zpk";
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, static_cast<uint32_t>(n + 500), &ha, 4096)) {
        state.SkipWithError("create failed");
        return;
    }
    for (int i = 0; i < n; ++i) {
        TNZPKFile* hf = nullptr;
        SFileCreateFile(ha, NameOf(i).c_str(), 0, 5, 0, &hf);
        SFileWriteFile(hf, "hello", 5, 0);
        SFileFinishFile(hf);
    }
    SFileCloseArchive(ha, true);
    for (auto _ : state) {
        // `ha` is reused: the handle from building was closed above, and each pass closes its own
        // before the next open.
        if (!SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0)) {
            state.SkipWithError("open failed");
            break;
        }
        SFileCloseArchive(ha, false);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OpenPackage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
