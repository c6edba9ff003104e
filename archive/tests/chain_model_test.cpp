// Model-based tests of patch chains: seeded random series of directory states (files added,
// changed and deleted, folders emptied, files replacing folders of their name and the
// reverse) become a base package and one patch with deletions per later state. After every
// step the attached chain must answer exactly the newest state through every lookup (by
// name, by hash, by file id, through the name index), both walkers and the chain manager; a
// copy of the chain must equal its view; a backup rebuilt and merged from its package must
// give that package back byte for byte; and entry-count changes between operations must keep
// every file readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backup_converter.h"
#include "chain_manager.h"
#include "dir_tree.h"
#include "file_id_map.h"
#include "file_ops.h"
#include "file_verify.h"
#include "max_file_count.h"
#include "name_hash.h"
#include "patch_chain.h"
#include "patch_create.h"
#include "patch_merge.h"
#include "platform/last_error.h"
#include "support/chain_test_util.h"

using namespace chain_test;

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFFu;

// ---- the model: random directory states -------------------------------------------------------

// True when `dir` is a proper folder prefix of `name` ("a" of "a\\b").
bool IsUnder(const std::string& name, const std::string& dir) {
    return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
           name[dir.size()] == '\\';
}

// Every folder of the state's paths.
std::set<std::string> FoldersOf(const Tree& tree) {
    std::set<std::string> dirs;
    for (const auto& [name, data] : tree) {
        for (size_t p = name.find('\\'); p != std::string::npos; p = name.find('\\', p + 1)) {
            dirs.insert(name.substr(0, p));
        }
    }
    return dirs;
}

class StateGenerator {
  public:
    explicit StateGenerator(uint32_t seed) : rng_(seed) {}

    Tree First() {
        Tree t;
        const int n = 6 + Pick(6);
        for (int i = 0; i < n; ++i) Put(&t, RandomPath(), NewContents());
        return t;
    }

    // The next state: a few random changes of `prev`.
    Tree Next(const Tree& prev) {
        Tree t = prev;
        const int changes = 1 + Pick(4);
        for (int c = 0; c < changes; ++c) {
            switch (Pick(7)) {
                case 0:
                case 1:  // new files (which may replace a file by a folder or the reverse)
                    Put(&t, RandomPath(), NewContents());
                    Put(&t, RandomPath(), NewContents());
                    break;
                case 2:  // a changed file
                    if (!t.empty()) t[Any(t)] = NewContents();
                    break;
                case 3:  // a deleted file
                    if (t.size() > 2) t.erase(Any(t));
                    break;
                case 4: {  // a folder emptied
                    const std::set<std::string> dirs = FoldersOf(t);
                    if (dirs.empty()) break;
                    auto it = dirs.begin();
                    std::advance(it, Pick(static_cast<int>(dirs.size())));
                    std::erase_if(t, [&](const auto& kv) { return IsUnder(kv.first, *it); });
                    break;
                }
                case 5: {  // a folder replaced by a file of its name
                    const std::set<std::string> dirs = FoldersOf(t);
                    if (dirs.empty()) break;
                    auto it = dirs.begin();
                    std::advance(it, Pick(static_cast<int>(dirs.size())));
                    Put(&t, *it, NewContents());
                    break;
                }
                case 6: {  // a file replaced by a folder of its name
                    if (t.empty()) break;
                    const std::string name = Any(t);
                    if (std::count(name.begin(), name.end(), '\\') >= 3) break;
                    Put(&t, name + "\\" + Leaf(), NewContents());
                    break;
                }
            }
        }
        if (t.empty()) Put(&t, RandomPath(), NewContents());
        return t;
    }

  private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    // Few folder names, so that names meet as files and folders, and more file names, so
    // that states stay large enough.
    std::string Component() {
        static const char* const parts[] = {"a", "b", "c", "dir"};
        return parts[Pick(4)];
    }
    std::string Leaf() {
        static const char* const parts[] = {"a", "b",     "c", "dir",   "e.txt", "f.bin",
                                            "g", "h.dat", "i", "j.txt", "k"};
        return parts[Pick(11)];
    }

    std::string RandomPath() {
        std::string path;
        const int depth = Pick(3);
        for (int i = 0; i < depth; ++i) path += Component() + "\\";
        return path + Leaf();
    }

    std::string NewContents() {
        static const size_t sizes[] = {0, 1, 100, 4095, 4096, 5000, 16384, 20000, 40000};
        return Contents(sizes[Pick(9)], seq_++ * 7919u + static_cast<uint32_t>(rng_() & 0xFFFF));
    }

    std::string Any(const Tree& t) {
        auto it = t.begin();
        std::advance(it, Pick(static_cast<int>(t.size())));
        return it->first;
    }

    // Puts a file, removing whatever stands in its way: a file where one of its folders
    // belongs, and every file below a folder of its own name.
    static void Put(Tree* t, const std::string& name, const std::string& data) {
        std::erase_if(
            *t, [&](const auto& kv) { return IsUnder(name, kv.first) || IsUnder(kv.first, name); });
        (*t)[name] = data;
    }

    std::mt19937 rng_;
    uint32_t seq_ = 1;
};

// ---- checks of a chain against a state -----------------------------------------------------

// The differences of two trees by name (empty when equal), short enough to read in a failure.
std::string TreeDiff(const Tree& got, const Tree& want) {
    std::string out;
    for (const auto& [name, data] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out += " missing " + name + ";";
        } else if (it->second != data) {
            out += " differs " + name + " (" + std::to_string(it->second.size()) + " bytes, want " +
                   std::to_string(data.size()) + ");";
        }
    }
    for (const auto& [name, data] : got) {
        if (want.count(name) == 0) out += " extra " + name + ";";
    }
    return out;
}

class CountingManagerCallback : public ZPKArchieveManagerCallBack {
  public:
    bool OnBegin(ZPKArchiveInterface*, uint32_t total_rows, uint32_t package_count) override {
        total_ = total_rows;
        packages_ = package_count;
        return true;
    }
    bool OnEntry(ZPKArchiveInterface*, ZPKArchiveInterface*, ZPKFileEntryInterface* entry,
                 uint32_t* running_index) override {
        if (*running_index != entries_.size()) in_order_ = false;
        entries_.push_back(entry);
        return true;
    }
    bool OnArchiveEnd(ZPKArchiveInterface*, ZPKArchiveInterface*) override {
        ++ended_;
        return true;
    }
    bool OnEnd(ZPKArchiveInterface*) override { return true; }

