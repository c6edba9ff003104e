// Creating packages and adding files: every stored form round-trips through flush, close and
// reopen; the creation and adding rules (names, sizes, replacing, failures) hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "add_file.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_verify.h"
#include "package_io.h"
#include "package_journal.h"
#include "platform/file_io.h"
#include "support/writer_test_util.h"
#include "zpk/package_path.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

using namespace writer_test;

namespace {

using namespace writer_test::flags;

// One row per kind of stored file: what to add, and which flags the row must carry afterwards.
// Requested and expected flags are kept apart because adding can drop some of them, as it does for
// files below 32 bytes.
struct Form {
    const char* name;
    size_t size;
    bool noise;
    uint32_t flags;
    uint32_t compression;
    uint32_t expect_flags;  // stored flags without NZPK_FILE_EXISTS
};

// The sizes pick out edges. 0, 3 and 20 bytes fall below the 32-byte limit, so their flags are
// expected to vanish. 70001 bytes leave a short last sector at both sector sizes used here, while
// 8192 is exactly two sectors of 4096 but only half of one of 16384. The compression values are
// bit masks: 0x12 asks for 0x02 and 0x10 together. noise_zlib.bin keeps kCmp although random bytes
// hardly shrink.
const Form kForms[] = {
    {"empty.bin", 0, false, kCmp | kEnc, 0x02, 0},
    {"three.bin", 3, false, kEnc | kCmp, 0x02, 0},
    {"twenty.bin", 20, false, kCmp, 0x02, 0},
    {"dir\\plain_sectors.bin", 50000, true, 0, 0, 0},
    {"dir\\zlib.txt", 70001, false, kCmp, 0x02, kCmp},
    {"dir\\bzip2.txt", 40000, false, kCmp, 0x10, kCmp},
    {"dir\\zlib_bzip2.txt", 40000, false, kCmp, 0x12, kCmp},
    {"dir\\sub\\lzma.txt", 45000, false, kCmp, 0x20, kCmp},
    {"noise_zlib.bin", 33000, true, kCmp, 0x02, kCmp},
    {"enc\\zlib.txt", 30000, false, kEnc | kCmp, 0x02, kEnc | kCmp},
    {"enc\\fixkey.txt", 30000, false, kEnc | kFix | kCmp, 0x02, kEnc | kFix | kCmp},
    {"enc\\plain.bin", 20000, true, kEnc, 0, kEnc},
    {"enc\\fixplain.bin", 9000, true, kEnc | kFix, 0, kEnc | kFix},
    {"single\\zlib.txt", 30000, false, kOne | kCmp, 0x02, kOne | kCmp},
    {"single\\enc.txt", 12345, false, kOne | kEnc | kCmp, 0x12, kOne | kEnc | kCmp},
    {"single\\plain.bin", 700, true, kOne, 0, kOne},
    {"crc\\zlib.txt", 50000, false, kCrc | kCmp, 0x02, kCrc | kCmp},
    {"crc\\enc.txt", 50000, false, kCrc | kCmp | kEnc | kFix, 0x10, kCrc | kCmp | kEnc | kFix},
    {"exact_sector.txt", 8192, false, kCmp, 0x02, kCmp},
};

// The same form and seed have to give the same bytes on each call, since the round-trip test does
// not keep what it added but builds it again for the comparison.
std::string ContentOf(const Form& f, uint32_t seed) {
    return f.noise ? RandomBytes(f.size, seed) : TextBytes(f.size, seed);
}

// The suffix is appended to the file name for creating and again for opening, so a package is
// reopened with the options it was made with.
struct PackageCase {
    const char* suffix;  // open-path options
    uint32_t sector_size;
};

class RoundTripTest : public ScratchDir, public testing::WithParamInterface<PackageCase> {};

// Puts all the forms into one package, so a file whose stored length or offset is wrong can also
// spoil its neighbours. The checks run on a second handle after the close, so they see what
// reached the disk and not rows still in memory.
TEST_P(RoundTripTest, EveryStoredFormReadsBackAfterReopen) {
    const PackageCase pc = GetParam();
    const std::string pkg = std::string("forms.zpk") + pc.suffix;
    TNZPKArchive* ha = Create(pkg, 64, pc.sector_size);
    ASSERT_NE(ha, nullptr);
    uint32_t seed = 1;
    for (const Form& f : kForms) {
        const uint32_t this_seed = seed++;
        // seed has already moved on here. The first form has content seed 1 but is tested with
        // seed 2, so it passes 16384, the second passes 5000, and so on in turn. The content must
        // come from this_seed, or the reading loop, which counts from 1 again, would expect other
        // bytes.
        ASSERT_TRUE(AddFromMemory(ha, f.name, ContentOf(f, this_seed), f.flags, f.compression,
                                  seed % 2 ? 5000 : 16384))
            << f.name << " error " << zpk::GetLastError();
    }
    ASSERT_TRUE(Close(ha));

    TNZPKArchive* back = Open(pkg);
    ASSERT_NE(back, nullptr);
    seed = 1;
    for (const Form& f : kForms) {
        const std::string expected = ContentOf(f, seed++);
        std::string got;
        ASSERT_TRUE(ReadWhole(back, f.name, &got)) << f.name << " error " << zpk::GetLastError();
        EXPECT_EQ(got, expected) << f.name;
        // Reading back correctly is not enough: a file stored plain by mistake would read back
        // too. The row shows which form was really used.
        TFileEntry* row = GetFileEntryByName(back, f.name);
        ASSERT_NE(row, nullptr) << f.name;
        EXPECT_EQ(row->dwFlags, f.expect_flags | NZPK_FILE_EXISTS) << f.name;
        // The boundary is 16384 whatever the sector size, so packages with 4096-byte sectors must
        // meet it as well.
        EXPECT_EQ(row->ByteOffset % 16384, 0u) << f.name;
        uint8_t md5[16];
        ASSERT_TRUE(CalculateMD5(expected.data(), expected.size(), md5));
        // The digest in the row covers the unpacked contents, not the packed or encrypted bytes on
        // disk.
        EXPECT_EQ(std::memcmp(row->md5, md5, 16), 0) << f.name;
        if (f.size < 32) {
            // Below 32 bytes nothing is packed, so the stored size equals the real one: three.bin
            // takes 3 bytes.
            EXPECT_EQ(row->dwCmpSize, f.size) << f.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, RoundTripTest,
                         testing::Values(PackageCase{"", 4096}, PackageCase{"", 16384},
                                         PackageCase{"?password=secret", 4096},
                                         PackageCase{"?password=", 16384}));

using CreateTest = ScratchDir;

// The header holds a shift, not a size: sector size = 512 << shift, so 16384 gives 5 and 4096
// gives 3. Sizes that are no power of two go up to the next one: 5000 becomes 8192, shift 4.
// Anything below 512, such as 100, ends at 512, shift 0.
TEST_F(CreateTest, SectorSizeShiftIsWrittenInTheHeader) {
    const struct {
        uint32_t size;
        uint16_t shift;
    } cases[] = {{16384, 5}, {4096, 3}, {512, 0}, {100, 0}, {5000, 4}};
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "s" + std::to_string(i++) + ".zpk";
        TNZPKArchive* ha = Create(name, 10, c.size);
        ASSERT_NE(ha, nullptr);
        // The new file lies beside its target until it is saved: read it through the package.
        uint64_t size = 0;
        ASSERT_TRUE(PackageGetSize(ha, &size));
        // A fresh package is just its header of 172 bytes; no tables have been written yet.
        ASSERT_EQ(size, 172u);
        std::string bytes(172, '\0');
        ASSERT_TRUE(PackageReadAt(ha, 0, bytes.data(), bytes.size()));
        EXPECT_EQ(bytes.substr(0, 4), "nzpk");
        EXPECT_EQ(uint8_t(bytes[4]), 172);
        // The shift is a 16-bit field at bytes 10 and 11, low byte first. It is put together by
        // hand so the test does not lean on the header struct it is checking.
        EXPECT_EQ(uint8_t(bytes[10]) | (uint8_t(bytes[11]) << 8), c.shift) << c.size;
        EXPECT_EQ(bytes.substr(12), std::string(160, '\0'));
        // Two rows are added to the 10 asked for, which leaves room for the root and "(listfile)".
        EXPECT_EQ(ha->dwMaxFileCount, 12u);
        // A new package counts as changed from the start, so closing it writes a valid file even
        // when nothing was added.
        EXPECT_EQ(ha->dwFlags, NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED);
    }
}

// Each refusal must come before anything is created. The calls cover an unknown flag, an empty
// path, no place for the handle, and an existing target without ZPK_CREATE_REPLACE_EXISTING.
TEST_F(CreateTest, RefusesBadArgumentsAndExistingFiles) {
    TNZPKArchive* ha = nullptr;
    EXPECT_FALSE(ZPKCreateArchive(Path("v.zpk").c_str(), 0x10000, 10, &ha, 4096));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ZPKCreateArchive("", 0, 10, &ha, 4096));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ZPKCreateArchive(Path("n.zpk").c_str(), 0, 10, nullptr, 4096));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);

    WriteFileText(Path("exists.zpk"), "keep me");
    EXPECT_FALSE(ZPKCreateArchive(Path("exists.zpk").c_str(), 0, 10, &ha, 4096));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    // ha is still null after three refused calls that were given its address, so a caller can test
    // the handle as well as the result.
    EXPECT_EQ(ha, nullptr);
    EXPECT_EQ(ReadFileText(Path("exists.zpk")), "keep me");
}

