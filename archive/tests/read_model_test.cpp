// Model-based tests of the reading side: packages holding files of many sizes in every stored
// form the writer makes, read back through seeded random sequences of seeks and reads on
// several handles at once (each handle keeps a one-sector cache), through rows alone, by
// whole sectors and by extraction, and compared with the source bytes, the byte counts, the
// positions and the error codes a model of the file predicts. Searches and directory walkers
// are compared with the model's set of names.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dir_walker.h"
#include "extract_file.h"
#include "file_entry.h"
#include "file_id_map.h"
#include "file_ops.h"
#include "file_search.h"
#include "file_verify.h"
#include "listfile.h"
#include "name_hash.h"
#include "patch_chain.h"
#include "sector_codec.h"
#include "support/stored_file_fixture.h"
#include "table_cipher.h"

namespace {

using stored_fixture::FileSpec;

using namespace stored_fixture::flags;

// A small seeded generator (splitmix64): the same sequence on every platform and library.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        return v[Below(static_cast<uint32_t>(v.size()))];
    }

  private:
    uint64_t state_;
};

// One stored form: entry flags and the compression mask handed to the writer.
struct Form {
    const char* dir;
    uint32_t flags;
    uint32_t compression;
};

const std::vector<Form>& AllForms() {
    static const std::vector<Form> forms = {
        {"plain", E, 0},
        {"plain_enc", E | ENC, 0},
        {"plain_fix", E | ENC | FIX, 0},
        {"zlib", E | C, ZPK_COMPRESSION_ZLIB},
        {"bzip2", E | C, ZPK_COMPRESSION_BZIP2},
        {"zlib_bzip2", E | C, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2},
        {"lzma", E | C, ZPK_COMPRESSION_LZMA},
        {"zlib_enc", E | C | ENC, ZPK_COMPRESSION_ZLIB},
        {"lzma_fix", E | C | ENC | FIX, ZPK_COMPRESSION_LZMA},
        {"mixed_fix", E | C | ENC | FIX, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2},
        {"crc_zlib", E | C | CRC, ZPK_COMPRESSION_ZLIB},
        {"crc_enc", E | C | CRC | ENC, ZPK_COMPRESSION_BZIP2},
        {"crc_fix_lzma", E | C | CRC | ENC | FIX, ZPK_COMPRESSION_LZMA},
        {"single", E | SU, 0},
        {"single_enc", E | SU | ENC, 0},
        {"single_zlib", E | SU | C, ZPK_COMPRESSION_ZLIB},
        {"single_lzma_fix", E | SU | C | ENC | FIX, ZPK_COMPRESSION_LZMA},
        {"single_bzip2_enc", E | SU | C | ENC, ZPK_COMPRESSION_BZIP2},
    };
    return forms;
}

// File sizes around the thresholds of the writer (4 encrypted, 32 compressed) and around
// sector borders.
std::vector<uint32_t> SizesFor(uint32_t s, bool many) {
    std::vector<uint32_t> sizes = {0, 1, 3, 4, 31, 32, 33, s - 1, s, s + 1};
    if (many) {
        for (uint32_t v : {2 * s - 1, 2 * s, 2 * s + 1, 5 * s + 17, 3 * s + s / 3 + 7}) {
            sizes.push_back(v);
        }
    }
    return sizes;
}

// Contents whose sectors differ in kind: some compress, some are noise (stored as they are
// inside a compressed file), so one file mixes compressed and raw sectors.
std::string MixedContent(uint32_t size, uint32_t sector, uint32_t seed) {
    std::string out;
    out.reserve(size);
    uint32_t index = 0;
    while (out.size() < size) {
        const uint32_t n = std::min<uint32_t>(sector, size - static_cast<uint32_t>(out.size()));
        const uint32_t kind = (seed + index * 7) % 3;
        if (kind == 2)
            out += stored_fixture::RandomBytes(n, seed * 131 + index);
        else
            out += stored_fixture::CompressibleBytes(n, seed * 131 + index);
        ++index;
    }
    return out;
}

struct Config {
    const char* what;
    uint32_t sector_size;
    std::string suffix;  // "?password=..." or empty
    uint32_t raw_chunk;  // 0: sector checksum tables are stored filled
    uint32_t open_flags;
    bool many_sizes;
    uint64_t seed;
    int steps;  // random steps per file
};

// The model of one package: its files by name, and the directories they sit in.
struct Model {
    std::vector<FileSpec> files;
    std::map<std::string, std::set<std::string>> children;  // directory -> child names
};

