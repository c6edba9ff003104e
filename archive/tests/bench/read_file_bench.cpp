// Reading a file back through a handle against the bare codec on the same sectors: the reader
// should cost little beyond decompression (one stream read per batch of sectors, sectors
// decompressed straight into the caller's buffer, no allocation per sector).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "extract_file.h"
#include "file_handle.h"
#include "file_writer.h"
#include "open_archive.h"
#include "package_header.h"
#include "sector_codec.h"
#include "sector_reader.h"
#include "support/test_files.h"

namespace {

// 16 MiB is exactly 1024 sectors, so no file ends in a partial sector and BM_CodecOnly can step
// through the data in whole sectors.
constexpr uint32_t kFileSize = 16u << 20;
constexpr uint32_t kSector = 16384;

// The fixed seed gives the same text on every run, so timings of different builds are taken on
// equal data.
std::string Text(size_t n) {
    static const char* words[] = {"alpha ", "beta ", "gamma\r\n", "delta ", "sector ", "zpk "};
    std::mt19937 rng(7);
    std::string s;
    // The last word can run past n by up to six characters, so the spare room avoids a
    // reallocation just before the string is cut to size.
    s.reserve(n + 16);
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
}

// The member initializers run before the constructor body, so `data` is ready even when the
// package can't be made. BM_CodecOnly relies on this and uses `data` without asking Ready.
struct Fixture {
    test_support::TempDir tmp{"zpk_read_bench_"};
    std::string data = Text(kFileSize);
    TNZPKArchive* ha = nullptr;  // the package the benchmarks read; null when it was not made

    Fixture() {
        if (tmp.Path().empty()) return;
        const std::string path = tmp.File("bench.zpk");
        TNZPKArchive* w = nullptr;
        ZPKCreateArchive(path.c_str(), 0, 16, &w, kSector);
        // All three files hold the same text and differ only in flags and compression, so
        // differences between their benchmarks come from the way the data is stored.
        struct {
            const char* name;
            uint32_t flags;
            uint32_t compression;
        } files[] = {
            {"plain.txt", NZPK_FILE_EXISTS, 0},
            {"zlib.txt", NZPK_FILE_EXISTS | NZPK_FILE_COMPRESS, 0x02},
            {"zlib_enc.txt",
             NZPK_FILE_EXISTS | NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY,
             0x02}};
        for (const auto& f : files) {
            TNZPKFile* hf = nullptr;
            SFileCreateFile(w, f.name, 0, kFileSize, f.flags, &hf);
            SFileWriteFile(hf, data.data(), kFileSize, f.compression);
            SFileFinishFile(hf);
        }
        // The package is written through its own handle and closed before it is opened again
        // read-only, so the benchmarks read a finished package from disk.
        SFileCloseArchive(w, true);
        SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &ha, 0);
    }
    // The body runs before the members are destroyed, so the package is closed while `tmp` still
    // exists.
    ~Fixture() { SFileCloseArchive(ha, false); }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// False, and the benchmark skipped, when the shared package could not be made.
bool Ready(benchmark::State& state, const Fixture& f) {
    if (f.ha == nullptr) state.SkipWithError("the benchmark package could not be made");
    return f.ha != nullptr;
}

// Each pass opens the file, reads it to the end in pieces of `chunk` bytes and closes it, so the
// cost of opening is included and no pass continues on the handle of another.
void ReadWhole(benchmark::State& state, const char* name, uint32_t chunk, bool verify) {
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    std::vector<char> buf(chunk);
    for (auto _ : state) {
        TNZPKFile* hf = nullptr;
        NZPKOpenFileEx(f.ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf);
        uint32_t got = 0;
        // A read shorter than `chunk` ends the loop. With 1 MiB pieces that is a seventeenth read
        // with nothing left to return; with 4000 bytes it is the read of the last 1216 bytes after
        // 4194 full ones.
        do {
            SFileReadFile(hf, buf.data(), chunk, &got, nullptr, verify);
            benchmark::DoNotOptimize(buf.data());
        } while (got == chunk);
        SFileCloseFile(hf);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

// The 1 MiB pieces used here cover 64 whole sectors per read. This run and the verified one differ
// only in the last argument, so their gap is the price of verification.
void BM_ReadPlain(benchmark::State& s) { ReadWhole(s, "plain.txt", 1 << 20, false); }
void BM_ReadPlainVerified(benchmark::State& s) { ReadWhole(s, "plain.txt", 1 << 20, true); }
void BM_ReadZlib(benchmark::State& s) { ReadWhole(s, "zlib.txt", 1 << 20, false); }
void BM_ReadZlibEncrypted(benchmark::State& s) { ReadWhole(s, "zlib_enc.txt", 1 << 20, false); }
// Reads of 4000 bytes: most sectors go through the one-sector cache.
void BM_ReadZlibSmallReads(benchmark::State& s) { ReadWhole(s, "zlib.txt", 4000, false); }

// The codec alone on the same sectors, already in memory: the floor for BM_ReadZlib.
void BM_CodecOnly(benchmark::State& state) {
    const std::string& data = Shared().data;
    std::vector<std::vector<uint8_t>> blocks;
    // Compresses the text sector by sector before timing starts, with the same method value as the
    // zlib files of the fixture.
    for (uint32_t off = 0; off < kFileSize; off += kSector) {
        std::vector<uint8_t> out(kSector + 2);
        uint32_t len = uint32_t(out.size());
        CompressSectorData(out.data(), &len, data.data() + off, kSector, 0x02);
        // The block size is passed to the decompressor as its input length, so the unused end of
        // the buffer must go.
        out.resize(len);
        blocks.push_back(std::move(out));
    }
    std::vector<uint8_t> plain(kSector);
    for (auto _ : state) {
        for (const auto& b : blocks) {
            // Holds the output room on entry and must be set again for each block.
            uint32_t len = kSector;
            DecompressSectorData(plain.data(), &len, b.data(), uint32_t(b.size()));
            benchmark::DoNotOptimize(plain.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

void BM_ExtractZlib(benchmark::State& state) {
    Fixture& f = Shared();
    if (!Ready(state, f)) return;
    // Every pass extracts to this one path, so later passes meet the file left by the one before.
    const std::string out = f.tmp.File("out.txt");
    for (auto _ : state) SFileExtractFile(f.ha, "zlib.txt", out.c_str(), 1, nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}

}  // namespace

BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlainVerified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZlibEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZlibSmallReads)->Unit(benchmark::kMillisecond);
// Reports the same 16 MiB per pass as the read benchmarks, so the rates can be compared directly.
BENCHMARK(BM_CodecOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
