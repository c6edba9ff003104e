// Model-based test of the package write paths. Seeded random runs of adds (every stored
// form), replaces, deletes, renames (also into new folders), flushes, reopenings (also
// read-only and with sector checksums checked) and table growth run against an in-memory
// model (name -> bytes, the live directories, the names that hold rows). After every
// reopening and at the end every model file reads back byte for byte through a handle and
// through extraction, no other name is found, the search and the stored list file name
// exactly the model's entries and the piece digests verify. Operations that must fail are
// driven too, and must leave the package as the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "add_file.h"
#include "extract_file.h"
#include "file_ops.h"
#include "file_search.h"
#include "file_verify.h"
#include "listfile.h"
#include "max_file_count.h"
#include "name_hash.h"
#include "sector_codec.h"
#include "support/writer_test_util.h"
#include "zpk/zpk_errors.h"

using namespace writer_test;

namespace {

using namespace writer_test::flags;

// ---- names as the package compares them ------------------------------------------------------

// Name hashes ignore ASCII case and treat both separators alike; the model keys by this form.
std::string Key(const std::string& name) {
    std::string k = name;
    for (char& c : k) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return k;
}

// Keys of the folders on the way to `name` (the root left out), outermost first.
std::vector<std::string> FolderKeys(const std::string& name) {
    std::vector<std::string> out;
    const std::string k = Key(name);
    for (size_t i = 0; i < k.size(); ++i) {
        if (k[i] == '\\') out.push_back(k.substr(0, i));
    }
    return out;
}

std::string ParentKey(const std::string& key) {
    const size_t cut = key.find_last_of('\\');
    return cut == std::string::npos ? std::string() : key.substr(0, cut);
}

// The whole local file in one read (the test reads whole packages often).
std::string ReadWholeFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            out.resize(static_cast<size_t>(size));
            out.resize(std::fread(out.data(), 1, out.size(), f));
        }
    }
    std::fclose(f);
    return out;
}

// ---- the model -------------------------------------------------------------------------------

struct ModelFile {
    std::string name;  // as stored
    std::string data;
};

struct Model {
    std::map<std::string, ModelFile> files;  // key -> file
    std::set<std::string> dirs;              // keys of live directories (the root left out)
    // Keys that hold a row, live or deleted: the writer reuses a row only for its own name,
    // so these bound the rows in use (plus the root and the list file).
    std::set<std::string> row_keys;
    std::set<std::string> ever;  // every key a file ever had, to check that gone ones are gone
    // Rows freed without a name: a rename onto a deleted row frees that row, which only rows
    // known by hash (patches) may take again.
    uint32_t unnamed_rows = 0;
    uint32_t max_rows = 0;  // the package's row count

    bool HasChildren(const std::string& dir_key) const {
        for (const auto& [k, f] : files) {
            if (ParentKey(k) == dir_key) return true;
        }
        for (const std::string& d : dirs) {
            if (ParentKey(d) == dir_key) return true;
        }
        return false;
    }
    // Rows a new path needs: its missing folders and, unless `own_row`, itself.
    uint32_t RowsNeeded(const std::string& name, bool own_row) const {
        uint32_t n = own_row && row_keys.count(Key(name)) == 0 ? 1 : 0;
        for (const std::string& d : FolderKeys(name)) n += row_keys.count(d) == 0 ? 1 : 0;
        return n;
    }
    // The writer may refuse with 112 only when the rows in use (at most the named rows, the
    // root and the list file) leave too few.
    bool MayBeFull(uint32_t needed) const {
        return uint64_t(row_keys.size()) + unnamed_rows + 2 + needed > max_rows;
    }
    bool FolderIsFile(const std::string& name) const {
        for (const std::string& d : FolderKeys(name)) {
            if (files.count(d) != 0) return true;
        }
        return false;
    }
    void AddFolders(const std::string& name) {
        for (const std::string& d : FolderKeys(name)) {
            dirs.insert(d);
            row_keys.insert(d);
        }
    }
};

// ---- one run -----------------------------------------------------------------------------------

struct StoredForm {
    uint32_t flags;
    uint32_t compression;
};

const StoredForm kForms[] = {
    {0, 0},
    {kCmp, ZPK_COMPRESSION_ZLIB},
    {kCmp, ZPK_COMPRESSION_BZIP2},
    {kCmp, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2},
    {kCmp, ZPK_COMPRESSION_LZMA},
    {kCmp | kEnc, ZPK_COMPRESSION_ZLIB},
    {kCmp | kEnc | kFix, ZPK_COMPRESSION_BZIP2},
    {kEnc, 0},
    {kEnc | kFix, 0},
    {kOne, 0},
    {kOne | kCmp, ZPK_COMPRESSION_ZLIB},
    {kOne | kCmp | kEnc | kFix, ZPK_COMPRESSION_LZMA},
    {kCrc | kCmp, ZPK_COMPRESSION_ZLIB},
    {kCrc | kCmp | kEnc, ZPK_COMPRESSION_ZLIB | ZPK_COMPRESSION_BZIP2},
};

const char* const kFolders[] = {"art", "data", "data\\maps", "data\\maps\\deep", "snd", "x y"};
const char* const kExtensions[] = {".bin", ".txt", ".dat", ""};

struct RunConfig {
    uint32_t seed;
    uint32_t max_files;    // as given to the creation
    uint32_t sector_size;  // as given to the creation
    const char* suffix;    // open-path options
    int ops;
};

class WriteModelRun : public ScratchDir {
  protected:
    void Run(const RunConfig& cfg) { RunNamed(cfg, "model.zpk"); }