TEST_F(CreateTest, ReplacingKeepsTheOldFileUntilTheSavedClose) {
    WriteFileText(Path("old.zpk"), "the old package");
    // Closed without saving (a failed run): the old file stays and no temporary is left.
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(
        ZPKCreateArchive(Path("old.zpk").c_str(), ZPK_CREATE_REPLACE_EXISTING, 10, &ha, 4096));
    // Even a successful create leaves the target alone: the new package grows in a temporary
    // beside it.
    EXPECT_EQ(ReadFileText(Path("old.zpk")), "the old package");
    ASSERT_TRUE(SFileCloseArchive(ha, false));
    EXPECT_EQ(ReadFileText(Path("old.zpk")), "the old package");
    std::vector<std::string> left;
    ASSERT_TRUE(ZPKRemoveStaleTemporaries(Path("old.zpk"), &left));
    EXPECT_TRUE(left.empty());
    // Saved: one rename puts the new package in its place.
    ASSERT_TRUE(
        ZPKCreateArchive(Path("old.zpk").c_str(), ZPK_CREATE_REPLACE_EXISTING, 10, &ha, 4096));
    ASSERT_TRUE(AddFromMemory(ha, "a.txt", "new data", kCmp, 0x02));
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("old.zpk");
    ASSERT_NE(back, nullptr);
    // The root, a.txt and "(listfile)".
    EXPECT_EQ(CountFiles(back), 1u + 1u + 1u);
    // A package another writer holds is not replaced under it.
    EXPECT_FALSE(
        ZPKCreateArchive(Path("old.zpk").c_str(), ZPK_CREATE_REPLACE_EXISTING, 10, &ha, 4096));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
}