    uint32_t total_ = 0;
    uint32_t packages_ = 0;
    uint32_t ended_ = 0;
    bool in_order_ = true;
    std::vector<ZPKFileEntryInterface*> entries_;
};

bool IsHidden(const TFileEntry* e) {
    return (e->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0;
}
bool IsDir(const TFileEntry* e) { return (e->dwFlags & NZPK_FILE_DIRECTORY) != 0; }

// The files the by-id walker lists from the root.
std::set<std::string> FilesById(TNZPKArchive* chain) {
    std::set<std::string> listed;
    TNZPKDirWalkerById walker(chain);
    std::vector<uint32_t> stack{SFileGetFileIdByName(chain, "")};
    if (stack.back() == kNoId) return listed;
    size_t budget = 100000;
    while (!stack.empty() && budget-- != 0) {
        const uint32_t dir = stack.back();
        stack.pop_back();
        if (!walker.OpenDir(dir)) {
            ADD_FAILURE() << "by-id walker cannot open directory id " << dir;
            continue;
        }
        for (uint32_t i = 0; i < walker.GetChildCount(); ++i) {
            const uint32_t id = walker.GetChildId(i);
            TFileEntry* e = SFileGetFileEntryById(chain, id);
            if (e == nullptr) {
                ADD_FAILURE() << "by-id walker lists id " << id << " without a row";
                continue;
            }
            if (IsDir(e)) {
                stack.push_back(id);
            } else if ((e->dwFlags & NZPK_FILE_DELETE_MARKER) != 0) {
                // The by-id walker leaves out marked rows only; a row removed from its package
                // (delete marker) is still listed, nameless. Left to the walker's owner.
                continue;
            } else if (!IsInternalZPKFileName(GetFileEntryName(e))) {
                listed.insert(Backslashed(GetFileEntryName(e)));
            }
        }
    }
    return listed;
}

// Everything a reader of the chain can ask must answer `state`; `seen` holds every file name
// of earlier states.
void CheckChain(TNZPKArchive* chain, const Tree& state, const std::set<std::string>& seen) {
    ASSERT_EQ(TreeDiff(ChainView(chain), state), "");
    const std::set<std::string> dirs = FoldersOf(state);

    auto check_lookups = [&](const char* how) {
        SCOPED_TRACE(how);
        for (const auto& [name, data] : state) {
            SCOPED_TRACE(name);
            TFileEntry* e = ChainFindEntryByName(chain, name.c_str());
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(IsHidden(e));
            EXPECT_FALSE(IsDir(e));
            EXPECT_EQ(e->dwFileSize, data.size());
            EXPECT_EQ(FindFileEntry_i(chain, name.c_str()), e);
            EXPECT_EQ(FindFileEntryByHash_i(chain, GetNameHash(name.c_str())), e);
            EXPECT_TRUE(chain->IsFile(name.c_str()));
            EXPECT_TRUE(chain->HasFile(name.c_str()));
        }
        for (const std::string& name : seen) {
            if (state.count(name) != 0) continue;
            SCOPED_TRACE("gone " + name);
            TFileEntry* e = ChainFindEntryByName(chain, name.c_str());
            if (dirs.count(name) != 0) {
                ASSERT_NE(e, nullptr);
                EXPECT_TRUE(IsDir(e));
                EXPECT_TRUE(chain->IsDirectory(name.c_str()));
            } else {
                // No row, or a row that hides the file (deleted); never a readable old file.
                EXPECT_TRUE(e == nullptr || IsHidden(e) || IsDir(e));
            }
            EXPECT_EQ(FindFileEntry_i(chain, name.c_str()), e);
        }
    };
    check_lookups("chain walk");
    ASSERT_TRUE(RebuildNameIndex(chain));
    check_lookups("name index");

    // File ids.
    ASSERT_TRUE(SFileInitFileIdMap(chain)) << zpk::GetLastError();
    uint32_t rows = 0;
    for (TNZPKArchive* ha : ChainPackagesOldestFirst(chain)) rows += ha->dwFileTableSize;
    EXPECT_EQ(SFileGetFileIdCount(chain), rows);
    for (const auto& [name, data] : state) {
        SCOPED_TRACE(name);
        const uint32_t id = SFileGetFileIdByName(chain, name.c_str());
        ASSERT_NE(id, kNoId);
        EXPECT_EQ(SFileGetFileEntryById(chain, id), ChainFindEntryByName(chain, name.c_str()));
        EXPECT_EQ(Backslashed(SFileGetFileNameById(chain, id)), name);
        EXPECT_TRUE(chain->IsFile(id));
        std::string got(data.size(), '\0');
        uint32_t read = 0;
        EXPECT_TRUE(
            data.empty() ||
            chain->ReadFileById(got.data(), static_cast<uint32_t>(got.size()), &read, 0, id, true));
        EXPECT_EQ(read, data.size());
        EXPECT_TRUE(got == data);
    }
    for (const std::string& name : seen) {
        if (state.count(name) != 0) continue;
        const uint32_t id = SFileGetFileIdByName(chain, name.c_str());
        if (dirs.count(name) != 0) {
            EXPECT_NE(id, kNoId) << name;
        } else if (id != kNoId) {
            TFileEntry* e = SFileGetFileEntryById(chain, id);
            EXPECT_TRUE(e != nullptr && IsDir(e)) << "gone file has an id: " << name;
        }
    }
    std::set<std::string> expected;
    for (const auto& [name, data] : state) expected.insert(name);
    EXPECT_EQ(FilesById(chain), expected);

    // The chain manager: every row of every package once, in order.
    CountingManagerCallback counter;
    ZPKArchieveManagerCallBack* callbacks[] = {&counter};
    ZPKArchieveManager manager;
    ASSERT_TRUE(manager.Traverse(AsArchiveInterface(chain), callbacks, 1));
    EXPECT_EQ(counter.total_, rows);
    EXPECT_EQ(counter.entries_.size(), rows);
    EXPECT_EQ(counter.packages_, SFileGetArchiveCount(chain));
    EXPECT_EQ(counter.ended_, SFileGetArchiveCount(chain));
    EXPECT_TRUE(counter.in_order_);
    for (uint32_t i = 0; i < counter.entries_.size(); ++i) {
        EXPECT_EQ(SFileGetFileEntryById(chain, i), counter.entries_[i]) << i;
    }
    SFileFreeFileIdMap(chain);
}

// ---- the series --------------------------------------------------------------------------------

// The file names of `now` that stand where `before` had a folder with files.
std::set<std::string> FilesOverFolders(const Tree& before, const Tree& now) {
    std::set<std::string> out;
    for (const auto& [name, data] : now) {
        for (const auto& [old, d] : before) {
            if (IsUnder(old, name)) {
                out.insert(name);
                break;
            }
        }
    }
    return out;
}

class ChainModelSeries : public ::testing::Test {
  protected:
    // One series: a base from the first state, `steps` later states as patches, and the checks
    // of the chain after each and of its copy, cumulative patch and backups at the end.
    void RunSeries(uint32_t seed, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        dir_ = std::make_unique<TempDir>("zpk_chain_model_");
        ASSERT_FALSE(dir_->Path().empty());
        patches_ = 0;
        first_.clear();
        current_.clear();
        seen_.clear();
        RunSteps(seed, steps);
        dir_.reset();
    }

    std::string PatchPath(size_t k) const {
        return dir_->File("patch" + std::to_string(k) + ".zpk");
    }

    // The base with every patch made so far.
    PackagePtr OpenChain(bool read_only = true) {
        PackagePtr chain(Open(dir_->File("base.zpk"), read_only));
        EXPECT_TRUE(chain) << zpk::GetLastError();
        if (!chain) return chain;
        for (size_t k = 1; k <= patches_; ++k) {
            EXPECT_TRUE(SFileOpenPatchArchive(chain.get(), PatchPath(k).c_str(), nullptr,
                                              static_cast<uint32_t>(k), read_only))
                << k << " " << zpk::GetLastError();
        }
        return chain;
    }

    // A patch from the chain so far to `state`. False (with the patch removed) when the library
    // refuses it; the refusal must be the documented one for a file over a folder.
    bool MakePatch(const Tree& state, std::mt19937& rng) {
        const std::string full_path = dir_->File("full.zpk");
        std::filesystem::remove(full_path);
        EXPECT_TRUE(BuildPackage(full_path, state, 200));
        PackagePtr chain = OpenChain();
        PackagePtr full(Open(full_path, true));
        if (!chain || !full) return false;
        const std::string path = PatchPath(patches_ + 1);
        TNZPKArchive* patch = nullptr;
        // Sometimes the patch starts too small: building it fails with 112, its entry count
        // grows, and building it again over what the failed run left must give the same view.
        const bool small = rng() % 3 == 0;
        EXPECT_TRUE(ZPKCreateArchive(path.c_str(), 0, small ? 1 + rng() % 6 : 200, &patch, 4096));
        if (patch == nullptr) return false;
        // A state that deletes nothing may also come as a patch without deletions.
        bool deletes = false;
        for (const auto& [name, data] : current_) deletes = deletes || state.count(name) == 0;
        const bool with_del = deletes || rng() % 2 == 0;
        bool made = false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            made = with_del ? SFileCreatePatchWithDel(chain.get(), full.get(), patch, nullptr)
                            : SFileCreatePatch(chain.get(), full.get(), patch, nullptr);
            if (made || zpk::GetLastError() != zpk::ERROR_DISK_FULL) break;
            EXPECT_TRUE(SFileSetMaxFileCount(patch, GetMaxFileCount(patch) * 2 + 8))
                << zpk::GetLastError();
        }
        if (!made) {
            const uint32_t error = zpk::GetLastError();
            SFileCloseArchive(patch, false);
            std::filesystem::remove(path);
            EXPECT_EQ(error, zpk::ERROR_BROKEN_DIRECTORY_TREE);
            EXPECT_FALSE(FilesOverFolders(current_, state).empty())
                << "patch refused without a file over a folder";
            return false;
        }
        // Entry-count changes between building and writing the patch.
        switch (rng() % 3) {
            case 0: {
                // As small as it goes: a patch that was never flushed has no list file row, so
                // it needs one row more than it uses for the list file its flush writes.
                // An empty patch needs the top directory's row as well (and zero is no count).
                const uint32_t in_use = RowsInUse(patch);
                for (uint32_t count = std::max(in_use, 1u); !SFileSetMaxFileCount(patch, count);
                     ++count) {
                    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
                    EXPECT_EQ(GetFileEntryByName(patch, LISTFILE_NAME), nullptr);
                    EXPECT_LT(count, in_use + (in_use == 0 ? 2 : 1));
                    if (count > in_use + 2) break;
                }
                break;
            }
            case 1:
                EXPECT_TRUE(SFileSetMaxFileCount(patch, 300)) << zpk::GetLastError();
                break;
            default:
                break;
        }
        EXPECT_TRUE(SFileCloseArchive(patch, true)) << zpk::GetLastError();
        ++patches_;
        return true;
    }

    void Step(const Tree& state, std::mt19937& rng) {
        for (const auto& [name, data] : state) seen_.insert(name);
        if (!MakePatch(state, rng)) {
            if (HasFailure()) return;
            // A file cannot take the place of a folder and delete the folder's files in one
            // patch: first the folder goes, then the file comes.
            Tree between = state;
            for (const std::string& name : FilesOverFolders(current_, state)) between.erase(name);
            ASSERT_TRUE(MakePatch(between, rng));
            current_ = between;
            ASSERT_TRUE(MakePatch(state, rng));
        }
        current_ = state;
        PackagePtr chain = OpenChain();
        ASSERT_TRUE(chain);
        ASSERT_EQ(SFileGetArchiveCount(chain.get()), patches_ + 1);
        CheckChain(chain.get(), state, seen_);
    }

    // The chain opened for writing: one package's entry count changed, the chain checked,
    // written, opened again and checked again.
    void ResizeInChain(std::mt19937& rng) {
        {
            PackagePtr chain = OpenChain(false);
            ASSERT_TRUE(chain);
            std::vector<TNZPKArchive*> packages = ChainPackagesOldestFirst(chain.get());
            // Sometimes a file is removed from the package that holds its newest row first: its
            // delete marker hides every older row of the name too.
            if (current_.size() > 1 && rng() % 2 == 0) {
                auto it = current_.begin();
                std::advance(it, rng() % current_.size());
                TNZPKArchive* holder = nullptr;
                ASSERT_NE(ChainFindEntryByName(chain.get(), it->first.c_str(), &holder), nullptr);
                ASSERT_TRUE(SFileDeleteFile(holder, it->first.c_str())) << zpk::GetLastError();
                if (holder == chain.get()) first_.erase(it->first);
                current_.erase(it);
            }
            TNZPKArchive* ha = packages[rng() % packages.size()];
            const uint32_t in_use = RowsInUse(ha);
            const uint32_t count = rng() % 2 == 0 ? in_use : in_use + 37;
            // File ids taken before the change still name the same files after it.
            ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
            std::map<std::string, uint32_t> ids;
            for (const auto& [name, data] : current_) {
                ids[name] = SFileGetFileIdByName(chain.get(), name.c_str());
            }
            ASSERT_TRUE(SFileSetMaxFileCount(ha, count)) << zpk::GetLastError();
            for (const auto& [name, id] : ids) {
                SCOPED_TRACE(name);
                TFileEntry* e = SFileGetFileEntryById(chain.get(), id);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e, ChainFindEntryByName(chain.get(), name.c_str()));
                EXPECT_EQ(SFileGetFileIdByName(chain.get(), name.c_str()), id);
                const std::string& data = current_.at(name);
                std::string got(data.size(), '\0');
                uint32_t read = 0;
                EXPECT_TRUE(data.empty() ||
                            chain->ReadFileById(got.data(), static_cast<uint32_t>(got.size()),
                                                &read, 0, id, true));
                EXPECT_TRUE(got == data);
            }
            std::set<std::string> expected;
            for (const auto& [name, data] : current_) expected.insert(name);
            EXPECT_EQ(FilesById(chain.get()), expected);
            SFileFreeFileIdMap(chain.get());
            CheckChain(chain.get(), current_, seen_);
            if (HasFailure()) return;
            // Closing with flush writes back every changed package of the chain.
            ASSERT_TRUE(SFileCloseArchive(chain.release(), true)) << zpk::GetLastError();
        }
        PackagePtr chain = OpenChain();
        ASSERT_TRUE(chain);
        CheckChain(chain.get(), current_, seen_);
    }

    // The chain copied into a fresh package equals its view and verifies.
    void CheckCopy() {
        PackagePtr chain = OpenChain();
        ASSERT_TRUE(chain);
        const std::string path = dir_->File("copy.zpk");
        std::filesystem::remove(path);
        TNZPKArchive* target = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 200, &target, 4096));
        ASSERT_TRUE(CopyAllFiles(chain.get(), target, nullptr)) << zpk::GetLastError();
        ASSERT_TRUE(SFileCloseArchive(target, true)) << zpk::GetLastError();
        PackagePtr copy(Open(path, true));
        ASSERT_TRUE(copy);
        EXPECT_EQ(TreeDiff(ChainView(copy.get()), current_), "");
        CheckChain(copy.get(), current_, seen_);
        PackagePtr verify(Open(path));
        ASSERT_TRUE(verify);
        EXPECT_TRUE(SFileVerifyAll(verify.get(), nullptr));
        EXPECT_TRUE(SFileVerifyAllRawData(verify.get()));
    }

    // One patch with deletions from the base to the whole chain: base and that patch give the
    // newest state too.
    void CheckCumulativePatch() {
        const std::string path = dir_->File("cumulative.zpk");
        {
            PackagePtr base(Open(dir_->File("base.zpk"), true));
            PackagePtr chain = OpenChain();
            ASSERT_TRUE(base && chain);
            TNZPKArchive* patch = nullptr;
            ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 300, &patch, 4096));
            const bool made = SFileCreatePatchWithDel(base.get(), chain.get(), patch, nullptr);
            const uint32_t error = zpk::GetLastError();
            SFileCloseArchive(patch, made);
            // Files of the base below a folder that a file of the newest state replaced cannot
            // be recorded as deleted (their folder is a file in the patch): refused.
            if (!FilesOverFolders(first_, current_).empty()) {
                EXPECT_FALSE(made);
                EXPECT_EQ(error, zpk::ERROR_BROKEN_DIRECTORY_TREE);
                return;
            }
            ASSERT_TRUE(made) << error;
        }
        PackagePtr chain(Open(dir_->File("base.zpk"), true));
        ASSERT_TRUE(chain);
        ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), path.c_str(), nullptr, 0, true));
        CheckChain(chain.get(), current_, seen_);
    }

    // Every package of the chain rebuilt from its backup (file data gone) and the chain
    // merged from the copy: the newest state again, for the files the copy holds.
    void CheckRebuiltChainMergedFromCopy() {
        std::vector<std::string> originals{dir_->File("base.zpk")};
        for (size_t k = 1; k <= patches_; ++k) originals.push_back(PatchPath(k));
        std::vector<std::string> rebuilt;
        for (size_t i = 0; i < originals.size(); ++i) {
            const std::string res = dir_->File("chain" + std::to_string(i) + ".res");
            rebuilt.push_back(dir_->File("rchain" + std::to_string(i) + ".zpk"));
            zpkcompress c;
            ASSERT_TRUE(c.Compress(originals[i].c_str(), res.c_str(), nullptr)) << c.GetLastError();
            ASSERT_TRUE(c.Decompress(res.c_str(), rebuilt.back().c_str(), nullptr))
                << c.GetLastMessage();
        }
        PackagePtr target(Open(rebuilt[0]));
        ASSERT_TRUE(target);
        for (size_t i = 1; i < rebuilt.size(); ++i) {
            ASSERT_TRUE(SFileOpenPatchArchive(target.get(), rebuilt[i].c_str(), nullptr, 0, false));
        }
        PackagePtr source(Open(dir_->File("copy.zpk"), true));
        ASSERT_TRUE(source);
        ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0)) << zpk::GetLastError();
        EXPECT_EQ(TreeDiff(ChainView(target.get()), current_), "");
        for (const auto& [name, data] : current_) {
            if (data.empty()) continue;
            TFileEntry* e = ChainFindEntryByName(target.get(), name.c_str());
            ASSERT_NE(e, nullptr) << name;
            EXPECT_TRUE(VerifyEntryPieces(e, nullptr, true)) << name;
        }

        // Merged from the original chain as well, every package is its original again.
        PackagePtr original_chain = OpenChain();
        ASSERT_TRUE(original_chain);
        ASSERT_TRUE(MergeArchive(original_chain.get(), target.get(), nullptr, 0))
            << zpk::GetLastError();
        target.reset();
        for (size_t i = 0; i < originals.size(); ++i) {
            SCOPED_TRACE(originals[i]);
            EXPECT_TRUE(test_support::ReadFileText(rebuilt[i]) ==
                        test_support::ReadFileText(originals[i]));
            PackagePtr ha(Open(rebuilt[i]));
            ASSERT_TRUE(ha);
            EXPECT_TRUE(SFileVerifyAll(ha.get(), nullptr));
        }
    }

    // Backup of one package, rebuilt and merged from the package: the package again.
    void CheckBackup(const std::string& path) {
        SCOPED_TRACE(path);
        const std::string original = test_support::ReadFileText(path);
        ASSERT_FALSE(original.empty());
        const std::string res = dir_->File("b.res");
        const std::string rebuilt = dir_->File("rebuilt.zpk");
        std::filesystem::remove(res);
        std::filesystem::remove(rebuilt);
        zpkcompress c;
        ASSERT_TRUE(c.Compress(path.c_str(), res.c_str(), nullptr)) << c.GetLastError();
        ASSERT_TRUE(c.Decompress(res.c_str(), rebuilt.c_str(), nullptr)) << c.GetLastMessage();
        {
            PackagePtr source(Open(path, true));
            PackagePtr target(Open(rebuilt));
            ASSERT_TRUE(source && target);
            // Sometimes the merge is cancelled part way first; the next one goes on from there.
            if (cancel_after_ != 0) {
                CancellingProgress progress(cancel_after_);
                ASSERT_TRUE(MergeArchive(source.get(), target.get(), &progress, 0));
            }
            ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0))
                << zpk::GetLastError();
        }
        cancel_after_ = cancel_after_ == 0 ? 3 : (cancel_after_ * 7) % 11;
        const std::string after = test_support::ReadFileText(rebuilt);
        ASSERT_EQ(after.size(), original.size());
        size_t first_diff = 0;
        while (first_diff < after.size() && after[first_diff] == original[first_diff]) ++first_diff;
        EXPECT_EQ(first_diff, after.size()) << "first differing byte";
        PackagePtr target(Open(rebuilt));
        ASSERT_TRUE(target);
        EXPECT_TRUE(SFileVerifyAll(target.get(), nullptr));
    }

    // A merge progress that asks to stop at its n-th question.
    class CancellingProgress : public ZPKMergeProgress {
      public:
        explicit CancellingProgress(uint32_t n) : n_(n) {}
        bool IsCancelled() override { return ++asked_ >= n_; }
        uint32_t OnProgress(uint32_t) override { return 0; }
        void OnBegin(uint64_t) override {}

      private:
        uint32_t n_;
        uint32_t asked_ = 0;
    };

    std::unique_ptr<TempDir> dir_;
    uint32_t cancel_after_ = 0;  // 0: the next backup merges without a cancelled run first
    size_t patches_ = 0;
    Tree first_;  // the files of the base package
    Tree current_;
    std::set<std::string> seen_;

  private:
    void RunSteps(uint32_t seed, int steps) {
        StateGenerator gen(seed);
        std::mt19937 rng(seed ^ 0x5bd1e995u);
        current_ = gen.First();
        first_ = current_;
        for (const auto& [name, data] : current_) seen_.insert(name);
        ASSERT_TRUE(BuildPackage(dir_->File("base.zpk"), current_, 200));
        {
            PackagePtr base = OpenChain();
            ASSERT_TRUE(base);
            CheckChain(base.get(), current_, seen_);
        }
        for (int step = 1; step <= steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const Tree next = gen.Next(current_);
            Step(next, rng);
            if (HasFailure()) return;
            if (rng() % 3 == 0) {
                ResizeInChain(rng);
                if (HasFailure()) return;
            }
        }
        {
            SCOPED_TRACE("copy");
            CheckCopy();
        }
        if (HasFailure()) return;
        {
            SCOPED_TRACE("cumulative patch");
            CheckCumulativePatch();
        }
        {
            SCOPED_TRACE("rebuilt chain");
            CheckRebuiltChainMergedFromCopy();
        }
        CheckBackup(dir_->File("base.zpk"));
        for (size_t k = 1; k <= patches_; ++k) CheckBackup(PatchPath(k));
        CheckBackup(dir_->File("copy.zpk"));
    }
};

