// Walking a package's directory tree through the public interfaces, as nzpk list and extract
// do: file ids for the chain, then a depth-first walk with the by-id lister.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "zpk/zpk_lib.h"

namespace {

// One package of `dirs` directories with `per_dir` small files each, built once per size.
class TreePackage {
  public:
    // Adds one small local file under all the generated names, so the package has many entries but
    // little data. The entry count covers files, directories and 10 spare: 100 directories of 100
    // files ask for 100 * 101 + 10 = 10110. A failed step aborts, as timings of a partial tree
    // would mean nothing.
    TreePackage(int dirs, int per_dir) {
        dir_ = test_support::MakeScratchDir("zpk_tree_bench_");
        if (dir_.empty()) std::abort();
        lib_ = ZPKDllCreateInterface(0);
        const std::string local = dir_ + "/f";
        if (FILE* f = std::fopen(local.c_str(), "wb")) {
            std::fputs("small file contents\n", f);
            std::fclose(f);
        }
        path_ = dir_ + "/tree.zpk";
        ZPKArchiveInterface* pkg =
            lib_->CreateArchive(path_.c_str(), uint32_t(dirs * (per_dir + 1) + 10), 16384);
        if (pkg == nullptr) std::abort();
        for (int d = 0; d < dirs; ++d)
            for (int i = 0; i < per_dir; ++i) {
                const std::string name = "dir" + std::to_string(d) + "\\file" + std::to_string(i);
                if (!pkg->AddFile(local.c_str(), name.c_str(), false)) std::abort();
            }
        if (!lib_->CloseArchive(pkg, true)) std::abort();
    }
    ~TreePackage() {
        ZPKDllReleaseInterface(lib_);
        if (!test_support::RemoveScratchDir(dir_)) std::perror("rm");
    }
    ZPKLibInterface* lib() { return lib_; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_, path_;
    ZPKLibInterface* lib_ = nullptr;
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops
// so that building is not measured.
TreePackage& Package() {
    static TreePackage package(100, 100);  // 10000 files
    return package;
}

// Opening, the id map, the whole walk and closing all fall inside the timed loop.
void BM_WalkByIdAfterOpen(benchmark::State& state) {
    TreePackage& tp = Package();
    size_t files = 0;
    for (auto _ : state) {
        ZPKArchiveInterface* pkg = tp.lib()->OpenArchive(tp.path().c_str(), 0, true);
        if (pkg == nullptr || !pkg->InitFileIdMap()) std::abort();
        ZPKDirListerInterfaceByID* walker = pkg->CreateDirWalkerById();
        std::vector<uint32_t> work{pkg->GetFileIdByName("")};
        files = 0;
        // The last directory found is opened first. A directory's children are all read before the
        // walker opens another, so one walker serves the whole tree while pending directories wait
        // in `work` as ids.
        while (!work.empty()) {
            const uint32_t dir = work.back();
            work.pop_back();
            if (!walker->OpenDir(dir)) std::abort();
            for (uint32_t i = 0; i < walker->GetChildCount(); ++i) {
                const uint32_t id = walker->GetChildId(i);
                if (pkg->IsDirectory(id))
                    work.push_back(id);
                else
                    ++files;
            }
        }
        pkg->ReleaseDirWalkerById(walker);
        tp.lib()->CloseArchive(pkg, false);
    }
    state.counters["files"] = double(files);
    // Applies the last run's count to all runs, which holds because the package does not change
    // between them.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files));
}
BENCHMARK(BM_WalkByIdAfterOpen)->Unit(benchmark::kMillisecond);

// Opens the package once outside the loop, so a run costs only OpenDir by name and one child hash.
void BM_ListDirectoryOf100ByName(benchmark::State& state) {
    TreePackage& tp = Package();
    ZPKArchiveInterface* pkg = tp.lib()->OpenArchive(tp.path().c_str(), 0, true);
    if (pkg == nullptr) std::abort();
    ZPKDirListerInterface* walker = pkg->CreateDirWalker();
    for (auto _ : state) {
        if (!walker->OpenDir("dir7")) std::abort();
        benchmark::DoNotOptimize(walker->GetChildHash(0));
    }
    // Counts the directory's children as items, though a run reads one hash. The count comes from
    // the walker, so it is taken before the walker is released.
    state.SetItemsProcessed(int64_t(state.iterations()) * walker->GetChildCount());
    pkg->ReleaseDirWalker(walker);
    tp.lib()->CloseArchive(pkg, false);
}
BENCHMARK(BM_ListDirectoryOf100ByName);

}  // namespace

BENCHMARK_MAIN();
