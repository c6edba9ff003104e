// Copying a chain into a package and merging a source chain into a damaged target: stored
// bytes move only between compatible packages, and a target piece is marked verified only
// when its bytes match the target's own piece digest.
#include "patch_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_id_map.h"
#include "file_verify.h"
#include "name_hash.h"
#include "package_io.h"
#include "patch_chain.h"
#include "patch_create.h"
#include "platform/last_error.h"
#include "support/chain_test_util.h"
#include "zpk/zpk_lib.h"

using namespace chain_test;

namespace {

// Names use backslashes as folder separators. Sizes run from 1 byte to 70000, with h.txt at
// exactly 16384, so tiny, round and larger files all pass through the copy and merge paths. The
// second argument of Contents is a seed, different for each file, so a mix-up between two files
// shows up as a content mismatch.
Tree BaseTree() {
    return {{"a.txt", Contents(100, 1)},        {"big\\b.bin", Contents(70000, 2)},
            {"big\\c.bin", Contents(50000, 3)}, {"d\\e\\f.txt", Contents(9000, 4)},
            {"gone.txt", Contents(2000, 5)},    {"g.txt", Contents(33000, 6)},
            {"h.txt", Contents(16384, 7)},      {"i.txt", Contents(1, 8)}};
}

// Covers the kinds of change a patch must carry: two files replaced with a different size, one
// removed and one added in a new folder. The other five stay as in BaseTree. The result has eight
// files, which is the number of finished reports expected when the chain is copied.
Tree NewTree() {
    Tree t = BaseTree();
    t["a.txt"] = Contents(120, 11);
    t["big\\c.bin"] = Contents(52000, 12);
    t.erase("gone.txt");
    t["n\\new.txt"] = Contents(25000, 13);
    return t;
}

// Both ends are inclusive, so loops over a range must use p <= last. A default range of 0 to 0
// still covers piece 0; it does not mean empty.
struct PieceRange {
    uint32_t first = 0;
    uint32_t last = 0;
};

// Pieces are counted from the start of the file on disk, so HeaderPos is added to the row's offset
// before dividing. The stored extent must not be zero, because last is taken from the final stored
// byte. A missing name records a failure and returns the default range.
PieceRange PiecesOf(TNZPKArchive* ha, const std::string& name) {
    TFileEntry* e = GetFileEntryByName(ha, name.c_str());
    EXPECT_NE(e, nullptr) << name;
    if (e == nullptr) return {};
    const uint64_t start = ha->HeaderPos + e->ByteOffset;
    const uint64_t extent = StoredExtentOf(ha, e);
    const uint32_t p = ha->Header.dwMD5PieceSize;
    // The - 1 keeps a file that ends on a piece boundary out of the next piece. With p = 4096,
    // start = 4096 and extent = 4096, both ends are 1; without it, last would be 8192 / 4096 = 2.
    // With start = 5000 and extent = 4000, the range is 1 to 2.
    return {static_cast<uint32_t>(start / p), static_cast<uint32_t>((start + extent - 1) / p)};
}

// Returns a copy, so the result is a snapshot: take it after the merge, and take it again if the
// package changes. A package without a bitmap gives an empty vector.
std::vector<uint8_t> BitmapOf(TNZPKArchive* ha) {
    uint32_t size = 0;
    uint8_t* bitmap = SFileGetBitmap(ha, &size);
    return bitmap != nullptr ? std::vector<uint8_t>(bitmap, bitmap + size) : std::vector<uint8_t>{};
}

// How a test spoils one file of the target.
enum class Spoil { kCleared, kDamaged };

// Zeroes (cleared: bitmap 0) or scribbles over (damaged: bitmap 2) a file's stored bytes.
void SpoilFile(TNZPKArchive* ha, const std::string& name, Spoil how) {
    // The ASSERT checks in this helper leave the helper alone, not the calling test, which carries
    // on after a failure here.
    TFileEntry* e = GetFileEntryByName(ha, name.c_str());
    ASSERT_NE(e, nullptr) << name;
    const uint64_t start = ha->HeaderPos + e->ByteOffset;
    const uint64_t extent = StoredExtentOf(ha, e);
    // Damage from outside the library: written past the rollback journal, so that closing
    // the package does not undo it.
    if (how == Spoil::kCleared) {
        const std::vector<uint8_t> zeros(static_cast<size_t>(extent), 0);
        ASSERT_TRUE(PackageWriteUnsaved(ha, start, zeros.data(), zeros.size()));
    } else {
        // At most 300 bytes are overwritten, starting a third of the way in. For an extent of 9000
        // that is bytes 3000 to 3299, so the start of the file stays intact and the damage has to
        // be found by digest.
        std::vector<uint8_t> junk(static_cast<size_t>(std::min<uint64_t>(extent, 300)), 0xA5);
        ASSERT_TRUE(PackageWriteUnsaved(ha, start + extent / 3, junk.data(), junk.size()));
    }
    // The whole range is marked, including pieces the junk did not touch. Marking works by piece
    // and not by file, so a piece that also holds bytes of a neighbouring file would be marked for
    // both.
    const PieceRange r = PiecesOf(ha, name);
    for (uint32_t p = r.first; p <= r.last; ++p) {
        SetBitmapByte(ha, p, how == Spoil::kCleared ? ZPK_PIECE_MISSING : ZPK_PIECE_FAILED);
    }
    // The marks are stored in the package because the tests close it and open it again before
    // merging.
    ASSERT_TRUE(SFileWriteBitmap(ha));
}

// Counts the questions and reports of a merge and can cancel it after a chosen number of
// questions. The counters are public so that tests can read them directly.
class CountingMergeProgress : public ZPKMergeProgress {
  public:
    // The increment comes first in the condition, so questions are counted even when cancelling is
    // off, which is what cancel_after_ == 0 means. With cancel_after_ = 1, the first question
    // tests 1 > 1 and goes on, the second tests 2 > 1 and cancels.
    bool IsCancelled() override { return ++asked_ > cancel_after_ && cancel_after_ != 0; }
    uint32_t OnProgress(uint32_t bytes) override {
        reported_ += bytes;
        ++reports_;
        return 20000;
    }
    void OnBegin(uint64_t total) override { total_ = total; }