class ChainModelTest : public ChainModelSeries, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ChainModelTest, EveryViewOfTheChainIsTheNewestState) { RunSeries(GetParam(), 7); }

// Longer runs for a fault hunt: ZPK_CHAIN_MODEL_SEEDS=n runs seeds 1000 to 1000 + n - 1 with
// ZPK_CHAIN_MODEL_STEPS steps each (14 when not set).
TEST_F(ChainModelSeries, FurtherSeedsOnRequest) {
    const char* seeds = std::getenv("ZPK_CHAIN_MODEL_SEEDS");
    if (seeds == nullptr || std::atoi(seeds) <= 0) GTEST_SKIP() << "ZPK_CHAIN_MODEL_SEEDS not set";
    const char* steps = std::getenv("ZPK_CHAIN_MODEL_STEPS");
    const int step_count = steps != nullptr && std::atoi(steps) > 0 ? std::atoi(steps) : 14;
    for (int i = 0; i < std::atoi(seeds) && !HasFailure(); ++i) {
        RunSeries(1000u + static_cast<uint32_t>(i), step_count);
    }
}

// ---- focused cases ------------------------------------------------------------------------------

class ChainModelCaseTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // A patch with deletions from `base_chain` to a package holding `state`.
    bool PatchTo(TNZPKArchive* base_chain, const Tree& state, const std::string& name) {
        const std::string full = dir_.File(name + ".full");
        EXPECT_TRUE(BuildPackage(full, state));
        PackagePtr full_ha(Open(full, true));
        TNZPKArchive* patch = nullptr;
        EXPECT_TRUE(ZPKCreateArchive(dir_.File(name).c_str(), 0, 100, &patch, 4096));
        if (!full_ha || patch == nullptr) return false;
        const bool ok = SFileCreatePatchWithDel(base_chain, full_ha.get(), patch, nullptr);
        const uint32_t error = zpk::GetLastError();
        EXPECT_TRUE(SFileCloseArchive(patch, ok) || !ok);
        zpk::SetLastError(error);
        return ok;
    }

    TempDir dir_{"zpk_chain_case_"};
};