std::string ParentOf(const std::string& name) {
    size_t slash = name.rfind('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

Model MakeModel(const Config& cfg) {
    Model m;
    uint32_t seed = static_cast<uint32_t>(cfg.seed);
    for (const Form& f : AllForms()) {
        for (uint32_t size : SizesFor(cfg.sector_size, cfg.many_sizes)) {
            FileSpec spec;
            spec.name = std::string("forms\\") + f.dir + "\\size_" + std::to_string(size) + ".bin";
            spec.content = MixedContent(size, cfg.sector_size, ++seed);
            spec.flags = f.flags;
            spec.compression = f.compression;
            m.files.push_back(std::move(spec));
        }
    }
    // A few names at the root and one deep path, for the walkers and the searches.
    m.files.push_back({"top.txt", stored_fixture::CompressibleBytes(777, 5), E | C, 2});
    m.files.push_back({"Mixed.Case.TXT", stored_fixture::CompressibleBytes(90, 6), E, 0});
    m.files.push_back({"deep\\a\\b\\c\\leaf.dat", stored_fixture::RandomBytes(100, 7), E | ENC, 0});
    for (const FileSpec& f : m.files) {
        std::string child = f.name;
        std::string parent = ParentOf(child);
        for (;;) {
            m.children[parent].insert(child);
            if (parent.empty()) break;
            child = parent;
            parent = ParentOf(child);
        }
    }
    return m;
}

// `n` bytes of `text` from `pos`; empty where `pos` lies past its end.
std::string Slice(const std::string& text, uint32_t pos, uint32_t n) {
    return pos >= text.size() ? std::string() : text.substr(pos, n);
}

// What the model expects of one handle; the handle is closed with the model.
struct HandleModel {
    const FileSpec* file = nullptr;
    TNZPKFile* hf = nullptr;
    uint32_t pos = 0;
    bool key_known = true;  // false: every read of bytes fails with 10001
    HandleModel() = default;
    HandleModel(const HandleModel&) = delete;
    HandleModel& operator=(const HandleModel&) = delete;
    ~HandleModel() {
        if (hf != nullptr) SFileCloseFile(hf);
    }
};

class ReadModel : public stored_fixture::StoredFileTest {
  protected:
    // One random step on handle `h`. `s` is the sector size.
    void Step(Rng& rng, HandleModel& h, uint32_t s) {
        const uint32_t size = static_cast<uint32_t>(h.file->content.size());
        const uint32_t op = rng.Below(100);
        if (op < 30) {
            Seek(rng, h, size);
        } else if (op < 35) {
            SeekThroughInterface(rng, h, size);
        } else {
            Read(rng, h, size, s);
        }
    }

    int64_t RandomDistance(Rng& rng, uint32_t size) {
        switch (rng.Below(8)) {
            case 0:
                return 0;
            case 1:
                return -int64_t(rng.Below(size + 10)) - 1;
            case 2:
                return int64_t(size) + rng.Below(20);
            case 3:
                return int64_t(0x7FFFFFFF) - rng.Below(3);
            case 4:
                return -int64_t(0x80000000);
            default:
                return rng.Below(size + 2);
        }
    }

    void Seek(Rng& rng, HandleModel& h, uint32_t size) {
        const uint32_t method = rng.Chance(5) ? 3 + rng.Below(3) : rng.Below(3);
        const int32_t low = static_cast<int32_t>(RandomDistance(rng, size));
        const bool with_high = rng.Chance(40);
        int32_t high = low < 0 ? -1 : 0;
        if (with_high && rng.Chance(10)) high = 1;  // 2^32 and more: outside every file
        const int64_t distance =
            with_high ? int64_t((uint64_t(uint32_t(high)) << 32) | uint32_t(low)) : int64_t(low);
        const int64_t base = method == 0 ? 0 : method == 1 ? h.pos : method == 2 ? size : -1;
        const int64_t target = base + distance;
        const bool valid = method <= 2 && target >= 0 && target <= int64_t(0xFFFFFFFFu);
        zpk::SetLastError(0);
        const uint32_t got = SFileSetFilePointer(h.hf, low, with_high ? &high : nullptr, method);
        SCOPED_TRACE("seek method " + std::to_string(method) + " distance " +
                     std::to_string(distance) + " from " + std::to_string(h.pos));
        if (valid) {
            EXPECT_EQ(got, uint32_t(target));
            if (with_high) {
                EXPECT_EQ(high, 0);
            }
            h.pos = uint32_t(target);
        } else {
            EXPECT_EQ(got, 0xFFFFFFFFu);
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        }
        EXPECT_EQ(h.hf->dwFilePos, h.pos);
    }

    void SeekThroughInterface(Rng& rng, HandleModel& h, uint32_t size) {
        ZPKFileInterface* fi = h.hf;
        const uint32_t method = rng.Below(3);
        int64_t distance = RandomDistance(rng, size);
        if (rng.Chance(10)) distance += int64_t(1) << 32;
        const int64_t base = method == 0 ? 0 : method == 1 ? h.pos : size;
        const int64_t target = base + distance;
        const bool valid = target >= 0 && target <= int64_t(0xFFFFFFFFu);
        EXPECT_EQ(fi->SeekFile(distance, method), valid)
            << method << " " << distance << " from " << h.pos;
        if (valid) h.pos = uint32_t(target);
        EXPECT_EQ(fi->GetFilePos(), h.pos);
    }

    uint32_t RandomCount(Rng& rng, HandleModel& h, uint32_t size, uint32_t s) {
        const uint32_t left = h.pos < size ? size - h.pos : 0;
        switch (rng.Below(10)) {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
                return s - h.pos % s;  // to the next sector border
            case 3:
                return s - h.pos % s + 1;  // one byte across it
            case 4:
                return left;  // exactly to the end
            case 5:
                return left + 1 + rng.Below(3 * s);  // past the end
            case 6:
                return s;
            default:
                return 1 + rng.Below(3 * s);
        }
    }

    void Read(Rng& rng, HandleModel& h, uint32_t size, uint32_t s) {
        const uint32_t count = RandomCount(rng, h, size, s);
        const bool verify = rng.Chance(30);
        const bool through_interface = rng.Chance(15);
        const bool no_key = !h.key_known && count != 0 && h.pos < size;
        const uint32_t expect_n = no_key ? 0 : h.pos < size ? std::min(count, size - h.pos) : 0;
        const bool expect_ok = !no_key && (count == 0 || expect_n == count);
        std::vector<char> buf(size_t(count) + 16, '\x5A');
        uint32_t got = 0xDEADBEEF;
        zpk::SetLastError(0);
        const bool ok =
            through_interface
                ? static_cast<ZPKFileInterface*>(h.hf)->ReadFile(buf.data(), count, &got, verify)
                : SFileReadFile(h.hf, buf.data(), count, &got, nullptr, verify);
        SCOPED_TRACE("read " + std::to_string(count) + " at " + std::to_string(h.pos) +
                     (verify ? " verified" : ""));
        EXPECT_EQ(ok, expect_ok) << zpk::GetLastError();
        EXPECT_EQ(got, expect_n);
        if (!expect_ok && !ok) {
            EXPECT_EQ(zpk::GetLastError(),
                      no_key ? zpk::ERROR_UNKNOWN_FILE_KEY : zpk::ERROR_HANDLE_EOF);
        }
        if (got == expect_n) {
            EXPECT_TRUE(std::string(buf.data(), expect_n) ==
                        Slice(h.file->content, h.pos, expect_n))
                << "wrong bytes";
            // Nothing is written behind the bytes read (a failed read may leave stored bytes
            // in the buffer; it reports none).
            for (size_t i = expect_n; !no_key && i < buf.size(); ++i) {
                if (buf[i] != '\x5A') {
                    ADD_FAILURE() << "byte " << i << " written behind the " << expect_n
                                  << " bytes read";
                    break;
                }
            }
        }
        h.pos += expect_n;
        EXPECT_EQ(h.hf->dwFilePos, h.pos);
    }

    // Reads through the row alone from a random position; the model of SFileReadFileFromEntry.
    void RowRead(Rng& rng, const FileSpec& f, TFileEntry* row, uint32_t s, bool key_known = true) {
        const uint32_t size = static_cast<uint32_t>(f.content.size());
        uint32_t pos = rng.Chance(10) ? size + rng.Below(3) : rng.Below(size + 1);
        uint32_t count = rng.Chance(10) ? 0 : 1 + rng.Below(3 * s);
        const bool verify = rng.Chance(30);
        std::vector<char> buf(size_t(count) + 16, '\x5A');
        uint32_t got = 0xDEADBEEF;
        uint32_t position = pos;
        zpk::SetLastError(0);
        // Through the row, or through the package's read by file id (which keeps no position).
        TNZPKArchive* ha = row->ha;
        const bool by_id = ha->dwFileIdCount != 0 && row->dwFileId >= 0 && rng.Chance(50);
        const bool ok =
            by_id ? ha->ReadFileById(buf.data(), count, &got, pos, uint32_t(row->dwFileId), verify)
                  : SFileReadFileFromEntry(row, buf.data(), count, &got, &position, verify);
        if (by_id) position = pos + (got == 0xDEADBEEF ? 0 : got);
        SCOPED_TRACE(std::string(by_id ? "read by id " : "row read ") + std::to_string(count) +
                     " at " + std::to_string(pos));
        if (row->dwFlags & SU) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
            EXPECT_EQ(got, 0u);
            return;
        }
        if (count == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(position, pos);
            return;
        }
        if (!key_known && pos < size) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_UNKNOWN_FILE_KEY);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(position, pos);
            return;
        }
        const uint32_t expect_n = pos < size ? std::min(count, size - pos) : 0;
        EXPECT_EQ(ok, expect_n == count) << zpk::GetLastError();
        if (expect_n != count) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
        }
        EXPECT_EQ(got, expect_n);
        EXPECT_EQ(position, pos + expect_n);
        EXPECT_TRUE(std::string(buf.data(), std::min(got, expect_n)) ==
                    Slice(f.content, pos, std::min(got, expect_n)));
        for (size_t i = expect_n; i < buf.size(); ++i) {
            if (buf[i] != '\x5A') {
                ADD_FAILURE() << "row read wrote behind its bytes at " << i;
                break;
            }
        }
    }

    // Whole sectors from a random sector: ReadFileSectors' model.
    void SectorRead(Rng& rng, HandleModel& h, uint32_t s) {
        const uint32_t size = static_cast<uint32_t>(h.file->content.size());
        const uint32_t sectors = (size + s - 1) / s;
        const uint32_t first = rng.Below(sectors + 1);
        const uint32_t offset = first * s;
        uint32_t bytes = (1 + rng.Below(3)) * s;
        if (rng.Chance(40)) bytes = 1 + rng.Below(3 * s);  // ends inside a sector
        std::vector<char> buf(size_t(bytes) + 16, '\x5A');
        uint32_t produced = 0xDEADBEEF;
        const bool ok = ReadFileSectors(h.hf, buf.data(), offset, bytes, &produced, rng.Chance(30));
        SCOPED_TRACE("sectors " + std::to_string(bytes) + " at " + std::to_string(offset));
        const uint32_t expect_n = offset < size ? std::min(bytes, size - offset) : 0;
        EXPECT_TRUE(ok) << zpk::GetLastError();
        EXPECT_EQ(produced, expect_n);
        EXPECT_TRUE(std::string(buf.data(), std::min(produced, expect_n)) ==
                    Slice(h.file->content, offset, std::min(produced, expect_n)));
        for (size_t i = expect_n; i < buf.size(); ++i) {
            if (buf[i] != '\x5A') {
                ADD_FAILURE() << "sector read wrote behind its " << expect_n << " bytes at " << i;
                break;
            }
        }
    }

    TNZPKFile* OpenHandle(TNZPKArchive* ha, const FileSpec& f) {
        TNZPKFile* hf = nullptr;
        EXPECT_TRUE(NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf))
            << f.name << " " << zpk::GetLastError();
        return hf;
    }

    void RunConfig(const Config& cfg) {
        SCOPED_TRACE(cfg.what);
        const Model model = MakeModel(cfg);
        const std::string pkg = std::string("model_") + std::to_string(cfg.seed) + ".zpk";
        Build(pkg, model.files, cfg.sector_size, cfg.suffix, cfg.raw_chunk);
        if (HasFatalFailure()) return;
        TNZPKArchive* ha = Open(pkg, cfg.open_flags, cfg.suffix);
        ASSERT_NE(ha, nullptr);
        const uint32_t s = cfg.sector_size;
        Rng rng(cfg.seed);

        // File ids for half of the row reads (the package's read by id).
        ASSERT_TRUE(SFileInitFileIdMap(ha)) << zpk::GetLastError();
        // Per file: two handles on it and one on another file, interleaved at random.
        for (size_t i = 0; i < model.files.size(); ++i) {
            const FileSpec& f = model.files[i];
            const FileSpec& other = model.files[(i * 7 + 3) % model.files.size()];
            SCOPED_TRACE(f.name);
            HandleModel h[3];
            h[0].file = &f;
            h[1].file = &f;
            h[2].file = &other;
            for (HandleModel& m : h) {
                m.hf = OpenHandle(ha, *m.file);
                ASSERT_NE(m.hf, nullptr);
            }
            EXPECT_EQ(SFileGetFileSize(h[0].hf), f.content.size());
            CheckHandleQueries(ha, h[0].hf, f);
            for (int step = 0; step < cfg.steps && !HasFailure(); ++step) {
                const uint32_t which = rng.Below(10);
                if (which < 4) {
                    Step(rng, h[0], s);
                } else if (which < 7) {
                    Step(rng, h[1], s);
                } else if (which < 8) {
                    Step(rng, h[2], s);
                } else if (which < 9) {
                    RowRead(rng, f, h[0].hf->pFileEntry, s);
                } else {
                    SectorRead(rng, h[rng.Below(2)], s);
                }
            }
            // The whole file once more from a fresh handle, with the piece check.
            FileHandleGuard fresh;
            fresh.hf = OpenHandle(ha, f);
            ASSERT_NE(fresh.hf, nullptr);
            std::string back;
            EXPECT_TRUE(ReadAll(fresh.hf, &back, s + 1)) << zpk::GetLastError();
            EXPECT_TRUE(back == f.content);
            for (HandleModel& m : h) {
                EXPECT_TRUE(SFileCloseFile(m.hf));
                m.hf = nullptr;
            }
            if (HasFailure()) return;
        }

        // The whole package's pieces and the raw-chunk digests behind every row hold.
        EXPECT_TRUE(SFileVerifyAll(ha, nullptr)) << zpk::GetLastError();
        EXPECT_TRUE(SFileVerifyAllRawData(ha)) << zpk::GetLastError();
        // Full-file verification with the MD5 of the contents.
        for (const FileSpec& f : model.files) {
            uint8_t digest[16];
            const uint32_t result =
                VerifyFile(ha, f.name.c_str(), 0, digest, ZPK_VERIFY_OPTION_MD5);
            EXPECT_EQ(result & ~ZPK_VERIFY_FILE_MD5_CHECKED, 0u) << f.name;
        }

        // Extraction by name and by file id.
        for (size_t i = 0; i < model.files.size(); i += 5) {
            const FileSpec& f = model.files[i];
            const std::string local = Path("out/" + std::to_string(i));
            ASSERT_TRUE(
                SFileExtractFile(ha, f.name.c_str(), local.c_str(), ZPK_OPEN_SCOPE_CHAIN, nullptr))
                << f.name << " " << zpk::GetLastError();
            EXPECT_TRUE(stored_fixture::ReadFileText(local) == f.content) << f.name;
            const uint32_t id = SFileGetFileIdByName(ha, f.name.c_str());
            ASSERT_NE(id, 0xFFFFFFFFu) << f.name;
            const std::string by_id = Path("out/id" + std::to_string(i));
            ASSERT_TRUE(SFileExtractFileFromFileIdTable(ha, id, by_id.c_str()))
                << f.name << " " << zpk::GetLastError();
            EXPECT_TRUE(stored_fixture::ReadFileText(by_id) == f.content) << f.name;
        }

        CheckSearches(ha, model);
        CheckWalkers(ha, model);
        Close(ha);
    }

    // What a handle and the file queries report of a file, against its row and the model.
    static void CheckHandleQueries(TNZPKArchive* ha, TNZPKFile* hf, const FileSpec& f) {
        TFileEntry* row = hf->pFileEntry;
        ZPKFileInterface* fi = hf;
        EXPECT_EQ(fi->GetFileSize(), f.content.size());
        EXPECT_EQ(fi->GetStoredSize(), row->StoredSizeWithDigests());
        EXPECT_EQ(fi->GetRawFilePos(), ha->HeaderPos + row->ByteOffset);
        EXPECT_EQ(fi->GetFirstPieceIndex(), row->GetFirstPieceIndex());
        EXPECT_EQ(fi->GetPieceCount(), row->GetPieceCount());
        EXPECT_EQ(fi->GetPieceSize(), row->GetPieceSize());
        EXPECT_EQ(fi->GetLastPieceSize(), row->GetLastPieceSize());
        if (fi->GetPieceCount() != 0) {
            EXPECT_EQ(fi->GetPieceRangeStart(),
                      uint64_t(fi->GetFirstPieceIndex()) * fi->GetPieceSize());
            EXPECT_LE(fi->GetPieceRangeStart(), fi->GetRawFilePos());
            EXPECT_GE(fi->GetPieceRangeEnd(), fi->GetRawFilePos() + fi->GetStoredSize());
        }
        uint32_t value = 0, needed = 0;
        EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_FILE_SIZE, &value, 4, &needed));
        EXPECT_EQ(value, f.content.size());
        EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_STORED_SIZE, &value, 4, &needed));
        EXPECT_EQ(value, row->dwCmpSize);
        EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_FILE_INDEX, &value, 4, &needed));
        EXPECT_EQ(&ha->Rows()[value], row);
        uint64_t position = 0;
        EXPECT_FALSE(SFileQueryFileInfo(hf, SFILE_INFO_POSITION, &position, 4, &needed));
        EXPECT_EQ(needed, 8u);
        EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_POSITION, &position, 8, &needed));
        EXPECT_EQ(position, row->ByteOffset);
        if (row->dwFlags & ENC) {
            EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_KEY, &value, 4, &needed));
            EXPECT_EQ(value, ComputeFileKey(f.name.c_str(), row->ByteOffset & 0xFFFFFFFFu,
                                            row->dwFileSize, row->dwFlags));
            EXPECT_TRUE(SFileQueryFileInfo(hf, SFILE_INFO_KEY_UNFIXED, &value, 4, &needed));
            EXPECT_EQ(value, ComputeFileKey(f.name.c_str(), row->ByteOffset & 0xFFFFFFFFu,
                                            row->dwFileSize, row->dwFlags & ~FIX));
        }
        char name[16];
        EXPECT_TRUE(SFileGetFileName(hf, name, sizeof(name)));
        EXPECT_EQ(std::string(name), f.name.substr(0, sizeof(name) - 1));
    }

    static std::set<std::string> Search(TNZPKArchive* ha, const char* mask) {
        std::set<std::string> found;
        ZPK_FIND_DATA fd;
        TZPKSearch* search = SFileFindFirstFile(ha, mask, &fd, nullptr);
        if (search == nullptr) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES) << mask;
            return found;
        }
        do {
            EXPECT_TRUE(found.insert(fd.cFileName).second) << "found twice: " << fd.cFileName;
            // The record describes the row it names.
            const std::string name = fd.cFileName;
            EXPECT_EQ(std::string(fd.szPlainName), name.substr(name.rfind('\\') + 1));
            TFileEntry* row = FindFileEntry_i(ha, fd.cFileName);
            if (row != nullptr && row->ha != nullptr) {
                EXPECT_EQ(&row->ha->Rows()[fd.dwFileIndex], row) << name;
                EXPECT_EQ(fd.dwFileSize, row->dwFileSize) << name;
                EXPECT_EQ(fd.dwCompSize, row->dwCmpSize) << name;
                EXPECT_EQ(fd.dwFileFlags, row->dwFlags) << name;
                EXPECT_EQ(fd.NameHash, row->FileNameHash) << name;
            } else {
                ADD_FAILURE() << "found a name that has no row: " << name;
            }
        } while (SFileFindNextFile(search, &fd));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
        EXPECT_TRUE(SFileFindClose(search));
        return found;
    }

    void CheckSearches(TNZPKArchive* ha, const Model& model) {
        for (const char* mask :
             {"*", "*.bin", "forms\\zlib\\*", "*size_3?.bin", "*\\SIZE_1.BIN", "?op.txt", "*.txt",
              "deep\\*\\leaf.dat", "*case*", "nothing*", "*a*b*c*"}) {
            SCOPED_TRACE(mask);
            std::set<std::string> expected;
            for (const FileSpec& f : model.files) {
                if (fnmatch(mask, f.name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0)
                    expected.insert(f.name);
            }
            std::set<std::string> found = Search(ha, mask);
            // Internal files of the package are found too; nothing else may be.
            std::erase_if(found,
                          [](const std::string& n) { return IsInternalZPKFileName(n.c_str()); });
            EXPECT_EQ(found, expected);
        }
    }

    void CheckWalkers(TNZPKArchive* ha, const Model& model) {
        TNZPKDirWalker walker(ha);
        TNZPKDirWalkerById by_id(ha);
        for (const auto& [dir, kids] : model.children) {
            SCOPED_TRACE("directory '" + dir + "'");
            ASSERT_TRUE(walker.OpenDir(dir.c_str())) << zpk::GetLastError();
            std::set<uint64_t> expected;
            for (const std::string& k : kids) expected.insert(GetNameHash(k.c_str()));
            std::set<uint64_t> listed;
            std::vector<uint64_t> order;
            for (uint32_t i = 0; i < walker.GetChildCount(); ++i) {
                order.push_back(walker.GetChildHash(i));
                listed.insert(walker.GetChildHash(i));
            }
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
            EXPECT_EQ(order.size(), listed.size());
            if (dir.empty()) {
                // The root also holds the package's internal files.
                std::erase_if(listed, [&](uint64_t hash) {
                    return expected.count(hash) == 0 && IsInternalHash(ha, hash);
                });
            }
            EXPECT_EQ(listed, expected);

            const uint32_t dir_id =
                dir.empty() ? RootId(ha) : SFileGetFileIdByName(ha, dir.c_str());
            if (dir_id == 0xFFFFFFFFu) continue;
            ASSERT_TRUE(by_id.OpenDir(dir_id)) << zpk::GetLastError();
            std::set<std::string> names;
            for (uint32_t i = 0; i < by_id.GetChildCount(); ++i) {
                TFileEntry* row = SFileGetFileEntryById(ha, by_id.GetChildId(i));
                ASSERT_NE(row, nullptr);
                ASSERT_NE(row->StoredName(), nullptr);
                if (dir.empty() && IsInternalZPKFileName(row->StoredName())) continue;
                // Directory rows are named with '/' (their prefixes are written so); the
                // model names them with '\\'.
                std::string name = row->StoredName();
                std::replace(name.begin(), name.end(), '/', '\\');
                names.insert(name);
            }
            EXPECT_EQ(names, kids);
        }
    }

    static bool IsInternalHash(TNZPKArchive* ha, uint64_t hash) {
        TFileEntry* row = FindFileEntryByHash_i(ha, hash);
        return row != nullptr && row->StoredName() != nullptr &&
               IsInternalZPKFileName(row->StoredName());
    }

    static uint32_t RootId(TNZPKArchive* ha) {
        TFileEntry* row = FindFileEntry_i(ha, "");
        return row != nullptr && row->dwFileId >= 0 ? uint32_t(row->dwFileId) : 0xFFFFFFFFu;
    }
};

