/*
 * Runs the diff and apply actions on real packages in a temporary folder, with the real plug-in.
 * The usual path builds base.zpk and newer.zpk, diffs them into diff.zpk, applies that to the base
 * as out.zpk and compares the results with the newer package. A second fixture assembles diff
 * packages by hand, so that one part at a time can be wrong. Text and Edited make repeatable
 * contents from fixed seeds, and the plug-in is also driven directly through memory streams to
 * check or produce diff data without the actions.
 */
#include "diff/diff_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diff/diff_loader_config.h"
#include "diff/diff_streams.h"
#include "diff_fixture.h"
#include "memory_streams.h"
#include "support/test_files.h"
#include "zpk/compress_interface.h"
#include "zpk/file_stream_interface.h"
#include "zpk/packager_edition.h"
#include "zpk/zpk_lib.h"

namespace {

using diff_test::BuildPackage;
using diff_test::Bytes;
using diff_test::FileNames;
using diff_test::kStored;
using diff_test::OpenPackage;
using diff_test::PackedFile;
using diff_test::ReadPackageFile;
using zpk::services::ApplyDiffPackage;
using zpk::services::CreateDiffPackage;
using zpk::services::DiffActionContext;
using zpk::services::ZPKDiffLoaderConfigDefault;

// The same length and seed must give the same text, since tests build base and newer copies from
// separate calls.
std::string Text(size_t n, uint32_t seed) {
    std::string text = test_support::RandomBytes(n, seed);
    // Line breaks come from the five byte values divisible by 53 (0, 53, 106, 159, 212). Where
    // char is signed the remainder can be negative, so other characters run from 'H' to 'z'; '#'
    // is never among them.
    for (char& c : text) c = static_cast<uint8_t>(c) % 53 == 0 ? '\n' : 'a' + c % 26;
    return text;
}

// Since Text makes no '#', each replaced byte is a real change. A text of 40000 bytes gets 27 of
// them, at 100, 1600 and so on up to 39100, and grows by 9 bytes to 40009.
std::string Edited(std::string text) {
    for (size_t i = 100; i < text.size(); i += 1500) text[i] = '#';
    return text + "appended\n";
}

// The backup container the library writes for a package.
std::string BackupOf(const std::string& package, const std::string& container) {
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    ZPKCompressedFile* converter = lib->CreateCompressor();
    // The outcome is kept until the converter and the library interface are given back. A failure
    // yields an empty string, which callers must check before they compare against it.
    const bool ok = converter->Compress(package.c_str(), container.c_str(), nullptr);
    lib->DestroyCompressor(converter);
    ZPKDllReleaseInterface(lib);
    return ok ? test_support::ReadFileText(container) : std::string();
}

// What the plug-in rebuilds from `frame` against `old_text`; "<failed>" when it cannot.
std::string Rebuilt(const std::string& old_text, const std::string& frame) {
    // A loader of its own, independent of the fixture's configuration. It must outlive the merger
    // made from it, which goes back through DestroyMerger before this function returns.
    zpk::services::zpkdiffloader loader;
    if (!loader.load(diff_test::PluginPath())) return "<failed>";
    const std::vector<uint8_t> old_bytes = Bytes(old_text), frame_bytes = Bytes(frame);
    diff_test::MemoryPatchIn old_in(old_bytes);
    diff_test::MemoryDiffData diff_in(frame_bytes);
    diff_test::MemoryPatchOut out;
    ZPKDiffMerger* merger = loader.CreateMerger();
    const bool ok = merger->Merge(&old_in, &diff_in, &out);
    loader.DestroyMerger(merger);
    return ok ? std::string(out.bytes.begin(), out.bytes.end()) : "<failed>";
}

// Each test gets a fresh temporary folder and a freshly loaded plug-in configuration. The helpers
// work on fixed file names in that folder, so a test must build base.zpk and newer.zpk before it
// calls Diff, and base.zpk before it calls Apply.
class DiffActions : public ::testing::Test {
  protected:
    // Without a loaded library no differ or merger could be made, and the tests would fail for a
    // reason unrelated to what they check.
    void SetUp() override { ASSERT_TRUE(config_.Load()); }

    std::string Path(const char* name) const { return dir_.File(name); }

