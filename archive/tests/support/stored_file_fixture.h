#pragma once
// Test helpers for the reading side: a private scratch folder, packages written through the
// library's own writer with chosen flags and compression, and whole-file reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "file_handle.h"
#include "file_writer.h"
#include "open_archive.h"
#include "package_io.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "support/package_fixture.h"
#include "support/test_files.h"

namespace stored_fixture {

// Short names of the file flags the stored-form tables combine.
namespace flags {
constexpr uint32_t E = NZPK_FILE_EXISTS;
constexpr uint32_t C = NZPK_FILE_COMPRESS;
constexpr uint32_t ENC = NZPK_FILE_ENCRYPTED;
constexpr uint32_t FIX = NZPK_FILE_FIX_KEY;
constexpr uint32_t CRC = NZPK_FILE_SECTOR_CRC;
constexpr uint32_t SU = NZPK_FILE_SINGLE_UNIT;
}  // namespace flags

// Text-like bytes that compress, with a little noise so sectors differ.
inline std::string CompressibleBytes(size_t n, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ",   "gamma\r\n",
                                        "delta ", "sector ", "zpk "};
    return test_support::WordBytes(n, seed, words);
}

using test_support::RandomBytes;
using test_support::ReadFileText;

struct FileSpec {
    std::string name;
    std::string content;
    uint32_t flags;
    uint32_t compression;
};

class StoredFileTest : public test_support::PackageFolderTest {
  protected:
    StoredFileTest() : PackageFolderTest("zpk_reader_") {}

    // Writes the package `name` (options such as "?password=" go into `suffix`) with the
    // files, flushed and closed. `raw_chunk_size` other than the writer's 16384 is set in
    // the header before any file is added (0: sector checksum tables are stored filled).
    void Build(const std::string& name, const std::vector<FileSpec>& files,
               uint32_t sector_size = 4096, const std::string& suffix = "",
               uint32_t raw_chunk_size = 16384) {
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(ZPKCreateArchive((Path(name) + suffix).c_str(), 0,
                                     uint32_t(files.size()) * 2 + 8, &ha, sector_size))
            << zpk::GetLastError();
        ha->Header.dwRawChunkSize = raw_chunk_size;
        for (const FileSpec& f : files) {
            TNZPKFile* hf = nullptr;
            ASSERT_TRUE(
                SFileCreateFile(ha, f.name.c_str(), 0, uint32_t(f.content.size()), f.flags, &hf))
                << f.name << " " << zpk::GetLastError();
            // Written in uneven pieces, as callers do.
            size_t done = 0;
            size_t step = 3000;
            while (done < f.content.size()) {
                size_t n = std::min(step, f.content.size() - done);
                ASSERT_TRUE(SFileWriteFile(hf, f.content.data() + done, uint32_t(n), f.compression))
                    << f.name << " " << zpk::GetLastError();
                done += n;
                step = step * 2 + 1;
            }
            ASSERT_TRUE(SFileFinishFile(hf)) << f.name << " " << zpk::GetLastError();
        }
        ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    }

    void Close(TNZPKArchive* ha) {
        for (TNZPKArchive*& p : open_) {
            if (p == ha) {
                SFileCloseArchive(p, false);
                p = nullptr;
            }
        }
        std::erase(open_, nullptr);
    }

    // Reads the whole file through a handle, in reads of `step` bytes.
    static bool ReadAll(TNZPKFile* hf, std::string* out, uint32_t step = 7777) {
        out->clear();
        std::vector<char> buf(step);
        for (;;) {
            uint32_t got = 0;
            bool ok = SFileReadFile(hf, buf.data(), step, &got, nullptr, true);
            out->append(buf.data(), got);
            if (!ok) return zpk::GetLastError() == zpk::ERROR_HANDLE_EOF;
            if (got == 0) return true;
        }
    }
};

}  // namespace stored_fixture