// A temporary opened for writing (a package rebuilt from a diff, merged into in place) keeps a
// rollback journal beside it; the journal of a temporary whose writer is gone goes with it.
TEST_F(CreateTest, TheJournalOfAStaleTemporaryGoesWithIt) {
    // A temporary's name is the target's name, ".partial-" and 16 hex digits. The three endings
    // stand for three states: aa has a living writer, bb has a package and a journal but no
    // writer, and cc has a journal alone.
    const std::string live = Path("j.zpk.partial-00000000000000aa");
    ASSERT_EQ(JournalPathFor(live), live + "-journal");  // the name the cleaner looks for
    WriteFileText(live, "a writer still at work");
    WriteFileText(live + "-journal", "its journal");
    WriteFileText(Path("j.zpk.partial-00000000000000bb"), "left by a killed run");
    WriteFileText(Path("j.zpk.partial-00000000000000bb-journal"), "its journal");
    // A failed run removed its package, but the journal it could not roll back stayed.
    WriteFileText(Path("j.zpk.partial-00000000000000cc-journal"), "a journal without package");
    // "notes.txt" is not 16 hex digits, so the cleaner must leave this file although both its
    // start and its "-journal" ending match.
    WriteFileText(Path("j.zpk.partial-notes.txt-journal"), "the user's");
    zpk::PosixFile holder;
    ASSERT_TRUE(holder.Open(live, zpk::FileOpenMode::ReadWrite));
    // The exclusive lock marks the writer as alive. The age or contents of the file play no part
    // in this test, so without the lock aa would look just like bb.
    ASSERT_TRUE(holder.TryLockExclusive());
    std::vector<std::string> removed;
    ASSERT_TRUE(ZPKRemoveStaleTemporaries(Path("j.zpk"), &removed));
    // Sorted because the order in which the cleaner lists the folder is not part of its contract.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{Path("j.zpk.partial-00000000000000bb"),
                                                 Path("j.zpk.partial-00000000000000bb-journal"),
                                                 Path("j.zpk.partial-00000000000000cc-journal")}));
    EXPECT_TRUE(zpk::FileExists(live));
    // The journal carries no lock of its own; it has to be spared because the package it belongs
    // to is locked.
    EXPECT_TRUE(zpk::FileExists(live + "-journal"));
    EXPECT_TRUE(zpk::FileExists(Path("j.zpk.partial-notes.txt-journal")));
}

// Here the living writer is a real open package rather than a lock taken by hand, so the test also
// shows that creating a package protects its temporary from the cleaner.
TEST_F(CreateTest, TemporariesOfLiveWritersStayAndThoseOfKilledRunsGo) {
    TNZPKArchive* live = Create("t.zpk");
    ASSERT_NE(live, nullptr);
    WriteFileText(Path("t.zpk.partial-0000000000000001"), "left by a killed run");
    // A temporary can itself be the target of another one, which gives two endings in a row. It
    // must be recognised as belonging to t.zpk too.
    WriteFileText(Path("t.zpk.partial-0000000000000002.partial-00000000000000ff"), "nested");
    // Files that only start like a temporary are the user's.
    WriteFileText(Path("t.zpk.partialnot"), "another file");
    WriteFileText(Path("t.zpk.partial-notes.txt"), "another file");
    // Sixteen digits and one more character: the match has to reach the end of the name, not stop
    // after the digits.
    WriteFileText(Path("t.zpk.partial-0000000000000003x"), "another file");
    std::vector<std::string> removed;
    ASSERT_TRUE(ZPKRemoveStaleTemporaries(Path("t.zpk"), &removed));
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{
                           Path("t.zpk.partial-0000000000000001"),
                           Path("t.zpk.partial-0000000000000002.partial-00000000000000ff")}));
    for (const char* name :
         {"t.zpk.partialnot", "t.zpk.partial-notes.txt", "t.zpk.partial-0000000000000003x"})
        EXPECT_TRUE(zpk::FileExists(Path(name))) << name;
    // The live writer's temporary was kept: it still publishes.
    ASSERT_TRUE(Close(live));
    EXPECT_NE(Open("t.zpk"), nullptr);
}