// The base holds "b\\a"; patch 1 deletes it, patch 2 puts a file "b" where its folder was. One
// patch from the base to that chain cannot record the deletion of "b\\a" (its folder is the
// file "b" in that patch): it used to succeed without the record, and "b\\a" was then found by
// name again in base + patch.
TEST_F(ChainModelCaseTest, CumulativePatchOverAFolderThatBecameAFileIsRefused) {
    const Tree base_state{{"b\\a", Contents(3000, 1)}, {"k", Contents(10, 2)}};
    const Tree state1{{"k", Contents(10, 2)}};
    const Tree state2{{"k", Contents(10, 2)}, {"b", Contents(500, 3)}};
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), base_state));
    {
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        ASSERT_TRUE(base && PatchTo(base.get(), state1, "p1.zpk")) << zpk::GetLastError();
        ASSERT_TRUE(
            SFileOpenPatchArchive(base.get(), dir_.File("p1.zpk").c_str(), nullptr, 0, true));
        ASSERT_TRUE(PatchTo(base.get(), state2, "p2.zpk")) << zpk::GetLastError();
    }
    PackagePtr base(Open(dir_.File("base.zpk"), true));
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(base && chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p1.zpk").c_str(), nullptr, 0, true));
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p2.zpk").c_str(), nullptr, 0, true));
    EXPECT_EQ(TreeDiff(ChainView(chain.get()), state2), "");
    TFileEntry* gone = ChainFindEntryByName(chain.get(), "b\\a");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(IsHidden(gone));

    TNZPKArchive* patch = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("cum.zpk").c_str(), 0, 100, &patch, 4096));
    EXPECT_FALSE(SFileCreatePatchWithDel(base.get(), chain.get(), patch, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BROKEN_DIRECTORY_TREE);
    SFileCloseArchive(patch, false);
}