    // Diffs the packages at base.zpk and newer.zpk into diff.zpk, made for `max_files`.
    bool Diff(DiffActionContext* context, uint32_t max_files = 1024) {
        OpenPackage base(Path("base.zpk")), newer(Path("newer.zpk"));
        TNZPKArchive* output = nullptr;
        // The output is created last in the condition, so a missing input leaves no open output
        // behind.
        if (base.get() == nullptr || newer.get() == nullptr ||
            !ZPKCreateArchive(Path("diff.zpk").c_str(), 0, max_files, &output, 16384)) {
            ADD_FAILURE() << "packages";
            return false;
        }
        const bool ok = CreateDiffPackage(&config_, context, base.get(), newer.get(), output);
        // The close comes first in the expression, so the package is closed even when diffing
        // failed. Both must succeed, since a diff that cannot be written out is no use to the
        // tests.
        return SFileCloseArchive(output, true) && ok;
    }

    // Leaves replace_existing at false, so the output must not exist yet. Both packages are opened
    // by path here and held until the apply has returned.
    bool Apply(DiffActionContext* context, const std::string& diff, const std::string& output) {
        OpenPackage base(Path("base.zpk")), diff_package(diff);
        if (base.get() == nullptr || diff_package.get() == nullptr) {
            ADD_FAILURE() << "packages";
            return false;
        }
        return ApplyDiffPackage(&config_, diff_package.get(), context, output, base.get());
    }

    // Nothing of a rebuild is left beside the output.
    std::vector<std::string> LeftBeside(const std::string& output) const {
        std::vector<std::string> left;
        const std::string stem = std::filesystem::path(output).filename().string();
        for (const auto& item : std::filesystem::directory_iterator(dir_.Path())) {
            const std::string name = item.path().filename().string();
            // Matches by prefix: the output itself counts, and so does a file whose name is the
            // output's name with something added.
            if (name.rfind(stem, 0) == 0) left.push_back(name);
        }
        return left;
    }

    test_support::TempDir dir_;
    // Holds no factory until SetUp calls Load.
    ZPKDiffLoaderConfigDefault config_{diff_test::PluginFolder()};
};

// The diff package of two packages with the same files is the newer's skeleton (the bytes the
// library's backup writes) and an empty list.
TEST_F(DiffActions, IdenticalPackagesGiveOnlyTheSkeletonAndAnEmptyList) {
    // Three ways of storing are covered: the default, kStored and LZMA. Both packages are built
    // from the same list, so no entry differs in contents or storage.
    const std::vector<PackedFile> files = {
        {"a.txt", Text(30000, 1)},
        {"dir\\b.txt", Text(5000, 2), kStored},
        {"dir\\c.lz", Text(9000, 3), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA}};
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), files));
    ASSERT_TRUE(BuildPackage(Path("newer.zpk"), files));
    DiffActionContext context;
    ASSERT_TRUE(Diff(&context)) << context.error_text.str();
    EXPECT_EQ(FileNames(Path("diff.zpk")), (std::set<std::string>{"zpk.res", "CMaskList.txt"}));
    bool read = false;
    // An empty string alone would not tell an empty list from one that could not be read, so the
    // read flag is checked as well.
    EXPECT_EQ(ReadPackageFile(Path("diff.zpk"), "CMaskList.txt", &read), "");
    EXPECT_TRUE(read);
    const std::string skeleton = BackupOf(Path("newer.zpk"), Path("newer.res"));
    ASSERT_FALSE(skeleton.empty());
    EXPECT_TRUE(ReadPackageFile(Path("diff.zpk"), "zpk.res") == skeleton);
}