TEST_F(CreateTest, EmptyPackageFlushesAndReopens) {
    TNZPKArchive* ha = Create("empty.zpk");
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("empty.zpk");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CountFiles(back), 1u + 0u + 1u);  // the root and "(listfile)"
}

using AddTest = ScratchDir;

// The limit lies at 32 bytes. With 3 or 20 bytes the packing, encryption and checksum flags are
// all dropped and the data is stored as it is; with exactly 32 the requested flags stay.
TEST_F(AddTest, SmallFilesAreStoredPlain) {
    TNZPKArchive* ha = Create("small.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "a3", "abc", kEnc | kCmp | kFix, 0x02));
    ASSERT_TRUE(AddFromMemory(ha, "a20", std::string(20, 'x'), kCmp | kCrc, 0x02));
    ASSERT_TRUE(AddFromMemory(ha, "a32", std::string(32, 'x'), kCmp | kEnc, 0x02));
    EXPECT_EQ(GetFileEntryByName(ha, "a3")->dwFlags, NZPK_FILE_EXISTS);
    EXPECT_EQ(GetFileEntryByName(ha, "a20")->dwFlags, NZPK_FILE_EXISTS);
    EXPECT_EQ(GetFileEntryByName(ha, "a20")->dwCmpSize, 20u);
    EXPECT_EQ(GetFileEntryByName(ha, "a32")->dwFlags, NZPK_FILE_EXISTS | kCmp | kEnc);
}

TEST_F(AddTest, FlagsOutsideTheMaskAreCleared) {
    TNZPKArchive* ha = Create("mask.zpk");
    // Asks for every bit except kOne and kEnc. The 100 bytes are above the small-file limit, so a
    // flag that is gone afterwards was cleared by the mask 0xC7130200 and not because the file was
    // small.
    ASSERT_TRUE(AddFromMemory(ha, "m", TextBytes(100, 3), 0xFFFFFFFF & ~kOne & ~kEnc, 0x02));
    EXPECT_EQ(GetFileEntryByName(ha, "m")->dwFlags,
              (0xC7130200u & ~kOne & ~kEnc) | NZPK_FILE_EXISTS);
}

// Files are padded to the next boundary but no further. f0 has 1000 bytes and starts at 16384, so
// f1 starts at 32768, the first boundary after f0's end.
TEST_F(AddTest, EveryFileStartsAtA16384Boundary) {
    TNZPKArchive* ha = Create("align.zpk");
    uint64_t previous_end = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(AddFromMemory(ha, name, RandomBytes(1000 + 7000 * i, i), 0, 0));
        TFileEntry* row = GetFileEntryByName(ha, name.c_str());
        EXPECT_EQ(row->ByteOffset % 16384, 0u);
        EXPECT_GE(row->ByteOffset, previous_end);
        // A gap is normally shorter than 16384. The first file is the exception: previous_end is 0
        // there, since the header is not counted, and the gap is exactly 16384, so the limit is
        // raised by the 172 header bytes.
        EXPECT_LT(row->ByteOffset - previous_end, 16384u + (i == 0 ? 172u : 0u));
        previous_end = row->DataEnd();
    }
    EXPECT_EQ(GetFileEntryByName(ha, "f0")->ByteOffset, 16384u);
}

// Goes through both ways of adding, from memory and from a local file, because with no data there
// may be no write in which a digest could be started. The row must still hold the MD5 of zero
// bytes.
TEST_F(AddTest, ZeroSizeFileHasTheDigestOfNoData) {
    TNZPKArchive* ha = Create("zero.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "z", "", kCmp, 0x02));
    WriteFileText(Path("empty.txt"), "");
    ASSERT_TRUE(
        SFileAddFileEx(ha, Path("empty.txt").c_str(), "z2", kCmp, 2, ZPK_COMPRESSION_NEXT_SAME));
    uint8_t empty_md5[16];
    ASSERT_TRUE(CalculateMD5("", 0, empty_md5));
    for (const char* n : {"z", "z2"}) {
        TFileEntry* row = GetFileEntryByName(ha, n);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->dwCmpSize, 0u);
        EXPECT_EQ(std::memcmp(row->md5, empty_md5, 16), 0);
    }
}