TEST_F(ReadModel, RandomSeeksAndReadsMatchTheModel) {
    const Config configs[] = {
        {"512-byte sectors, filled checksum tables tested", 512, "", 0, NZPK_OPEN_CHECK_SECTOR_CRC,
         true, 101, 40},
        {"4 KiB sectors, password", 4096, "?password=model", 16384, 0, true, 202, 30},
        {"1 KiB sectors, checksums tested, raw chunks", 1024, "", 16384, NZPK_OPEN_CHECK_SECTOR_CRC,
         true, 303, 40},
        {"64 KiB sectors", 65536, "", 0, NZPK_OPEN_CHECK_SECTOR_CRC, false, 404, 8},
    };
    for (const Config& cfg : configs) {
        RunConfig(cfg);
        if (HasFailure()) return;
    }
}

}  // namespace

// Encrypted files of a package opened without its list file have no names: their keys come
// from the stored data (the sector offset table, or a first sector that starts like a known
// kind of file), found once and kept in the row for every later handle and row read.
TEST_F(ReadModel, KeysFoundFromStoredDataServeEveryOpen) {
    const uint32_t s = 1024;
    const std::string xml = "<?xml version=\"1.0\"?>\n<model>";
    const std::string mz("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF", 14);
    std::vector<FileSpec> files;
    uint32_t seed = 900;
    for (const Form& f : AllForms()) {
        for (uint32_t size : {4u, 7u, 8u, 31u, 33u, s - 1, s, s + 1, 2 * s + 5, 3 * s + s / 3}) {
            for (const char* kind : {"xml", "mz", "mixed"}) {
                std::string content = MixedContent(size, s, ++seed);
                const std::string& head = kind[0] == 'x'                     ? xml
                                          : kind[0] == 'm' && kind[1] == 'z' ? mz
                                                                             : std::string();
                content.replace(0, std::min(head.size(), content.size()),
                                head.substr(0, content.size()));
                files.push_back(
                    {std::string("k\\") + f.dir + "\\" + kind + "_" + std::to_string(size) + ".bin",
                     content, f.flags, f.compression});
            }
        }
    }
    Build("keys.zpk", files, s, "", 16384);
    TNZPKArchive* ha = Open("keys.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileInitFileIdMap(ha)) << zpk::GetLastError();
    Rng rng(77);
    std::set<std::string> pseudo_names;
    for (const FileSpec& f : files) {
        SCOPED_TRACE(f.name);
        const uint64_t hash = GetNameHash(f.name.c_str());
        const std::string pseudo = ".File" + std::to_string(hash) + ".xxx";
        pseudo_names.insert(pseudo);
        HandleModel h[3];
        for (HandleModel& m : h) m.file = &f;
        // By pseudo name first: the open reads the first bytes, which finds the key.
        ASSERT_TRUE(NZPKOpenFileEx(ha, pseudo.c_str(), ZPK_OPEN_SCOPE_CHAIN, &h[0].hf))
            << zpk::GetLastError();
        TFileEntry* row = h[0].hf->pFileEntry;
        ASSERT_NE(row->StoredName(), nullptr);
        EXPECT_EQ(std::string(row->StoredName()), pseudo);
        const uint32_t flags = row->dwFlags;
        const uint32_t size = row->dwFileSize;
        const bool single = (flags & SU) != 0;
        const bool block_compressed =
            single ? row->dwCmpSize < size : (flags & NZPK_FILE_COMPRESSED) != 0;
        const uint32_t first_sector = single ? size : std::min(s, size);
        bool known = true;
        if ((flags & ENC) != 0 && !(block_compressed && !single)) {
            const bool is_xml = f.content.compare(0, 8, xml, 0, 8) == 0 && first_sector >= 8;
            const bool is_mz = f.content.compare(0, 8, mz, 0, 8) == 0 && first_sector > 64;
            known = !block_compressed && (is_xml || is_mz);
        }
        EXPECT_EQ(row->dwFileKey != 0, known && (flags & ENC) != 0);
        ASSERT_TRUE(NZPKOpenFileExByHash(ha, hash, &h[1].hf)) << zpk::GetLastError();
        const uint32_t id = SFileGetFileIdByName(ha, pseudo.c_str());
        ASSERT_NE(id, 0xFFFFFFFFu);
        ASSERT_TRUE(NZPKOpenFileExById(ha, id, &h[2].hf)) << zpk::GetLastError();
        for (HandleModel& m : h) {
            m.key_known = known;
            EXPECT_EQ(m.hf->pFileEntry, row);
        }
        for (int step = 0; step < 30 && !HasFailure(); ++step) {
            const uint32_t which = rng.Below(10);
            if (which < 9) {
                Step(rng, h[which % 3], s);
            } else {
                RowRead(rng, f, row, s, known);
            }
        }
        if (HasFailure()) return;
    }
    // The search reports the pseudo names the opens gave the rows (and the list file's row,
    // which has none either).
    std::set<std::string> found = Search(ha, "*");
    for (const std::string& p : pseudo_names) EXPECT_EQ(found.count(p), 1u) << p;
    EXPECT_LE(found.size(), pseudo_names.size() + 1);
}

namespace {

class ReadFileSectorsEdges : public stored_fixture::StoredFileTest {};

}  // namespace

// A byte count that ends inside a sector: only that many bytes are written (a compressed file
// used to have its whole last sector decoded into the caller's buffer, past its end) and an
// encrypted sector read in part still decrypts right (it used to be decrypted as a short
// block, which leaves its last bytes wrong).
TEST_F(ReadFileSectorsEdges, ByteCountEndingInsideASectorWritesOnlyThoseBytes) {
    const std::string text = stored_fixture::CompressibleBytes(3 * 4096 + 100, 11);
    const std::string noise = stored_fixture::RandomBytes(3 * 4096 + 100, 12);
    Build("sectors.zpk", {{"zlib.txt", text, E | C, ZPK_COMPRESSION_ZLIB},
                          {"enc.txt", text, E | C | ENC, ZPK_COMPRESSION_LZMA},
                          {"plain_enc.bin", noise, E | ENC, 0},
                          {"single.txt", text, E | SU | C | ENC, ZPK_COMPRESSION_ZLIB}});
    TNZPKArchive* ha = Open("sectors.zpk");
    ASSERT_NE(ha, nullptr);
    struct Case {
        const char* file;
        uint32_t offset;
        uint32_t bytes;
    } cases[] = {
        {"zlib.txt", 0, 10},      {"zlib.txt", 4096, 4097},     {"enc.txt", 8192, 323},
        {"enc.txt", 0, 3 * 4096}, {"plain_enc.bin", 4096, 323}, {"plain_enc.bin", 12288, 99},
        {"single.txt", 4096, 50}, {"zlib.txt", 12288, 5000},    {"enc.txt", 16384, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.offset) + "+" +
                     std::to_string(c.bytes));
        const std::string& source = std::string(c.file) == "plain_enc.bin" ? noise : text;
        FileHandleGuard file;
        ASSERT_TRUE(NZPKOpenFileEx(ha, c.file, ZPK_OPEN_SCOPE_CHAIN, &file.hf));
        std::vector<char> out(c.bytes + 64, '\x5A');
        uint32_t produced = 0;
        ASSERT_TRUE(ReadFileSectors(file.hf, out.data(), c.offset, c.bytes, &produced, false))
            << zpk::GetLastError();
        const uint32_t expect =
            c.offset < source.size() ? std::min<uint32_t>(c.bytes, source.size() - c.offset) : 0;
        EXPECT_EQ(produced, expect);
        EXPECT_TRUE(std::string(out.data(), produced) == Slice(source, c.offset, expect));
        EXPECT_EQ(std::count(out.begin() + expect, out.end(), '\x5A'),
                  std::ptrdiff_t(out.size() - expect))
            << "bytes written behind the count";
    }
    // An offset that is no sector start is refused.
    FileHandleGuard file;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "zlib.txt", ZPK_OPEN_SCOPE_CHAIN, &file.hf));
    char b[8];
    uint32_t produced = 0;
    EXPECT_FALSE(ReadFileSectors(file.hf, b, 100, 8, &produced, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
}

// Handles on several threads read the same package at once, with the piece check: each
// handle has its own one-sector cache, rows share their cached tables and the package its
// piece table, loaded by whichever read comes first.
TEST_F(ReadModel, ConcurrentHandlesAndRowReadsOfOnePackage) {
    const uint32_t s = 4096;
    std::vector<FileSpec> files;
    for (uint32_t i = 0; i < 6; ++i) {
        files.push_back({"plain" + std::to_string(i) + ".bin",
                         "<?xml version=\"1.0\"?>" + MixedContent(3 * s + 100 * i + 7, s, 500 + i),
                         E | (i % 2 ? ENC : 0), 0});
        files.push_back({"zlib" + std::to_string(i) + ".bin",
                         MixedContent(3 * s + 100 * i + 7, s, 600 + i), E | C | (i % 2 ? ENC : 0),
                         ZPK_COMPRESSION_ZLIB});
    }
    Build("threads.zpk", files, s);
    constexpr int kThreads = 8;
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        // Every other round without the list file: the rows have no names, the files are
        // opened by pseudo name and their keys are found (and kept in the rows) concurrently.
        const bool unnamed = round % 2 == 1;
        TNZPKArchive* ha =
            Open("threads.zpk", NZPK_OPEN_READ_ONLY | (unnamed ? NZPK_OPEN_NO_LISTFILE : 0));
        ASSERT_NE(ha, nullptr);
        std::atomic<int> failures{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Rng rng(round * 100 + t);
                start.arrive_and_wait();
                for (int k = 0; k < 6; ++k) {
                    const FileSpec& f = files[rng.Below(uint32_t(files.size()))];
                    const uint32_t size = uint32_t(f.content.size());
                    FileHandleGuard file;
                    const std::string name =
                        unnamed ? ".File" + std::to_string(GetNameHash(f.name.c_str())) + ".xxx"
                                : f.name;
                    if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf)) {
                        ++failures;
                        continue;
                    }
                    const uint32_t pos = rng.Below(size);
                    const uint32_t count = 1 + rng.Below(size - pos);
                    std::vector<char> buf(count);
                    uint32_t got = 0;
                    SFileSetFilePointer(file.hf, int32_t(pos), nullptr, ZPK_FILE_BEGIN);
                    if (!SFileReadFile(file.hf, buf.data(), count, &got, nullptr, true) ||
                        std::string(buf.data(), got) != f.content.substr(pos, count))
                        ++failures;
                    uint32_t row_pos = pos;
                    got = 0;
                    if (!SFileReadFileFromEntry(file.hf->pFileEntry, buf.data(), count, &got,
                                                &row_pos, true) ||
                        std::string(buf.data(), got) != f.content.substr(pos, count))
                        ++failures;
                }
            });
        }
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        Close(ha);
    }
}

