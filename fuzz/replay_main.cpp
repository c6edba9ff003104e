// Replays fuzz inputs through a fuzz target without libFuzzer: every file of the folders (or
// files) named on the command line is fed once, in byte order of the names. Missing folders
// are skipped, so a target without regressions still replays its corpus. A crash, a sanitizer
// report or a broken promise ends the program, which fails the test. The count of inputs goes
// to standard error, which a target that silences standard output leaves alone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> InputsOf(const std::string& arg) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) {
        files.push_back(arg);
    } else if (fs::is_directory(arg, ec)) {
        for (const auto& entry : fs::directory_iterator(arg, ec)) {
            if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& file : InputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            const auto start = std::chrono::steady_clock::now();
            // A heap copy of exactly the input's size, so that an overrun is seen by ASan.
            std::vector<uint8_t> exact(bytes);
            static uint8_t empty_input = 0;
            LLVMFuzzerTestOneInput(exact.empty() ? &empty_input : exact.data(), exact.size());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > 1.0)
                std::fprintf(stderr, "slow input (%.2f s): %s\n", seconds, file.c_str());
            ++count;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", count);
    return 0;
}