    void RunNamed(const RunConfig& cfg, const std::string& package) {
        cfg_ = cfg;
        rng_.seed(cfg.seed);
        model_ = Model();
        log_.clear();
        ha_ = nullptr;
        pkg_ = package;
        ha_ = Create(pkg_ + cfg.suffix, cfg.max_files, cfg.sector_size);
        ASSERT_NE(ha_, nullptr);
        model_.max_rows = ha_->dwMaxFileCount;
        for (step_ = 0; step_ < cfg.ops && !HasFatalFailure(); ++step_) {
            const uint32_t pick = Rand(100);
            if (pick < 70) KeepRowForListFile();
            if (HasFatalFailure()) break;
            if (pick < 30) {
                AddNew();
            } else if (pick < 42) {
                Replace();
            } else if (pick < 52) {
                Delete();
            } else if (pick < 64) {
                Rename();
            } else if (pick < 70) {
                AbortedAdd();
            } else if (pick < 78) {
                RefusedOperation();
            } else if (pick < 84) {
                Flush();
            } else if (pick < 91) {
                Reopen();
            } else if (pick < 94) {
                ReadOnlySession();
            } else if (pick < 95) {
                GrowTable();
            } else if (pick < 97) {
                ChangeUnderOpenHandle();
            } else {
                CheckAll(false, Rand(2) == 0);
            }
            if (HasFatalFailure()) break;
            CheckRowBound();
        }
        if (!HasFatalFailure()) Reopen();
        if (!HasFatalFailure()) CheckAll(true, true);
        if (HasFailure()) {
            // The operations that led there, newest last.
            const size_t from = log_.size() > 40 ? log_.size() - 40 : 0;
            std::string text;
            for (size_t i = from; i < log_.size(); ++i) text += log_[i] + "\n";
            ADD_FAILURE() << "seed " << cfg.seed << ", last operations:\n" << text;
        }
    }

    void Note(const std::string& what) { log_.push_back(std::to_string(step_) + " " + what); }

    // ---- helpers ----

    uint32_t Rand(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

    std::string Where() const {
        std::ostringstream s;
        s << "seed " << cfg_.seed << " step " << step_ << ": ";
        return s.str();
    }

    std::string NewName() {
        std::string name;
        if (Rand(3) != 0) name = std::string(kFolders[Rand(std::size(kFolders))]) + "\\";
        name += "f" + std::to_string(Rand(40)) + kExtensions[Rand(std::size(kExtensions))];
        return name;
    }

    // A name the model knows when there is one (as given, or with other letter case or
    // separators), else a new one.
    std::string ExistingName(bool other_spelling) {
        if (model_.files.empty()) return NewName();
        auto it = model_.files.begin();
        std::advance(it, Rand(static_cast<uint32_t>(model_.files.size())));
        std::string name = it->second.name;
        if (other_spelling) {
            for (char& c : name) {
                if (c >= 'a' && c <= 'z' && Rand(2)) c = static_cast<char>(c - 'a' + 'A');
                if (c == '\\' && Rand(2)) c = '/';
            }
        }
        return name;
    }

    std::string Content() {
        uint32_t size = 0;
        switch (Rand(8)) {
            case 0:
                size = 0;
                break;
            case 1:
                size = 1 + Rand(3);
                break;
            case 2:
                size = 4 + Rand(28);
                break;
            case 3:
                size = cfg_.sector_size * (1 + Rand(4));
                break;  // whole sectors
            case 4:
                size = 32 + Rand(200 * 1024);
                break;
            default:
                size = 32 + Rand(20000);
                break;
        }
        const uint32_t seed = static_cast<uint32_t>(rng_());
        return Rand(2) ? TextBytes(size, seed) : RandomBytes(size, seed);
    }

    // Writes `data` in uneven blocks (or through a local file and SFileAddFileEx).
    bool Write(const std::string& name, const std::string& data, uint32_t flags,
               uint32_t compression) {
        if (Rand(5) == 0) {
            const std::string local = Path("local.bin");
            EXPECT_TRUE(WriteFileText(local, data));
            // The blocks behind the first may use another method.
            static const uint32_t kNext[] = {ZPK_COMPRESSION_NEXT_SAME, ZPK_COMPRESSION_ZLIB,
                                             ZPK_COMPRESSION_BZIP2, ZPK_COMPRESSION_LZMA};
            return SFileAddFileEx(ha_, local.c_str(), name.c_str(), flags, compression,
                                  kNext[Rand(std::size(kNext))]);
        }
        const size_t block = 1 + Rand(Rand(2) ? 70000 : 5000);
        return AddFromMemory(ha_, name, data, flags, compression, block);
    }

    // What a refused operation must leave as it was: the rows, the row count and the package
    // flags (a refusal marks nothing changed, so the list row is not dropped).
    struct State {
        uint32_t rows;
        uint32_t flags;
        uint32_t max_rows;
    };
    State Snapshot() const { return {ha_->dwFileTableSize, ha_->dwFlags, ha_->dwMaxFileCount}; }
    void ExpectUnchanged(const State& before, const std::string& what) {
        EXPECT_EQ(ha_->dwFileTableSize, before.rows) << Where() << what << " took rows";
        EXPECT_EQ(ha_->dwFlags, before.flags) << Where() << what << " changed the package flags";
        EXPECT_EQ(ha_->dwMaxFileCount, before.max_rows) << Where() << what;
    }

    void ExpectError(bool ok, uint32_t expected, const std::string& what) {
        const uint32_t got = zpk::GetLastError();
        EXPECT_FALSE(ok) << Where() << what << " succeeded, expected error " << expected;
        if (!ok) {
            EXPECT_EQ(got, expected) << Where() << what;
        }
    }

    // The file reads back as the model says (or is gone).
    void CheckFile(const std::string& key) {
        auto it = model_.files.find(key);
        if (it == model_.files.end()) {
            // Gone: no row, a deleted row, or a directory that took the name over.
            TFileEntry* row = GetFileEntryByName(ha_, key.c_str());
            EXPECT_TRUE(row == nullptr || !row->IsInUse() ||
                        (row->dwFlags & (NZPK_FILE_DELETE_MARKER | NZPK_FILE_DIRECTORY)) != 0)
                << Where() << key << " should be gone";
            return;
        }
        std::string got;
        ASSERT_TRUE(ReadWhole(ha_, it->second.name, &got))
            << Where() << it->second.name << " error " << zpk::GetLastError();
        ASSERT_EQ(got.size(), it->second.data.size()) << Where() << it->second.name;
        ASSERT_TRUE(got == it->second.data) << Where() << it->second.name;
        // The row's digest is the digest of the contents.
        uint8_t md5[16];
        ASSERT_TRUE(CalculateMD5(it->second.data.data(), it->second.data.size(), md5));
        TFileEntry* row = GetFileEntryByName(ha_, key.c_str());
        ASSERT_NE(row, nullptr) << Where() << key;
        EXPECT_EQ(std::memcmp(row->md5, md5, 16), 0) << Where() << "digest of " << key;
    }

    // Every row the package uses is named by the model (or is the root or the list file).
    void CheckRowBound() {
        if (ha_ == nullptr) return;
        EXPECT_LE(uint64_t(ha_->dwFileTableSize),
                  uint64_t(model_.row_keys.size()) + model_.unnamed_rows + 2)
            << Where() << "rows in use beyond the named rows, the root and the list file";
        EXPECT_EQ(ha_->dwMaxFileCount, model_.max_rows) << Where();
    }

    std::set<std::string> SearchNames() {
        std::set<std::string> names;
        ZPK_FIND_DATA fd;
        TZPKSearch* s = SFileFindFirstFile(ha_, "*", &fd, nullptr);
        if (s == nullptr) {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES) << Where();
            return names;
        }
        do {
            EXPECT_TRUE(names.insert(fd.cFileName).second) << Where() << fd.cFileName;
        } while (SFileFindNextFile(s, &fd));
        SFileFindClose(s);
        return names;
    }