    uint32_t asked_ = 0;
    uint32_t cancel_after_ = 0;
    uint64_t reported_ = 0;
    uint32_t reports_ = 0;
    uint64_t total_ = 0;
};

// Counts finished reports, and checks that whenever a report says finished, the amount done equals
// the total.
class CountingPatchProgress : public ZPKPatchProgress {
  public:
    void progress(double total, double done, const char*, bool finished) override {
        ++calls_;
        if (finished) {
            ++finished_;
            EXPECT_EQ(total, done);
        }
    }
    int calls_ = 0;
    int finished_ = 0;
};

class PatchMergeTest : public ::testing::Test {
  protected:
    // Every test starts from the same three packages: base, full, and a patch made from the
    // difference between them. Base and full are opened for reading, and their handles close when
    // SetUp ends, so tests can open or copy the files afterwards.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(BuildPackage(dir_.File("base.zpk"), BaseTree()));
        ASSERT_TRUE(BuildPackage(dir_.File("full.zpk"), NewTree()));
        PackagePtr base(Open(dir_.File("base.zpk"), true));
        PackagePtr full(Open(dir_.File("full.zpk"), true));
        ASSERT_TRUE(base && full);
        // WritePatch returns no result to test, so this wrapper is what stops SetUp when an
        // assertion inside it fails.
        ASSERT_NO_FATAL_FAILURE(
            WritePatch(dir_.File("patch.zpk"), base.get(), full.get(), true, 100));
    }

