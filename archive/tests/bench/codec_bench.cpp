// Throughput of the sector codec on 16 KiB sectors of real files, next to plain zlib
// (compress2 / uncompress at the same level) on the same sectors.
//
// The corpus is cut from regular files under /usr/share/doc, /usr/share/perl and
// /usr/lib/x86_64-linux-gnu (text and machine code), in byte order of their paths, skipping
// files that are already compressed; each corpus (mixed, text, code) is ZPK_BENCH_CORPUS_MIB
// MiB (default 8).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sector_codec.h"

namespace {

// Collect only keeps full reads, so every buffer in a corpus has exactly this size, and the
// benchmarks pass this constant as the input length instead of asking each vector.
constexpr size_t kSectorSize = 16384;
using Bytes = std::vector<uint8_t>;

// Only the last extension counts and case matters: "a.tar.gz" gives ".gz" and is skipped, "A.GZ"
// is kept, and "libm.so.6" gives ".6" and is kept.
bool AlreadyCompressed(const std::filesystem::path& p) {
    static const char* exts[] = {".gz",  ".xz",  ".bz2",  ".zst", ".lz4", ".zip",
                                 ".png", ".jpg", ".jpeg", ".gif", ".svgz"};
    const std::string ext = p.extension().string();
    return std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return ext == e; });
}

// Appends whole sectors of the files under `root` until `limit` bytes are collected.
void Collect(const char* root, size_t limit, std::vector<Bytes>* sectors) {
    // The error-code overloads keep a missing or unreadable root from throwing: the walk then ends
    // at once and that root adds no sectors.
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The loop is written out by hand because a range-for would advance with the throwing
    // operator++. An error while advancing ends the walk, and the files found so far are still
    // used.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so the separate is_symlink test is needed. Without it a
        // library reachable under several link names would enter the corpus once for each name.
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && !AlreadyCompressed(it->path())) {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified. Sorting makes repeated runs over the same files cut the same
    // sectors, which keeps ratios and speeds comparable.
    std::sort(files.begin(), files.end());
    // Counts this call only, so `limit` is the share of this root and not the final size of
    // `sectors`, which may already hold data from another root.
    size_t collected = 0;
    for (const auto& path : files) {
        std::ifstream f(path, std::ios::binary);
        Bytes sector(kSectorSize);
        // A short read sets the fail state, so the tail of a file is dropped: 40000 bytes give two
        // sectors and the last 7232 bytes are lost. A file that can't be opened fails the first
        // read and adds nothing. The limit is tested first, so nothing is read once it is reached.
        while (collected < limit && f.read(reinterpret_cast<char*>(sector.data()), kSectorSize)) {
            // push_back copies the buffer, so the next read can reuse it without changing the
            // sectors already collected.
            sectors->push_back(sector);
            collected += kSectorSize;
        }
        if (collected >= limit) break;
    }
}

// The values travel as benchmark arguments and index both the corpora and the names. They must
// stay contiguous from 0, since DenseRange(kMixed, kCode) steps through them.
enum CorpusKind { kMixed = 0, kText = 1, kCode = 2 };

size_t CorpusBytes() {
    size_t mib = 8;
    if (const char* env = std::getenv("ZPK_BENCH_CORPUS_MIB")) {
        // strtoul returns 0 when the text doesn't start with a number, and the lower bound of 1
        // below turns that into a 1 MiB corpus.
        mib = std::strtoul(env, nullptr, 10);
    }
    // The shift turns MiB into bytes, so the default 8 gives 8388608. The result and its halves
    // and quarters are multiples of the sector size, so the limits passed to Collect are met
    // exactly.
    return std::max<size_t>(mib, 1) << 20;
}

