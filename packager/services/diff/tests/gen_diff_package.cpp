// Runs the diff actions and the diff plug-in for check_diff_package.py and for the benchmark
// script (bench/diff_compare.sh), one command per run:
//   gen_diff_package pack DIR OUT [--store] [--lzma NAME]... [--encrypt NAME]...
//       packs the files below DIR (sorted, '\' names); zlib unless --store; NAME is a package
//       name ('\' separated) stored with LZMA or encrypted
//   gen_diff_package diff PLUGINS BASE[,PATCH...] NEWER OUT [MAX_FILES]
//   gen_diff_package apply PLUGINS BASE[,PATCH...] DIFF OUT
//       PLUGINS is "default" (the plug-in CMake built), "folder:DIR" (the default
//       configuration over DIR) or "config:FILE" (a configuration file)
//   gen_diff_package merge BASE[,PATCH...] TARGET     -> the library's merge, then a full verify
//   gen_diff_package bitmap PACKAGE                    -> the bitmap bytes as digits
//   gen_diff_package pieces PACKAGE NAME               -> "pieces FIRST COUNT"
//   gen_diff_package plugin-diff LIBRARY OLD NEW FRAME  (timed: "seconds S")
//   gen_diff_package plugin-merge LIBRARY OLD FRAME OUT (timed: "seconds S")
//   gen_diff_package plugin-pairs LIBRARY PAIRS DIR     -> "diff S merge S bytes B"
//       every "OLD<tab>NEW" line of PAIRS diffed into DIR/<n>.zst and merged back (checked),
//       in one process: the seconds are the plug-in's with the file reads and writes
// Failures print one "failed NAME" line per failed file and the context's error text, and
// exit 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diff/diff_actions.h"
#include "diff/diff_loader.h"
#include "diff/diff_loader_config.h"
#include "memory_streams.h"
#include "platform/last_error.h"
#include "support/test_files.h"
#include "zpk/flags.h"
#include "zpk/library_edition.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_lib.h"

namespace {

using namespace zpk::services;

constexpr uint32_t kSectorSize = 16384;

// Each part runs up to the next comma. After the last comma find gives npos, and substr cuts the
// oversized count at the end of the text. "a,b" gives "a" and "b"; empty text gives one empty
// part, so a caller may read element 0 without checking the size.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (true) {
        const size_t comma = text.find(',', begin);
        parts.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos) return parts;
        begin = comma + 1;
    }
}

// A chain (base and patches, read-only), closed when done.
class Chain {
  public:
    // All or nothing: the first path becomes the head and the others are attached to it in the
    // order given. If one patch does not open, the head is closed and get() returns null, so
    // callers test that one pointer and never work on half a chain.
    explicit Chain(const std::string& list) {
        const std::vector<std::string> paths = SplitCommas(list);
        if (!SFileOpenArchive(paths[0].c_str(), NZPK_OPEN_READ_ONLY, &head_, 0)) return;
        for (size_t i = 1; i < paths.size(); ++i) {
            if (!SFileOpenPatchArchive(head_, paths[i].c_str(), nullptr, 0, true)) {
                SFileCloseArchive(head_, false);
                head_ = nullptr;
                return;
            }
        }
    }
    ~Chain() { SFileCloseArchive(head_, false); }
    TNZPKArchive* get() const { return head_; }

  private:
    TNZPKArchive* head_ = nullptr;
};

// The text before the colon picks the kind, and anything without a known prefix means the folder
// of the built plug-in. Both prefixes are seven characters long, hence substr(7) twice. Null comes
// back only when the default configuration fails to load.
std::unique_ptr<ZPKDiffLoaderConfigInterface> MakeConfig(const std::string& choice) {
    if (choice.rfind("config:", 0) == 0)
        return std::make_unique<ZPKDiffLoaderConfig>(choice.substr(7));
    std::string folder = std::filesystem::path(ZPK_DIFF_PLUGIN_PATH).parent_path().string();
    if (choice.rfind("folder:", 0) == 0) folder = choice.substr(7);
    auto config = std::make_unique<ZPKDiffLoaderConfigDefault>(folder);
    if (!config->Load()) return nullptr;
    return config;
}