    // Names of the stored list file, keyed.
    std::set<std::string> ListFileKeys() {
        std::set<std::string> keys;
        char line[ZPK_FIND_NAME_SIZE];
        TListFileCache* cache = ListFileFindFirst(ha_, nullptr, "*", line);
        EXPECT_NE(cache, nullptr) << Where() << "no list file, error " << zpk::GetLastError();
        if (cache == nullptr) return keys;
        do {
            EXPECT_TRUE(keys.insert(Key(line)).second) << Where() << "listed twice: " << line;
        } while (ListFileFindNext(cache, line));
        FreeListFileCache(cache);
        return keys;
    }

    // Everything the model says, through every reading path. `flushed`: the package was just
    // opened, so its list file and piece digests are current.
    void CheckAll(bool flushed, bool extract) {
        for (const auto& [key, file] : model_.files) {
            CheckFile(key);
            if (HasFatalFailure()) return;
            if (!extract) continue;
            // Extraction checks the MD5 pieces of uncompressed data, which describe the
            // package as its last flush left it: before a flush it may fail (and mark pieces
            // failed), but what it delivers is the file.
            const std::string local = Path("extracted.bin");
            const bool ok = SFileExtractFile(ha_, file.name.c_str(), local.c_str(),
                                             ZPK_OPEN_SCOPE_CHAIN, nullptr);
            if (flushed) {
                ASSERT_TRUE(ok) << Where() << file.name << " error " << zpk::GetLastError();
            }
            if (ok) {
                ASSERT_TRUE(ReadWholeFile(local) == file.data)
                    << Where() << "extracted " << file.name;
            }
        }
        for (const std::string& key : model_.ever) {
            if (model_.files.count(key) == 0) CheckFile(key);
        }
        for (const std::string& d : model_.dirs) {
            TFileEntry* row = SFileHasFile(ha_, d.c_str());
            EXPECT_TRUE(row != nullptr && (row->dwFlags & NZPK_FILE_DIRECTORY) &&
                        !(row->dwFlags & NZPK_FILE_DELETE_MARKER))
                << Where() << "directory " << d;
        }

        std::set<std::string> expected;
        for (const auto& [key, file] : model_.files) expected.insert(file.name);
        std::set<std::string> found = SearchNames();
        const bool has_list = found.erase(LISTFILE_NAME) != 0;
        EXPECT_EQ(found, expected) << Where() << "search";
        if (!flushed) return;

        EXPECT_TRUE(has_list) << Where() << "no list file in the search";
        std::set<std::string> listed_expected;
        for (const auto& [key, file] : model_.files) listed_expected.insert(key);
        for (const std::string& d : model_.dirs) listed_expected.insert(d);
        // A list without names holds its own name.
        if (listed_expected.empty()) listed_expected.insert(Key(LISTFILE_NAME));
        EXPECT_EQ(ListFileKeys(), listed_expected) << Where() << "list file";
        // Every piece of a package the writer made is there and verified, in the stored
        // bitmap (as opened) and by reading.
        uint32_t pieces = 0;
        const uint8_t* bitmap = SFileGetBitmap(ha_, &pieces);
        ASSERT_NE(bitmap, nullptr) << Where();
        for (uint32_t i = 0; i < pieces; ++i) {
            ASSERT_EQ(bitmap[i], ZPK_PIECE_VERIFIED) << Where() << "bitmap byte " << i;
        }
        EXPECT_TRUE(SFileVerifyAll(ha_, nullptr)) << Where() << zpk::GetLastError();
        EXPECT_TRUE(SFileVerifyAllRawData(ha_)) << Where() << zpk::GetLastError();
    }

    // ---- operations ----

    void AddNew() {
        const std::string name = NewName();
        const std::string key = Key(name);
        const StoredForm form = kForms[Rand(std::size(kForms))];
        const std::string data = Content();
        const State before = Snapshot();
        const bool ok = Write(name, data, form.flags, form.compression);
        Note("add " + name + " size " + std::to_string(data.size()) + " flags " +
             std::to_string(form.flags) +
             (ok ? " ok" : " error " + std::to_string(zpk::GetLastError())));
        if (model_.files.count(key) || model_.dirs.count(key) || model_.FolderIsFile(name)) {
            ExpectError(ok, zpk::ERROR_ALREADY_EXISTS, "adding " + name);
            ExpectUnchanged(before, "adding " + name);
        } else if (!ok && zpk::GetLastError() == zpk::ERROR_DISK_FULL) {
            EXPECT_TRUE(model_.MayBeFull(model_.RowsNeeded(name, true)))
                << Where() << "adding " << name << " refused with 112 while rows are free ("
                << ha_->dwFileTableSize << " of " << ha_->dwMaxFileCount << " in use)";
            ExpectUnchanged(before, "adding " + name);
        } else {
            ASSERT_TRUE(ok) << Where() << "adding " << name << " error " << zpk::GetLastError();
            model_.files[key] = {name, data};
            model_.row_keys.insert(key);
            model_.ever.insert(key);
            model_.AddFolders(name);
        }
        CheckFile(key);
    }