    // base + patch: the view is NewTree().
    PackagePtr OpenSourceChain() {
        // The older package is opened first and the patch is attached to it. Callers hold just the
        // base handle, and failures are recorded with EXPECT because a function that returns a
        // value cannot use ASSERT.
        PackagePtr chain(Open(dir_.File("base.zpk"), true));
        EXPECT_TRUE(chain);
        if (chain) {
            EXPECT_TRUE(SFileOpenPatchArchive(chain.get(), dir_.File("patch.zpk").c_str(), nullptr,
                                              0, true));
        }
        return chain;
    }

    // A byte copy of full.zpk, the target of the merges.
    std::string TargetCopy(const std::string& name) {
        // Tests spoil their own copy and never full.zpk itself. Each name must be new within the
        // test's folder, since copy_file fails when the destination exists.
        const std::string path = dir_.File(name);
        std::filesystem::copy_file(dir_.File("full.zpk"), path);
        return path;
    }

    TempDir dir_;
};

TEST_F(PatchMergeTest, CopyingAChainGivesItsView) {
    PackagePtr chain = OpenSourceChain();
    // Checks the source view first, so a failure further down points to the copy and not to the
    // patch.
    ASSERT_EQ(ChainView(chain.get()), NewTree());
    TNZPKArchive* target = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("copy.zpk").c_str(), 0, 100, &target, 4096));
    CountingPatchProgress progress;
    ASSERT_TRUE(CopyAllFiles(chain.get(), target, &progress)) << zpk::GetLastError();
    EXPECT_EQ(progress.finished_, static_cast<int>(NewTree().size()));
    // The package must be closed here, before it is opened again below, so that the checks read
    // what reached the disk and not the state in memory.
    ASSERT_TRUE(SFileCloseArchive(target, true));

    PackagePtr copy(Open(dir_.File("copy.zpk")));
    ASSERT_TRUE(copy) << zpk::GetLastError();
    EXPECT_EQ(ChainView(copy.get()), NewTree());
    // The deleted file is not carried over at all.
    EXPECT_EQ(GetFileEntryByName(copy.get(), "gone.txt"), nullptr);
    EXPECT_TRUE(SFileVerifyAll(copy.get(), nullptr));
    EXPECT_TRUE(SFileVerifyAllRawData(copy.get()));
}

TEST_F(PatchMergeTest, MergeRepairsClearedAndDamagedFiles) {
    const std::string target_path = TargetCopy("target.zpk");
    const std::vector<std::pair<std::string, Spoil>> spoiled = {
        {"big\\b.bin", Spoil::kCleared},
        {"big\\c.bin", Spoil::kDamaged},
        {"d\\e\\f.txt", Spoil::kCleared},
        {"n\\new.txt", Spoil::kDamaged},
    };
    {
        PackagePtr target(Open(target_path));
        ASSERT_TRUE(target);
        for (const auto& [name, how] : spoiled) SpoilFile(target.get(), name, how);
        // Proves that the spoiling is noticed; otherwise the success after the merge would say
        // nothing about a repair.
        EXPECT_FALSE(SFileVerifyAll(target.get(), nullptr));
    }
    PackagePtr source = OpenSourceChain();
    PackagePtr target(Open(target_path));
    ASSERT_TRUE(source && target);
    CountingMergeProgress progress;
    ASSERT_TRUE(MergeArchive(source.get(), target.get(), &progress, 0)) << zpk::GetLastError();
    // The announced total is the position of the HET table in the target, not the summed size of
    // the four spoiled files.
    EXPECT_EQ(progress.total_, target->Header.HetTablePos64);
    EXPECT_GT(progress.reports_, 0u);
    const std::vector<uint8_t> bitmap = BitmapOf(target.get());
    for (const auto& [name, how] : spoiled) {
        const PieceRange r = PiecesOf(target.get(), name);
        for (uint32_t p = r.first; p <= r.last; ++p) {
            EXPECT_EQ(bitmap[p], ZPK_PIECE_VERIFIED) << name << " piece " << p;
        }
    }
    // Closes the writable handle before the file is opened again. The bitmap was checked on the
    // live package; the checks below repeat the judgement on what is stored.
    target.reset();
    PackagePtr reopened(Open(target_path));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(SFileVerifyAll(reopened.get(), nullptr));
    EXPECT_EQ(ChainView(reopened.get()), NewTree());
}