// A package never flushed has no list file row: an entry count equal to its rows in use would
// leave its flush without a row for the list file (112 at close, and files without names).
TEST_F(ChainModelCaseTest, EntryCountOfAPackageNeverFlushedKeepsARowForTheListFile) {
    const std::string path = dir_.File("p.zpk");
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 50, &ha, 4096));
    ASSERT_TRUE(AddFile(ha, "d\\x.txt", Contents(5000, 1)));
    ASSERT_TRUE(AddFile(ha, "y.bin", Contents(100, 2)));
    ASSERT_EQ(GetFileEntryByName(ha, LISTFILE_NAME), nullptr);
    const uint32_t in_use = RowsInUse(ha);
    const uint32_t count_before = GetMaxFileCount(ha);
    EXPECT_FALSE(SFileSetMaxFileCount(ha, in_use));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(GetMaxFileCount(ha), count_before);
    ASSERT_TRUE(SFileSetMaxFileCount(ha, in_use + 1)) << zpk::GetLastError();
    ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    PackagePtr back(Open(path, true));
    ASSERT_TRUE(back);
    EXPECT_EQ(TreeDiff(ChainView(back.get()),
                       Tree{{"d\\x.txt", Contents(5000, 1)}, {"y.bin", Contents(100, 2)}}),
              "");
    // Once flushed, the list file's row is the one the next list file takes.
    PackagePtr again(Open(path));
    ASSERT_TRUE(again);
    EXPECT_TRUE(SFileSetMaxFileCount(again.get(), RowsInUse(again.get())));
}