    void Replace() {
        const std::string name = ExistingName(Rand(3) == 0);
        const std::string key = Key(name);
        const StoredForm form = kForms[Rand(std::size(kForms))];
        const std::string data = Content();
        const bool with_flag = Rand(6) != 0;
        const State before = Snapshot();
        const bool ok =
            Write(name, data, form.flags | (with_flag ? NZPK_FILE_EXISTS : 0), form.compression);
        auto it = model_.files.find(key);
        if (it == model_.files.end()) {
            // No file yet: an ordinary add.
            if (model_.dirs.count(key) || model_.FolderIsFile(name)) {
                ExpectError(ok, zpk::ERROR_ALREADY_EXISTS, "adding " + name);
            } else if (!ok && zpk::GetLastError() == zpk::ERROR_DISK_FULL) {
                EXPECT_TRUE(model_.MayBeFull(model_.RowsNeeded(name, true))) << Where() << name;
            } else {
                ASSERT_TRUE(ok) << Where() << name << " error " << zpk::GetLastError();
                model_.files[key] = {name, data};
                model_.row_keys.insert(key);
                model_.ever.insert(key);
                model_.AddFolders(name);
            }
        } else if (!with_flag) {
            ExpectError(ok, zpk::ERROR_ALREADY_EXISTS, "adding over " + name);
            ExpectUnchanged(before, "adding over " + name);
        } else {
            ASSERT_TRUE(ok) << Where() << "replacing " << name << " error " << zpk::GetLastError();
            it->second.data = data;
            // A name spelled in other letter case only renames the entry's last component (the
            // folders keep their stored spelling); another spelling of the separators keeps the
            // stored name.
            bool case_only = name.size() == it->second.name.size();
            for (size_t i = 0; case_only && i < name.size(); ++i) {
                case_only = std::tolower(static_cast<unsigned char>(name[i])) ==
                            std::tolower(static_cast<unsigned char>(it->second.name[i]));
            }
            if (case_only) {
                const size_t leaf = name.find_last_of('\\') + 1;
                it->second.name = it->second.name.substr(0, leaf) + name.substr(leaf);
            }
        }
        CheckFile(key);
    }

    void Delete() {
        const uint32_t pick = Rand(10);
        if (pick < 7 || model_.dirs.empty()) {
            const std::string name = Rand(8) ? ExistingName(Rand(3) == 0) : NewName();
            const std::string key = Key(name);
            const bool ok = SFileDeleteFile(ha_, name.c_str());
            Note("delete " + name + (ok ? " ok" : " error " + std::to_string(zpk::GetLastError())));
            if (model_.files.count(key)) {
                ASSERT_TRUE(ok) << Where() << "deleting " << name << " " << zpk::GetLastError();
                model_.files.erase(key);
            } else if (model_.dirs.count(key)) {
                if (model_.HasChildren(key)) {
                    ExpectError(ok, ZPK_ERROR_DIR_NOT_EMPTY, "deleting folder " + name);
                } else {
                    ASSERT_TRUE(ok) << Where() << "deleting folder " << name;
                    model_.dirs.erase(key);
                }
            } else {
                ExpectError(ok, zpk::ERROR_FILE_NOT_FOUND, "deleting absent " + name);
            }
            CheckFile(key);
            return;
        }
        // A folder: refused while anything is below it.
        auto it = model_.dirs.begin();
        std::advance(it, Rand(static_cast<uint32_t>(model_.dirs.size())));
        const std::string dir = *it;
        const bool ok = SFileDeleteFile(ha_, dir.c_str());
        Note("delete folder " + dir +
             (ok ? " ok" : " error " + std::to_string(zpk::GetLastError())));
        if (model_.HasChildren(dir)) {
            ExpectError(ok, ZPK_ERROR_DIR_NOT_EMPTY, "deleting folder " + dir);
        } else {
            ASSERT_TRUE(ok) << Where() << "deleting empty folder " << dir << " "
                            << zpk::GetLastError();
            model_.dirs.erase(dir);
        }
    }

    void Rename() {
        const std::string from = ExistingName(Rand(4) == 0);
        const std::string from_key = Key(from);
        std::string to;
        switch (Rand(6)) {
            case 0: {  // letter case only
                to = model_.files.count(from_key) ? model_.files[from_key].name : from;
                for (char& c : to) {
                    if (c >= 'a' && c <= 'z')
                        c = static_cast<char>(c - 'a' + 'A');
                    else if (c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c - 'A' + 'a');
                }
                break;
            }
            case 1:  // into a new sub-folder
                to = std::string(kFolders[Rand(std::size(kFolders))]) + "\\n" +
                     std::to_string(Rand(5)) + "\\" + NewName();
                break;
            case 3: {  // onto a name whose file is gone (a deleted row, or none)
                std::vector<std::string> gone;
                for (const std::string& k : model_.ever) {
                    if (model_.files.count(k) == 0) gone.push_back(k);
                }
                to = gone.empty() ? NewName() : gone[Rand(static_cast<uint32_t>(gone.size()))];
                break;
            }
            case 2:  // onto a name the model holds
                to = ExistingName(false);
                break;
            default:
                to = NewName();
                break;
        }
        const std::string to_key = Key(to);
        const State before = Snapshot();
        const bool ok = SFileChangeFileName(ha_, from.c_str(), to.c_str());
        Note("rename " + from + " -> " + to +
             (ok ? " ok" : " error " + std::to_string(zpk::GetLastError())));
        auto it = model_.files.find(from_key);
        const std::string what = "renaming " + from + " to " + to;
        if (it == model_.files.end()) {
            if (model_.dirs.count(from_key)) {
                ExpectError(ok, zpk::ERROR_INVALID_PARAMETER, what);
            } else {
                ExpectError(ok, zpk::ERROR_FILE_NOT_FOUND, what);
            }
            ExpectUnchanged(before, what);
        } else if ((to_key != from_key &&
                    (model_.files.count(to_key) || model_.dirs.count(to_key))) ||
                   model_.FolderIsFile(to)) {
            ExpectError(ok, zpk::ERROR_ALREADY_EXISTS, what);
            ExpectUnchanged(before, what);
        } else if (!ok && zpk::GetLastError() == zpk::ERROR_DISK_FULL) {
            EXPECT_TRUE(model_.MayBeFull(model_.RowsNeeded(to, false))) << Where() << what;
            ExpectUnchanged(before, what);
        } else {
            ASSERT_TRUE(ok) << Where() << what << " error " << zpk::GetLastError();
            ModelFile moved{to, it->second.data};
            model_.files.erase(it);
            model_.files[to_key] = moved;
            if (to_key != from_key && model_.row_keys.count(to_key)) ++model_.unnamed_rows;
            model_.row_keys.erase(from_key);
            model_.row_keys.insert(to_key);
            model_.ever.insert(to_key);
            model_.AddFolders(to);
        }
        CheckFile(from_key);
        CheckFile(to_key);
    }