TEST_F(PatchMergeTest, MergeOfAWhollyClearedTargetRestoresEveryPiece) {
    const std::string target_path = TargetCopy("cleared.zpk");
    {
        PackagePtr target(Open(target_path));
        ASSERT_TRUE(target);
        // With every named file cleared, nothing in the view can be restored from the target
        // itself: all file data has to come from the source chain. This merge also shows that a
        // null progress object is accepted.
        for (const auto& [name, data] : NewTree()) SpoilFile(target.get(), name, Spoil::kCleared);
    }
    PackagePtr source = OpenSourceChain();
    PackagePtr target(Open(target_path));
    ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0));
    target.reset();
    PackagePtr reopened(Open(target_path));
    EXPECT_TRUE(SFileVerifyAll(reopened.get(), nullptr));
    EXPECT_EQ(ChainView(reopened.get()), NewTree());
}

TEST_F(PatchMergeTest, FacadeMergeObjectRepairsTheTarget) {
    const std::string target_path = TargetCopy("facade.zpk");
    {
        PackagePtr target(Open(target_path));
        SpoilFile(target.get(), "g.txt", Spoil::kDamaged);
    }
    // Runs the same repair through the interface objects instead of the free functions. Whatever
    // the library hands out is given back before the library is released: first the merger, then
    // both packages.
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ASSERT_NE(lib, nullptr);
    ZPKArchiveInterface* source = lib->OpenArchive(dir_.File("base.zpk").c_str(), 0, true);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->OpenPatchArchive(dir_.File("patch.zpk").c_str(), 0, true));
    ZPKArchiveInterface* target = lib->OpenArchive(target_path.c_str(), 0, false);
    ASSERT_NE(target, nullptr);
    ZPKMergeFile* merger = lib->CreateMergeFile();
    ASSERT_NE(merger, nullptr);
    EXPECT_TRUE(merger->Merge(source, target, nullptr, 0));
    // A null source is answered with false. The call comes after the successful merge, so the
    // final verification also shows that it did not spoil the repaired target.
    EXPECT_FALSE(merger->Merge(nullptr, target, nullptr, 0));
    lib->DestroyMergeFile(merger);
    EXPECT_TRUE(lib->CloseArchive(source, false));
    // The target has to be closed before the verification below opens the same path.
    EXPECT_TRUE(lib->CloseArchive(target, false));
    ZPKDllReleaseInterface(lib);
    PackagePtr reopened(Open(target_path));
    EXPECT_TRUE(SFileVerifyAll(reopened.get(), nullptr));
}