// New and changed files get diff data; unchanged and removed files none. A changed file is
// diffed against the base's copy, a new one against the newer package's list file. A file
// whose contents stayed but whose stored form changed is diffed too: the base's stored bytes
// could not stand for it.
TEST_F(DiffActions, OnlyNewAndChangedFilesAreDiffed) {
    // These three texts are reused on the newer side: one unchanged, one edited, and one with the
    // same bytes stored in another way.
    const std::string same = Text(20000, 4), old_text = Text(40000, 5), moved = Text(7000, 6);
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"same.txt", same, kStored},
                                                {"changed.txt", old_text, kStored},
                                                {"removed.txt", Text(100, 7), kStored},
                                                {"restored.txt", moved}}));
    const std::string new_text = Edited(old_text), added = Text(3000, 8);
    ASSERT_TRUE(BuildPackage(Path("newer.zpk"), {{"same.txt", same, kStored},
                                                 {"changed.txt", new_text, kStored},
                                                 {"sub\\added.txt", added, kStored},
                                                 {"restored.txt", moved, kStored}}));
    DiffActionContext context;
    ASSERT_TRUE(Diff(&context)) << context.error_text.str();
    EXPECT_EQ(
        FileNames(Path("diff.zpk")),
        (std::set<std::string>{"zpk.res", "CMaskList.txt", "diff\\jojoDiff\\changed.txt",
                               "diff\\jojoDiff\\sub\\added.txt", "diff\\jojoDiff\\restored.txt"}));
    // The three diffed files are kStored in the newer package, so none of them gets a line,
    // although the base's restored.txt was not kStored.
    EXPECT_EQ(ReadPackageFile(Path("diff.zpk"), "CMaskList.txt"), "");
    const std::string changed_frame =
        ReadPackageFile(Path("diff.zpk"), "diff\\jojoDiff\\changed.txt");
    // The newer text is 40009 bytes, so the limit is 2000, far below what this random text could
    // be packed into without the old one.
    EXPECT_LT(changed_frame.size(), new_text.size() / 20);
    EXPECT_EQ(Rebuilt(old_text, changed_frame), new_text);
    const std::string list = ReadPackageFile(Path("newer.zpk"), "(listfile)");
    ASSERT_FALSE(list.empty());
    // The list file has to be the old side here, because the base holds no sub\added.txt.
    EXPECT_EQ(Rebuilt(list, ReadPackageFile(Path("diff.zpk"), "diff\\jojoDiff\\sub\\added.txt")),
              added);
    EXPECT_TRUE(context.failed_names.empty());
}

// The methods seen in a compressed file's sectors, one CR LF line per file.
TEST_F(DiffActions, CompressedFilesGetTheirMethodsListed) {
    const std::string a = Text(40000, 9), b = Text(40000, 10);
    // Both files keep their way of storing across the two packages, so it is the edit that gets
    // them diffed.
    ASSERT_TRUE(BuildPackage(
        Path("base.zpk"), {{"z.txt", a}, {"l.txt", b, NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA}}));
    ASSERT_TRUE(BuildPackage(
        Path("newer.zpk"),
        {{"z.txt", Edited(a)}, {"l.txt", Edited(b), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA}}));
    DiffActionContext context;
    ASSERT_TRUE(Diff(&context)) << context.error_text.str();
    const std::string list = ReadPackageFile(Path("diff.zpk"), "CMaskList.txt");
    // Searched for one by one, because the order of the lines follows the package walk and is not
    // part of what is tested. The CR LF in the pattern makes sure that the name ends there.
    EXPECT_NE(list.find("2 z.txt\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("32 l.txt\r\n"), std::string::npos) << list;
}

// A diff package of 3,000 files fits an output made for 1,024: its entry budget grows ahead.
TEST_F(DiffActions, TheOutputsEntryBudgetGrowsAheadOfItsAdds) {
    // The newer package lacks only.txt, so each of its 3000 files is new and needs an entry in the
    // output.
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"only.txt", "x", kStored}}));
    std::vector<PackedFile> files;
    // The number in the file name keeps all names distinct; the remainder spreads them over seven
    // directories, so the walk has to list more than the root.
    for (int i = 0; i < 3000; ++i)
        files.push_back({"d" + std::to_string(i % 7) + "\\f" + std::to_string(i), "v", kStored});
    ASSERT_TRUE(BuildPackage(Path("newer.zpk"), files));
    DiffActionContext context;
    ASSERT_TRUE(Diff(&context, 1024)) << context.error_text.str();
    // 3000 diff entries plus zpk.res and CMaskList.txt.
    EXPECT_EQ(FileNames(Path("diff.zpk")).size(), 3002u);
    OpenPackage diff(Path("diff.zpk"));
    // Read from the reopened package, so the grown budget must have been written to disk too. At
    // least 260 entries must still be free after the last add.
    EXPECT_GE(GetArchiveMaxFileCount(diff.get()), GetFileTableSize(diff.get()) + 260);
}

