// Writes flushed packages with many stored forms for the independent checker
// (check_package.py), plus the source files and a JSON manifest giving each stored file's data
// offset, sizes and flags as the reopened package reports them.
//
// Usage: gen_package <output directory>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "create_archive.h"
#include "file_entry.h"
#include "file_ops.h"
#include "file_writer.h"
#include "open_archive.h"
#include "platform/last_error.h"
#include "support/test_files.h"
#include "zpk/primitives.h"

namespace {

// One file to store and what to expect of it. Add passes flags to SFileCreateFile and compression
// to each write, while file and expect_methods serve only the checker and never reach the package.
struct Source {
    std::string name;  // virtual path
    std::string file;  // file under the source folder
    std::string data;
    uint32_t flags;
    uint32_t compression;
    int expect_methods;  // method bytes the compressed sectors must show; -1 not checked
};

std::string Text(size_t n, uint32_t seed) {
    static const char* const words[] = {"header ", "piece ",  "sector\r\n",
                                        "table ",  "digest ", "row "};
    return test_support::WordBytes(n, seed, words);
}

// Turns s into a quoted JSON string, so zlib\text.txt comes out with its backslash doubled. Bytes
// from 0x80 up pass through unchanged, so the result is valid JSON only if s is UTF-8.
std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Stores one source under its virtual name. Once SFileCreateFile has set hf, each path out
// finishes it, and the result of that last call decides success, because an error can still show
// up there.
bool Add(TNZPKArchive* ha, const Source& s) {
    TNZPKFile* hf = nullptr;
    if (!SFileCreateFile(ha, s.name.c_str(), 0, uint32_t(s.data.size()), s.flags, &hf)) {
        if (hf != nullptr) SFileFinishFile(hf);
        return false;
    }
    // The data goes in by pieces of 3000 bytes, which is no multiple of the sector sizes used
    // below, so writes straddle sector boundaries. 70000 bytes take 23 full pieces and one of
    // 1000. An empty source makes no write at all and is just created and finished.
    for (size_t at = 0; at < s.data.size(); at += 3000) {
        const size_t n = std::min<size_t>(3000, s.data.size() - at);
        if (!SFileWriteFile(hf, s.data.data() + at, uint32_t(n), s.compression)) {
            SFileFinishFile(hf);
            return false;
        }
    }
    return SFileFinishFile(hf);
}

constexpr uint32_t kCmp = NZPK_FILE_COMPRESS;
constexpr uint32_t kEnc = NZPK_FILE_ENCRYPTED;

// Lists the files that go into each package. Every generated text or noise has its own offset from
// seed, so no two share a seed within a package.
std::vector<Source> Sources(uint32_t seed) {
    // The sizes matter: 32768 bytes fill whole sectors at 512, 4096 and 16384 alike, while 33000
    // leave a short last one. Where expect_methods is 0x02, 0x10 or 0x20 it repeats the
    // compression value; for zlib\noise.bin it is 0, as random bytes do not shrink. 0x12 combines
    // 0x02 and 0x10 and is left unchecked.
    std::vector<Source> v = {
        {"empty.bin", "", "", 0, 0, -1},
        {"tiny.txt", "", "abc", kCmp | kEnc, 2, -1},
        {"twenty.txt", "", std::string(20, 'z'), kCmp, 2, -1},
        {"plain\\noise.bin", "", test_support::RandomBytes(70000, seed + 1), 0, 0, -1},
        {"plain\\text.txt", "", Text(33000, seed + 2), 0, 0, -1},
        {"zlib\\text.txt", "", Text(90000, seed + 3), kCmp, 0x02, 0x02},
        {"zlib\\noise.bin", "", test_support::RandomBytes(40000, seed + 4), kCmp, 0x02, 0},
        {"bzip2\\text.txt", "", Text(50000, seed + 5), kCmp, 0x10, 0x10},
        {"both\\text.txt", "", Text(50000, seed + 6), kCmp, 0x12, -1},
        {"lzma\\text.txt", "", Text(60000, seed + 7), kCmp, 0x20, 0x20},
        {"crc\\text.txt", "", Text(45000, seed + 8), kCmp | NZPK_FILE_SECTOR_CRC, 0x02, 0x02},
        {"single\\text.txt", "", Text(25000, seed + 9), kCmp | NZPK_FILE_SINGLE_UNIT, 0x02, -1},
        {"single\\plain.bin", "", test_support::RandomBytes(5000, seed + 10), NZPK_FILE_SINGLE_UNIT,
         0, -1},
        {"enc\\text.txt", "", Text(30000, seed + 11), kCmp | kEnc, 0x02, -1},
        {"enc\\fix.txt", "", Text(30000, seed + 12), kCmp | kEnc | NZPK_FILE_FIX_KEY, 0x02, -1},
        {"exact\\sectors.txt", "", Text(32768, seed + 13), kCmp, 0x02, 0x02},
    };
    // Virtual names contain backslashes, so the copies on disk get flat names instead, such as
    // s100_0 for the first entry at seed 100. The seed keeps packages apart in the shared src
    // folder.
    for (size_t i = 0; i < v.size(); ++i)
        v[i].file = "s" + std::to_string(seed) + "_" + std::to_string(i);
    return v;
}

// Builds one package, reopens it and appends its manifest entry. False on any failure.
bool BuildPackage(const std::string& dir, const std::string& file, const std::string& options,
                  uint32_t sector_size, uint32_t seed, std::string* json) {
    const std::string path = dir + "/" + file;
    std::vector<Source> sources = Sources(seed);
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive((path + options).c_str(), 0, 64, &ha, sector_size)) return false;
    for (const Source& s : sources) {
        if (!test_support::WriteFileText(dir + "/src/" + s.file, s.data) || !Add(ha, s)) {
            std::fprintf(stderr, "adding %s failed: %u\n", s.name.c_str(), zpk::GetLastError());
            SFileCloseArchive(ha, false);
            return false;
        }
    }
    // A deleted and a replaced file leave their rows and data behind as the format allows.
    Source gone{"gone.txt", "", Text(20000, seed + 20), kCmp, 0x02, -1};
    // This first version is only there to be replaced. It gets no copy on disk and is not put into
    // sources.
    Source again{"again.txt", "", Text(18000, seed + 21), kCmp, 0x02, -1};
    if (!Add(ha, gone) || !SFileDeleteFile(ha, "gone.txt") || !Add(ha, again)) return false;
    again.data = Text(26000, seed + 22);
    // The second add reuses a name that is already in the package; this flag is the only
    // difference from the flags of the first add.
    again.flags |= NZPK_FILE_EXISTS;
    again.file = "s" + std::to_string(seed) + "_again";
    if (!test_support::WriteFileText(dir + "/src/" + again.file, again.data) || !Add(ha, again))
        return false;
    // Only the 26000-byte version is recorded, so the lookup by name below pairs the row with the
    // contents that were stored last.
    sources.push_back(again);
    if (!SFileCloseArchive(ha, true)) return false;