// Mixed: a quarter documentation, a quarter Perl sources, half shared libraries.
// Text: documentation and Perl sources. Code: shared libraries.
const std::vector<Bytes>& Corpus(int kind) {
    // All three corpora are built together on the first call, whichever kind is asked for, and
    // live until exit. Later calls only index the array, so references to the sectors stay valid
    // for the whole run.
    static const std::vector<Bytes> corpora[3] = {
        [] {
            std::vector<Bytes> sectors;
            const size_t total = CorpusBytes();
            Collect("/usr/share/doc", total / 4, &sectors);
            // The limit is half the total less what has been collected, so Perl sources make up
            // for missing documentation: at 8 MiB, if /usr/share/doc yields only 1 MiB of its 2,
            // up to 3 MiB are taken here. Earlier calls never exceed their share, so the
            // subtraction can't wrap.
            Collect("/usr/share/perl", total / 2 - sectors.size() * kSectorSize, &sectors);
            // Libraries fill whatever is left of the total, which is more than half when the two
            // text roots fell short.
            Collect("/usr/lib/x86_64-linux-gnu", total - sectors.size() * kSectorSize, &sectors);
            return sectors;
        }(),
        [] {
            std::vector<Bytes> sectors;
            const size_t total = CorpusBytes();
            Collect("/usr/share/doc", total / 2, &sectors);
            Collect("/usr/share/perl", total - sectors.size() * kSectorSize, &sectors);
            return sectors;
        }(),
        [] {
            std::vector<Bytes> sectors;
            // The walk starts from the same sorted list as the library part of the mixed corpus,
            // so the two corpora share their leading library sectors.
            Collect("/usr/lib/x86_64-linux-gnu", CorpusBytes(), &sectors);
            return sectors;
        }(),
    };
    return corpora[kind];
}

const char* CorpusName(int kind) {
    static const char* names[] = {"mixed", "text", "code"};
    return names[kind];
}

// `storedBytes` must describe one pass over the corpus, because the ratio divides it by the plain
// size of one pass: 0.25 means the data shrank to a quarter. Throughput counts plain bytes for
// packing and unpacking alike, so the two rates are on the same base. Call it after the timing
// loop, when the iteration count is final.
void SetCounters(benchmark::State& state, int kind, size_t storedBytes) {
    const size_t sectorBytes = Corpus(kind).size() * kSectorSize;
    state.SetLabel(CorpusName(kind));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sectorBytes));
    state.counters["ratio"] = static_cast<double>(storedBytes) / static_cast<double>(sectorBytes);
}

