#pragma once
// Helpers of the writer tests: a private scratch folder, packages made through the writer,
// files added from memory in uneven blocks, and whole files read back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_writer.h"
#include "open_archive.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "support/package_fixture.h"
#include "support/test_files.h"

namespace writer_test {

// Short names of the file flags the writer tests combine.
namespace flags {
constexpr uint32_t kEnc = NZPK_FILE_ENCRYPTED;
constexpr uint32_t kFix = NZPK_FILE_FIX_KEY;
constexpr uint32_t kCmp = NZPK_FILE_COMPRESS;
constexpr uint32_t kCrc = NZPK_FILE_SECTOR_CRC;
constexpr uint32_t kOne = NZPK_FILE_SINGLE_UNIT;
}  // namespace flags

inline std::string TextBytes(size_t n, uint32_t seed) {
    static const char* const words[] = {"piece ",  "sector ", "bitmap\r\n",
                                        "digest ", "zpk ",    "row "};
    return test_support::WordBytes(n, seed, words);
}

using test_support::RandomBytes;
using test_support::ReadFileText;
using test_support::WriteFileText;

// Flips the bits of `mask` in the byte at `offset` of a local file (damage for the readers to
// find); false when the byte cannot be read or written back.
inline bool FlipByteOnDisk(const std::string& path, uint64_t offset, uint8_t mask) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    char c = 0;
    if (!f.seekg(std::streamoff(offset)) || !f.read(&c, 1)) return false;
    c = static_cast<char>(c ^ mask);
    if (!f.seekp(std::streamoff(offset)) || !f.write(&c, 1)) return false;
    f.close();
    return !f.fail();
}

// Adds `data` in blocks of `block` bytes; returns the result of finishing (or of the first
// failing step, after finishing).
inline bool AddFromMemory(TNZPKArchive* ha, const std::string& name, const std::string& data,
                          uint32_t flags, uint32_t compression, size_t block = 5000) {
    TNZPKFile* hf = nullptr;
    if (!SFileCreateFile(ha, name.c_str(), 0, uint32_t(data.size()), flags, &hf)) {
        const uint32_t err = zpk::GetLastError();
        if (hf != nullptr) SFileFinishFile(hf);
        zpk::SetLastError(err);
        return false;
    }
    for (size_t at = 0; at < data.size(); at += block) {
        const size_t n = std::min(block, data.size() - at);
        if (!SFileWriteFile(hf, data.data() + at, uint32_t(n), compression)) {
            const uint32_t err = zpk::GetLastError();
            SFileFinishFile(hf);
            zpk::SetLastError(err);
            return false;
        }
    }
    return SFileFinishFile(hf);
}

// The whole file through an ordinary handle; false when it cannot be opened or read fully.
inline bool ReadWhole(TNZPKArchive* ha, const std::string& name, std::string* out) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf)) return false;
    const uint32_t size = hf->pFileEntry->dwFileSize;
    out->assign(size, '\0');
    uint32_t got = 0;
    bool ok = size == 0 || SFileReadFile(hf, out->data(), size, &got, nullptr, false);
    ok = ok && got == size;
    const uint32_t err = zpk::GetLastError();
    SFileCloseFile(hf);
    zpk::SetLastError(err);
    return ok;
}

class ScratchDir : public test_support::PackageFolderTest {
  protected:
    ScratchDir() : PackageFolderTest("zpk_writer_") {}

    // A new package that the fixture closes (without flushing) unless the test does.
    TNZPKArchive* Create(const std::string& name, uint32_t max_files = 64,
                         uint32_t sector_size = 4096) {
        TNZPKArchive* ha = nullptr;
        EXPECT_TRUE(ZPKCreateArchive(Path(name).c_str(), 0, max_files, &ha, sector_size))
            << zpk::GetLastError();
        if (ha != nullptr) open_.push_back(ha);
        return ha;
    }
    // Flushes and closes a package the fixture tracks.
    bool Close(TNZPKArchive* ha, bool flush = true) {
        for (TNZPKArchive*& p : open_) {
            if (p == ha) p = nullptr;
        }
        return SFileCloseArchive(ha, flush);
    }
};

}  // namespace writer_test