// The wildcard match agrees with the C library's fnmatch (no escapes, ASCII case folded) on
// random names and masks over a small alphabet, where "*" and "?" meet separators and dots.
TEST(ReadModelWildcards, MatchAgreesWithFnmatch) {
    Rng rng(4242);
    const char name_chars[] = "abAB.\\x";
    const char mask_chars[] = "abAB.\\*?";
    for (int i = 0; i < 200000; ++i) {
        std::string name, mask;
        for (uint32_t n = rng.Below(9); n != 0; --n) name += name_chars[rng.Below(7)];
        for (uint32_t n = 1 + rng.Below(7); n != 0; --n) mask += mask_chars[rng.Below(8)];
        const bool expected = fnmatch(mask.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
        ASSERT_EQ(MatchWildcardMask(name.c_str(), mask.c_str()), expected)
            << "name '" << name << "' mask '" << mask << "'";
    }
    EXPECT_FALSE(MatchWildcardMask("a", ""));
    EXPECT_FALSE(MatchWildcardMask("a", nullptr));
    EXPECT_TRUE(MatchWildcardMask(nullptr, "*"));
}

namespace {

// Counts the steps of an extraction and stops it after `stop_after` of them (0: never).
class CountingProgress : public ZPKExtractProgress {
  public:
    explicit CountingProgress(uint32_t stop_after) : stop_after_(stop_after) {}
    bool ShouldContinue() override { return stop_after_ == 0 || asked_++ < stop_after_; }
    void OnProgress(uint64_t file_size, uint64_t done, uint32_t step) override {
        EXPECT_EQ(done, total_ + step);
        total_ = done;
        size_ = file_size;
        ++steps_;
    }
    uint32_t stop_after_;
    uint32_t asked_ = 0;
    uint64_t total_ = 0;
    uint64_t size_ = 0;
    uint32_t steps_ = 0;
};

}  // namespace

// With a progress object every sector is one step; a stop leaves an existing target as it
// was and nothing else behind.
TEST_F(ReadModel, ExtractionStepsBySectorAndStopsCleanly) {
    const uint32_t s = 1024;
    std::vector<FileSpec> files;
    for (uint32_t size : {0u, 1u, s - 1, s, s + 1, 7 * s + 3}) {
        files.push_back({"z\\" + std::to_string(size), MixedContent(size, s, size), E | C | ENC,
                         ZPK_COMPRESSION_ZLIB});
        files.push_back({"p\\" + std::to_string(size), MixedContent(size, s, size + 1), E, 0});
        files.push_back({"u\\" + std::to_string(size), MixedContent(size, s, size + 2), E | SU | C,
                         ZPK_COMPRESSION_LZMA});
    }
    Build("extract.zpk", files, s);
    TNZPKArchive* ha = Open("extract.zpk");
    ASSERT_NE(ha, nullptr);
    for (const FileSpec& f : files) {
        SCOPED_TRACE(f.name);
        const uint32_t size = uint32_t(f.content.size());
        const std::string target = Path("x/" + f.name.substr(0, 1) + "_" + f.name.substr(2));
        CountingProgress all(0);
        ASSERT_TRUE(
            SFileExtractFile(ha, f.name.c_str(), target.c_str(), ZPK_OPEN_SCOPE_CHAIN, &all))
            << zpk::GetLastError();
        EXPECT_TRUE(stored_fixture::ReadFileText(target) == f.content);
        EXPECT_EQ(all.steps_, (size + s - 1) / s);
        EXPECT_EQ(all.total_, size);
        if (size > s) {
            ASSERT_TRUE(test_support::WriteFileText(target, "old"));
            CountingProgress stop(1);
            EXPECT_FALSE(
                SFileExtractFile(ha, f.name.c_str(), target.c_str(), ZPK_OPEN_SCOPE_CHAIN, &stop));
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BUFFER_OVERFLOW);
            EXPECT_EQ(stop.steps_, 1u);
            EXPECT_EQ(stored_fixture::ReadFileText(target), "old");
        }
    }
    // Nothing but the targets is left in the folder.
    uint32_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Path("x"))) {
        EXPECT_EQ(e.path().filename().string().rfind(".zpk-extract-", 0), std::string::npos)
            << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, files.size());
}