TEST_F(AddTest, ExistingNameNeedsTheExistsFlagOrADeletedRow) {
    TNZPKArchive* ha = Create("dup.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "d\\x.txt", "first version of x", 0, 0));
    // Names are compared without regard to letter case or the kind of slash, so D/X.TXT is the
    // same file as d\x.txt and clashes with it.
    EXPECT_FALSE(AddFromMemory(ha, "D/X.TXT", "second", 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(AddFromMemory(ha, "d\\x.txt", "replaced contents", NZPK_FILE_EXISTS, 0));
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "d\\x.txt", &got));
    EXPECT_EQ(got, "replaced contents");

    // A deleted row is taken over without the flag.
    TFileEntry* row = GetFileEntryByName(ha, "d\\x.txt");
    // Dropping leaves a deleted row behind, and the next add has to treat that name as free.
    DropFileEntry(ha, row);
    ASSERT_TRUE(AddFromMemory(ha, "d\\x.txt", "after delete", 0, 0));
    ASSERT_TRUE(ReadWhole(ha, "d\\x.txt", &got));
    EXPECT_EQ(got, "after delete");
    // A directory is never replaced by a file.
    EXPECT_FALSE(AddFromMemory(ha, "d", "file over dir", NZPK_FILE_EXISTS, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
}

TEST_F(AddTest, AReplaceSpelledInOtherCaseTakesThatCase) {
    TNZPKArchive* ha = Create("respell.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "d\\README.TXT", "old", 0, 0));
    // Another spelling of the separators replaces the contents and keeps the stored name.
    ASSERT_TRUE(AddFromMemory(ha, "d/README.TXT", "second", NZPK_FILE_EXISTS, 0));
    // Looked up in lower case on purpose: the lookup ignores case, while StoredName shows the
    // spelling that is kept.
    EXPECT_STREQ(GetFileEntryByName(ha, "d\\readme.txt")->StoredName(), "d\\README.TXT");
    // Letter case alone: the entry takes the new name, and keeps it across a save.
    ASSERT_TRUE(AddFromMemory(ha, "d\\readme.txt", "third", NZPK_FILE_EXISTS, 0));
    EXPECT_STREQ(GetFileEntryByName(ha, "d\\README.TXT")->StoredName(), "d\\readme.txt");
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("respell.zpk");
    EXPECT_STREQ(GetFileEntryByName(back, "d\\readme.txt")->StoredName(), "d\\readme.txt");
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "d\\readme.txt", &got));
    EXPECT_EQ(got, "third");
    // Only the last component takes the new case: the folder keeps the spelling its row and its
    // other files share, so an extraction does not split it in two.
    ASSERT_TRUE(AddFromMemory(back, "D\\other.txt", "x", 0, 0));
    ASSERT_TRUE(AddFromMemory(back, "D\\Readme.txt", "fourth", NZPK_FILE_EXISTS, 0));
    EXPECT_STREQ(GetFileEntryByName(back, "d\\readme.txt")->StoredName(), "d\\Readme.txt");
    // The same name again. It differs from the stored one only in the folder's letter case, and
    // that alone must not change the stored name.
    ASSERT_TRUE(AddFromMemory(back, "D\\Readme.txt", "fifth", NZPK_FILE_EXISTS, 0));
    EXPECT_STREQ(GetFileEntryByName(back, "d\\readme.txt")->StoredName(), "d\\Readme.txt");
}

TEST_F(AddTest, FinishingShortRemovesTheRow) {
    TNZPKArchive* ha = Create("short.zpk");
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "short.bin", 0, 100, 0, &hf));
    // 10 of the 100 announced bytes. The shortfall can be noticed only at the finish, since more
    // writes could still follow.
    ASSERT_TRUE(SFileWriteFile(hf, "0123456789", 10, 0));
    EXPECT_FALSE(SFileFinishFile(hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CAN_NOT_COMPLETE);
    TFileEntry* row = GetFileEntryByName(ha, "short.bin");
    ASSERT_NE(row, nullptr);  // kept as a deleted row of the HET
    EXPECT_EQ(row->dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER);
    // The next file reuses the space.
    ASSERT_TRUE(AddFromMemory(ha, "next.bin", "next", 0, 0));
    // 16384 is where short.bin began, so a failed file leaves no hole in the package.
    EXPECT_EQ(GetFileEntryByName(ha, "next.bin")->ByteOffset, 16384u);
}

TEST_F(AddTest, FailedReplaceKeepsTheOldFile) {
    TNZPKArchive* ha = Create("keep.zpk");
    const std::string old_data = TextBytes(30000, 9);
    ASSERT_TRUE(AddFromMemory(ha, "k.txt", old_data, kCmp | kEnc, 0x02));
    TNZPKFile* hf = nullptr;
    // A replacement is opened with 50000 bytes announced and gets 20000. The old row and data must
    // stay valid until a finish succeeds, so the new data may not be written over the old.
    ASSERT_TRUE(SFileCreateFile(ha, "k.txt", 0, 50000, NZPK_FILE_EXISTS | kCmp, &hf));
    ASSERT_TRUE(SFileWriteFile(hf, TextBytes(20000, 1).data(), 20000, 0x02));
    EXPECT_FALSE(SFileFinishFile(hf));
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "k.txt", &got));
    EXPECT_EQ(got, old_data);
    // Saving after the failure is part of the test: the tables written at the close must still
    // point to the old data.
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("keep.zpk");
    ASSERT_TRUE(ReadWhole(back, "k.txt", &got));
    EXPECT_EQ(got, old_data);
}

