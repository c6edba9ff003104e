// Backups: writing the backup of a package with 2,000 files (only the skeleton is copied, so
// the cost follows the size of the list file and tables, not of the data), rebuilding a
// 256 MiB package from a backup in each size mode (sparse and preallocated files write no
// zeros; zero filling writes them all), and reading a package image through the res:// stream.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "backup_converter.h"
#include "create_archive.h"
#include "file_stream.h"
#include "file_writer.h"
#include "open_archive.h"
#include "platform/last_error.h"
#include "stream_kinds.h"
#include "stream_open.h"
#include "support/test_files.h"
#include "tagged_container.h"
#include "zpk/primitives.h"

namespace {

// A package of `files` files of 8 KiB each in 50 folders (their rows need room too).
bool MakePackage(const std::string& path, int files) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, uint32_t(files) + 200, &ha, 4096)) {
        std::fprintf(stderr, "creating %s failed: %u\n", path.c_str(), zpk::GetLastError());
        return false;
    }
    std::string data(8192, 'x');
    for (int i = 0; i < files; ++i) {
        const std::string name = "dir" + std::to_string(i % 50) + "\\f" + std::to_string(i);
        // Puts each file's name at its start, so the contents differ, while the run of x after it
        // still compresses well.
        std::memcpy(data.data(), name.data(), name.size());
        TNZPKFile* hf = nullptr;
        if (!SFileCreateFile(ha, name.c_str(), 0, uint32_t(data.size()), NZPK_FILE_COMPRESS, &hf) ||
            !SFileWriteFile(hf, data.data(), uint32_t(data.size()), 0x02) || !SFileFinishFile(hf)) {
            std::fprintf(stderr, "adding %s failed: %u\n", name.c_str(), zpk::GetLastError());
            SFileCloseArchive(ha, false);
            return false;
        }
    }
    if (!SFileCloseArchive(ha, true)) {
        std::fprintf(stderr, "flushing %s failed: %u\n", path.c_str(), zpk::GetLastError());
        return false;
    }
    return true;
}

// A backup of a package of `size` bytes holding a header range and a 1 MiB table range.
bool MakeBackup(const std::string& path, uint64_t size) {
    // Writes the records in the order header, header digest, then each range followed by its
    // digest.
    binary_file_writer w;
    if (!w.Create(path)) return false;
    uint8_t header[16] = {};
    // Stores the size with the lowest byte first: 256 MiB is 0x10000000, so byte 3 becomes 0x10
    // and the other seven stay 0.
    for (int i = 0; i < 8; ++i) header[i] = uint8_t(size >> (8 * i));
    // The number of ranges, which must match the loop below.
    header[8] = 2;
    uint8_t md5[16];
    if (!w.BeginRecord(ZPK_BACKUP_TAG_HEADER, 16, false) || !w.WriteData(header, 16) ||
        !CalculateMD5(header, 16, md5) || !w.BeginRecord(ZPK_BACKUP_TAG_HEADER_MD5, 16, false) ||
        !w.WriteData(md5, 16)) {
        return false;
    }
    // The table range ends exactly at the package end. The size must be at least 1 MiB, or the
    // subtraction would wrap.
    const uint64_t offsets[] = {0, size - (1u << 20)};
    const uint64_t lengths[] = {172, 1u << 20};
    for (int r = 0; r < 2; ++r) {
        // Filled with 1 and 2, never 0, so the held data differs from the zeros of the gap.
        std::vector<uint8_t> data(lengths[r], uint8_t(r + 1));
        uint8_t head[16];
        for (int i = 0; i < 8; ++i) {
            head[i] = uint8_t(offsets[r] >> (8 * i));
            head[8 + i] = uint8_t(lengths[r] >> (8 * i));
        }
        // The record length is given before any data and must equal the two writes that follow, 16
        // bytes of offset and length plus the data. The digest covers the data alone, not those 16
        // bytes.
        if (!w.BeginRecord(ZPK_BACKUP_TAG_RANGE, 16 + data.size(), false) ||
            !w.WriteData(head, 16) || !w.WriteData(data.data(), data.size()) ||
            !CalculateMD5(data.data(), data.size(), md5) ||
            !w.BeginRecord(ZPK_BACKUP_TAG_RANGE_MD5, 16, false) || !w.WriteData(md5, 16)) {
            return false;
        }
    }
    // The result of closing is passed on, so a failure at that point also counts as a backup not
    // made.
    return w.Close();
}