// Prints the outcome that diff and apply share and turns it into the exit status. The "result"
// line repeats that status in the output, 0 for success, after the failed names and the error
// text.
int Report(bool ok, const DiffActionContext& context) {
    for (const std::string& name : context.failed_names) std::printf("failed %s\n", name.c_str());
    std::printf("%s", context.error_text.str().c_str());
    std::printf("result %d\n", ok ? 0 : 1);
    return ok ? 0 : 1;
}

int Pack(int argc, char** argv) {
    const std::string dir = argv[2];
    bool store = false;
    std::set<std::string> lzma, encrypt;
    // Options start behind DIR and OUT. The inner ++i steps over the option's NAME, so a name is
    // not read as an option itself; a --lzma or --encrypt with nothing after it is ignored.
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--store") store = true;
        if (option == "--lzma" && i + 1 < argc) lzma.insert(argv[++i]);
        if (option == "--encrypt" && i + 1 < argc) encrypt.insert(argv[++i]);
    }
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        if (item.is_regular_file() && !item.is_symlink())
            files.push_back(std::filesystem::relative(item.path(), dir).string());
    }
    // Directory iteration has no fixed order. Sorting makes the order of the added files depend on
    // their names alone, so the same tree is packed in the same sequence each time. It compares
    // the local names, before '/' becomes '\'.
    std::sort(files.begin(), files.end());
    TNZPKArchive* ha = nullptr;
    // The file count asked for leaves room beyond the files packed here: 10 files ask for 10 * 2 +
    // 64 = 84, and an empty folder still asks for 64.
    if (!ZPKCreateArchive(argv[3], 0, static_cast<uint32_t>(files.size() * 2 + 64), &ha,
                          kSectorSize)) {
        std::printf("cannot create (%u)\n", zpk::GetLastError());
        return 1;
    }
    bool ok = true;
    for (const std::string& relative : files) {
        std::string name = relative;
        // The --lzma and --encrypt sets hold package names, so the separators have to be changed
        // before the lookups below; with '/' left in, a file in a subfolder would not be found in
        // either set.
        std::replace(name.begin(), name.end(), '/', '\\');
        uint32_t flags = store ? 0 : NZPK_FILE_COMPRESS;
        uint32_t mask = ZPK_COMPRESSION_ZLIB;
        // A --lzma name is compressed even under --store, because flags is set anew here.
        // Encryption must come after this, since it only adds its bit to whatever flags holds: a
        // name in both sets ends up compressed with LZMA and encrypted.
        if (lzma.count(name) != 0) {
            flags = NZPK_FILE_COMPRESS;
            mask = ZPK_COMPRESSION_LZMA;
        }
        if (encrypt.count(name) != 0) flags |= NZPK_FILE_ENCRYPTED;
        const std::string local = dir + "/" + relative;
        if (!SFileAddFileEx(ha, local.c_str(), name.c_str(), flags, mask,
                            ZPK_COMPRESSION_NEXT_SAME)) {
            // A file that cannot be added does not stop the run: the others are still packed, and
            // ok carries the failure to the exit status.
            std::printf("cannot add %s (%u)\n", name.c_str(), zpk::GetLastError());
            ok = false;
        }
    }
    // The close stands first in the condition so that it runs even when a file failed; with ok in
    // front, && would skip it and leave the package open.
    return SFileCloseArchive(ha, true) && ok ? 0 : 1;
}

// Opens the inputs and creates the output before the clock starts, then lets CreateDiffPackage do
// the work. The early returns close what this function opened itself, while the base chain is
// closed by its destructor on each path.
int Diff(int argc, char** argv) {
    auto config = MakeConfig(argv[2]);
    if (!config) {
        std::printf("no plug-in\n");
        return 1;
    }
    Chain base(argv[3]);
    TNZPKArchive* newer = nullptr;
    // The base is tested first, so NEWER is not opened at all when the chain failed and there is
    // no handle to close on this path.
    if (base.get() == nullptr || !SFileOpenArchive(argv[4], NZPK_OPEN_READ_ONLY, &newer, 0)) {
        std::printf("cannot open the packages\n");
        return 1;
    }
    // MAX_FILES is the seventh element of argv, counting the program name and the command, so it
    // is there only when argc is above 6.
    const uint32_t max_files = argc > 6 ? static_cast<uint32_t>(std::stoul(argv[6])) : 1024;
    TNZPKArchive* output = nullptr;
    if (!ZPKCreateArchive(argv[5], 0, max_files, &output, kSectorSize)) {
        SFileCloseArchive(newer, false);
        std::printf("cannot create the output\n");
        return 1;
    }
    DiffActionContext context;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = CreateDiffPackage(config.get(), &context, base.get(), newer, output);
    // Closing belongs to the measured time, as finishing the package is part of making it. It runs
    // whether or not the diff succeeded, and its result counts too: a diff that worked but was not
    // saved is reported as failed.
    const bool saved = SFileCloseArchive(output, true);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    SFileCloseArchive(newer, false);
    std::printf("seconds %.6f\n", took.count());
    return Report(ok && saved, context);
}