// Rows whose offsets and sizes claim data the package does not hold (the file table is read
// from the package unchecked against its size): every read fails with a corruption code and
// delivers no bytes it did not find, and nothing is allocated for the claims.
TEST_F(ReadModel, RowsClaimingDataPastThePackageEndFailAsCorrupt) {
    const uint32_t s = 4096;
    std::vector<FileSpec> files;
    for (const Form& f : AllForms()) {
        files.push_back(
            {std::string("h\\") + f.dir, MixedContent(3 * s + 5, s, 7), f.flags, f.compression});
    }
    Build("claims.zpk", files, s);
    uint64_t package_size = std::filesystem::file_size(Path("claims.zpk"));
    Rng rng(31337);
    for (int round = 0; round < 6; ++round) {
        TNZPKArchive* ha = Open("claims.zpk");
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : files) {
            TFileEntry* row = FindFileEntry_i(ha, f.name.c_str());
            ASSERT_NE(row, nullptr);
            switch (round) {
                case 0:  // the data starts near the end of the package
                    row->ByteOffset = package_size - ha->HeaderPos - 10;
                    break;
                case 1:  // the data starts past the end
                    row->ByteOffset = package_size + 12345;
                    break;
                case 2:  // so far past the end that the positions of its sectors wrap around
                    row->ByteOffset = 0xFFFFFFFFFFFFF000ull - ha->HeaderPos;
                    break;
                case 3:  // the sizes claim more than the package holds
                    row->dwFileSize = 0x7FFFFFF0u;
                    row->dwCmpSize = 0x7FFFFFF0u;
                    break;
                case 4:  // the stored size runs past the end
                    row->dwCmpSize = uint32_t(package_size) * 2;
                    break;
                default:  // the file size alone is larger
                    row->dwFileSize = uint32_t(package_size) * 3;
                    break;
            }
        }
        for (const FileSpec& f : files) {
            SCOPED_TRACE("round " + std::to_string(round) + " " + f.name);
            FileHandleGuard file;
            ASSERT_TRUE(NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf))
                << zpk::GetLastError();
            const uint32_t size = file.hf->dwDataSize;
            for (int k = 0; k < 4; ++k) {
                const uint32_t pos = k == 0 ? 0 : rng.Below(size);
                const uint32_t count = 1 + rng.Below(3 * s);
                std::vector<char> buf(count);
                uint32_t got = 0;
                SFileSetFilePointer(file.hf, int32_t(pos), nullptr, ZPK_FILE_BEGIN);
                const bool ok = SFileReadFile(file.hf, buf.data(), count, &got, nullptr, k % 2);
                const uint32_t err = zpk::GetLastError();
                // A read may end early only with a code that says why.
                if (round == 2) {
                    EXPECT_FALSE(ok) << "bytes of another place read as the file's";
                    EXPECT_EQ(got, 0u);
                }
                if (!ok) {
                    EXPECT_TRUE(err == zpk::ERROR_FILE_CORRUPT ||
                                err == zpk::ERROR_CAN_NOT_COMPLETE ||
                                err == zpk::ERROR_UNKNOWN_FILE_KEY ||
                                (err == zpk::ERROR_HANDLE_EOF && pos + got == size))
                        << "error " << err << " after " << got << " of " << count << " at " << pos
                        << " of " << size;
                }
                uint32_t row_pos = pos;
                got = 0;
                const bool row_ok = SFileReadFileFromEntry(file.hf->pFileEntry, buf.data(), count,
                                                           &got, &row_pos, false);
                const uint32_t row_err = zpk::GetLastError();
                if (round == 2) {
                    EXPECT_FALSE(row_ok);
                }
                if (!row_ok) {
                    EXPECT_TRUE(row_err == zpk::ERROR_FILE_CORRUPT ||
                                row_err == zpk::ERROR_NOT_SUPPORTED ||
                                row_err == zpk::ERROR_UNKNOWN_FILE_KEY ||
                                (row_err == zpk::ERROR_HANDLE_EOF && pos + got == size))
                        << "row read: error " << row_err << " after " << got << " at " << pos;
                }
            }
        }
        Close(ha);
    }
}