// A failed diff names the file and leaves no work file; neither run writes into the working
// directory.
TEST_F(DiffActions, FailuresNameTheFileAndWorkFilesGo) {
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"a.txt", Text(9000, 11), kStored}}));
    ASSERT_TRUE(BuildPackage(Path("newer.zpk"), {{"a.txt", Text(9000, 12), kStored}}));
    // An empty folder that becomes the working directory, so that a stray file written through a
    // relative path would show up in it.
    test_support::TempDir cwd;
    // Declared after the folder, so it is destroyed before the folder is.
    diff_test::ScopedWorkingDirectory in(cwd.Path());
    {
        DiffActionContext context;
        EXPECT_TRUE(Diff(&context)) << context.error_text.str();
    }
    // The first run's package goes, so the second run creates its output anew under the same name.
    std::filesystem::remove(Path("diff.zpk"));
    // Load is not called on purpose: the packages are good, and the failure comes at the first
    // file that needs a differ.
    ZPKDiffLoaderConfigDefault unloaded(diff_test::PluginFolder());  // no factory
    OpenPackage base(Path("base.zpk")), newer(Path("newer.zpk"));
    TNZPKArchive* output = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(Path("diff.zpk").c_str(), 0, 64, &output, 16384));
    DiffActionContext context;
    EXPECT_FALSE(CreateDiffPackage(&unloaded, &context, base.get(), newer.get(), output));
    SFileCloseArchive(output, false);
    // While diffing, failures carry the plain package name, without the "diff\" prefix used when
    // merging.
    EXPECT_EQ(context.failed_names, std::vector<std::string>{"a.txt"});
    EXPECT_NE(context.error_text.str().find("Failed to add diff tag info"), std::string::npos);
    // Checked after a run that worked and one that failed, so both ways out must have removed
    // their work files.
    EXPECT_TRUE(diff_test::WorkFolderFiles().empty());
    EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
}

// ---- applying ------------------------------------------------------------------------------

// A diff package put together by hand around the skeleton of a compressed newer package.
class HostileDiffPackages : public DiffActions {
  protected:
    void SetUp() override {
        DiffActions::SetUp();
        old_a_ = Text(30000, 20);
        // 30000 bytes with 20 replaced, plus the 9 appended: 30009 bytes, the size the entry a.txt
        // holds in the skeleton.
        new_a_ = Edited(old_a_);
        ASSERT_TRUE(BuildPackage(Path("base.zpk"), {{"a.txt", old_a_}, {"b.txt", Text(500, 21)}}));
        ASSERT_TRUE(BuildPackage(Path("newer.zpk"), {{"a.txt", new_a_}, {"b.txt", Text(600, 22)}}));
        // Taken from a real newer package, so the hand-made diff packages have a sound skeleton
        // and differ from a good one just where a test wants it.
        skeleton_ = BackupOf(Path("newer.zpk"), Path("newer.res"));
        ASSERT_FALSE(skeleton_.empty());
    }

    // A diff package holding the skeleton (unless left out), the list and the extra entries.
    std::string Make(const char* name, const std::string& list, std::vector<PackedFile> entries,
                     bool with_skeleton = true) {
        // The entries are the function's own copy, so adding the fixed ones does not change the
        // caller's list.
        if (with_skeleton) entries.push_back({"zpk.res", skeleton_});
        entries.push_back({"CMaskList.txt", list});
        const std::string path = Path(name);
        EXPECT_TRUE(BuildPackage(path, entries));
        return path;
    }

    // The plug-in's diff data of `new_text` against `old_text`.
    static std::string Frame(const std::string& old_text, const std::string& new_text) {
        // An empty result means that the library did not load or the differ refused, so callers
        // assert that it is not empty before using it as diff data.
        zpk::services::zpkdiffloader loader;
        if (!loader.load(diff_test::PluginPath())) return "";
        const std::vector<uint8_t> o = Bytes(old_text), n = Bytes(new_text);
        diff_test::MemoryDiffIn old_in(o), new_in(n);
        diff_test::MemoryDiffOut out;
        ZPKDiffDiffer* differ = loader.CreateDiffer();
        const bool ok = differ->Diff(&old_in, &new_in, &out);
        loader.DestroyDiffer(differ);
        return ok ? std::string(out.bytes.begin(), out.bytes.end()) : "";
    }

    std::string old_a_, new_a_, skeleton_;
};