// Unlike Diff, this creates no output package: ApplyDiffPackage gets the path in argv[5]. A
// missing configuration and an unopened package share one message, and the diff package is opened
// only once the other two are there.
int Apply(char** argv) {
    auto config = MakeConfig(argv[2]);
    Chain base(argv[3]);
    TNZPKArchive* diff = nullptr;
    if (!config || base.get() == nullptr ||
        !SFileOpenArchive(argv[4], NZPK_OPEN_READ_ONLY, &diff, 0)) {
        std::printf("cannot open the packages\n");
        return 1;
    }
    DiffActionContext context;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ApplyDiffPackage(config.get(), diff, &context, argv[5], base.get());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    SFileCloseArchive(diff, false);
    std::printf("seconds %.6f\n", took.count());
    return Report(ok, context);
}

// The source chain is opened with the SFile functions and the target through the library
// interface. GetPackageInterface and GetPackageHandle cross between the two, so that the merge
// gets two interfaces and the verification gets a handle.
int Merge(char** argv) {
    Chain source(argv[2]);
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ZPKArchiveInterface* target = lib->OpenArchive(argv[3], 0, false);
    if (source.get() == nullptr || target == nullptr) {
        std::printf("cannot open the packages\n");
        ZPKDllReleaseInterface(lib);
        return 1;
    }
    ZPKMergeFile* merger = lib->CreateMergeFile();
    const bool merged = merger->Merge(GetPackageInterface(source.get()), target, nullptr, 0);
    lib->DestroyMergeFile(merger);
    // Verifies while the target is still open, and also after a failed merge. Verifying and
    // closing are not skipped on an earlier failure, so the printed line shows the result of each
    // of the three steps; the exit status is 0 only if all are 1.
    const bool verified = SFileVerifyAll(GetPackageHandle(target), nullptr);
    const bool closed = lib->CloseArchive(target, true);
    ZPKDllReleaseInterface(lib);
    std::printf("merged %d verified %d closed %d\n", merged, verified, closed);
    return merged && verified && closed ? 0 : 1;
}

int Bitmap(char** argv) {
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive(argv[2], NZPK_OPEN_READ_ONLY, &ha, 0)) return 1;
    uint32_t size = 0;
    const uint8_t* bitmap = SFileGetBitmap(ha, &size);
    std::string digits;
    // Each byte becomes one character by adding it to '0', so the bytes 1, 0, 1 print as "101";
    // this reads as digits for values 0 to 9. Without a bitmap the loop does not run, the line has
    // no digits and the exit status is 1.
    for (uint32_t i = 0; bitmap != nullptr && i < size; ++i) digits += char('0' + bitmap[i]);
    std::printf("bitmap %s\n", digits.c_str());
    SFileCloseArchive(ha, false);
    return bitmap != nullptr ? 0 : 1;
}

// A name that cannot be mapped to pieces prints nothing; only the exit status of 1 tells it from a
// result.
int Pieces(char** argv) {
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive(argv[2], NZPK_OPEN_READ_ONLY, &ha, 0)) return 1;
    uint32_t first = 0, count = 0;
    const bool ok = SFilePathToPieceIndex(ha, argv[3], &first, &count);
    if (ok) std::printf("pieces %u %u\n", first, count);
    SFileCloseArchive(ha, false);
    return ok ? 0 : 1;
}