// Damaged stored bytes: a read never crashes, fails only with a code that names the damage,
// never touches the files around the damage, and a read that checks what it reads (MD5 pieces
// of an uncompressed file, sector checksums of a compressed one) never delivers damaged bytes
// as good ones, also when an unchecked read left the damaged sector in the handle's cache.
TEST_F(ReadModel, DamagedBytesNeverPassACheckedRead) {
    const uint32_t s = 512;
    Config cfg{"damage", s, "", 0, NZPK_OPEN_CHECK_SECTOR_CRC, true, 555, 0};
    const Model model = MakeModel(cfg);
    Build("damage.zpk", model.files, s, "", 0);
    if (HasFatalFailure()) return;
    // Where each file's stored bytes lie, from a first open.
    struct Extent {
        uint64_t pos;
        uint32_t length;
    };
    std::vector<Extent> extents;
    {
        TNZPKArchive* ha = Open("damage.zpk");
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : model.files) {
            TFileEntry* row = FindFileEntry_i(ha, f.name.c_str());
            ASSERT_NE(row, nullptr);
            extents.push_back({ha->HeaderPos + row->ByteOffset, row->dwCmpSize});
        }
        Close(ha);
    }
    const std::string pristine = stored_fixture::ReadFileText(Path("damage.zpk"));
    Rng rng(9001);
    for (int round = 0; round < 4 && !HasFailure(); ++round) {
        // Damage a third of the files, one to three bytes each.
        std::string image = pristine;
        std::vector<bool> damaged(model.files.size(), false);
        for (size_t i = 0; i < model.files.size(); ++i) {
            if (extents[i].length == 0 || !rng.Chance(33)) continue;
            damaged[i] = true;
            for (uint32_t n = 1 + rng.Below(3); n != 0; --n) {
                image[extents[i].pos + rng.Below(extents[i].length)] ^= char(1 + rng.Below(255));
            }
        }
        ASSERT_TRUE(test_support::WriteFileText(Path("damage.zpk"), image));
        TNZPKArchive* ha = Open("damage.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
        ASSERT_NE(ha, nullptr);
        for (size_t i = 0; i < model.files.size(); ++i) {
            const FileSpec& f = model.files[i];
            SCOPED_TRACE("round " + std::to_string(round) + " " + f.name);
            FileHandleGuard file;
            ASSERT_TRUE(NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf));
            const uint32_t flags = file.hf->pFileEntry->dwFlags;
            const uint32_t size = uint32_t(f.content.size());
            const bool compressed = (flags & NZPK_FILE_COMPRESSED) != 0;
            const bool single = (flags & SU) != 0;
            for (int k = 0; k < 8; ++k) {
                const bool verify = k % 2 == 1;  // an unchecked read first fills the cache
                const uint32_t pos = size == 0 ? 0 : rng.Below(size);
                const uint32_t count = 1 + rng.Below(3 * s);
                std::vector<char> buf(count);
                uint32_t got = 0;
                SFileSetFilePointer(file.hf, int32_t(pos), nullptr, ZPK_FILE_BEGIN);
                const bool ok = SFileReadFile(file.hf, buf.data(), count, &got, nullptr, verify);
                const uint32_t err = zpk::GetLastError();
                const std::string expected = Slice(f.content, pos, std::min(count, size - pos));
                const bool right = std::string(buf.data(), got) == expected.substr(0, got);
                if (!damaged[i]) {
                    EXPECT_EQ(got, expected.size());
                    EXPECT_TRUE(right) << "an undamaged file read wrong";
                    continue;
                }
                if (!ok) {
                    EXPECT_TRUE(
                        err == zpk::ERROR_FILE_CORRUPT || err == zpk::ERROR_CHECKSUM_ERROR ||
                        err == zpk::ERROR_CAN_NOT_COMPLETE || err == zpk::ERROR_UNKNOWN_FILE_KEY ||
                        (err == zpk::ERROR_HANDLE_EOF && pos + got == size))
                        << "error " << err;
                }
                const bool checked = single ? false
                                     : !compressed
                                         ? verify
                                         : (flags & CRC) != 0;  // filled checksum tables, tested
                if (checked) {
                    EXPECT_TRUE(right) << "damaged bytes passed a checked read at " << pos << "+"
                                       << count << " (" << got << " delivered)";
                }
                // The same through the row alone.
                uint32_t row_pos = pos;
                got = 0;
                SFileReadFileFromEntry(file.hf->pFileEntry, buf.data(), count, &got, &row_pos,
                                       verify);
                if (checked) {
                    EXPECT_TRUE(std::string(buf.data(), got) == expected.substr(0, got))
                        << "damaged bytes passed a checked row read at " << pos;
                }
            }
        }
        EXPECT_FALSE(SFileVerifyAll(ha, nullptr));
        // The piece walks: a file's pieces fail exactly when its stored bytes were damaged;
        // the break form then answers from the bitmap the first walk filled.
        ASSERT_TRUE(SFileInitFileIdMap(ha)) << zpk::GetLastError();
        for (size_t i = 0; i < model.files.size(); ++i) {
            const FileSpec& f = model.files[i];
            SCOPED_TRACE("round " + std::to_string(round) + " pieces of " + f.name);
            EXPECT_EQ(SFileVerifyFilePieceMD5(ha, f.name.c_str(), nullptr), !damaged[i]);
            const uint32_t id = SFileGetFileIdByName(ha, f.name.c_str());
            EXPECT_EQ(SFileVerifyFilePieceMD5FromFileTable(ha, id, nullptr), !damaged[i]);
            EXPECT_EQ(SFileVerifyFilePieceMD5Break(ha, f.name.c_str(), nullptr), !damaged[i]);
            // The contents' MD5 never passes a damaged file whose every stored byte counts.
            uint8_t digest[16];
            const uint32_t result =
                VerifyFile(ha, f.name.c_str(), 0, digest, ZPK_VERIFY_OPTION_MD5);
            if (!damaged[i]) {
                EXPECT_EQ(result & ~ZPK_VERIFY_FILE_MD5_CHECKED, 0u);
            }
        }
        Close(ha);
    }
}

// A chain: a patch that replaces, adds, marks as deleted, deletes and turns a file into a
// folder. Searches and walkers see the chain's newest row of every name; what they report
// opens and reads as the newest contents.
TEST_F(ReadModel, SearchesAndWalkersOverAChainSeeTheNewestRows) {
    std::vector<FileSpec> base, patch;
    std::map<std::string, std::string> view;  // the chain's live files
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 3 ? ".txt" : ".bin");
        const std::string dir = i % 2 ? "d\\" : "";
        base.push_back({dir + name, MixedContent(100 + 37 * i, 512, i), E | C, 2});
        view[dir + name] = base.back().content;
    }
    base.push_back({"dirfile", "a file the patch turns into a folder", E, 0});
    for (int i = 0; i < 5; ++i) {  // replaced
        patch.push_back({base[i].name, MixedContent(700 + i, 512, 50 + i), E | C | ENC, 2});
        view[base[i].name] = patch.back().content;
    }
    for (int i = 5; i < 8; ++i) {  // marked as deleted, as a patch records deletions
        patch.push_back({base[i].name, "", E | NZPK_FILE_MARKED, 0});
        view.erase(base[i].name);
    }
    for (int i = 0; i < 5; ++i) {  // new
        patch.push_back({"n\\new" + std::to_string(i), MixedContent(300, 512, 90 + i), E, 0});
        view[patch.back().name] = patch.back().content;
    }
    patch.push_back({"dirfile\\inner.txt", "inside the folder", E, 0});
    view["dirfile\\inner.txt"] = patch.back().content;
    view.erase("dirfile");
    Build("chain_base.zpk", base, 512);
    Build("chain_patch.zpk", patch, 512);
    // The patch deletes one more file with a deleted row of its name.
    {
        TNZPKArchive* p = nullptr;
        ASSERT_TRUE(SFileOpenArchive(Path("chain_patch.zpk").c_str(), 0, &p, 0));
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(SFileCreateFile(p, base[8].name.c_str(), 0, 4, E, &hf));
        ASSERT_TRUE(SFileWriteFile(hf, "gone", 4, 0));
        ASSERT_TRUE(SFileFinishFile(hf));
        ASSERT_TRUE(SFileDeleteFile(p, base[8].name.c_str()));
        ASSERT_TRUE(SFileCloseArchive(p, true));
        view.erase(base[8].name);
    }
    TNZPKArchive* ha = Open("chain_base.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileOpenPatchArchive(ha, Path("chain_patch.zpk").c_str(), nullptr, 0, true))
        << zpk::GetLastError();

    std::set<std::string> expected;
    for (const auto& [name, content] : view) expected.insert(name);
    std::set<std::string> found = Search(ha, "*");
    std::erase_if(found, [](const std::string& n) { return IsInternalZPKFileName(n.c_str()); });
    EXPECT_EQ(found, expected);
    for (const std::string& name : found) {
        FileHandleGuard file;
        ASSERT_TRUE(NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf))
            << name << " " << zpk::GetLastError();
        std::string back;
        EXPECT_TRUE(ReadAll(file.hf, &back)) << name;
        EXPECT_TRUE(back == view[name]) << name;
    }

    // By name: the children any package of the chain links under the folder, marked ones
    // included (the base still holds the file the patch deleted).
    {
        std::map<std::string, std::set<uint64_t>> linked;
        for (const std::vector<FileSpec>* files : {&base, &patch}) {
            for (const FileSpec& f : *files) {
                std::string child = f.name;
                for (std::string parent = ParentOf(child);; parent = ParentOf(child)) {
                    linked[parent].insert(GetNameHash(child.c_str()));
                    if (parent.empty()) break;
                    child = parent;
                }
            }
        }
        TNZPKDirWalker walker(ha);
        for (const auto& [dir, hashes] : linked) {
            SCOPED_TRACE("by name '" + dir + "'");
            if (dir == "dirfile") continue;  // a file in the base, a folder in the patch
            ASSERT_TRUE(walker.OpenDir(dir.c_str())) << zpk::GetLastError();
            std::set<uint64_t> listed;
            for (uint32_t i = 0; i < walker.GetChildCount(); ++i) {
                const uint64_t h = walker.GetChildHash(i);
                if (!IsInternalHash(ha, h)) listed.insert(h);
            }
            EXPECT_EQ(listed, hashes);
        }
        ASSERT_TRUE(walker.OpenDir("dirfile"));
        EXPECT_EQ(walker.GetChildCount(), 1u);
        EXPECT_EQ(walker.GetChildHash(0), GetNameHash("dirfile\\inner.txt"));
    }

    // By file id: the live children of each folder.
    ASSERT_TRUE(SFileInitFileIdMap(ha)) << zpk::GetLastError();
    std::map<std::string, std::set<std::string>> folders;
    for (const auto& [name, content] : view) {
        std::string child = name;
        for (std::string parent = ParentOf(child);; parent = ParentOf(child)) {
            folders[parent].insert(child);
            if (parent.empty()) break;
            child = parent;
        }
    }
    TNZPKDirWalkerById by_id(ha);
    for (const auto& [dir, kids] : folders) {
        SCOPED_TRACE("folder '" + dir + "'");
        const uint32_t id = dir.empty() ? RootId(ha) : SFileGetFileIdByName(ha, dir.c_str());
        ASSERT_NE(id, 0xFFFFFFFFu);
        ASSERT_TRUE(by_id.OpenDir(id));
        std::set<std::string> names;
        for (uint32_t i = 0; i < by_id.GetChildCount(); ++i) {
            TFileEntry* row = SFileGetFileEntryById(ha, by_id.GetChildId(i));
            ASSERT_NE(row, nullptr);
            std::string name = GetFileEntryName(row);
            std::replace(name.begin(), name.end(), '/', '\\');
            if (IsInternalZPKFileName(name.c_str())) continue;
            names.insert(name);
        }
        EXPECT_EQ(names, kids);
    }
}