    // The manifest must describe what is on disk, so the package is flushed and closed first, then
    // opened with the same options, without which a password would be missing.
    TNZPKArchive* back = nullptr;
    if (!SFileOpenArchive((path + options).c_str(), 0, &back, 0)) return false;
    std::string files;
    for (uint32_t i = 0; i < back->dwFileTableSize; ++i) {
        TFileEntry& row = back->Rows()[i];
        if (!row.IsInUse() || (row.dwFlags & (NZPK_FILE_DIRECTORY | NZPK_FILE_DELETE_MARKER))) {
            continue;
        }
        const char* name = GetFileEntryName(&row);
        const Source* src = nullptr;
        // A row that matches no source is still listed with its offset, sizes and flags, but gets
        // no source, md5 or expect_methods key.
        for (const Source& s : sources) {
            if (s.name == name) src = &s;
        }
        if (!files.empty()) files += ",\n";
        files += "   {\"name\": " + JsonText(name) +
                 ", \"offset\": " + std::to_string(row.ByteOffset) +
                 ", \"file_size\": " + std::to_string(row.dwFileSize) +
                 ", \"stored_size\": " + std::to_string(row.dwCmpSize) +
                 ", \"flags\": " + std::to_string(row.dwFlags);
        if (src != nullptr) {
            files += ", \"source\": " + JsonText(src->file) + ", \"md5\": \"" +
                     MD5ToHexString(row.md5) + "\"";
            // Zero is a real expectation, so only negative values leave the key out.
            if (src->expect_methods >= 0) {
                files += ", \"expect_methods\": " + std::to_string(src->expect_methods);
            }
        }
        files += "}";
    }
    // Taken before the close, since back must not be used after it.
    const uint32_t shift = back->Header.wSectorSize;
    SFileCloseArchive(back, false);
    // json is touched only once everything has succeeded, so a failed build leaves it as it was.
    // The separator is needed from the second package on.
    if (!json->empty()) *json += ",\n";
    *json += "  {\"path\": " + JsonText(file) + ", \"sector_shift\": " + std::to_string(shift) +
             ", \"files\": [\n" + files + "\n  ]}";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_package <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    ::mkdir((dir + "/src").c_str(), 0700);
    std::string packages;
    // The seeds lie 100 apart, more than the largest offset of 22, so packages share neither
    // contents seeds nor source file names. The first failure stops the run before a manifest is
    // written.
    if (!BuildPackage(dir, "plain.zpk", "", 4096, 100, &packages) ||
        !BuildPackage(dir, "password.zpk", "?password=opensesame", 16384, 200, &packages) ||
        !BuildPackage(dir, "small_sectors.zpk", "", 512, 300, &packages)) {
        std::fprintf(stderr, "gen_package failed: %u\n", zpk::GetLastError());
        return 1;
    }
    const std::string manifest =
        "{\"source_dir\": \"src\", \"packages\": [\n" + packages + "\n]}\n";
    return test_support::WriteFileText(dir + "/manifest.json", manifest) ? 0 : 1;
}