// Each case spoils a different part of the diff package: an entry name, the list, the file's place
// in the newer package, or the skeleton. In the cases about other parts the frame is a good one,
// so it cannot be the reason for the failure.
TEST_F(HostileDiffPackages, EachFailsItsFileByNameAndLeavesNoOutput) {
    const std::string frame = Frame(old_a_, new_a_);
    ASSERT_FALSE(frame.empty());
    // One 9-byte line repeated up to at least 8 MiB. Such repetition packs very small, which is
    // how the list's size comes to exceed that of the package holding it.
    std::string huge_list;
    while (huge_list.size() < (8u << 20)) huge_list += "2 a.txt\r\n";
    // The Make calls run while the array is filled, so all five packages exist before the first
    // one is applied. In the gone.txt case the list does name the file; without that line the
    // apply would stop at the missing list line instead.
    struct Case {
        const char* what;
        std::string diff;
        std::string failed;
        const char* why;
    } cases[] = {
        {"a name without a type", Make("d1.zpk", "2 a.txt\r\n", {{"diff\\x", frame}}), "diff\\x",
         "not a diff entry name"},
        {"a list line without a blank",
         Make("d2.zpk", "2a.txt\r\n", {{"diff\\jojoDiff\\a.txt", frame}}), "diff\\jojoDiff\\a.txt",
         "has no line in CMaskList.txt"},
        {"a list bigger than its package",
         Make("d3.zpk", huge_list, {{"diff\\jojoDiff\\a.txt", frame}}), "CMaskList.txt",
         "its size passes the package's"},
        {"a file the newer package lacks",
         Make("d4.zpk", "2 gone.txt\r\n", {{"diff\\jojoDiff\\gone.txt", frame}}),
         "diff\\jojoDiff\\gone.txt", "the rebuilt package has no such file"},
        {"no skeleton", Make("d5.zpk", "2 a.txt\r\n", {{"diff\\jojoDiff\\a.txt", frame}}, false),
         "zpk.res", "cannot be extracted"},
    };
    for (const Case& c : cases) {
        // The context collects errors and names, so sharing one between cases would mix their
        // reports.
        DiffActionContext context;
        const std::string output = Path("out.zpk");
        EXPECT_FALSE(Apply(&context, c.diff, output)) << c.what;
        EXPECT_EQ(context.failed_names, std::vector<std::string>{c.failed}) << c.what;
        // Compared as a whole, so a second report or a summary line after the first would fail the
        // test as well.
        EXPECT_EQ(context.error_text.str(), c.failed + ": " + c.why + "\n") << c.what;
        EXPECT_TRUE(LeftBeside(output).empty()) << c.what;
        EXPECT_TRUE(diff_test::WorkFolderFiles().empty()) << c.what;
    }
}

// The base and the newer package of the round trip: edited, new, removed and unchanged files,
// one of them encrypted and one LZMA, and an unchanged one large enough to hold whole pieces.
struct RoundTripFiles {
    // What the packages are built from; the two name lists below say what a diff of them has to
    // contain.
    std::vector<PackedFile> base, newer;
    std::vector<std::string> diffed, unchanged;
};

RoundTripFiles MakeRoundTripFiles() {
    RoundTripFiles f;
    // Random bytes give the big file no repetition to compress away, so its stored data stays
    // around 1 MiB and spans whole pieces.
    const std::string big = test_support::RandomBytes(1u << 20, 30), kept = Text(12000, 31);
    const std::string secret = Text(50000, 32), lz = Text(60000, 33), edit = Text(80000, 34);
    f.base = {{"big.bin", big},
              {"docs\\kept.txt", kept},
              {"docs\\secret.txt", secret, NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED},
              {"docs\\lz.txt", lz, NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA},
              {"edit.txt", edit},
              {"removed.txt", Text(4000, 35)}};
    f.newer = {{"big.bin", big},
               {"docs\\kept.txt", kept},
               {"docs\\secret.txt", Edited(secret), NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED},
               {"docs\\lz.txt", Edited(lz), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_LZMA},
               {"edit.txt", Edited(edit)},
               {"new\\added.txt", Text(9000, 36)}};
    // Must be kept in step with the lists above: a file belongs here when its contents are new or
    // edited. removed.txt is in neither list, since the newer package has no such file.
    f.diffed = {"docs\\secret.txt", "docs\\lz.txt", "edit.txt", "new\\added.txt"};
    f.unchanged = {"big.bin", "docs\\kept.txt"};
    return f;
}