TEST_F(AddTest, MoreDataThanAnnouncedIsRefused) {
    TNZPKArchive* ha = Create("over.zpk");
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "o", 0, 5, 0, &hf));
    // 10 bytes do not fit into 5, and the call is refused as a whole. Had it taken the first five,
    // the correct write that follows would no longer fit.
    EXPECT_FALSE(SFileWriteFile(hf, "0123456789", 10, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_TRUE(SFileWriteFile(hf, "01234", 5, 0));
    EXPECT_TRUE(SFileFinishFile(hf));
}

// Refused names leave the output handle null. The reserved name is given in capitals because that
// check ignores case as well, and it has an error code of its own.
TEST_F(AddTest, CreateChecksInOrder) {
    TNZPKArchive* ha = Create("checks.zpk");
    TNZPKFile* hf = nullptr;
    const struct {
        const char* name;
        uint32_t error;
    } cases[] = {
        {"(LISTFILE)", zpk::ERROR_RESERVED_NAME},
        {".File12.", zpk::ERROR_INVALID_PARAMETER},
        {".file99.txt", zpk::ERROR_INVALID_PARAMETER},
        {"", zpk::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SFileCreateFile(ha, c.name, 0, 4, 0, &hf)) << c.name;
        EXPECT_EQ(zpk::GetLastError(), c.error) << c.name;
        EXPECT_EQ(hf, nullptr);
    }
    EXPECT_FALSE(SFileCreateFile(ha, "ok", 0, 4, 0, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    // A null package is reported as a bad handle, a null output pointer in the call before as a
    // bad parameter.
    EXPECT_FALSE(SFileCreateFile(nullptr, "ok", 0, 4, 0, &hf));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_HANDLE);
}

TEST_F(AddTest, NameLimitsAndRowCountsAreCheckedBeforeAnyChange) {
    TNZPKArchive* ha = Create("limits.zpk", 3);      // five rows
    ASSERT_TRUE(AddFromMemory(ha, "x", "x", 0, 0));  // root and x: three rows left
    // The number of rows in use, 2 at this point, as opposed to dwMaxFileCount, which is the limit
    // of 5.
    const uint32_t rows_before = ha->dwFileTableSize;
    const uint32_t flags_before = ha->dwFlags;
    // a, a/b, a/b/c and the file: four rows needed.
    EXPECT_FALSE(AddFromMemory(ha, "a\\b\\c\\f", "f", 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_DISK_FULL);
    EXPECT_EQ(ha->dwFileTableSize, rows_before);
    EXPECT_EQ(GetFileEntryByName(ha, "a"), nullptr);
    EXPECT_EQ(ha->dwFlags, flags_before);

    EXPECT_FALSE(AddFromMemory(ha, std::string(600, 'n'), "n", 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ha->dwFileTableSize, rows_before);

    // A file where the path needs a directory.
    EXPECT_FALSE(AddFromMemory(ha, "x\\y", "y", 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ha->dwFileTableSize, rows_before);

    ASSERT_TRUE(AddFromMemory(ha, "a\\f", "f", 0, 0));  // a and a\f: fits exactly
    // Four rows are in use now, and the close needs the fifth for "(listfile)".
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("limits.zpk");
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "a\\f", &got));
    EXPECT_EQ(got, "f");
}

// Adding a file makes a row for each folder on its path that has none. The empty name stands for
// the root, which is a directory row like the others.
TEST_F(AddTest, DirectoryRowsAreMadeForThePath) {
    TNZPKArchive* ha = Create("dirs.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "a\\b\\c.txt", "c", 0, 0));
    ASSERT_TRUE(AddFromMemory(ha, "a\\b\\d.txt", "d", 0, 0));
    for (const char* dir : {"", "a", "a/b"}) {
        TFileEntry* row = GetFileEntryByName(ha, dir);
        ASSERT_NE(row, nullptr) << dir;
        EXPECT_EQ(row->dwFlags, NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY) << dir;
    }
    TFileEntry* ab = GetFileEntryByName(ha, "a/b");
    // Files hang on their folder by hash: ParentHash of the file equals FileNameHash of the
    // folder's row. A wrong value would leave the file without a parent though its full name is
    // still found.
    EXPECT_EQ(GetFileEntryByName(ha, "a\\b\\c.txt")->ParentHash, ab->FileNameHash);
    EXPECT_EQ(GetFileEntryByName(ha, "a\\b\\d.txt")->ParentHash, ab->FileNameHash);
    // The root, a, a\b and the two files. The second add has to find the folders of the first;
    // making them again would give 7.
    EXPECT_EQ(ha->dwFileTableSize, 5u);
}

TEST_F(AddTest, SecondWriterOnOnePackageWaitsForTheFirst) {
    TNZPKArchive* ha = Create("two.zpk");
    TNZPKFile* first = nullptr;
    TNZPKFile* second = nullptr;
    ASSERT_TRUE(SFileCreateFile(ha, "one", 0, 4, 0, &first));
    // Refused at once, not blocked. One package takes one unfinished file at a time.
    EXPECT_FALSE(SFileCreateFile(ha, "two", 0, 4, 0, &second));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    // Unlike a refused name, this failure still hands out a handle, which the caller has to pass
    // to SFileFinishFile. That call fails as well, and it must not disturb the first file, which
    // is completed afterwards.
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(SFileFinishFile(second));
    ASSERT_TRUE(SFileWriteFile(first, "1111", 4, 0));
    EXPECT_TRUE(SFileFinishFile(first));
}

TEST_F(AddTest, AddFileExReadsALocalFile) {
    TNZPKArchive* ha = Create("local.zpk");
    const std::string data = TextBytes(100000, 4);
    WriteFileText(Path("src.txt"), data);
    ASSERT_TRUE(SFileAddFileEx(ha, Path("src.txt").c_str(), "l\\src.txt", kCmp | kCrc, 0x10, 0x02));
    ASSERT_TRUE(SFileAddLocalFile(ha, Path("src.txt").c_str(), "l\\lzma.txt", kCmp, true));
    ASSERT_TRUE(SFileAddLocalFile(ha, Path("src.txt").c_str(), "l\\default.txt", kCmp, false));
    // The two failures come after three good adds and before the close, so the reopened package
    // also shows that they did no harm to what was already there.
    EXPECT_FALSE(SFileAddFileEx(ha, Path("missing").c_str(), "m", 0, 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SFileAddFileEx(ha, "", "m", 0, 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* back = Open("local.zpk");
    for (const char* n : {"l\\src.txt", "l\\lzma.txt", "l\\default.txt"}) {
        std::string got;
        ASSERT_TRUE(ReadWhole(back, n, &got)) << n;
        EXPECT_EQ(got, data) << n;
    }
}

// The allowed bits are 0x02 and 0x10, alone or together. 0x03 fails because of its lowest bit,
// even though 0x02 is part of it. The setting belongs to no package, so its last value, 0x02,
// stays in force for tests that run later in the same process.
TEST(DefaultCompressionTest, AcceptsOnlyZlibAndBzip2Bits) {
    EXPECT_FALSE(SFileSetDefaultCompression(0x20));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileSetDefaultCompression(0x03));
    EXPECT_TRUE(SFileSetDefaultCompression(0x10));
    EXPECT_EQ(SFileGetDefaultCompression(), 0x10u);
    EXPECT_TRUE(SFileSetDefaultCompression(0x12));
    EXPECT_TRUE(SFileSetDefaultCompression(0x02));
}

struct ProgressLog {
    int calls = 0;
    int finished = 0;
    uint32_t last_done = 0;
    std::string finished_name;
};
// Global because the callback gets its context pointer replaced on the finishing call, so it
// cannot rely on that pointer to find the log.
ProgressLog g_log;

void RecordProgress(void* value, uint32_t done, uint32_t total, uint32_t finished) {
    ++g_log.calls;
    g_log.last_done = done;
    (void)total;
    if (finished) {
        ++g_log.finished;
        // The finishing call passes the file's name instead of the registered pointer. The
        // comparison with &g_log keeps the log itself from being read as a string.
        if (value != nullptr && value != &g_log) g_log.finished_name = static_cast<char*>(value);
    }
}

TEST_F(AddTest, ProgressIsReportedAndResetAfterEachFile) {
    TNZPKArchive* ha = Create("progress.zpk");
    // Cleared first, since the counts below start from zero.
    g_log = ProgressLog();
    ASSERT_TRUE(SFileSetAddProgressCallback(ha, RecordProgress, &g_log));
    ASSERT_TRUE(AddFromMemory(ha, "p\\one.txt", TextBytes(40000, 1), kCmp, 0x02));
    EXPECT_EQ(g_log.finished, 1);
    EXPECT_EQ(g_log.last_done, 40000u);
    EXPECT_EQ(g_log.finished_name, "p\\one.txt");
    // 40000 bytes fill nine sectors of 4096 and part of a tenth.
    EXPECT_GE(g_log.calls, 1 + 10 + 1);  // start, each 4096-byte sector, finish
    const int calls = g_log.calls;
    ASSERT_TRUE(AddFromMemory(ha, "p\\two.txt", TextBytes(40000, 2), kCmp, 0x02));
    // The callback is good for one file. Whoever wants progress for the next has to set it again
    // before adding.
    EXPECT_EQ(g_log.calls, calls);
}

TEST_F(AddTest, ReadOnlyPackageRefusesAdding) {
    TNZPKArchive* ha = Create("ro.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "f", "data", 0, 0));
    ASSERT_TRUE(Close(ha));
    TNZPKArchive* ro = Open("ro.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(ro, nullptr);
    EXPECT_FALSE(AddFromMemory(ro, "g", "data", 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // The source file really exists, so the error can come only from the package being read-only.
    WriteFileText(Path("g.txt"), "g");
    EXPECT_FALSE(SFileAddFileEx(ro, Path("g.txt").c_str(), "g", 0, 0, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
}

// 0x22 is 0x20 and 0x02 together, and 0x20 cannot be combined. The file fails as a whole and its
// row becomes a deleted one, as with a file finished short.
TEST_F(AddTest, LzmaCombinedWithOtherMethodsFailsTheFile) {
    TNZPKArchive* ha = Create("lzma.zpk");
    EXPECT_FALSE(AddFromMemory(ha, "bad", TextBytes(10000, 5), kCmp, 0x22));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NOT_SUPPORTED);
    TFileEntry* row = GetFileEntryByName(ha, "bad");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->dwFlags & NZPK_FILE_DELETE_MARKER);
}

}  // namespace

namespace {

TEST_F(AddTest, SectorChecksumsAreStoredAndCheckedWithoutRawChunks) {
    TNZPKArchive* ha = Create("crc.zpk");
    ha->Header.dwRawChunkSize = 0;  // the checksum table is then stored filled
    const std::string data = TextBytes(20000, 8);
    ASSERT_TRUE(AddFromMemory(ha, "crc.txt", data, kCmp | kCrc | kEnc, 0x02));
    TFileEntry* row = GetFileEntryByName(ha, "crc.txt");
    // Skips the table of 4-byte entries in front of the data: (5 + 2) * 4 = 28 bytes. 20000 bytes
    // make five sectors, and the table has two entries more than that. Worked out before the
    // close, because row belongs to the open package.
    const uint64_t sector0 = ha->HeaderPos + row->ByteOffset + (5 + 2) * 4;  // 5 sectors
    ASSERT_TRUE(Close(ha));

    TNZPKArchive* back = Open("crc.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    std::string got;
    ASSERT_TRUE(ReadWhole(back, "crc.txt", &got));
    EXPECT_EQ(got, data);
    EXPECT_EQ(VerifyFile(back, "crc.txt", 0, nullptr, 4), 0x40u);
    // Closed without saving before the byte is changed, so this handle neither holds the file nor
    // writes to it again.
    Close(back, false);

    // Changes one bit in the first sector's stored data and leaves the tables alone, so the file
    // still opens and the damage shows up when the sector is read.
    ASSERT_TRUE(FlipByteOnDisk(Path("crc.zpk"), sector0 + 10, 0x01));
    TNZPKArchive* damaged = Open("crc.zpk", NZPK_OPEN_CHECK_SECTOR_CRC);
    ASSERT_NE(damaged, nullptr);
    EXPECT_FALSE(ReadWhole(damaged, "crc.txt", &got));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_CHECKSUM_ERROR);
    // Both bits of 0x0A must be set; others may be too, which is why the result is masked.
    EXPECT_EQ(VerifyFile(damaged, "crc.txt", 0, nullptr, 4) & 0x0Au, 0x0Au);
}

}  // namespace

namespace {

// The index is built while old.txt is the one added file. Later adds must enter their new rows
// into it, folders included, or FindFileEntry_i would miss n and n\m. The direct lookup serves as
// the reference, and both must return the same row.
TEST_F(AddTest, BuiltNameIndexLearnsNewRows) {
    TNZPKArchive* ha = Create("index.zpk");
    ASSERT_TRUE(AddFromMemory(ha, "old.txt", "old", 0, 0));
    ASSERT_TRUE(RebuildNameIndex(ha));
    ASSERT_TRUE(AddFromMemory(ha, "n\\m\\f.txt", "f", 0, 0));
    for (const char* name : {"n", "n/m", "n\\m\\f.txt", "old.txt"}) {
        TFileEntry* row = FindFileEntry_i(ha, name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row, GetFileEntryByName(ha, name)) << name;
    }
    std::string got;
    ASSERT_TRUE(ReadWhole(ha, "n\\m\\f.txt", &got));
    EXPECT_EQ(got, "f");
}

}  // namespace
