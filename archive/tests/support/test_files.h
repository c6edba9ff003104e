#pragma once
// Helpers every archive test needs: private scratch folders, whole local files read and
// written, and reproducible test bytes. One copy here instead of one per test file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// A new private folder "<temp dir>/<prefix>XXXXXX"; the empty text when it cannot be made.
inline std::string MakeScratchDir(const std::string& prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::string();
    const std::string pattern = (base / (prefix + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return std::string();
    return buf.data();
}

// Removes `dir` with everything in it; true when nothing of it is left.
inline bool RemoveScratchDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return !ec;
}

// A private folder for the length of a scope, removed with its files at the end. Path() is
// empty when the folder could not be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "zpk_test_") : path_(MakeScratchDir(prefix)) {}
    ~TempDir() {
        if (!path_.empty()) RemoveScratchDir(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole local file (empty when it cannot be read).
inline std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the local file with `data`; true when it was written and closed without error.
inline bool WriteFileText(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
    f.close();
    return !f.fail();
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// `n` bytes that do not compress, the same for the same seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

inline std::vector<uint8_t> RandomByteVector(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// `n` bytes of text drawn from `words`, so they compress; the same for the same seed.
template <size_t N>
std::string WordBytes(size_t n, uint32_t seed, const char* const (&words)[N]) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) s += words[rng() % N];
    s.resize(n);
    return s;
}

}  // namespace test_support