// Applied, every diffed file reads back as the newer's; pieces wholly inside unchanged files
// stay missing until the library's merge from the base chain fills them, after which the
// package verifies and is the newer package byte for byte.
TEST_F(DiffActions, ApplyRebuildsTheNewerPackage) {
    const RoundTripFiles files = MakeRoundTripFiles();
    ASSERT_TRUE(BuildPackage(Path("base.zpk"), files.base));
    ASSERT_TRUE(BuildPackage(Path("newer.zpk"), files.newer));
    DiffActionContext diffing, applying;
    ASSERT_TRUE(Diff(&diffing)) << diffing.error_text.str();
    // The full set of names is compared, so diff data for an unchanged or removed file would fail
    // the test too.
    std::set<std::string> expected{"zpk.res", "CMaskList.txt"};
    for (const std::string& name : files.diffed) expected.insert("diff\\jojoDiff\\" + name);
    EXPECT_EQ(FileNames(Path("diff.zpk")), expected);

    const std::string output = Path("out.zpk");
    ASSERT_TRUE(Apply(&applying, Path("diff.zpk"), output)) << applying.error_text.str();
    // Read before the merge from the base, so these files have to be complete from the diff
    // package alone.
    for (const std::string& name : files.diffed) {
        EXPECT_TRUE(ReadPackageFile(output, name) == ReadPackageFile(Path("newer.zpk"), name))
            << name;
    }
    {
        // The block closes this handle before the same package is opened again for the merge.
        OpenPackage rebuilt(output);
        uint32_t bitmap_size = 0;
        const uint8_t* bitmap = SFileGetBitmap(rebuilt.get(), &bitmap_size);
        ASSERT_NE(bitmap, nullptr);
        for (const std::string& name : files.unchanged) {
            uint32_t first = 0, count = 0;
            ASSERT_TRUE(SFilePathToPieceIndex(rebuilt.get(), name.c_str(), &first, &count));
            // The first and last piece are left out because a neighbouring file may share them.
            // With first 3 and count 5 the file covers pieces 3 to 7, and 4 to 6 are checked; a
            // file of one or two pieces gets no check.
            for (uint32_t i = first + 1; i + 1 < first + count; ++i)
                EXPECT_EQ(bitmap[i], 0) << name << " piece " << i;
        }
    }
    ZPKLibInterface* lib = ZPKDllCreateInterface(0);
    OpenPackage base(Path("base.zpk"));
    ZPKArchiveInterface* target = lib->OpenArchive(output.c_str(), 0, false);
    ASSERT_NE(target, nullptr);
    ZPKMergeFile* merge = lib->CreateMergeFile();
    // Fills the pieces that were still missing with the base's stored bytes. This works because an
    // unchanged file is left out of the diff only when its storage matches as well as its
    // contents.
    EXPECT_TRUE(merge->Merge(GetPackageInterface(base.get()), target, nullptr, 0));
    lib->DestroyMergeFile(merge);
    EXPECT_TRUE(SFileVerifyAll(GetPackageHandle(target), nullptr));
    // The target must be closed before the comparison below, which reads the file straight from
    // disk.
    EXPECT_TRUE(lib->CloseArchive(target, true));
    ZPKDllReleaseInterface(lib);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole binary packages.
    EXPECT_TRUE(test_support::ReadFileText(output) ==
                test_support::ReadFileText(Path("newer.zpk")));
}

