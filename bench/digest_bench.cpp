// MD5 throughput of the one-shot function (thread context reused) against a fresh context per
// block, on the block sizes the library digests: 16 KiB pieces and raw chunks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zpk/primitives.h"

namespace {

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 131 + 7);
    return d;
}

void BM_CalculateMD5(benchmark::State& state) {
    auto data = Data(static_cast<size_t>(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        CalculateMD5(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalculateMD5)->Arg(172)->Arg(16384)->Arg(1 << 20);

void BM_FreshContextPerBlock(benchmark::State& state) {
    auto data = Data(static_cast<size_t>(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        MD5Context ctx;
        ctx.Init();
        ctx.Update(data.data(), data.size());
        ctx.Final(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreshContextPerBlock)->Arg(172)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