    // An add that fails half way: too many bytes, too few, or a bad compression mask. A new
    // file leaves no file (its folders stay); a replaced one keeps its old contents.
    void AbortedAdd() {
        const bool replace = !model_.files.empty() && Rand(2);
        const std::string name = replace ? ExistingName(false) : NewName();
        const std::string key = Key(name);
        if (!replace &&
            (model_.files.count(key) || model_.dirs.count(key) || model_.FolderIsFile(name) ||
             model_.MayBeFull(model_.RowsNeeded(name, true)))) {
            return;
        }
        const std::string data = Content() + "tail of the aborted file";
        Note(std::string("aborted ") + (replace ? "replace " : "add ") + name);
        const uint32_t announced = static_cast<uint32_t>(data.size());
        TNZPKFile* hf = nullptr;
        const uint32_t flags = (replace ? NZPK_FILE_EXISTS : 0) | kCmp;
        ASSERT_TRUE(SFileCreateFile(ha_, name.c_str(), 0, announced, flags, &hf))
            << Where() << name << " error " << zpk::GetLastError();
        if (!replace) {
            model_.row_keys.insert(key);
            model_.ever.insert(key);
            model_.AddFolders(name);
        }
        // A second writer on the package waits for the first.
        TNZPKFile* second = nullptr;
        EXPECT_FALSE(SFileCreateFile(ha_, "second.bin", 0, 4, 0, &second));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION) << Where();
        if (second != nullptr) SFileFinishFile(second);