// A package keeps the bytes of a removed file (and of anything else no row claims any more).
// No file of the package covers them, so merging the package into its rebuilt backup used to
// leave those pieces missing: the result differed from the package and failed verification.
TEST_F(ChainModelCaseTest, MergeIntoARebuiltBackupRestoresPiecesNoFileCovers) {
    const std::string path = dir_.File("p.zpk");
    ASSERT_TRUE(BuildPackage(path, {{"a.txt", Contents(20000, 1)},
                                    {"b\\gone.bin", Contents(40000, 2)},
                                    {"c.txt", Contents(5000, 3)}}));
    {
        PackagePtr ha(Open(path));
        ASSERT_TRUE(ha);
        ASSERT_TRUE(SFileDeleteFile(ha.get(), "b\\gone.bin"));
        ASSERT_TRUE(SFileCloseArchive(ha.release(), true));
    }
    const std::string original = test_support::ReadFileText(path);
    zpkcompress c;
    ASSERT_TRUE(c.Compress(path.c_str(), dir_.File("p.res").c_str(), nullptr));
    ASSERT_TRUE(c.Decompress(dir_.File("p.res").c_str(), dir_.File("r.zpk").c_str(), nullptr));
    {
        PackagePtr source(Open(path, true));
        PackagePtr target(Open(dir_.File("r.zpk")));
        ASSERT_TRUE(source && target);
        ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0)) << zpk::GetLastError();
    }
    EXPECT_TRUE(test_support::ReadFileText(dir_.File("r.zpk")) == original);
    PackagePtr rebuilt(Open(dir_.File("r.zpk")));
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(SFileVerifyAll(rebuilt.get(), nullptr));
}

// A new package has no list file row yet; its flush writes the list into a fresh row. A copy
// or a deletion record that took that last row made the flush fail (112) after the whole
// patch was built, and the package reopened without names. The row is kept back: the copy
// is refused before anything changes, and succeeds once the table has grown.
TEST_F(ChainModelCaseTest, CopiesAndDeletionRecordsKeepTheRowOfTheListFile) {
    const Tree tree{{"x.txt", Contents(3000, 1)}, {"y.txt", Contents(4000, 2)}};
    ASSERT_TRUE(BuildPackage(dir_.File("src.zpk"), tree));
    PackagePtr source(Open(dir_.File("src.zpk"), true));
    ASSERT_TRUE(source);
    {
        // Three rows: the root, x.txt and the list file; y.txt does not fit.
        TNZPKArchive* target = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("copy.zpk").c_str(), 0, 1, &target, 4096));
        PackagePtr guard(target);
        ASSERT_EQ(target->dwMaxFileCount, 3u);
        EXPECT_FALSE(CopyAllFiles(source.get(), target, nullptr));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
        EXPECT_EQ(RowsInUse(target), 2u);
        ASSERT_TRUE(SFileSetMaxFileCount(target, 10));
        ASSERT_TRUE(CopyAllFiles(source.get(), target, nullptr)) << zpk::GetLastError();
        ASSERT_TRUE(SFileCloseArchive(guard.release(), true)) << zpk::GetLastError();
        PackagePtr copy(Open(dir_.File("copy.zpk"), true));
        ASSERT_TRUE(copy);
        EXPECT_EQ(TreeDiff(ChainView(copy.get()), tree), "");
    }
    {
        // A deletion record of y.txt needs the root and its own row: with two rows in all,
        // nothing is left for the list file.
        ASSERT_TRUE(BuildPackage(dir_.File("new.zpk"), {{"x.txt", Contents(3000, 1)}}));
        PackagePtr now(Open(dir_.File("new.zpk"), true));
        TNZPKArchive* patch = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("del.zpk").c_str(), 0, 0, &patch, 4096));
        PackagePtr guard(patch);
        EXPECT_FALSE(SFileCreatePatchWithDel(source.get(), now.get(), patch, nullptr));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
        ASSERT_TRUE(SFileSetMaxFileCount(patch, 5));
        ASSERT_TRUE(SFileCreatePatchWithDel(source.get(), now.get(), patch, nullptr))
            << zpk::GetLastError();
        ASSERT_TRUE(SFileCloseArchive(guard.release(), true)) << zpk::GetLastError();
        PackagePtr chain(Open(dir_.File("src.zpk"), true));
        ASSERT_TRUE(chain);
        ASSERT_TRUE(
            SFileOpenPatchArchive(chain.get(), dir_.File("del.zpk").c_str(), nullptr, 0, true));
        EXPECT_EQ(TreeDiff(ChainView(chain.get()), {{"x.txt", Contents(3000, 1)}}), "");
    }
}