TEST_F(PatchMergeTest, MergeRepairsEachFileInThePackageOfTheTargetChainThatHoldsIt) {
    // Target chain: writable copies of base + patch; every file of both cleared.
    std::filesystem::copy_file(dir_.File("base.zpk"), dir_.File("tbase.zpk"));
    std::filesystem::copy_file(dir_.File("patch.zpk"), dir_.File("tpatch.zpk"));
    for (const char* name : {"tbase.zpk", "tpatch.zpk"}) {
        PackagePtr ha(Open(dir_.File(name)));
        ASSERT_TRUE(ha);
        for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
            TFileEntry& e = ha->Rows()[i];
            // Skips rows that cannot or should not be spoiled: unused rows, directories, entries
            // without stored bytes, for which PiecesOf has no valid range, and the package's
            // internal files.
            if (!e.IsInUse() || (e.dwFlags & NZPK_FILE_DIRECTORY) != 0 || e.dwCmpSize == 0 ||
                IsInternalZPKFileName(GetFileEntryName(&e))) {
                continue;
            }
            SpoilFile(ha.get(), GetFileEntryName(&e), Spoil::kCleared);
        }
    }
    PackagePtr target(Open(dir_.File("tbase.zpk")));
    ASSERT_TRUE(
        SFileOpenPatchArchive(target.get(), dir_.File("tpatch.zpk").c_str(), nullptr, 0, false));
    // Here the roles are reversed: the source is a single package and the target is the chain. The
    // newest copy of big\c.bin lies in the patch and that of g.txt in the base, so one merge has
    // to write into both packages.
    PackagePtr source(Open(dir_.File("full.zpk"), true));
    ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0)) << zpk::GetLastError();
    // Every file of the view is whole again, in whichever package holds its newest copy.
    EXPECT_EQ(ChainView(target.get()), NewTree());
    for (const auto& [name, data] : NewTree()) {
        TNZPKArchive* holder = nullptr;
        // The holder must be looked up for each name, because piece numbers and bitmaps belong to
        // one package. Reading the base bitmap with a range from the patch would check unrelated
        // pieces.
        ASSERT_NE(ChainFindEntryByName(target.get(), name.c_str(), &holder), nullptr);
        const std::vector<uint8_t> bitmap = BitmapOf(holder);
        const PieceRange r = PiecesOf(holder, name);
        for (uint32_t p = r.first; p <= r.last; ++p) {
            EXPECT_EQ(bitmap[p], ZPK_PIECE_VERIFIED) << name << " piece " << p;
        }
    }
    // The patch holds only files of the view: it verifies whole.
    TNZPKArchive* patch = ChainPackagesNewestFirst(target.get()).front();
    EXPECT_TRUE(SFileVerifyAll(patch, nullptr));
}

TEST_F(PatchMergeTest, MergeOfAChainIntoItselfCopiesNothing) {
    const std::string target_path = TargetCopy("self.zpk");
    {
        PackagePtr target(Open(target_path));
        SpoilFile(target.get(), "g.txt", Spoil::kCleared);
    }
    // One writer at a time: the source side is opened for reading.
    PackagePtr a(Open(target_path, true));
    PackagePtr b(Open(target_path));
    // Both handles name the same file, so the source lacks the same bytes as the target. The merge
    // still answers true; having nothing to copy is not an error.
    ASSERT_TRUE(MergeArchive(a.get(), b.get(), nullptr, 0));
    const PieceRange r = PiecesOf(b.get(), "g.txt");
    EXPECT_EQ(BitmapOf(b.get())[r.first], ZPK_PIECE_MISSING);
}

// The repair is judged by the piece table of the last flush: a target with changes pending
// (a file added over its old tables) is refused, and its new file survives the flush.
TEST_F(PatchMergeTest, TargetWithChangesNotFlushedIsRefused) {
    const std::string target_path = TargetCopy("pending.zpk");
    PackagePtr source = OpenSourceChain();
    ASSERT_TRUE(source);
    const std::string added = Contents(300000, 42);
    {
        PackagePtr target(Open(target_path));
        ASSERT_TRUE(target);
        ASSERT_TRUE(AddFile(target.get(), "added.bin", added));
        EXPECT_FALSE(MergeArchive(source.get(), target.get(), nullptr, 0));
        // The error code is read straight after the refused call, before another library call can
        // replace it.
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
        // release() gives up ownership first, so the smart pointer does not close the package a
        // second time. This explicit close writes the added file, which the reopened package must
        // then return intact.
        ASSERT_TRUE(SFileCloseArchive(target.release(), true));
    }
    PackagePtr back(Open(target_path, true));
    ASSERT_TRUE(back);
    EXPECT_EQ(ReadFile(back.get(), "added.bin"), added);
    EXPECT_TRUE(SFileVerifyAll(back.get(), nullptr));
}