// What a failing file wrote never reaches its neighbour: stored with a method that gains less
// (the file no longer fits its extent), diff data that is no frame, or a frame that rebuilds
// more bytes than the entry holds. Each runs on a copy of the newer package, whose neighbour
// holds real bytes; its stored range is compared on disk once the package is closed.
TEST_F(HostileDiffPackages, AFailedRewriteLeavesTheNeighbourAlone) {
    // Adds 18 bytes to the 30009 the entry holds, so the frame itself is valid and the refusal has
    // to come from the output stream.
    const std::string longer_frame = Frame(old_a_, new_a_ + "more than it holds");
    ASSERT_FALSE(longer_frame.empty());
    // The middle case expects an empty reason: the merger refuses the data, and the output stream
    // itself has not failed.
    struct Case {
        const char* what;
        uint32_t mask;
        std::string diff_data;  // empty: the new bytes are written as they are
        const char* why;
    } cases[] = {
        {"stored without compression", 0, "", "the entry cannot be written"},
        {"no zstd frame", 2, "plain text, no frame", ""},
        {"a frame of more bytes", 2, longer_frame, "more bytes than the entry holds"},
    };
    const std::string newer = test_support::ReadFileText(Path("newer.zpk"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy is made anew for each case, so a failed rewrite in one cannot influence the
        // next.
        const std::string copy = Path("copy.zpk");
        std::filesystem::copy_file(Path("newer.zpk"), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        // Declared outside the block, because the offsets are needed after the package and its
        // entries are gone.
        uint64_t b_offset = 0, b_extent = 0;
        {
            OpenPackage package(copy, true);
            ZPKArchiveInterface* face = GetPackageInterface(package.get());
            ASSERT_NE(face, nullptr);
            ZPKFileEntryInterface* a = face->FindFileEntry("a.txt");
            ZPKFileEntryInterface* b = face->FindFileEntry("b.txt");
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            // The neighbour has to lie behind a.txt, or writing past the end of a.txt could not
            // reach it and the test would prove nothing.
            ASSERT_GT(b->GetFileOffset(), a->GetFileOffset());
            b_offset = b->GetFileOffset();
            b_extent = b->GetCompressedSize();
            // Declared after the package, so the stream is destroyed before the package closes.
            zpk::services::ZPKPatchOutFileStreamImp out;
            // Size and digest come from the entry itself, which already holds the edited text. The
            // new bytes are therefore right, and in the first case it is the storing that fails.
            ASSERT_TRUE(out.Prepare(package.get(), "a.txt", c.mask, a->GetFileSize(), a->GetMD5()));
            bool written = false;
            // Without diff data the bytes go straight to the stream, so no plug-in takes part in
            // that case.
            if (c.diff_data.empty()) {
                written = out.Write(new_a_.data(), static_cast<uint32_t>(new_a_.size()));
            } else {
                zpk::services::zpkdiffloader loader;
                ASSERT_TRUE(loader.load(diff_test::PluginPath()));
                const std::vector<uint8_t> old_bytes = Bytes(old_a_), data = Bytes(c.diff_data);
                diff_test::MemoryPatchIn old_in(old_bytes);
                diff_test::MemoryDiffData diff_in(data);
                ZPKDiffMerger* merger = loader.CreateMerger();
                written = merger->Merge(&old_in, &diff_in, &out);
                loader.DestroyMerger(merger);
            }
            // Finish is skipped when the write has failed, so the reason checked next is the one
            // the write left. A rewrite that fails at its last sector is caught by Finish instead.
            EXPECT_FALSE(written && out.Finish());
            EXPECT_STREQ(out.FailureReason(), c.why);
        }
        const std::string now = test_support::ReadFileText(copy);
        // The package must not have grown or shrunk; equal sizes also let the same range be
        // compared in both files.
        ASSERT_EQ(now.size(), newer.size());
        // An empty range would compare equal whatever had been written.
        ASSERT_GT(b_extent, 0u);
        // Compares the raw stored bytes, while the check below reads the file through the library,
        // so damage to the data and damage to what is needed to read it both show.
        EXPECT_TRUE(now.compare(b_offset, b_extent, newer, b_offset, b_extent) == 0);
        EXPECT_EQ(ReadPackageFile(copy, "b.txt"), ReadPackageFile(Path("newer.zpk"), "b.txt"));
    }
}

// Diff data that is no frame of ours, or a frame that rebuilds more than the entry holds,
// fails its file by name.
TEST_F(HostileDiffPackages, DiffDataThatDoesNotRebuildTheEntryFails) {
    const std::string longer_frame = Frame(old_a_, new_a_ + "more than it holds");
    ASSERT_FALSE(longer_frame.empty());
    struct Case {
        const char* what;
        std::string diff_data;
        const char* why;
    } cases[] = {
        {"no zstd frame", "plain text, no frame", "the plug-in could not rebuild it"},
        {"a frame of more bytes", longer_frame, "more bytes than the entry holds"},
    };
    for (const Case& c : cases) {
        DiffActionContext context;
        // The name and the list line are good, so the apply gets as far as running the merger on
        // the data.
        const std::string diff =
            Make("bad.zpk", "2 a.txt\r\n", {{"diff\\jojoDiff\\a.txt", c.diff_data}});
        EXPECT_FALSE(Apply(&context, diff, Path("out.zpk"))) << c.what;
        // While merging, the failed name is the full entry name in the diff package.
        EXPECT_EQ(context.failed_names, std::vector<std::string>{"diff\\jojoDiff\\a.txt"});
        EXPECT_NE(context.error_text.str().find(c.why), std::string::npos) << c.what;
        EXPECT_FALSE(diff_test::Exists(Path("out.zpk"))) << c.what;
        // The next case builds its package under the same name.
        std::filesystem::remove(diff);
    }
}

}  // namespace