// The steady clock does not jump when the system time is set, so a difference between two readings
// is a true duration.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A whole local file in one read, into memory not zeroed first (the timings below are the
// plug-in's, not a slow reader's).
struct LocalBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// Finds the size by seeking to the end, then reads everything in one call. An empty file succeeds
// with size 0, since fread then returns the 0 it is compared with. If ftell fails with -1, the
// size is kept at 0 and the result is false.
bool ReadLocalFile(const char* path, LocalBytes* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out->size = size > 0 ? static_cast<size_t>(size) : 0;
    out->data = std::make_unique_for_overwrite<uint8_t[]>(out->size);
    const bool ok = size >= 0 && std::fread(out->data.get(), 1, out->size, f) == out->size;
    std::fclose(f);
    return ok;
}

// The sizes are compared first, which also keeps memcmp from reading beyond the shorter buffer.
bool SameBytes(const LocalBytes& a, const LocalBytes& b) {
    return a.size == b.size && std::memcmp(a.data.get(), b.data.get(), a.size) == 0;
}

// The plug-in's output streamed into a local file.
class FileOut final : public ZPKDiffOutDiffFileStream, public ZPKPatchOutFileStream {
  public:
    explicit FileOut(const char* path) : file_(std::fopen(path, "wb")) {}
    ~FileOut() override { Close(); }
    // Reports success once at most: the handle is cleared, so the destructor's later call does
    // nothing. The fclose result matters because buffered bytes may reach the disk only then, and
    // a full disk may first show here.
    bool Close() {
        const bool ok = file_ != nullptr && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    bool Write(uint32_t length, const void* buffer) noexcept override {
        return file_ != nullptr && std::fwrite(buffer, 1, length, file_) == length;
    }
    bool Put(uint8_t byte) noexcept override { return Write(1, &byte); }
    bool PutByte(uint8_t byte) noexcept override { return Write(1, &byte); }
    bool Write(const void* buffer, uint32_t length) noexcept override {
        return Write(length, buffer);
    }

  private:
    std::FILE* file_;
};

// Both files are read before the clock starts, and the output is closed after it stops. The
// seconds therefore cover the Diff call alone, with the writes it makes through FileOut.
int PluginDiff(char** argv) {
    zpkdiffloader loader;
    LocalBytes old_bytes, new_bytes;
    if (!loader.load(argv[2]) || !ReadLocalFile(argv[3], &old_bytes) ||
        !ReadLocalFile(argv[4], &new_bytes)) {
        return 1;
    }
    diff_test::MemoryDiffIn old_in(old_bytes.data.get(), old_bytes.size);
    diff_test::MemoryDiffIn new_in(new_bytes.data.get(), new_bytes.size);
    FileOut out(argv[5]);
    ZPKDiffDiffer* differ = loader.CreateDiffer();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = differ != nullptr && differ->Diff(&old_in, &new_in, &out);
    const double took = Seconds(start);
    loader.DestroyDiffer(differ);
    std::printf("seconds %.6f\n", took);
    // Close() comes first so that the file is closed and its result taken even if the diff failed.
    return out.Close() && ok ? 0 : 1;
}

// The counterpart of PluginDiff, timed the same way: OLD and the frame are in memory before the
// clock starts, and only the Merge call with its writes is measured.
int PluginMerge(char** argv) {
    zpkdiffloader loader;
    LocalBytes old_bytes, frame;
    if (!loader.load(argv[2]) || !ReadLocalFile(argv[3], &old_bytes) ||
        !ReadLocalFile(argv[4], &frame)) {
        return 1;
    }
    diff_test::MemoryPatchIn old_in(old_bytes.data.get(), old_bytes.size);
    diff_test::MemoryDiffData diff_in(frame.data.get(), frame.size);
    FileOut out(argv[5]);
    ZPKDiffMerger* merger = loader.CreateMerger();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = merger != nullptr && merger->Merge(&old_in, &diff_in, &out);
    const double took = Seconds(start);
    loader.DestroyMerger(merger);
    std::printf("seconds %.6f\n", took);
    return out.Close() && ok ? 0 : 1;
}

int PluginPairs(char** argv) {
    zpkdiffloader loader;
    if (!loader.load(argv[2])) return 1;
    std::FILE* pairs = std::fopen(argv[3], "r");
    if (pairs == nullptr) return 1;
    double diff_seconds = 0, merge_seconds = 0;
    uint64_t bytes = 0;
    bool ok = true;
    char line[8192];
    for (int n = 0; ok && std::fgets(line, sizeof(line), pairs) != nullptr; ++n) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The first tab splits the pair. The line end has to be gone by now, or it would become
        // part of the new file's path.
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) continue;
        const std::string old_path = text.substr(0, tab), new_path = text.substr(tab + 1);
        const std::string frame_path = std::string(argv[4]) + "/" + std::to_string(n) + ".zst";
        const std::string out_path = std::string(argv[4]) + "/" + std::to_string(n) + ".out";
        auto start = std::chrono::steady_clock::now();
        {
            // The block ends before the time is taken, so closing the file and freeing the buffers
            // count as well. If a read fails, the streams are still built, but ok keeps Diff from
            // being called.
            LocalBytes old_bytes, new_bytes;
            ok = ReadLocalFile(old_path.c_str(), &old_bytes) &&
                 ReadLocalFile(new_path.c_str(), &new_bytes);
            diff_test::MemoryDiffIn old_in(old_bytes.data.get(), old_bytes.size);
            diff_test::MemoryDiffIn new_in(new_bytes.data.get(), new_bytes.size);
            FileOut out(frame_path.c_str());
            ZPKDiffDiffer* differ = loader.CreateDiffer();
            // The frame must be closed here, not just by the destructor's unchecked call: the
            // merge below reads it back from disk, and bytes that could not be written have to
            // count as a failure.
            ok = ok && differ != nullptr && differ->Diff(&old_in, &new_in, &out) && out.Close();
            loader.DestroyDiffer(differ);
        }
        diff_seconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        {
            LocalBytes old_bytes, frame;
            ok = ok && ReadLocalFile(old_path.c_str(), &old_bytes) &&
                 ReadLocalFile(frame_path.c_str(), &frame);
            // Adds up the frame sizes only, not the files; a frame that was not read adds its
            // initial size of 0.
            bytes += frame.size;
            diff_test::MemoryPatchIn old_in(old_bytes.data.get(), old_bytes.size);
            diff_test::MemoryDiffData diff_in(frame.data.get(), frame.size);
            FileOut out(out_path.c_str());
            ZPKDiffMerger* merger = loader.CreateMerger();
            ok = ok && merger != nullptr && merger->Merge(&old_in, &diff_in, &out) && out.Close();
            loader.DestroyMerger(merger);
        }
        merge_seconds += Seconds(start);
        // The check reads both files again outside the two timed spans, so its cost is in neither
        // total.
        LocalBytes rebuilt, expected;
        ok = ok && ReadLocalFile(out_path.c_str(), &rebuilt) &&
             ReadLocalFile(new_path.c_str(), &expected) && SameBytes(rebuilt, expected);
        if (!ok) std::printf("failed %s\n", new_path.c_str());
    }
    std::fclose(pairs);
    std::printf("diff %.6f merge %.6f bytes %llu\n", diff_seconds, merge_seconds,
                static_cast<unsigned long long>(bytes));
    return ok ? 0 : 1;
}

}  // namespace

// Sets the edition before any command runs, as all of them share it. Commands with optional
// arguments test for a minimum argc, the others for the exact count, which includes the program
// name and the command. Exit status 2 means the command line was not understood, 1 that a command
// failed.
int main(int argc, char** argv) {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pack" && argc >= 4) return Pack(argc, argv);
    if (command == "diff" && argc >= 6) return Diff(argc, argv);
    if (command == "apply" && argc == 6) return Apply(argv);
    if (command == "merge" && argc == 4) return Merge(argv);
    if (command == "bitmap" && argc == 3) return Bitmap(argv);
    if (command == "pieces" && argc == 4) return Pieces(argv);
    if (command == "plugin-diff" && argc == 6) return PluginDiff(argv);
    if (command == "plugin-merge" && argc == 6) return PluginMerge(argv);
    if (command == "plugin-pairs" && argc == 5) return PluginPairs(argv);
    std::fprintf(stderr, "usage: see the head of gen_diff_package.cpp\n");
    return 2;
}