// range(0) is the compression mask and range(1) the corpus, in the order of the ArgsProduct lists
// in the registrations.
void BM_ZpkCompress(benchmark::State& state) {
    const uint32_t mask = static_cast<uint32_t>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    Bytes out(kSectorSize + 2);
    size_t stored = 0;
    for (auto _ : state) {
        // Restarted on every pass, so that after the loop it holds the size of one pass and not
        // the sum over all iterations.
        stored = 0;
        for (const Bytes& sector : Corpus(kind)) {
            // The length goes in as the room in `out` and comes back as the stored size, so it has
            // to be set again for each sector.
            uint32_t len = static_cast<uint32_t>(out.size());
            if (!CompressSectorData(out.data(), &len, sector.data(), kSectorSize, mask)) {
                state.SkipWithError("CompressSectorData failed");
                return;
            }
            stored += len;
            // Keeps the compiler from treating the output as unused and dropping work.
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetCounters(state, kind, stored);
}

// The blocks are compressed before the timing loop, so only decompression is measured. The stored
// size is summed there as well, since it can't change between passes.
void BM_ZpkDecompress(benchmark::State& state) {
    const uint32_t mask = static_cast<uint32_t>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    std::vector<Bytes> blocks;
    size_t stored = 0;
    for (const Bytes& sector : Corpus(kind)) {
        Bytes out(kSectorSize + 2);
        uint32_t len = static_cast<uint32_t>(out.size());
        CompressSectorData(out.data(), &len, sector.data(), kSectorSize, mask);
        // Trimmed to the bytes in use, because the timed loop passes block.size() as the length of
        // the compressed input.
        out.resize(len);
        stored += len;
        blocks.push_back(std::move(out));
    }
    Bytes plain(kSectorSize);
    for (auto _ : state) {
        for (const Bytes& block : blocks) {
            // In and out value again: the room in `plain` before the call, so it is reset for each
            // block.
            uint32_t len = kSectorSize;
            if (!DecompressSectorData(plain.data(), &len, block.data(),
                                      static_cast<uint32_t>(block.size()))) {
                state.SkipWithError("DecompressSectorData failed");
                return;
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    SetCounters(state, kind, stored);
}

// The zlib counterpart of BM_ZpkCompress. It has no mask argument, so the corpus is range(0) here
// and not range(1).
void BM_ZlibCompress2(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // compressBound is the worst case for one sector, so compress2 can't run out of room even on
    // data that doesn't shrink.
    Bytes out(compressBound(kSectorSize));
    size_t stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const Bytes& sector : Corpus(kind)) {
            uLongf len = out.size();
            if (compress2(out.data(), &len, sector.data(), kSectorSize, 6) != Z_OK) {
                state.SkipWithError("compress2 failed");
                return;
            }
            // Counts one extra byte per sector and caps the sum at the plain size: a 5000-byte
            // result counts as 5001, and a sector that zlib would make larger counts as 16384. The
            // ratio therefore never exceeds 1.
            stored += std::min<size_t>(len + 1, kSectorSize);
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetCounters(state, kind, stored);
}

// Compresses all sectors up front, like BM_ZpkDecompress, and times only uncompress.
void BM_ZlibUncompress(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::vector<Bytes> blocks;
    size_t stored = 0;
    for (const Bytes& sector : Corpus(kind)) {
        Bytes out(compressBound(kSectorSize));
        uLongf len = out.size();
        compress2(out.data(), &len, sector.data(), kSectorSize, 6);
        out.resize(len);
        // Same size rule as in BM_ZlibCompress2, so both report the same ratio for a corpus. The
        // block itself keeps its full zlib stream, even where the count is capped.
        stored += std::min<size_t>(len + 1, kSectorSize);
        blocks.push_back(std::move(out));
    }
    Bytes plain(kSectorSize);
    for (auto _ : state) {
        for (const Bytes& block : blocks) {
            uLongf len = kSectorSize;
            // Z_OK alone only says that the stream ended within the buffer. The length check also
            // demands a whole sector back.
            if (uncompress(plain.data(), &len, block.data(), block.size()) != Z_OK ||
                len != kSectorSize) {
                state.SkipWithError("uncompress failed");
                return;
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    SetCounters(state, kind, stored);
}

// Each result seeds the next call, across sectors and passes, so every checksum depends on the one
// before it and none can be skipped. One DoNotOptimize per pass is enough for the same reason.
void BM_Adler32(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    uint32_t sum = 0;
    for (auto _ : state) {
        for (const Bytes& sector : Corpus(kind))
            sum = ComputeAdler32(sum, sector.data(), kSectorSize);
        benchmark::DoNotOptimize(sum);
    }
    // Nothing is compressed here, so the plain size is passed as the stored size and the ratio
    // reads 1.
    SetCounters(state, kind, Corpus(kind).size() * kSectorSize);
}

// Side-by-side passes: each iteration runs one pass of the zlib method and one pass of plain
// zlib over the same sectors, so both see the same machine load; the counters give the best
// pass of each in MB/s (10^6 bytes) and their quotient.
template <typename ZpkPass, typename ZlibPass>
void RunSideBySide(benchmark::State& state, int kind, ZpkPass zpkPass, ZlibPass zlibPass) {
    using Clock = std::chrono::steady_clock;
    // Start values in seconds, far above any real pass, so the first pass replaces them.
    double bestZpk = 1e30, bestZlib = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!zpkPass()) {
            state.SkipWithError("zlib method failed");
            return;
        }
        // t1 ends the first pass and starts the second, so nothing but the success check falls
        // between the two measurements.
        const auto t1 = Clock::now();
        if (!zlibPass()) {
            state.SkipWithError("plain zlib failed");
            return;
        }
        const auto t2 = Clock::now();
        // The minimum drops passes slowed by other work on the machine, and also a first pass that
        // had to build the corpus, as long as a later pass runs.
        bestZpk = std::min(bestZpk, std::chrono::duration<double>(t1 - t0).count());
        bestZlib = std::min(bestZlib, std::chrono::duration<double>(t2 - t1).count());
    }
    const double bytes = static_cast<double>(Corpus(kind).size() * kSectorSize);
    state.SetLabel(CorpusName(kind));
    // For the default corpus, a best pass of 0.1 s gives 8388608 / 0.1 / 1e6, about 83.9 MB/s.
    state.counters["zpk_MBps"] = bytes / bestZpk / 1e6;
    state.counters["zlib_MBps"] = bytes / bestZlib / 1e6;
    // Time over time, with zlib on top: 0.10 s for zlib against 0.05 s gives 2, so values above 1
    // mean the sector codec was faster.
    state.counters["speedup"] = bestZlib / bestZpk;
}

void BM_CompressSideBySide(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Both passes write into this one buffer, so it is sized for the larger need, the zlib worst
    // case.
    Bytes out(compressBound(kSectorSize) + 2);
    RunSideBySide(
        state, kind,
        [&] {
            for (const Bytes& sector : Corpus(kind)) {
                // Only a sector plus two bytes is offered, the same room as in BM_ZpkCompress,
                // although the shared buffer is larger.
                uint32_t len = kSectorSize + 2;
                if (!CompressSectorData(out.data(), &len, sector.data(), kSectorSize,
                                        ZPK_COMPRESSION_ZLIB)) {
                    return false;
                }
                benchmark::DoNotOptimize(out.data());
            }
            return true;
        },
        [&] {
            for (const Bytes& sector : Corpus(kind)) {
                uLongf len = out.size();
                if (compress2(out.data(), &len, sector.data(), kSectorSize, 6) != Z_OK) {
                    return false;
                }
                benchmark::DoNotOptimize(out.data());
            }
            return true;
        });
}

// Prepares both sets of blocks from the same sectors before handing over to RunSideBySide, so the
// passes contain decompression only. They also share the output buffer, so neither gains from
// different memory.
void BM_DecompressSideBySide(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::vector<Bytes> zpkBlocks, zlibBlocks;
    for (const Bytes& sector : Corpus(kind)) {
        Bytes a(kSectorSize + 2);
        uint32_t len = static_cast<uint32_t>(a.size());
        CompressSectorData(a.data(), &len, sector.data(), kSectorSize, ZPK_COMPRESSION_ZLIB);
        a.resize(len);
        zpkBlocks.push_back(std::move(a));
        Bytes b(compressBound(kSectorSize));
        uLongf blen = b.size();
        compress2(b.data(), &blen, sector.data(), kSectorSize, 6);
        b.resize(blen);
        zlibBlocks.push_back(std::move(b));
    }
    Bytes plain(kSectorSize);
    RunSideBySide(
        state, kind,
        [&] {
            for (const Bytes& block : zpkBlocks) {
                uint32_t len = kSectorSize;
                if (!DecompressSectorData(plain.data(), &len, block.data(),
                                          static_cast<uint32_t>(block.size()))) {
                    return false;
                }
                benchmark::DoNotOptimize(plain.data());
            }
            return true;
        },
        [&] {
            for (const Bytes& block : zlibBlocks) {
                uLongf len = kSectorSize;
                if (uncompress(plain.data(), &len, block.data(), block.size()) != Z_OK) {
                    return false;
                }
                benchmark::DoNotOptimize(plain.data());
            }
            return true;
        });
}

// Three runs, one per corpus. The longer minimum time gives more passes to pick the best from, and
// wall time decides how many are run, in line with the steady clock used inside.
BENCHMARK(BM_CompressSideBySide)
    ->DenseRange(kMixed, kCode)
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressSideBySide)
    ->DenseRange(kMixed, kCode)
    ->MinTime(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The zlib method against plain zlib, on each corpus.
BENCHMARK(BM_ZpkCompress)
    ->ArgsProduct({{ZPK_COMPRESSION_ZLIB}, {kMixed, kText, kCode}})
    ->Unit(benchmark::kMillisecond);
// DenseRange passes a single argument, the corpus kind, while the ArgsProduct registrations pass a
// mask and then a kind. Swapping the forms would make a benchmark read the wrong range.
BENCHMARK(BM_ZlibCompress2)->DenseRange(kMixed, kCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZpkDecompress)
    ->ArgsProduct({{ZPK_COMPRESSION_ZLIB}, {kMixed, kText, kCode}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->DenseRange(kMixed, kCode)->Unit(benchmark::kMillisecond);
// The other methods, for reference.
BENCHMARK(BM_ZpkCompress)
    ->ArgsProduct({{ZPK_COMPRESSION_BZIP2, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2,
                    ZPK_COMPRESSION_LZMA},
                   {kMixed}})
    ->Unit(benchmark::kMillisecond);
// One run per mask, on the mixed corpus only. The OR of two flags asks for both methods on the
// same sector.
BENCHMARK(BM_ZpkDecompress)
    ->ArgsProduct({{ZPK_COMPRESSION_BZIP2, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2,
                    ZPK_COMPRESSION_LZMA},
                   {kMixed}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adler32)->Arg(kMixed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