TEST_F(PatchMergeTest, MergeCopiesNothingFromADifferentFile) {
    // Target: full.zpk; source: base.zpk, whose big\c.bin differs.
    const std::string target_path = TargetCopy("t.zpk");
    {
        PackagePtr target(Open(target_path));
        SpoilFile(target.get(), "big\\c.bin", Spoil::kCleared);
        // big\b.bin is the control: it is identical in both packages, so its repair shows that the
        // merge runs and goes on past the file it has to leave alone.
        SpoilFile(target.get(), "big\\b.bin", Spoil::kCleared);
    }
    PackagePtr source(Open(dir_.File("base.zpk"), true));
    PackagePtr target(Open(target_path));
    ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 0));
    const std::vector<uint8_t> bitmap = BitmapOf(target.get());
    const PieceRange c = PiecesOf(target.get(), "big\\c.bin");
    for (uint32_t p = c.first; p <= c.last; ++p) EXPECT_EQ(bitmap[p], ZPK_PIECE_MISSING);
    const PieceRange b = PiecesOf(target.get(), "big\\b.bin");
    // This check and the one on big\c.bin can both hold only when the two files share no piece.
    // Keep that in mind when changing sizes in the trees.
    for (uint32_t p = b.first; p <= b.last; ++p) EXPECT_EQ(bitmap[p], ZPK_PIECE_VERIFIED);
    // Reading the cleared file may fail or may return other bytes. Either is accepted, as long as
    // the correct content does not appear.
    EXPECT_FALSE(ReadFile(target.get(), "big\\c.bin").has_value() &&
                 *ReadFile(target.get(), "big\\c.bin") == NewTree().at("big\\c.bin"));
}

TEST_F(PatchMergeTest, MergeStartedAtFiveLeavesTheFirstFourFilesAlone) {
    const std::string target_path = TargetCopy("resume.zpk");
    std::vector<std::string> order;
    {
        PackagePtr target(Open(target_path));
        // The order is recorded from the target, as the start number counts positions in this walk
        // and not names in the sorted tree.
        ASSERT_TRUE(WalkChainFiles(target.get(), [&](uint64_t, TFileEntry* e, TNZPKArchive*) {
            order.push_back(GetFileEntryName(e));
            return true;
        }));
        for (const auto& [name, data] : NewTree()) SpoilFile(target.get(), name, Spoil::kCleared);
    }
    // Ensures there are files on both sides of the starting point, so the loop below cannot pass
    // by checking skipped files alone.
    ASSERT_GT(order.size(), 6u);
    PackagePtr source = OpenSourceChain();
    PackagePtr target(Open(target_path));
    ASSERT_TRUE(MergeArchive(source.get(), target.get(), nullptr, 5));
    const std::vector<uint8_t> bitmap = BitmapOf(target.get());
    for (size_t i = 0; i < order.size(); ++i) {
        // Internal files take up a position in the order but were never spoiled, so neither
        // expected state applies to them.
        if (IsInternalZPKFileName(order[i].c_str())) continue;
        const PieceRange r = PiecesOf(target.get(), order[i]);
        // The start number counts from one while i counts from zero. Starting at 5 leaves i = 0 to
        // 3 missing, and i = 4, the fifth file, is the first to be repaired.
        const uint8_t expected = i < 4 ? ZPK_PIECE_MISSING : ZPK_PIECE_VERIFIED;
        EXPECT_EQ(bitmap[r.first], expected) << "file " << i + 1 << " " << order[i];
    }
}

TEST_F(PatchMergeTest, CancelledMergeAnswersTrueAndStops) {
    const std::string target_path = TargetCopy("cancel.zpk");
    {
        PackagePtr target(Open(target_path));
        for (const auto& [name, data] : NewTree()) SpoilFile(target.get(), name, Spoil::kCleared);
    }
    PackagePtr source = OpenSourceChain();
    PackagePtr target(Open(target_path));
    CountingMergeProgress progress;
    progress.cancel_after_ = 1;
    EXPECT_TRUE(MergeArchive(source.get(), target.get(), &progress, 0));
    // Exactly two questions: the first lets the merge go on, the second stops it, and none
    // follows. Since a cancelled merge also answers true, the return value alone does not tell a
    // caller that the target is complete.
    EXPECT_EQ(progress.asked_, 2u);
    EXPECT_FALSE(SFileVerifyAll(target.get(), nullptr));
}