// A list file stored in the package names the rows of a package opened without its own list
// file: a search given it reports the listed names (and pseudo names for the rest), and a
// list-file search yields its lines that match, in order, across the blocks it is read in.
TEST_F(ReadModel, ListFileInsideThePackageNamesRowsForSearches) {
    const uint32_t s = 512;
    Config cfg{"lists", s, "", 16384, 0, false, 808, 0};
    Model model = MakeModel(cfg);
    std::vector<std::string> lines;  // the list's names, as a reader yields them
    std::string text = "\xEF\xBB\xBF";
    std::set<std::string> unlisted;
    for (size_t i = 0; i < model.files.size(); ++i) {
        const std::string& name = model.files[i].name;
        if (i % 11 == 5) {
            unlisted.insert(name);
            continue;
        }
        lines.push_back(name);
        text += name + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r\n\r\n");
    }
    lines.push_back("ghost\\not_in_the_package.bin");
    text += lines.back() + "\n";
    lines.push_back("cut.bin");
    text += "cut.bin~Pwhat follows the mark\r\n";
    model.files.push_back({"names.lst", text, E | C | ENC, ZPK_COMPRESSION_ZLIB});
    Build("lists.zpk", model.files, s);
    TNZPKArchive* ha = Open("lists.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);

    auto pseudo = [](const std::string& name) {
        return ".File" + std::to_string(GetNameHash(name.c_str())) + ".xxx";
    };
    std::set<std::string> expected;
    for (const FileSpec& f : model.files) {
        expected.insert(unlisted.count(f.name) ? pseudo(f.name) : f.name);
    }
    expected.insert("(listfile)");  // adding a list file names the package's own one too
    ZPK_FIND_DATA fd;
    TZPKSearch* search = SFileFindFirstFile(ha, "*", &fd, "names.lst");
    ASSERT_NE(search, nullptr) << zpk::GetLastError();
    std::set<std::string> found;
    do {
        found.insert(fd.cFileName);
    } while (SFileFindNextFile(search, &fd));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(SFileFindClose(search));
    EXPECT_EQ(found, expected);

    for (const char* mask : {"*", "*.bin", "forms\\zlib*", "*size_3?.bin", "nothing"}) {
        SCOPED_TRACE(mask);
        std::vector<std::string> want;
        for (const std::string& l : lines) {
            if (fnmatch(mask, l.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0) want.push_back(l);
        }
        std::vector<std::string> got;
        char line[ZPK_FIND_NAME_SIZE];
        TListFileCache* cache = ListFileFindFirst(ha, "names.lst", mask, line);
        if (cache != nullptr) {
            do {
                got.push_back(line);
            } while (ListFileFindNext(cache, line));
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
            FreeListFileCache(cache);
        } else {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
        }
        EXPECT_EQ(got, want);
    }
}

// A checksum table that cannot be loaded fails the read, and every later read of the handle
// too: it used to count as loaded after the first failure, so the next read went on without
// checksums and delivered a damaged sector as good.
TEST_F(ReadModel, UnloadableChecksumTableKeepsFailingReads) {
    const uint32_t s = 512;
    // Noise sectors are stored as they are; all alike, their checksums compress well.
    std::string content;
    const std::string block = stored_fixture::RandomBytes(s, 17);
    for (int i = 0; i < 24; ++i) content += block;
    Build("sums.zpk", {{"crc.bin", content, E | C | CRC, ZPK_COMPRESSION_ZLIB}}, s, "", 0);
    TNZPKArchive* ha = Open("sums.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    uint64_t raw = 0;
    std::vector<uint32_t> table;
    {
        FileHandleGuard file;
        ASSERT_TRUE(NZPKOpenFileEx(ha, "crc.bin", ZPK_OPEN_SCOPE_CHAIN, &file.hf));
        char b;
        uint32_t got = 0;
        ASSERT_TRUE(SFileReadFile(file.hf, &b, 1, &got, nullptr, false));
        raw = file.hf->RawFilePos;
        table = file.hf->SectorOffsets;
    }
    const uint32_t n = 24;
    ASSERT_EQ(table.size(), n + 2);
    ASSERT_LT(table[n + 1] - table[n], n * 4) << "the checksum table is stored compressed";
    ASSERT_EQ(table[4] - table[3], s) << "sector 3 is stored as it is";
    Close(ha);
    // Damage the compressed checksum table and one byte of sector 3.
    std::string image = stored_fixture::ReadFileText(Path("sums.zpk"));
    image[raw + table[n] + (table[n + 1] - table[n]) / 2] ^= 0x55;
    image[raw + table[3] + 10] ^= 0x55;
    ASSERT_TRUE(test_support::WriteFileText(Path("sums.zpk"), image));
    ha = Open("sums.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(ha, nullptr);
    FileHandleGuard file;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "crc.bin", ZPK_OPEN_SCOPE_CHAIN, &file.hf));
    std::vector<char> buf(s);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        uint32_t got = 0;
        ASSERT_EQ(SFileSetFilePointer(file.hf, 3 * s, nullptr, ZPK_FILE_BEGIN), 3 * s);
        EXPECT_FALSE(SFileReadFile(file.hf, buf.data(), s, &got, nullptr, false));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        EXPECT_EQ(got, 0u);
    }
}

// The raw-chunk digests behind stored data find a damaged byte anywhere in a row's data,
// and only there.
TEST_F(ReadModel, RawChunkDigestsFindDamageInTheirRowOnly) {
    const uint32_t s = 1024;
    std::vector<FileSpec> files;
    for (uint32_t i = 0; i < 8; ++i) {
        files.push_back({"r" + std::to_string(i), MixedContent(20000 + 3000 * i, s, 40 + i),
                         i % 2 ? E : E | C | ENC, ZPK_COMPRESSION_BZIP2});
    }
    Build("raw.zpk", files, s, "", 16384);
    const std::string pristine = stored_fixture::ReadFileText(Path("raw.zpk"));
    std::vector<std::pair<uint64_t, uint64_t>> rows;  // absolute data position, stored size
    {
        TNZPKArchive* ha = Open("raw.zpk");
        ASSERT_NE(ha, nullptr);
        EXPECT_TRUE(SFileVerifyAllRawData(ha)) << zpk::GetLastError();
        for (const FileSpec& f : files) {
            TFileEntry* row = FindFileEntry_i(ha, f.name.c_str());
            ASSERT_NE(row, nullptr);
            rows.push_back({ha->HeaderPos + row->ByteOffset, row->dwCmpSize});
        }
        Close(ha);
    }
    Rng rng(2024);
    for (size_t victim = 0; victim < files.size(); ++victim) {
        std::string image = pristine;
        image[rows[victim].first + rng.Below(uint32_t(rows[victim].second))] ^= 0x20;
        ASSERT_TRUE(test_support::WriteFileText(Path("raw.zpk"), image));
        TNZPKArchive* ha = Open("raw.zpk");
        ASSERT_NE(ha, nullptr);
        EXPECT_FALSE(SFileVerifyAllRawData(ha)) << victim;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        for (size_t i = 0; i < files.size(); ++i) {
            TFileEntry* row = FindFileEntry_i(ha, files[i].name.c_str());
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(VerifyRawData(ha, row->ByteOffset, row->dwCmpSize) == 0, i != victim)
                << victim << " " << i;
        }
        Close(ha);
    }
}

// Names are found without regard to ASCII case; a file opened under another case of its name
// reads its own bytes (its key must not depend on the case it was asked with).
TEST_F(ReadModel, OpeningUnderAnotherCaseReadsTheSameBytes) {
    const uint32_t s = 512;
    std::vector<FileSpec> files;
    for (const Form& f : AllForms()) {
        files.push_back({std::string("Case\\") + f.dir + "\\File.Bin",
                         MixedContent(3 * s + 9, s, 3), f.flags, f.compression});
    }
    Build("case.zpk", files, s);
    TNZPKArchive* ha = Open("case.zpk");
    ASSERT_NE(ha, nullptr);
    for (const FileSpec& f : files) {
        std::string other = f.name;
        for (char& c : other)
            c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c))
                                                            : char(std::toupper(c));
        std::string slashed = f.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        for (const std::string& name : {other, slashed}) {
            SCOPED_TRACE(name);
            FileHandleGuard file;
            if (!NZPKOpenFileEx(ha, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf)) {
                EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
                continue;
            }
            std::string back;
            const bool ok = ReadAll(file.hf, &back, 1000);
            // Opened means readable as itself; never other bytes.
            EXPECT_TRUE(ok) << zpk::GetLastError();
            EXPECT_TRUE(back == f.content) << "read " << back.size() << " bytes";
        }
    }
}