// An attached patch may number its own rows (it walks as itself alone). Those numbers must
// not leak into the chain's table: the chain's walk kept a row's earlier id, so a name the
// patch holds answered the id of a base row, and reading by that id gave another file.
TEST_F(ChainModelCaseTest, IdsOfAnAttachedPatchDoNotLeakIntoTheChainsIds) {
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"),
                             {{"a.txt", Contents(100, 1)}, {"b.txt", Contents(200, 2)}}));
    ASSERT_TRUE(BuildPackage(dir_.File("p.zpk"), {{"c.txt", Contents(300, 3)}}));
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p.zpk").c_str(), nullptr, 0, true));
    TNZPKArchive* patch = ChainPackagesNewestFirst(chain.get()).front();
    ASSERT_NE(patch, chain.get());
    ASSERT_TRUE(SFileInitFileIdMap(patch));
    const uint32_t own_id = SFileGetFileIdByName(patch, "c.txt");
    ASSERT_NE(own_id, kNoId);
    EXPECT_EQ(SFileGetFileEntryById(patch, own_id), ChainFindEntryByName(patch, "c.txt"));

    // The chain numbers its rows only once no package of it carries numbers of its own.
    if (SFileInitFileIdMap(chain.get())) {
        const uint32_t id = SFileGetFileIdByName(chain.get(), "c.txt");
        EXPECT_EQ(SFileGetFileEntryById(chain.get(), id),
                  ChainFindEntryByName(chain.get(), "c.txt"));
        SFileFreeFileIdMap(chain.get());
    } else {
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_ID_MAP);
    }
    SFileFreeFileIdMap(patch);
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        const uint32_t id = SFileGetFileIdByName(chain.get(), name);
        EXPECT_EQ(SFileGetFileEntryById(chain.get(), id), ChainFindEntryByName(chain.get(), name))
            << name;
    }
    // The patch's own numbers went with its table.
    EXPECT_EQ(SFileGetFileEntryById(patch, own_id), nullptr);
}

// An attached patch with its own id table changes its entry count: the ids must name the
// moved rows, not the freed table (the change updated the chain head's table only).
TEST_F(ChainModelCaseTest, EntryCountChangeOfAPatchKeepsItsOwnIdsValid) {
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), {{"a.txt", Contents(100, 1)}}));
    ASSERT_TRUE(BuildPackage(dir_.File("p.zpk"),
                             {{"c.txt", Contents(300, 3)}, {"d\\e.txt", Contents(5000, 4)}}));
    PackagePtr chain(Open(dir_.File("base.zpk")));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p.zpk").c_str(), nullptr, 0, false));
    TNZPKArchive* patch = ChainPackagesNewestFirst(chain.get()).front();
    ASSERT_TRUE(SFileInitFileIdMap(patch));
    std::map<std::string, uint32_t> ids;
    for (const char* name : {"c.txt", "d\\e.txt"}) ids[name] = SFileGetFileIdByName(patch, name);
    for (const uint32_t count : {40u, RowsInUse(patch)}) {
        ASSERT_TRUE(SFileSetMaxFileCount(patch, count)) << zpk::GetLastError();
        for (const auto& [name, id] : ids) {
            TFileEntry* e = SFileGetFileEntryById(patch, id);
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e, ChainFindEntryByName(patch, name.c_str())) << name;
            EXPECT_EQ(SFileGetFileIdByName(patch, name.c_str()), id) << name;
        }
    }
}

// A patch with nothing in it has no row at all, not even the top directory's, which its list
// file needs as well: a count of one row was taken, and the flush failed with 112.
TEST_F(ChainModelCaseTest, EntryCountOfAnEmptyPackageKeepsRowsForTheTopDirectoryAndList) {
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("e.zpk").c_str(), 0, 5, &ha, 4096));
    PackagePtr guard(ha);
    // Zero is no count at all (87), whatever the rows in use.
    EXPECT_FALSE(SFileSetMaxFileCount(ha, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileSetMaxFileCount(ha, 1));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    ASSERT_TRUE(SFileSetMaxFileCount(ha, 2)) << zpk::GetLastError();
    ASSERT_TRUE(SFileCloseArchive(guard.release(), true)) << zpk::GetLastError();
    PackagePtr back(Open(dir_.File("e.zpk"), true));
    ASSERT_TRUE(back);
    EXPECT_EQ(TreeDiff(ChainView(back.get()), {}), "");
}

// The base holds the file "d\\f"; the patch makes it a folder with "d\\f\\g", which is then
// removed from the patch: the chain has an empty folder where the base's file was. One patch
// from the base to that chain copies no file below the folder, so nothing made the folder in
// it, and the deletion pass took the folder for the file's successor: base + patch showed
// "d\\f" again.
TEST_F(ChainModelCaseTest, CumulativePatchHidesAFileThatBecameAnEmptyFolder) {
    const Tree base_state{{"d\\f", Contents(3000, 1)}, {"k", Contents(10, 2)}};
    const Tree state1{{"d\\f\\g", Contents(500, 3)}, {"k", Contents(10, 2)}};
    const Tree state2{{"k", Contents(10, 2)}};
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), base_state));
    {
        PackagePtr chain(Open(dir_.File("base.zpk"), true));
        ASSERT_TRUE(chain && PatchTo(chain.get(), state1, "p1.zpk")) << zpk::GetLastError();
    }
    {
        PackagePtr patch(Open(dir_.File("p1.zpk")));
        ASSERT_TRUE(patch);
        ASSERT_TRUE(SFileDeleteFile(patch.get(), "d\\f\\g"));
        ASSERT_TRUE(SFileCloseArchive(patch.release(), true));
    }
    {
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        PackagePtr chain(Open(dir_.File("base.zpk"), true));
        ASSERT_TRUE(base && chain);
        ASSERT_TRUE(
            SFileOpenPatchArchive(chain.get(), dir_.File("p1.zpk").c_str(), nullptr, 0, true));
        ASSERT_EQ(TreeDiff(ChainView(chain.get()), state2), "");
        ASSERT_TRUE(IsDir(ChainFindEntryByName(chain.get(), "d\\f")));
        TNZPKArchive* patch = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("cum.zpk").c_str(), 0, 100, &patch, 4096));
        PackagePtr guard(patch);
        ASSERT_TRUE(SFileCreatePatchWithDel(base.get(), chain.get(), patch, nullptr))
            << zpk::GetLastError();
        ASSERT_TRUE(SFileCloseArchive(guard.release(), true)) << zpk::GetLastError();
    }
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("cum.zpk").c_str(), nullptr, 0, true));
    EXPECT_EQ(TreeDiff(ChainView(chain.get()), state2), "");
    TFileEntry* e = ChainFindEntryByName(chain.get(), "d\\f");
    EXPECT_TRUE(e == nullptr || IsHidden(e) || IsDir(e));
}