void BM_BackupCompress(benchmark::State& state) {
    test_support::TempDir s("zpk_backup_bench_");
    const std::string pkg = s.Path() + "/p.zpk";
    if (s.Path().empty() || !MakePackage(pkg, 2000)) {
        state.SkipWithError("package not made");
        return;
    }
    zpkcompress c;
    for (auto _ : state) {
        // The timed part is the whole call, including opening the package.
        if (!c.Compress(pkg.c_str(), (s.Path() + "/p.res").c_str(), nullptr)) {
            state.SkipWithError("compress failed");
            return;
        }
    }
    std::error_code ec;
    // The error_code overload keeps a failed size query from throwing. Setting both sizes side by
    // side shows how little of the package a backup holds.
    state.counters["package_MiB"] = double(std::filesystem::file_size(pkg, ec)) / (1 << 20);
    state.counters["backup_KiB"] =
        double(std::filesystem::file_size(s.Path() + "/p.res", ec)) / 1024;
}
BENCHMARK(BM_BackupCompress)->Unit(benchmark::kMillisecond);

void BM_BackupRebuild(benchmark::State& state) {
    const auto mode = static_cast<ZPKRebuildSizeMode>(state.range(0));
    constexpr uint64_t kSize = 256ull << 20;
    test_support::TempDir s("zpk_backup_bench_");
    const std::string res = s.Path() + "/b.res";
    if (s.Path().empty() || !MakeBackup(res, kSize)) {
        state.SkipWithError("backup not made");
        return;
    }
    zpkcompress c;
    c.SetRebuildSizeMode(mode);
    for (auto _ : state) {
        if (!c.Decompress(res.c_str(), (s.Path() + "/r.zpk").c_str(), nullptr)) {
            state.SkipWithError("rebuild failed");
            return;
        }
    }
    // Counts the nominal 256 MiB for each rebuild. The backup holds just over 1 MiB of data, so in
    // the modes that write no zeros the rate can lie far above what the disk can do.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_BackupRebuild)
    ->Arg(int(ZPKRebuildSizeMode::Sparse))
    ->Arg(int(ZPKRebuildSizeMode::Preallocate))
    ->Arg(int(ZPKRebuildSizeMode::ZeroFill))
    ->Unit(benchmark::kMillisecond);

void BM_ResStreamRead(benchmark::State& state) {
    test_support::TempDir s("zpk_backup_bench_");
    const std::string res = s.Path() + "/b.res";
    constexpr uint64_t kSize = 64ull << 20;
    if (s.Path().empty() || !MakeBackup(res, kSize)) {
        state.SkipWithError("backup not made");
        return;
    }
    RegisterArchiveStreamKinds();
    TFileStream* stream = FileStream_OpenFile(("res://" + res).c_str(), false);
    if (stream == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> buf(1 << 16);
    for (auto _ : state) {
        // Reads 1024 blocks of 64 KiB, which divide the size evenly. Only the first block and the
        // last 16 touch held ranges, so the other 1007 measure how fast gaps are served.
        for (uint64_t pos = 0; pos < kSize; pos += buf.size()) {
            // Set again for every read, because Read takes the length by pointer and may change
            // it.
            uint32_t len = uint32_t(buf.size());
            stream->Read(pos, buf.data(), &len);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    // The stream is owned here and released before s goes out of scope, while the directory with
    // its file still exists.
    delete stream;
}
BENCHMARK(BM_ResStreamRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