// A key found through one handle serves the handles opened before it was found: a handle
// opened by hash knows no key, and used to fail a read of a later sector of an uncompressed
// encrypted file (10001) although another handle had found the key and kept it in the row.
TEST_F(ReadModel, KeyFoundLaterServesHandlesOpenedBefore) {
    const uint32_t s = 512;
    const std::string content =
        "<?xml version=\"1.0\"?>" + stored_fixture::CompressibleBytes(5 * s + 11, 8);
    Build("late.zpk",
          {{"plain.xml", content, E | ENC, 0},
           {"fixed.xml", content, E | ENC | FIX, 0},
           {"single.xml", content, E | SU | ENC, 0}},
          s);
    TNZPKArchive* ha = Open("late.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);
    for (const char* name : {"plain.xml", "fixed.xml", "single.xml"}) {
        SCOPED_TRACE(name);
        const uint64_t hash = GetNameHash(name);
        FileHandleGuard early;
        ASSERT_TRUE(NZPKOpenFileExByHash(ha, hash, &early.hf));
        EXPECT_EQ(early.hf->dwFileKey, 0u);
        FileHandleGuard finder;
        const std::string pseudo = ".File" + std::to_string(hash) + ".xxx";
        ASSERT_TRUE(NZPKOpenFileEx(ha, pseudo.c_str(), ZPK_OPEN_SCOPE_CHAIN, &finder.hf));
        ASSERT_NE(early.hf->pFileEntry->dwFileKey, 0u) << "the open found the key";
        std::vector<char> buf(s);
        uint32_t got = 0;
        ASSERT_EQ(SFileSetFilePointer(early.hf, 2 * s + 7, nullptr, ZPK_FILE_BEGIN), 2 * s + 7);
        EXPECT_TRUE(SFileReadFile(early.hf, buf.data(), s, &got, nullptr, false))
            << zpk::GetLastError();
        EXPECT_TRUE(std::string(buf.data(), got) == content.substr(2 * s + 7, s));
    }
}

// Rows with random flags and sizes (as a damaged or hostile file table gives them): reads
// through handles and rows never crash and fail only with a code that names the problem.
TEST_F(ReadModel, RandomRowValuesFailCleanly) {
    const uint32_t s = 1024;
    std::vector<FileSpec> files;
    for (const Form& f : AllForms()) {
        files.push_back(
            {std::string("m\\") + f.dir, MixedContent(4 * s + 77, s, 12), f.flags, f.compression});
    }
    Build("mutate.zpk", files, s, "", 0);
    const uint64_t package_size = std::filesystem::file_size(Path("mutate.zpk"));
    Rng rng(4711);
    const uint32_t flag_bits[] = {ENC, FIX, SU, C, CRC, NZPK_FILE_MARKED, NZPK_FILE_DELETE_MARKER};
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        TNZPKArchive* ha = Open("mutate.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
        ASSERT_NE(ha, nullptr);
        for (const FileSpec& f : files) {
            TFileEntry* row = FindFileEntry_i(ha, f.name.c_str());
            ASSERT_NE(row, nullptr);
            for (uint32_t n = 1 + rng.Below(3); n != 0; --n) {
                switch (rng.Below(5)) {
                    case 0:
                        row->dwFlags ^= flag_bits[rng.Below(7)];
                        break;
                    case 1:
                        row->dwFileSize = rng.Chance(50) ? rng.Below(10 * s) : uint32_t(rng.Next());
                        break;
                    case 2:
                        row->dwCmpSize = rng.Chance(50) ? rng.Below(10 * s) : uint32_t(rng.Next());
                        break;
                    case 3:
                        row->ByteOffset = rng.Below(uint32_t(package_size));
                        break;
                    default:
                        row->ByteOffset += rng.Below(64);
                        break;
                }
            }
        }
        for (const FileSpec& f : files) {
            SCOPED_TRACE("round " + std::to_string(round) + " " + f.name);
            FileHandleGuard file;
            if (!NZPKOpenFileEx(ha, f.name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &file.hf)) continue;
            const uint32_t size = file.hf->dwDataSize;
            for (int k = 0; k < 3; ++k) {
                const uint32_t pos = size == 0 ? 0 : rng.Below(std::min(size, 8 * s));
                const uint32_t count = 1 + rng.Below(3 * s);
                std::vector<char> buf(count);
                uint32_t got = 0;
                SFileSetFilePointer(file.hf, int32_t(pos), nullptr, ZPK_FILE_BEGIN);
                if (!SFileReadFile(file.hf, buf.data(), count, &got, nullptr, k == 1)) {
                    const uint32_t err = zpk::GetLastError();
                    EXPECT_TRUE(
                        err == zpk::ERROR_FILE_CORRUPT || err == zpk::ERROR_CAN_NOT_COMPLETE ||
                        err == zpk::ERROR_UNKNOWN_FILE_KEY || err == zpk::ERROR_CHECKSUM_ERROR ||
                        (err == zpk::ERROR_HANDLE_EOF && pos + got == size))
                        << "error " << err << " after " << got << " at " << pos << " of " << size;
                }
                uint32_t row_pos = pos;
                if (!SFileReadFileFromEntry(file.hf->pFileEntry, buf.data(), count, &got, &row_pos,
                                            k == 2)) {
                    const uint32_t err = zpk::GetLastError();
                    EXPECT_TRUE(err == zpk::ERROR_FILE_CORRUPT || err == zpk::ERROR_NOT_SUPPORTED ||
                                err == zpk::ERROR_UNKNOWN_FILE_KEY ||
                                err == zpk::ERROR_CHECKSUM_ERROR ||
                                (err == zpk::ERROR_HANDLE_EOF && pos + got >= size))
                        << "row read: error " << err << " after " << got << " at " << pos;
                }
            }
        }
        Close(ha);
    }
}

// A package cut short while it is open (another program truncated it): a read of a file
// whose data is gone fails with 1392 and never answers the end of the file (38), which
// callers take as a normal end.
TEST_F(ReadModel, PackageCutShortWhileOpenFailsReadsAsCorrupt) {
    const uint32_t s = 1024;
    const std::string content = MixedContent(20 * s + 3, s, 77);
    Build("cut.zpk",
          {{"first.bin", "before", E, 0},
           {"plain.bin", content, E, 0},
           {"enc.bin", content, E | ENC, 0}},
          s);
    TNZPKArchive* ha = Open("cut.zpk");
    ASSERT_NE(ha, nullptr);
    TFileEntry* row = FindFileEntry_i(ha, "plain.bin");
    ASSERT_NE(row, nullptr);
    const uint64_t cut = ha->HeaderPos + row->ByteOffset + content.size() / 2;
    std::filesystem::resize_file(Path("cut.zpk"), cut);
    for (const char* name : {"plain.bin", "enc.bin"}) {
        SCOPED_TRACE(name);
        FileHandleGuard file;
        ASSERT_TRUE(NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &file.hf));
        std::vector<char> buf(content.size());
        uint32_t got = 0;
        EXPECT_FALSE(
            SFileReadFile(file.hf, buf.data(), uint32_t(buf.size()), &got, nullptr, false));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        uint32_t pos = uint32_t(content.size() * 3 / 4);
        EXPECT_FALSE(SFileReadFileFromEntry(file.hf->pFileEntry, buf.data(), s, &got, &pos, false));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        const std::string local = Path(std::string("cut_out_") + name);
        EXPECT_FALSE(SFileExtractFile(ha, name, local.c_str(), ZPK_OPEN_SCOPE_CHAIN, nullptr));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
        EXPECT_FALSE(std::filesystem::exists(local));
    }
}