        const uint32_t half = announced / 2;
        EXPECT_TRUE(SFileWriteFile(hf, data.data(), half, ZPK_COMPRESSION_ZLIB)) << Where();
        uint32_t expected_error = zpk::ERROR_CAN_NOT_COMPLETE;
        switch (Rand(3)) {
            case 0: {  // more than announced: refused before anything is taken, still short
                const std::string extra = data + "more";
                EXPECT_FALSE(SFileWriteFile(hf, extra.data() + half,
                                            static_cast<uint32_t>(extra.size()) - half,
                                            ZPK_COMPRESSION_ZLIB));
                EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL) << Where();
                break;
            }
            case 1:  // LZMA cannot be combined with other methods: the handle fails
                if (announced >= 64) {
                    EXPECT_FALSE(SFileWriteFile(hf, data.data() + half, announced - half,
                                                ZPK_COMPRESSION_LZMA | ZPK_COMPRESSION_ZLIB));
                    expected_error = zpk::ERROR_NOT_SUPPORTED;
                }
                break;
            default:  // too few: finishing fails
                break;
        }
        EXPECT_FALSE(SFileFinishFile(hf)) << Where() << name;
        EXPECT_EQ(zpk::GetLastError(), expected_error) << Where() << name;
        CheckFile(key);
        EXPECT_EQ(ha_->Writer.pActiveWriter, nullptr) << Where();
    }

    // Operations the package must refuse without any change.
    void RefusedOperation() {
        const State before = Snapshot();
        const std::string some = ExistingName(false);
        Note("refused operations");
        switch (Rand(9)) {
            case 0:
                ExpectError(AddFromMemory(ha_, std::string(600, 'n'), "n", 0, 0),
                            zpk::ERROR_INVALID_PARAMETER, "too long a name");
                break;
            case 1: {
                std::string deep;
                for (int i = 0; i < 300; ++i) deep += "d\\";
                ExpectError(AddFromMemory(ha_, deep + "f", "f", 0, 0), zpk::ERROR_INVALID_PARAMETER,
                            "too many separators");
                break;
            }
            case 2:
                ExpectError(AddFromMemory(ha_, "(listfile)", "x", NZPK_FILE_EXISTS, 0),
                            zpk::ERROR_RESERVED_NAME, "adding the list file");
                break;
            case 3:
                ExpectError(AddFromMemory(ha_, ".File123.", "x", 0, 0),
                            zpk::ERROR_INVALID_PARAMETER, "a pseudo name");
                ExpectError(AddFromMemory(ha_, "data\\two\r\nlines", "x", 0, 0),
                            zpk::ERROR_INVALID_PARAMETER, "a name with a line break");
                break;
            case 4:
                ExpectError(SFileDeleteFile(ha_, "(listfile)"), zpk::ERROR_RESERVED_NAME,
                            "deleting the list file");
                break;
            case 5:
                ExpectError(SFileChangeFileName(ha_, some.c_str(), std::string(520, 'r').c_str()),
                            zpk::ERROR_INVALID_PARAMETER, "renaming to too long a name");
                break;
            case 6:
                ExpectError(SFileChangeFileName(ha_, some.c_str(), "(listfile)"),
                            zpk::ERROR_RESERVED_NAME, "renaming to the list file");
                ExpectError(SFileChangeFileName(ha_, some.c_str(), "two\nlines"),
                            zpk::ERROR_INVALID_PARAMETER, "renaming to a name with a line break");
                break;
            case 7: {
                if (model_.dirs.empty()) break;
                auto it = model_.dirs.begin();
                std::advance(it, Rand(static_cast<uint32_t>(model_.dirs.size())));
                ExpectError(SFileChangeFileName(ha_, it->c_str(), "renamed_folder"),
                            zpk::ERROR_INVALID_PARAMETER, "renaming a folder");
                break;
            }
            default: {
                // A file where the path needs a folder.
                if (model_.files.empty()) break;
                const std::string under = model_.files.begin()->second.name + "\\under.txt";
                ExpectError(AddFromMemory(ha_, under, "u", 0, 0), zpk::ERROR_ALREADY_EXISTS,
                            "adding below a file");
                break;
            }
        }
        ExpectUnchanged(before, "a refused operation");
        CheckFile(Key(some));
    }

    // A package without a list row (new, or just grown) needs a fresh row for the list file
    // at its next flush; a package whose files took every row fails that flush with 112 and
    // reopens with pseudo names, as designed. The run flushes before it gets that far.
    void KeepRowForListFile() {
        if (GetFileIndexByName(ha_, LISTFILE_NAME) != HET_ENTRY_NONE) return;
        if (uint64_t(ha_->dwFileTableSize) + 6 < ha_->dwMaxFileCount) return;
        Flush();
    }

    void Flush() {
        Note("flush");
        ASSERT_TRUE(SFileFlushArchive(ha_)) << Where() << "flush error " << zpk::GetLastError();
        // A second flush has nothing to do and writes nothing.
        const std::string before = Rand(4) == 0 ? ReadWholeFile(Path(pkg_)) : std::string();
        ASSERT_TRUE(SFileFlushArchive(ha_)) << Where();
        if (!before.empty()) {
            EXPECT_TRUE(ReadWholeFile(Path(pkg_)) == before) << Where() << "an idle flush wrote";
        }
    }

    void CloseCurrent() {
        ASSERT_TRUE(Close(ha_)) << Where() << "close error " << zpk::GetLastError();
        ha_ = nullptr;
    }

    void OpenCurrent(uint32_t flags) {
        ha_ = Open(pkg_, flags, cfg_.suffix);
        ASSERT_NE(ha_, nullptr) << Where() << "reopen error " << zpk::GetLastError();
    }

    void Reopen() {
        Note("reopen");
        CloseCurrent();
        if (HasFatalFailure()) return;
        OpenCurrent(Rand(2) ? NZPK_OPEN_CHECK_SECTOR_CRC : 0);
        if (HasFatalFailure()) return;
        CheckAll(true, Rand(3) == 0);
    }

    // Opened read-only: every change is refused (5), nothing is written, the model holds.
    void ReadOnlySession() {
        Note("read-only session");
        CloseCurrent();
        if (HasFatalFailure()) return;
        const std::string before = ReadWholeFile(Path(pkg_));
        OpenCurrent(NZPK_OPEN_READ_ONLY);
        if (HasFatalFailure()) return;
        const std::string some = ExistingName(false);
        ExpectError(AddFromMemory(ha_, NewName(), "data", 0, 0), zpk::ERROR_ACCESS_DENIED, "add");
        ExpectError(AddFromMemory(ha_, some, "data", NZPK_FILE_EXISTS, 0), zpk::ERROR_ACCESS_DENIED,
                    "replace");
        ExpectError(SFileDeleteFile(ha_, some.c_str()), zpk::ERROR_ACCESS_DENIED, "delete");
        ExpectError(SFileChangeFileName(ha_, some.c_str(), "elsewhere.bin"),
                    zpk::ERROR_ACCESS_DENIED, "rename");
        ExpectError(SFileSetMaxFileCount(ha_, model_.max_rows + 10), zpk::ERROR_ACCESS_DENIED,
                    "growing the table");
        EXPECT_TRUE(SFileFlushArchive(ha_)) << Where();
        CheckAll(true, false);
        if (HasFatalFailure()) return;
        CloseCurrent();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(ReadWholeFile(Path(pkg_)) == before) << Where() << "read-only session wrote";
        OpenCurrent(0);
    }

    // A handle stays open while its file is replaced, renamed or deleted. What it then reads
    // is not defined, but reading must stay inside the package's memory and data (the sanitizer
    // build watches), and the change itself must hold.
    void ChangeUnderOpenHandle() {
        if (model_.files.empty()) return;
        const std::string name = ExistingName(false);
        const std::string key = Key(name);
        TNZPKFile* hf = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(ha_, name.c_str(), ZPK_OPEN_SCOPE_CHAIN, &hf)) << Where();
        std::string buffer(64 * 1024, '\0');
        uint32_t got = 0;
        SFileReadFile(hf, buffer.data(), 100, &got, nullptr, false);
        switch (Rand(3)) {
            case 0: {
                Note("replace under a handle: " + name);
                const std::string data = Content();
                ASSERT_TRUE(AddFromMemory(ha_, name, data, NZPK_FILE_EXISTS | kCmp | kEnc,
                                          ZPK_COMPRESSION_ZLIB, 7000))
                    << Where() << zpk::GetLastError();
                model_.files[key].data = data;
                break;
            }
            case 1: {
                Note("delete under a handle: " + name);
                ASSERT_TRUE(SFileDeleteFile(ha_, name.c_str())) << Where();
                model_.files.erase(key);
                break;
            }
            default: {
                const std::string to = "moved\\" + std::to_string(step_) + ".bin";
                Note("rename under a handle: " + name + " -> " + to);
                if (model_.MayBeFull(model_.RowsNeeded(to, false))) break;
                ASSERT_TRUE(SFileChangeFileName(ha_, name.c_str(), to.c_str()))
                    << Where() << zpk::GetLastError();
                ModelFile moved{to, model_.files[key].data};
                model_.files.erase(key);
                model_.files[Key(to)] = moved;
                model_.row_keys.erase(key);
                model_.row_keys.insert(Key(to));
                model_.ever.insert(Key(to));
                model_.AddFolders(to);
                break;
            }
        }
        for (int i = 0; i < 4; ++i) {
            SFileSetFilePointer(hf, static_cast<int32_t>(Rand(300000)), nullptr, ZPK_FILE_BEGIN);
            SFileReadFile(hf, buffer.data(), Rand(static_cast<uint32_t>(buffer.size())), &got,
                          nullptr, Rand(2) == 0);
        }
        EXPECT_TRUE(SFileCloseFile(hf)) << Where();
        CheckFile(key);
    }

    void GrowTable() {
        // Too small a table is refused without a change (a file and the root are in use).
        if (!model_.files.empty()) {
            const State before = Snapshot();
            ExpectError(SFileSetMaxFileCount(ha_, 1), zpk::ERROR_DISK_FULL,
                        "shrinking below the rows in use");
            ExpectUnchanged(before, "shrinking");
        }
        const uint32_t grown = model_.max_rows + 1 + Rand(6);
        Note("grow to " + std::to_string(grown));
        ASSERT_TRUE(SFileSetMaxFileCount(ha_, grown)) << Where() << zpk::GetLastError();
        model_.max_rows = grown;
        CheckAll(false, false);
    }

    RunConfig cfg_{};
    std::mt19937 rng_;
    std::string pkg_;
    TNZPKArchive* ha_ = nullptr;
    Model model_;
    int step_ = 0;
    std::vector<std::string> log_;
};

class WriteModelTest : public WriteModelRun, public testing::WithParamInterface<RunConfig> {};

TEST_P(WriteModelTest, RandomOperationsMatchTheModel) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Seeds, WriteModelTest,
    testing::Values(RunConfig{1, 12, 4096, "", 300}, RunConfig{2, 6, 512, "", 300},
                    RunConfig{3, 30, 16384, "?password=model", 300}, RunConfig{4, 4, 4096, "", 300},
                    RunConfig{5, 20, 65536, "", 250}, RunConfig{6, 10, 1024, "?password=x", 300}),
    [](const testing::TestParamInfo<RunConfig>& info) {
        return "seed" + std::to_string(info.param.seed);
    });