// A package whose tables are keyed by a password: its backup keeps the keyed tables, and the
// rebuilt package merged from the original (both opened with the password) is the original.
TEST_F(ChainModelCaseTest, BackupOfAPackageWithAPasswordRebuildsAndMerges) {
    const std::string path = dir_.File("s.zpk");
    const std::string option = "?password=pw";
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive((path + option).c_str(), 0, 20, &ha, 4096));
    ASSERT_TRUE(AddFile(ha, "d\\a.txt", Contents(30000, 1)));
    ASSERT_TRUE(AddFile(ha, "b.bin", Contents(5000, 2)));
    ASSERT_TRUE(SFileCloseArchive(ha, true));
    const std::string original = test_support::ReadFileText(path);
    zpkcompress c;
    ASSERT_TRUE(c.Compress((path + option).c_str(), dir_.File("s.res").c_str(), nullptr))
        << c.GetLastError();
    ASSERT_TRUE(c.Decompress(dir_.File("s.res").c_str(), dir_.File("r.zpk").c_str(), nullptr));
    {
        PackagePtr source(Open(path + option, true));
        PackagePtr target(Open(dir_.File("r.zpk") + option));
        ASSERT_TRUE(source && target);
        ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0)) << zpk::GetLastError();
    }
    EXPECT_TRUE(test_support::ReadFileText(dir_.File("r.zpk")) == original);
    PackagePtr rebuilt(Open(dir_.File("r.zpk") + option));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(TreeDiff(ChainView(rebuilt.get()),
                       {{"d\\a.txt", Contents(30000, 1)}, {"b.bin", Contents(5000, 2)}}),
              "");
    EXPECT_TRUE(SFileVerifyAll(rebuilt.get(), nullptr));
}

// A patch opened read-only cannot take a patch: refused (5) even when nothing changed, where
// it used to answer true without a byte written.
TEST_F(ChainModelCaseTest, PatchIntoAReadOnlyPackageIsRefusedEvenWhenNothingChanged) {
    const Tree tree{{"a.txt", Contents(100, 1)}};
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), tree));
    ASSERT_TRUE(BuildPackage(dir_.File("same.zpk"), tree));
    ASSERT_TRUE(BuildPackage(dir_.File("ro.zpk"), {}));
    PackagePtr base(Open(dir_.File("base.zpk"), true));
    PackagePtr same(Open(dir_.File("same.zpk"), true));
    PackagePtr ro(Open(dir_.File("ro.zpk"), true));
    ASSERT_TRUE(base && same && ro);
    EXPECT_FALSE(SFileCreatePatch(base.get(), same.get(), ro.get(), nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SFileCreatePatchWithDel(base.get(), same.get(), ro.get(), nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

// A full package with a removed file: its deleted rows are the removed file's and, once the
// package changed, the list file's. A copy counted both as free, took the list's row, and
// the flush then had no row for the list (112, and the package reopened without names). The
// copy is counted as the writer counts an add (fresh rows) and refused like one.
TEST_F(ChainModelCaseTest, CopyIntoAFullPackageLeavesTheListFileItsRow) {
    const std::string path = dir_.File("t.zpk");
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(path.c_str(), 0, 3, &ha, 4096));
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(AddFile(ha, name, Contents(100, 1)));
    ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    ASSERT_TRUE(BuildPackage(dir_.File("s.zpk"), {{"x", Contents(100, 4)}}));
    PackagePtr source(Open(dir_.File("s.zpk"), true));
    PackagePtr target(Open(path));
    ASSERT_TRUE(source && target);
    ASSERT_EQ(target->dwFileTableSize, target->dwMaxFileCount);
    ASSERT_TRUE(SFileDeleteFile(target.get(), "a"));
    EXPECT_FALSE(AddFile(target.get(), "y", Contents(100, 5)));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_FALSE(CopyAllFiles(source.get(), target.get(), nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    ASSERT_TRUE(SFileCloseArchive(target.release(), true)) << zpk::GetLastError();
    PackagePtr back(Open(path, true));
    ASSERT_TRUE(back);
    EXPECT_EQ(TreeDiff(ChainView(back.get()), {{"b", Contents(100, 1)}, {"c", Contents(100, 1)}}),
              "");
}

// Dropping ids through an attached patch that the chain numbered leaves the chain's ids
// alone: the patch's rows used to lose their ids while the chain's table still named them,
// so the chain no longer found the patch's files by name and its walker left them out.
TEST_F(ChainModelCaseTest, DroppingIdsThroughAnAttachedPatchLeavesTheChainsIds) {
    ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), {{"a.txt", Contents(100, 1)}}));
    ASSERT_TRUE(BuildPackage(dir_.File("p.zpk"), {{"c.txt", Contents(300, 3)}}));
    PackagePtr chain(Open(dir_.File("base.zpk"), true));
    ASSERT_TRUE(chain);
    ASSERT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("p.zpk").c_str(), nullptr, 0, true));
    ASSERT_TRUE(SFileInitFileIdMap(chain.get()));
    const uint32_t id = SFileGetFileIdByName(chain.get(), "c.txt");
    ASSERT_NE(id, kNoId);
    SFileFreeFileIdMap(ChainPackagesNewestFirst(chain.get()).front());
    EXPECT_EQ(SFileGetFileIdByName(chain.get(), "c.txt"), id);
    EXPECT_EQ(FilesById(chain.get()), (std::set<std::string>{"a.txt", "c.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChainModelTest, ::testing::Values(1u, 3u, 6u, 7u));

}  // namespace