TEST_F(PatchMergeTest, IncompatibleGeometryFailsAndLeavesTheTargetUnchanged) {
    PackagePtr source = OpenSourceChain();
    TNZPKArchive* target = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("odd.zpk").c_str(), 0, 100, &target, 4096));
    PackagePtr guard(target);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(ZPKPackageHeader*);
    };
    const Case cases[] = {
        {"raw-chunk size", [](ZPKPackageHeader* h) { h->dwRawChunkSize = 8192; }},
        {"sector size", [](ZPKPackageHeader* h) { h->wSectorSize = 5; }},
        {"piece size", [](ZPKPackageHeader* h) { h->dwMD5PieceSize = 32768; }},
    };
    const ZPKPackageHeader original = target->Header;
    for (const Case& c : cases) {
        // Starts from the original header again, so each case differs in one field and a refusal
        // can be put down to that field. The edit is made in memory only.
        target->Header = original;
        c.edit(&target->Header);
        const uint32_t rows = target->dwFileTableSize;
        uint64_t size = 0;
        ASSERT_TRUE(PackageGetSize(target, &size));
        EXPECT_FALSE(CopyAllFiles(source.get(), target, nullptr)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED) << c.what;
        // An unchanged row count and file size show that the refusal comes before any row is made
        // or data is appended.
        EXPECT_EQ(target->dwFileTableSize, rows) << c.what;
        uint64_t after = 0;
        ASSERT_TRUE(PackageGetSize(target, &after));
        EXPECT_EQ(after, size) << c.what;
    }
    // Restores the real geometry before the guard closes the package.
    target->Header = original;
}

TEST_F(PatchMergeTest, FixedKeyFilesMoveOnlyToTheSameOffset) {
    // A fixed key depends on the data offset: such a file stays readable only where it was.
    const std::string data = Contents(30000, 21);
    const uint32_t fixed = kFileFlags | NZPK_FILE_FIX_KEY;
    {
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("fixed.zpk").c_str(), 0, 20, &ha, 4096));
        ASSERT_TRUE(AddFile(ha, "k.bin", data, fixed));
        ASSERT_TRUE(SFileCloseArchive(ha, true));
    }
    PackagePtr source(Open(dir_.File("fixed.zpk"), true));
    ASSERT_TRUE(source);
    ASSERT_EQ(*ReadFile(source.get(), "k.bin"), data);
    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(source.get(), GetNameHash("k.bin"), &record));
    struct Case {
        const char* what;
        bool file_first;  // another file takes the source's offset in the target
        bool copied;
    };
    // In an empty target k.bin lands at the same offset as in fixed.zpk, where it was also the
    // first file. Adding first.txt beforehand takes that place and pushes k.bin further on, so the
    // copy must be refused.
    const Case cases[] = {{"same offset", false, true}, {"other offset", true, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNZPKArchive* target = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(dir_.File("fk" + std::to_string(n++) + ".zpk").c_str(), 0, 20,
                                     &target, 4096));
        PackagePtr guard(target);
        if (c.file_first) {
            ASSERT_TRUE(AddFile(target, "first.txt", Contents(100, 1)));
        }
        EXPECT_EQ(WritePatchInfo(&record, target, nullptr), c.copied);
        if (c.copied) {
            EXPECT_EQ(*ReadFile(target, "k.bin"), data);
        } else {
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
            // A refused copy must not leave a row whose data could not be read.
            EXPECT_EQ(GetFileEntryByName(target, "k.bin"), nullptr);
        }
    }
}