// More seeds on request (ZPK_WRITE_MODEL_SEEDS=N runs N further seeds with every package
// shape), for a longer hunt than the suite's few seconds allow.
TEST_F(WriteModelRun, FurtherSeedsOnRequest) {
    const char* env = std::getenv("ZPK_WRITE_MODEL_SEEDS");
    const int count = env != nullptr ? std::atoi(env) : 0;
    if (count <= 0) GTEST_SKIP() << "set ZPK_WRITE_MODEL_SEEDS to run more seeds";
    static const RunConfig kShapes[] = {{0, 3, 512, "", 300},
                                        {0, 8, 4096, "", 300},
                                        {0, 16, 1024, "?password=p", 300},
                                        {0, 40, 16384, "", 300}};
    for (int i = 0; i < count && !HasFailure(); ++i) {
        RunConfig cfg = kShapes[i % std::size(kShapes)];
        cfg.seed = 1000 + static_cast<uint32_t>(i);
        // Each run gets its own package file.
        SCOPED_TRACE(cfg.seed);
        RunNamed(cfg, "model" + std::to_string(cfg.seed) + ".zpk");
    }
}

// ---- faults the model found, one case each ------------------------------------------------

using WriteModelFaults = ScratchDir;

// Every flush after a change rewrites the list file. Its row used to be freed and a fresh one
// taken at the end of the table, so each save used up a row for good: a package made for two
// files, with one file in it, failed its third flush with 112 and reopened without names.
TEST_F(WriteModelFaults, ListFileSavesReuseTheirRow) {
    TNZPKArchive* ha = Create("reuse.zpk", 2);  // four rows
    ASSERT_TRUE(AddFromMemory(ha, "a.txt", "first", 0, 0));
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    const uint32_t rows = ha->dwFileTableSize;  // the root, a.txt, the list file
    EXPECT_EQ(rows, 3u);
    for (int i = 0; i < 8; ++i) {
        const std::string data = "version " + std::to_string(i);
        ASSERT_TRUE(AddFromMemory(ha, "a.txt", data, NZPK_FILE_EXISTS, 0)) << i;
        ASSERT_TRUE(SFileFlushArchive(ha)) << i << " error " << zpk::GetLastError();
        EXPECT_EQ(ha->dwFileTableSize, rows) << i;
    }
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("reuse.zpk");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->dwFileTableSize, rows);
    TFileEntry* row = GetFileEntryByName(back, "a.txt");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->StoredName(), nullptr);  // named by the list file
    EXPECT_STREQ(row->StoredName(), "a.txt");
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "a.txt", &got));
    EXPECT_EQ(got, "version 7");
    // A package reopened from disk keeps reusing the row.
    ASSERT_TRUE(SFileDeleteFile(back, "a.txt"));
    ASSERT_TRUE(SFileFlushArchive(back)) << zpk::GetLastError();
    EXPECT_EQ(back->dwFileTableSize, rows);
}

// A flush while a file is being added cannot write the list file (it would start at the same
// data end); it fails with 32 and leaves the list row alone, so a later flush still names
// every file.
TEST_F(WriteModelFaults, FlushDuringAnAddKeepsTheListRow) {
    TNZPKArchive* ha = Create("busy.zpk", 3);
    ASSERT_TRUE(AddFromMemory(ha, "x.bin", "x data", 0, 0));
    ASSERT_TRUE(SFileFlushArchive(ha));
    const uint32_t rows = ha->dwFileTableSize;
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "y.bin", 0, 6, 0, &hf));
    EXPECT_FALSE(SFileFlushArchive(ha));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(SFileWriteFile(hf, "y data", 6, 0));
    ASSERT_TRUE(SFileFinishFile(hf));
    ASSERT_TRUE(Close(ha)) << zpk::GetLastError();
    TNZPKArchive* back = Open("busy.zpk");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->dwFileTableSize, rows + 1);  // y.bin; the list kept its row
    for (const char* name : {"x.bin", "y.bin"}) {
        TFileEntry* row = GetFileEntryByName(back, name);
        ASSERT_NE(row, nullptr) << name;
        ASSERT_NE(row->StoredName(), nullptr) << name;
        EXPECT_STREQ(row->StoredName(), name);
    }
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "y.bin", &got));
    EXPECT_EQ(got, "y data");
}

// Renaming onto the name of a deleted file answered 183 ("already exists") for a name that
// names no file, whose delete answers 2 and which an add takes over; the deleted row stays
// across reopenings, so the name could never be a rename target again.
TEST_F(WriteModelFaults, RenameOntoADeletedNameTakesItOver) {
    TNZPKArchive* ha = Create("rename.zpk", 8);
    const std::string data = TextBytes(20000, 3);
    ASSERT_TRUE(AddFromMemory(ha, "d\\old.txt", data, kCmp | kEnc, ZPK_COMPRESSION_ZLIB));
    ASSERT_TRUE(AddFromMemory(ha, "d\\new.txt", "to be deleted", 0, 0));
    ASSERT_TRUE(SFileDeleteFile(ha, "d\\new.txt"));
    ASSERT_TRUE(Close(ha));
    ha = Open("rename.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileChangeFileName(ha, "d\\old.txt", "D\\NEW.TXT")) << zpk::GetLastError();
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "d\\new.txt", &got));
    EXPECT_TRUE(got == data);
    TFileEntry* old_row = GetFileEntryByName(ha, "d\\old.txt");
    EXPECT_EQ(old_row, nullptr);
    // A live file still refuses the rename.
    ASSERT_TRUE(AddFromMemory(ha, "d\\other.txt", "other", 0, 0));
    EXPECT_FALSE(SFileChangeFileName(ha, "d\\other.txt", "d\\new.txt"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    std::set<std::string> names;
    ZPK_FIND_DATA fd;
    TZPKSearch* s = SFileFindFirstFile(ha, "*", &fd, nullptr);
    ASSERT_NE(s, nullptr);
    do {
        names.insert(fd.cFileName);
    } while (SFileFindNextFile(s, &fd));
    SFileFindClose(s);
    EXPECT_EQ(names, (std::set<std::string>{"(listfile)", "D\\NEW.TXT", "d\\other.txt"}));
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("rename.zpk");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(ReadWhole(back, "D/New.txt", &got));
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(SFileVerifyAll(back, nullptr));
}

// A verified read between a change and the flush checks the pieces against the table of the
// last flush; a re-keyed rename rewrote them, so the read failed and marked them failed. The
// flush digests the pieces anew but used to write the failed marks with them, so the package
// reopened with failed pieces that verify, and a file whose pieces all verify counted as
// damaged.
TEST_F(WriteModelFaults, FlushDropsFailedMarksOfPiecesItRedigests) {
    TNZPKArchive* ha = Create("marks.zpk", 8);
    const std::string data = RandomBytes(40000, 1);
    ASSERT_TRUE(AddFromMemory(ha, "a.bin", data, kEnc, 0));
    ASSERT_TRUE(Close(ha));
    ha = Open("marks.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileChangeFileName(ha, "a.bin", "b.bin"));  // new key: sectors rewritten
    SFileExtractFile(ha, "b.bin", Path("out.bin").c_str(), ZPK_OPEN_SCOPE_CHAIN, nullptr);
    ASSERT_TRUE(Close(ha)) << zpk::GetLastError();

    TNZPKArchive* back = Open("marks.zpk");
    ASSERT_NE(back, nullptr);
    uint32_t pieces = 0;
    const uint8_t* bitmap = SFileGetBitmap(back, &pieces);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitmap), pieces),
              std::string(pieces, char(ZPK_PIECE_VERIFIED)));
    EXPECT_TRUE(SFileVerifyFilePieceMD5Break(back, "b.bin", nullptr));
    ASSERT_TRUE(
        SFileExtractFile(back, "b.bin", Path("out.bin").c_str(), ZPK_OPEN_SCOPE_CHAIN, nullptr));
    EXPECT_TRUE(ReadWholeFile(Path("out.bin")) == data);
}