TEST_F(PatchMergeTest, SourceRowOutsideItsFileIsRefusedWithoutARow) {
    PackagePtr source(Open(dir_.File("full.zpk")));
    ASSERT_TRUE(source);
    TFileEntry* e = GetFileEntryByName(source.get(), "g.txt");
    ASSERT_NE(e, nullptr);
    // The value lies just under 2 to the power of 47, so adding the header position and the extent
    // does not wrap around 64 bits: the sum is truly past the end of the file.
    e->ByteOffset = 0x7FFFFFFFFFF0ull;  // stored extent past the end of the file
    TNZPKArchive* target = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("out.zpk").c_str(), 0, 100, &target, 4096));
    PackagePtr guard(target);
    TFileTransferRecord record;
    // Opening the record still succeeds with the bad offset; it is WritePatchInfo that has to
    // reject the row.
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(source.get(), GetNameHash("g.txt"), &record));
    EXPECT_FALSE(WritePatchInfo(&record, target, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(GetFileEntryByName(target, "g.txt"), nullptr);
    e->ByteOffset = 0;  // keep the close harmless (nothing is flushed)
}

TEST_F(PatchMergeTest, CopyNeedingMoreRowsThanFreeIsRefusedBeforeAnythingChanges) {
    // d\\e\\f.txt needs three rows in a package that has neither d nor d\\e: the file and its
    // two directories. With two rows left nothing may be made or written.
    PackagePtr source(Open(dir_.File("full.zpk"), true));
    ASSERT_TRUE(source);
    TNZPKArchive* target = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir_.File("small.zpk").c_str(), 0, 10, &target, 4096));
    PackagePtr guard(target);
    auto free_rows = [target] {
        // Counts the rows the table can still grow by, then adds rows inside it that can be used
        // again: unused ones and delete markers. With a maximum of 16, 14 rows in the table and
        // one of them a delete marker, the result is 2 + 1 = 3.
        uint32_t n = target->dwMaxFileCount - target->dwFileTableSize;
        for (uint32_t i = 0; i < target->dwFileTableSize; ++i) {
            const TFileEntry& e = target->Rows()[i];
            if (!e.IsInUse() || (e.dwFlags & NZPK_FILE_DELETE_MARKER) != 0) ++n;
        }
        return n;
    };
    // Fills the package until two rows are left, counting again on each round instead of assuming
    // a fixed capacity. The names have no folder, so no directory rows are needed. The limit of
    // 100 ends the loop if adding files does not use up rows.
    for (int i = 0; free_rows() > 2; ++i) {
        ASSERT_LT(i, 100);
        ASSERT_TRUE(AddFile(target, "f" + std::to_string(i) + ".txt", Contents(10, i)));
    }
    // Catches a package that started with fewer than two free rows or lost more than one in a
    // single step; the case needs exactly one row too few.
    ASSERT_EQ(free_rows(), 2u);
    TFileTransferRecord record;
    ASSERT_TRUE(TNZPKOpenPatchedFileByHash(source.get(), GetNameHash("d\\e\\f.txt"), &record));
    const uint32_t rows = target->dwFileTableSize;
    uint64_t size = 0;
    ASSERT_TRUE(PackageGetSize(target, &size));
    EXPECT_FALSE(WritePatchInfo(&record, target, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(target->dwFileTableSize, rows);
    EXPECT_EQ(free_rows(), 2u);
    // The directories are checked by hash as well as by count, since making d before noticing that
    // the rows run out would be a partial change.
    EXPECT_EQ(PackageFindEntryByHash(target, GetNameHash("d")), nullptr);
    EXPECT_EQ(PackageFindEntryByHash(target, GetNameHash("d\\e")), nullptr);
    uint64_t after = 0;
    ASSERT_TRUE(PackageGetSize(target, &after));
    EXPECT_EQ(after, size);
}

}  // namespace