// Damage found before a change stays marked through the flush that follows: the flush digests
// the damaged bytes anew, but only pieces the writer changed may lose their failed marks.
TEST_F(WriteModelFaults, FlushKeepsFailedMarksOfPiecesNobodyWrote) {
    TNZPKArchive* ha = Create("damaged.zpk", 8);
    ASSERT_TRUE(AddFromMemory(ha, "a.bin", RandomBytes(200000, 4), 0, 0));
    ASSERT_TRUE(AddFromMemory(ha, "b.bin", RandomBytes(40000, 5), kEnc, 0));
    TFileEntry* a = GetFileEntryByName(ha, "a.bin");
    ASSERT_NE(a, nullptr);
    const uint64_t spoil = ha->HeaderPos + a->ByteOffset + 100000;
    ASSERT_TRUE(Close(ha));
    ASSERT_TRUE(FlipByteOnDisk(Path("damaged.zpk"), spoil, 0xFF));
    ha = Open("damaged.zpk");
    ASSERT_NE(ha, nullptr);
    EXPECT_FALSE(SFileVerifyFilePieceMD5(ha, "a.bin", nullptr));
    ASSERT_TRUE(SFileChangeFileName(ha, "b.bin", "d.bin"));  // re-keys b's sectors only
    ASSERT_TRUE(Close(ha)) << zpk::GetLastError();

    TNZPKArchive* back = Open("damaged.zpk");
    ASSERT_NE(back, nullptr);
    uint32_t pieces = 0;
    const uint8_t* bitmap = SFileGetBitmap(back, &pieces);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(std::count(bitmap, bitmap + pieces, ZPK_PIECE_FAILED), 1);
    EXPECT_FALSE(SFileVerifyFilePieceMD5Break(back, "a.bin", nullptr));
    EXPECT_TRUE(SFileVerifyFilePieceMD5Break(back, "d.bin", nullptr));
    ASSERT_TRUE(Close(back));
}

// A missing mark (cleared data) stays across a flush that re-digests its piece.
TEST_F(WriteModelFaults, FlushKeepsMissingMarks) {
    TNZPKArchive* ha = Create("missing.zpk", 8);
    ASSERT_TRUE(AddFromMemory(ha, "a.bin", RandomBytes(40000, 2), 0, 0));
    ASSERT_TRUE(AddFromMemory(ha, "b.bin", RandomBytes(100, 3), 0, 0));
    ASSERT_TRUE(Close(ha));
    ha = Open("missing.zpk");
    ASSERT_NE(ha, nullptr);
    uint32_t pieces = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &pieces);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_GE(pieces, 3u);
    bitmap[1] = ZPK_PIECE_MISSING;                           // as clearing leaves it
    ASSERT_TRUE(SFileChangeFileName(ha, "b.bin", "c.bin"));  // the piece count stays
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    uint32_t after = 0;
    bitmap = SFileGetBitmap(ha, &after);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(after, pieces);
    EXPECT_EQ(bitmap[1], ZPK_PIECE_MISSING);
}

// The list file is one name per line, and bytes below 32 between lines are skipped: a name
// with a line break, or with a control character first, came back from the list as other
// names (or none) and the file reopened under a pseudo name. Such names are refused (87);
// other control characters inside a name survive.
TEST_F(WriteModelFaults, NamesTheListFileCannotCarryAreRefused) {
    TNZPKArchive* ha = Create("names.zpk", 16);
    for (const char* bad :
         {"line\nbreak", "cr\rname", "\x01lead", "\tindent", "x~P", "dir\\save~Patch.txt"}) {
        EXPECT_FALSE(AddFromMemory(ha, bad, "data", 0, 0)) << bad;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER) << bad;
    }
    EXPECT_EQ(ha->dwFileTableSize, 0u);
    ASSERT_TRUE(AddFromMemory(ha, "mid\x01dle\tname", "kept", 0, 0));
    ASSERT_TRUE(AddFromMemory(ha, "plain.txt", "plain", 0, 0));
    ASSERT_TRUE(AddFromMemory(ha, "a~Pb~1.txt", "tilde", 0, 0));  // its last "~" has no "P"
    EXPECT_FALSE(SFileChangeFileName(ha, "plain.txt", "split\nname"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("names.zpk");
    ASSERT_NE(back, nullptr);
    std::set<std::string> names;
    ZPK_FIND_DATA fd;
    TZPKSearch* s = SFileFindFirstFile(back, "*", &fd, nullptr);
    ASSERT_NE(s, nullptr);
    do {
        names.insert(fd.cFileName);
    } while (SFileFindNextFile(s, &fd));
    SFileFindClose(s);
    EXPECT_EQ(names,
              (std::set<std::string>{"(listfile)", "mid\x01dle\tname", "plain.txt", "a~Pb~1.txt"}));
}

}  // namespace
