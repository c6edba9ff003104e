/*
 * Exercises zpkcompress in both directions: Decompress rebuilds a package from a backup container,
 * and Compress makes such a container from a package. The first half writes containers from a
 * BackupSpec through WriteBackup, so the expected bytes are known in advance and single bytes can
 * be damaged. The second half makes real packages, backs them up, rebuilds them and opens the
 * result. Outcomes are read from the return value, GetLastError, GetLastMessage and the files left
 * on disk. Code and message stay in the converter after a call, so tests that compare a whole
 * message depend on the calls made before it on the same object.
 */
#include "backup_converter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "support/backup_image.h"
#include "support/test_files.h"
#include "tagged_container.h"
#include "zpk/primitives.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

using test_support::BackupRange;
using test_support::BackupSpec;
using test_support::WriteBackup;

// Mixes in the upper bits of the index, so data displaced by a multiple of 256 bytes does not
// compare equal: with seed 1 the bytes start 1, 14, 27, and index 256 gives 2, not 1 again.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

// The first range leaves a gap up to 16384 that must come back as zeros. The last one holds real
// zero bytes and ends exactly at the package size, 199000 + 1000 = 200000, the highest end a range
// may have.
BackupSpec SampleSpec() {
    BackupSpec spec;
    spec.package_size = 200000;
    spec.ranges = {{0, Pattern(172, 1)},
                   {16384, Pattern(ZPK_BACKUP_BUFFER_SIZE / 4, 7)},
                   {199000, std::vector<uint8_t>(1000, 0)}};
    return spec;
}

// The bytes the rebuilt package must hold: the ranges, zeros elsewhere.
std::vector<uint8_t> Expected(const BackupSpec& spec) {
    std::vector<uint8_t> v(static_cast<size_t>(spec.package_size), 0);
    for (const BackupRange& r : spec.ranges) {
        // Nothing is bounds-checked here, so offset plus data size must stay within package_size.
        // Where ranges overlap, the later one in the list wins.
        std::copy(r.data.begin(), r.data.end(), v.begin() + static_cast<std::ptrdiff_t>(r.offset));
    }
    return v;
}

// Records each report and asks for a stop by returning false. The report is stored before the
// comparison, so the refused one is counted too: with stop_after 3 the first two calls return true
// and the third returns false.
class RecordingProgress : public ZPKCompressProgress {
  public:
    explicit RecordingProgress(size_t stop_after) : stop_after_(stop_after) {}
    bool OnProgress(double total, double done) override {
        totals.push_back(total);
        dones.push_back(done);
        return dones.size() < stop_after_;
    }
    std::vector<double> totals;
    std::vector<double> dones;

  private:
    size_t stop_after_;
};

TEST(BackupRanges, InsertKeepsTheListSortedAndMergesTouchingRanges) {
    struct Step {
        uint64_t offset;
        uint64_t length;
        bool zero;
    };
    // In the case spanning two ranges, 0-10 and 20-30 stay apart until 5-25 overlaps both and
    // joins them into 0-30. A merged range carries the zero flag of the range inserted last. At
    // the top of the space, UINT64_MAX - 5 plus 100 would wrap, so the length is cut to 5 and the
    // range ends at UINT64_MAX.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Step> result;
    } cases[] = {
        {"disjoint, out of order",
         {{100, 10, false}, {0, 10, false}, {50, 5, false}},
         {{0, 10, false}, {50, 5, false}, {100, 10, false}}},
        {"touching ranges merge", {{0, 172, false}, {172, 28, false}}, {{0, 200, false}}},
        {"overlap spanning two",
         {{0, 10, false}, {20, 10, false}, {5, 20, false}},
         {{0, 30, false}}},
        {"contained range", {{0, 100, false}, {10, 5, false}}, {{0, 100, false}}},
        {"empty range ignored", {{0, 10, false}, {50, 0, false}}, {{0, 10, false}}},
        {"zero flag of the new range kept", {{0, 10, false}, {10, 10, true}}, {{0, 20, true}}},
        {"range at the top of the space",
         {{UINT64_MAX - 5, 100, false}},
         {{UINT64_MAX - 5, 5, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty list and inserts its steps in the order given, so that
        // order is part of the test.
        std::vector<TDataRange> ranges;
        for (const Step& s : c.steps) InsertDataRange(ranges, {s.offset, s.length, s.zero});
        // Must stop the test on a mismatch, because the loop below indexes c.result by the size of
        // ranges.
        ASSERT_EQ(ranges.size(), c.result.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].offset, c.result[i].offset);
            EXPECT_EQ(ranges[i].length, c.result[i].length);
            EXPECT_EQ(ranges[i].zero, c.result[i].zero);
        }
    }
}

TEST(BackupDecompress, RebuildsRangesAndZerosInEverySizeMode) {
    const ZPKRebuildSizeMode modes[] = {ZPKRebuildSizeMode::Sparse, ZPKRebuildSizeMode::Preallocate,
                                        ZPKRebuildSizeMode::ZeroFill};
    for (ZPKRebuildSizeMode mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        // A new directory for each mode: Decompress refuses a target that already exists, so a.zpk
        // must not be left from the previous round.
        TempDir dir;
        BackupSpec spec = SampleSpec();
        WriteBackup(dir.File("a.res"), spec);
        zpkcompress c;
        c.SetRebuildSizeMode(mode);
        ASSERT_TRUE(c.Decompress(dir.File("a.res").c_str(), dir.File("a.zpk").c_str(), nullptr))
            << c.GetLastMessage();
        EXPECT_EQ(c.GetLastError(), 0u);
        EXPECT_STREQ(c.GetLastMessage(), "");
        // Compared as a bool, so a mismatch does not print 200,000 bytes. The three modes may
        // differ in how the gaps come to be zero, but not in the content read back.
        EXPECT_TRUE(ReadFileBytes(dir.File("a.zpk")) == Expected(spec));
    }
}

// No size mode is set, so this covers the converter's default, which has to leave the unlisted
// part of the 1 GiB as a hole.
TEST(BackupDecompress, LargePackageIsRebuiltSparse) {
    TempDir dir;
    BackupSpec spec;
    spec.package_size = 1ull << 30;
    spec.ranges = {{0, Pattern(172, 3)}, {(1ull << 30) - 100, Pattern(100, 9)}};
    WriteBackup(dir.File("big.res"), spec);
    zpkcompress c;
    ASSERT_TRUE(c.Decompress(dir.File("big.res").c_str(), dir.File("big.zpk").c_str(), nullptr));
    struct stat st;
    // st_size is the length a reader sees, while st_blocks counts allocated space in 512-byte
    // units. The ranges list only 272 bytes of data, so the 16 MiB limit leaves plenty of room for
    // the file system's own block sizes.
    ASSERT_EQ(stat(dir.File("big.zpk").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 1ull << 30);
    // Far fewer blocks than the size: the zeros were never written.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16ull << 20);
    std::ifstream in(dir.File("big.zpk"), std::ios::binary);
    std::vector<char> tail(100);
    // Reads just the last 100 bytes, where the second range lies, instead of loading the whole 1
    // GiB.
    in.seekg(static_cast<std::streamoff>((1ull << 30) - 100));
    in.read(tail.data(), 100);
    EXPECT_EQ(std::memcmp(tail.data(), spec.ranges[1].data.data(), 100), 0);
}

TEST(BackupDecompress, ZeroFillReportsEveryPieceAndStopsWhenAsked) {
    TempDir dir;
    BackupSpec spec = SampleSpec();
    // Zero filling goes in pieces of 4096 bytes, and this size, 41060, makes ten full pieces and
    // one of 100 bytes.
    spec.package_size = 10 * 4096 + 100;
    // Replaces the sample ranges, since those at higher offsets would lie past the smaller package
    // size.
    spec.ranges = {{0, Pattern(172, 1)}};
    WriteBackup(dir.File("z.res"), spec);

    zpkcompress c;
    c.SetRebuildSizeMode(ZPKRebuildSizeMode::ZeroFill);
    RecordingProgress all(1000);
    ASSERT_TRUE(c.Decompress(dir.File("z.res").c_str(), dir.File("z.zpk").c_str(), &all));
    // One report for each piece, giving the bytes done before it: 0, 4096 and so on up to 40960.
    // The total is not reported as done at the end, so a progress display must not wait for it.
    ASSERT_EQ(all.dones.size(), 11u);
    for (size_t i = 0; i < all.dones.size(); ++i) {
        EXPECT_EQ(all.totals[i], static_cast<double>(spec.package_size));
        EXPECT_EQ(all.dones[i], static_cast<double>(i * 4096));
    }
    EXPECT_TRUE(ReadFileBytes(dir.File("z.zpk")) == Expected(spec));

    // The third report, at 8192 bytes done, returns false, and Decompress turns that into a
    // failure with the set-size code. A new target name is needed because z.zpk now exists. The
    // message can be compared whole because the earlier call succeeded and added no text.
    RecordingProgress stop(3);
    EXPECT_FALSE(c.Decompress(dir.File("z.res").c_str(), dir.File("z2.zpk").c_str(), &stop));
    EXPECT_EQ(stop.dones.size(), 3u);
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_SET_SIZE);
    EXPECT_EQ(std::string(c.GetLastMessage()), "Failed to set size:" + dir.File("z2.zpk"));
}

// One converter takes all these calls in turn. The message checks rely on that order, since the
// text of each failure is added to what is already there.
TEST(BackupDecompress, BadArgumentsGiveTheirCodes) {
    TempDir dir;
    WriteBackup(dir.File("a.res"), SampleSpec());
    zpkcompress c;
    EXPECT_FALSE(c.Decompress(nullptr, dir.File("x.zpk").c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_NULL_PATH);
    EXPECT_FALSE(c.Decompress(dir.File("a.res").c_str(), nullptr, nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_NULL_PATH);
    // A blank path is refused with the create code, not the null-path code. None of the three
    // refusals so far has added any message text.
    EXPECT_FALSE(c.Decompress(" ", dir.File("x.zpk").c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CREATE);
    EXPECT_STREQ(c.GetLastMessage(), "");

    // When the backup cannot be opened the message names the backup; when the package cannot be
    // created, as further down, it names the package.
    const std::string missing = dir.File("missing.res");
    EXPECT_FALSE(c.Decompress(missing.c_str(), dir.File("x.zpk").c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CONTAINER);
    EXPECT_EQ(std::string(c.GetLastMessage()), "Failed to open cfile:" + missing);

    const std::string no_dir = dir.File("no/such/dir.zpk");
    EXPECT_FALSE(c.Decompress(dir.File("a.res").c_str(), no_dir.c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CREATE);
    // Messages collect; a success keeps the code of the last failure.
    EXPECT_EQ(std::string(c.GetLastMessage()),
              "Failed to open cfile:" + missing + "Failed to create archive:" + no_dir);
    EXPECT_TRUE(c.Decompress(dir.File("a.res").c_str(), dir.File("ok.zpk").c_str(), nullptr));
    // After a true return the code can therefore still be that of an older failure. Callers must
    // go by the return value and read the code only after false.
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CREATE);
}

TEST(BackupDecompress, OptionsOfThePackagePathNeverReachTheFileNameOrAMessage) {
    TempDir dir;
    WriteBackup(dir.File("a.res"), SampleSpec());
    zpkcompress c;
    // Everything from the question mark on has to be split off before the path is used: the
    // package must appear as plain p.zpk, and the failure message must end at the bare path, so
    // that a password cannot end up in a log.
    const std::string target = dir.File("p.zpk");
    ASSERT_TRUE(
        c.Decompress(dir.File("a.res").c_str(), (target + "?password=hush").c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::exists(target));
    const std::string missing_dir = dir.File("nope/p.zpk");
    EXPECT_FALSE(
        c.Decompress(dir.File("a.res").c_str(), (missing_dir + "?password=hush").c_str(), nullptr));
    EXPECT_EQ(std::string(c.GetLastMessage()), "Failed to create archive:" + missing_dir);
}

// Damaged backups: each is refused with its code and message, without touching memory or file
// bytes outside the package size.
TEST(BackupDecompress, DamagedBackupsAreRefused) {
    TempDir dir;
    const std::string target = dir.File("t.zpk");
    // Damage comes in two ways: a changed spec is written out by WriteBackup, while mutate edits
    // the finished bytes.
    struct Case {
        const char* name;
        uint32_t code;
        const char* message;
        BackupSpec spec;
        // Applied to the written container bytes.
        void (*mutate)(std::vector<uint8_t>&);
    };
    // Changes one thing in a sound spec. Moved to 199500, the last range would end at 200500, past
    // the size of 200000. With offset UINT64_MAX - 10, adding the length 172 wraps round to 161,
    // so a check on the plain sum would let that range through.
    auto spec_with = [](auto change) {
        BackupSpec s = SampleSpec();
        change(s);
        return s;
    };
    // Layout the mutations count on: a record is a 12-byte head, with the payload length at offset
    // 0 and the tag at 8, then the payload. The header payload starts at 12, its digest's head at
    // 28 and the digest at 40. The first range has its head at 56 and its payload at 68: offset
    // and length, 16 bytes, then 172 data bytes, ending at 256. Its digest record ends at 284, so
    // the cut at 286 leaves 2 bytes of the next head.
    std::vector<Case> cases = {
        {"more ranges listed than held", ZPK_BACKUP_ERR_FIND_TAG,
         "Find tag failed:", spec_with([](BackupSpec& s) { s.claimed_count = 5; }), nullptr},
        {"count of four billion", ZPK_BACKUP_ERR_FIND_TAG, "Find tag failed:",
         spec_with([](BackupSpec& s) { s.claimed_count = 0xFFFFFFFE; }), nullptr},
        {"range past the package size", ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:",
         spec_with([](BackupSpec& s) { s.ranges[2].offset = 199500; }), nullptr},
        {"range offset near overflow", ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:",
         spec_with([](BackupSpec& s) { s.ranges[0].offset = UINT64_MAX - 10; }), nullptr},
        {"range digest wrong", ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", SampleSpec(),
         [](std::vector<uint8_t>& b) {
             // Last byte of the file: the final range's digest.
             b.back() ^= 1;
         }},
        {"header digest wrong", ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", SampleSpec(),
         [](std::vector<uint8_t>& b) { b[12 + 16 + 12] ^= 1; }},
        {"no header record", ZPK_BACKUP_ERR_FIND_TAG, "Find header tag failed:", SampleSpec(),
         [](std::vector<uint8_t>& b) { b[8] = 9; }},
        {"header record too short", ZPK_BACKUP_ERR_READ, "Failed to read tag:", SampleSpec(),
         [](std::vector<uint8_t>& b) {
             // Header record cut to 8 bytes; the next head is then read from its middle.
             b[0] = 8;
         }},
        {"truncated after the first range", ZPK_BACKUP_ERR_FIND_TAG,
         "Find tag failed:", SampleSpec(),
         [](std::vector<uint8_t>& b) { b.resize(12 + 16 + 12 + 16 + 12 + 188 + 30); }},
        {"last digest cut short", ZPK_BACKUP_ERR_VERIFY, "Failed to verify data:", SampleSpec(),
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); }},
        {"range longer than its record", ZPK_BACKUP_ERR_READ, "Failed to read tag:", SampleSpec(),
         [](std::vector<uint8_t>& b) {
             // First range record: head at 56, payload at 68, its length field at 76.
             StoreLE64(b.data() + 76, 100000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name is written over in each round, so the directory still holds a single entry
        // when the entries are counted below.
        const std::string res = dir.File("d.res");
        WriteBackup(res, c.spec);
        // Null for the cases whose damage is already in the spec.
        if (c.mutate) {
            std::vector<uint8_t> bytes = ReadFileBytes(res);
            c.mutate(bytes);
            WriteFileBytes(res, bytes);
        }
        // A new converter for each case, because messages collect and the whole text is compared
        // below.
        zpkcompress conv;
        EXPECT_FALSE(conv.Decompress(res.c_str(), target.c_str(), nullptr));
        EXPECT_EQ(conv.GetLastError(), c.code);
        // The messages name the target package here, not the damaged backup.
        EXPECT_EQ(std::string(conv.GetLastMessage()), c.message + target);
        // A failed rebuild leaves nothing behind: no partial package, no temporary file.
        EXPECT_FALSE(std::filesystem::exists(target));
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);  // the backup alone
    }
}

TEST(BackupDecompress, AFailedRebuildKeepsTheFileAlreadyAtTheTarget) {
    TempDir dir;
    const std::string target = dir.File("t.zpk");
    // Four known bytes that neither the failing nor the sound rebuild below may change.
    WriteFileBytes(target, {'k', 'e', 'e', 'p'});
    const std::string res = dir.File("d.res");
    WriteBackup(res, SampleSpec());
    std::vector<uint8_t> bytes = ReadFileBytes(res);
    bytes.resize(bytes.size() - 5);  // the last digest cut short
    WriteFileBytes(res, bytes);
    zpkcompress conv;
    EXPECT_FALSE(conv.Decompress(res.c_str(), target.c_str(), nullptr));
    EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    // A rebuilt package is a new file: even a sound backup never replaces one.
    WriteBackup(res, SampleSpec());
    EXPECT_FALSE(conv.Decompress(res.c_str(), target.c_str(), nullptr));
    EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // Elsewhere it is made, and nothing but the package is left beside it.
    const std::string fresh = dir.File("fresh.zpk");
    ASSERT_TRUE(conv.Decompress(res.c_str(), fresh.c_str(), nullptr)) << conv.GetLastMessage();
    EXPECT_EQ(std::filesystem::file_size(fresh), SampleSpec().package_size);
    // The three entries are t.zpk, d.res and fresh.zpk; a leftover temporary file would make a
    // fourth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              3);
}

// Compress gives a null path and a blank one the same code, where Decompress reports
// ZPK_BACKUP_ERR_NULL_PATH for the first and ZPK_BACKUP_ERR_CREATE for the second.
TEST(BackupCompress, BadPathsGive87) {
    zpkcompress c;
    EXPECT_FALSE(c.Compress(nullptr, "x.res", nullptr));
    EXPECT_EQ(c.GetLastError(), 87u);
    EXPECT_FALSE(c.Compress("x.zpk", " ", nullptr));
    EXPECT_EQ(c.GetLastError(), 87u);
    EXPECT_STREQ(c.GetLastMessage(), "");
}

// The caller owns the returned object and deletes it through the ZPKCompressedFile pointer.
TEST(BackupCompress, FactoryMakesAConverter) {
    ZPKCompressedFile* c = CreateBackupConverter();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetLastError(), 0u);
    delete c;
}

}  // namespace

// ---- backups of real packages ---------------------------------------------------------------

#include "open_archive.h"
#include "package_header.h"
#include "stream_kinds.h"
#include "support/writer_test_util.h"

namespace {

using writer_test::AddFromMemory;
using writer_test::RandomBytes;
using writer_test::ReadFileText;
using writer_test::TextBytes;

class BackupRoundTrip : public writer_test::ScratchDir {
  protected:
    // A package with a compressed and encrypted file in a folder, a plain one and a tiny one.
    void MakePackage(const std::string& path_text) {
        // An ASSERT returns from this helper only, so the calling test carries on after a failure
        // here. The path may carry options such as ?password=, which are passed on untouched.
        TNZPKArchive* ha = nullptr;
        ASSERT_TRUE(ZPKCreateArchive(path_text.c_str(), 0, 64, &ha, 4096)) << zpk::GetLastError();
        ASSERT_TRUE(AddFromMemory(ha, "dir\\text.txt", TextBytes(50000, 1),
                                  NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED, 0x02));
        ASSERT_TRUE(AddFromMemory(ha, "noise.bin", RandomBytes(40000, 2), 0, 0));
        ASSERT_TRUE(AddFromMemory(ha, "small", "abc", NZPK_FILE_COMPRESS, 0x02));
        ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    }

    // Only the pointer is handed on, without a length, so bytes must hold at least a whole package
    // header.
    static ZPKPackageHeader HeaderOf(const std::string& bytes) {
        ZPKPackageHeader h;
        ZPKHeaderFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), &h);
        return h;
    }

    // Every name the package's rows carry.
    static std::vector<std::string> Names(TNZPKArchive* ha) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
            TFileEntry& e = ha->Rows()[i];
            if (e.IsInUse() && e.HasName() && !(e.dwFlags & NZPK_FILE_DIRECTORY)) {
                names.push_back(e.StoredName());
            }
        }
        // Sorted so that two packages can be compared whatever the order of their rows; the
        // expected lists in the tests are written in that order.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BackupRoundTrip, BackupHoldsTheSkeletonAndRebuildsAPackageThatOpens) {
    MakePackage(Path("p.zpk"));
    const std::string original = ReadFileText(Path("p.zpk"));
    const ZPKPackageHeader h = HeaderOf(original);

    // Where the list file lies, from the package itself.
    TNZPKArchive* ha = Open("p.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(ha, nullptr);
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "(listfile)", ZPK_OPEN_SCOPE_PACKAGE, &hf));
    const uint64_t list_pos = hf->RawFilePos;
    // Both ends are worked out while the file is open, because the entry is reached through hf,
    // which the next line closes. The size includes the stored digests, without which the end
    // would not meet the tables.
    const uint64_t list_end = list_pos + hf->pFileEntry->StoredSizeWithDigests();
    SFileCloseFile(hf);
    const std::vector<std::string> names = Names(ha);
    Close(ha, false);
    // Our writer puts the list file last, right before the tables: the two ranges touch.
    ASSERT_EQ(list_end, h.HetTablePos64);

    zpkcompress c;
    ASSERT_TRUE(c.Compress(Path("p.zpk").c_str(), Path("p.res").c_str(), nullptr))
        << c.GetLastError();
    EXPECT_EQ(c.GetLastError(), 0u);
    EXPECT_STREQ(c.GetLastMessage(), "");
    const std::vector<TDataRange>& r = c.Ranges();
    // The list file and the tables touch at HetTablePos64 and so become one range, ending at
    // BitmapPos64. The bitmap starts right there but stays a range of its own: merged, its zero
    // flag would cover the tables as well.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].offset, 0u);
    EXPECT_EQ(r[0].length, ZPK_HEADER_SIZE);
    EXPECT_FALSE(r[0].zero);
    EXPECT_EQ(r[1].offset, list_pos);
    EXPECT_EQ(r[1].offset + r[1].length, h.BitmapPos64);
    EXPECT_FALSE(r[1].zero);
    EXPECT_EQ(r[2].offset, h.BitmapPos64);
    EXPECT_EQ(r[2].length, h.BitmapSize64);
    EXPECT_TRUE(r[2].zero);
    // The bitmap is the last thing in the package, so the three ranges reach its end and only the
    // file data between header and list file is left out.
    EXPECT_EQ(h.BitmapPos64 + h.BitmapSize64, original.size());

    ASSERT_TRUE(c.Decompress(Path("p.res").c_str(), Path("r.zpk").c_str(), nullptr))
        << c.GetLastMessage();
    const std::string rebuilt = ReadFileText(Path("r.zpk"));
    // Must hold before the loop, which reads original at every index of rebuilt.
    ASSERT_EQ(rebuilt.size(), original.size());
    // Header, list file, tables and piece table as in the package; the bitmap and everything
    // else zero.
    for (size_t i = 0; i < rebuilt.size(); ++i) {
        const bool kept = i < ZPK_HEADER_SIZE || (i >= list_pos && i < h.BitmapPos64);
        const char want = kept ? original[i] : '\0';
        if (rebuilt[i] != want) {
            ADD_FAILURE() << "byte " << i << " differs";
            // Stops at the first difference, as one shifted table would otherwise report thousands
            // of bytes.
            break;
        }
    }

    // The rebuilt package opens, knows every name, and has every piece missing.
    TNZPKArchive* rb = Open("r.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(Names(rb), names);
    EXPECT_EQ(Names(rb),
              (std::vector<std::string>{"(listfile)", "dir\\text.txt", "noise.bin", "small"}));
    ASSERT_NE(rb->pbBitmap, nullptr);
    // A zero bitmap marks every piece as missing, so a reader is not led to take the zeroed file
    // data for real content.
    for (uint32_t i = 0; i < rb->dwBitmapSize; ++i) EXPECT_EQ(rb->pbBitmap[i], 0) << i;
    std::string noise;
    // Either outcome passes: the read may be refused because the pieces are missing, or it may
    // return 40,000 zeros. What must not happen is other content.
    if (writer_test::ReadWhole(rb, "noise.bin", &noise)) {
        EXPECT_EQ(noise, std::string(40000, '\0'));
    }
    Close(rb, false);

    // The backup also serves as a read-only package image directly.
    RegisterArchiveStreamKinds();
    TNZPKArchive* img = nullptr;
    ASSERT_TRUE(SFileOpenArchive(("res://" + Path("p.res")).c_str(), 0, &img, 0))
        << zpk::GetLastError();
    // Opened without the fixture's Open, so it is entered in open_ by hand and not closed in this
    // test.
    open_.push_back(img);
    EXPECT_TRUE(img->IsReadOnly());
    EXPECT_EQ(Names(img), names);
}

TEST_F(BackupRoundTrip, PasswordTravelsInThePathOnly) {
    // The option belongs to the path text only; the file on disk is plain s.zpk.
    MakePackage(Path("s.zpk") + "?password=pw");
    zpkcompress c;
    // Without the password the tables do not parse.
    EXPECT_FALSE(c.Compress(Path("s.zpk").c_str(), Path("s.res").c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), zpk::ERROR_WRONG_PASSWORD);
    // The failed backup must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(Path("s.res")));
    ASSERT_TRUE(
        c.Compress((Path("s.zpk") + "?password=pw").c_str(), Path("s.res").c_str(), nullptr));
    ASSERT_TRUE(
        c.Decompress(Path("s.res").c_str(), (Path("t.zpk") + "?password=pw").c_str(), nullptr));
    // Searches all the text collected so far, from the refused Compress as well.
    EXPECT_EQ(std::string(c.GetLastMessage()).find("pw"), std::string::npos);
    // The backup holds the tables as stored: the rebuilt package needs the same password.
    TNZPKArchive* ha = nullptr;
    EXPECT_FALSE(SFileOpenArchive(Path("t.zpk").c_str(), NZPK_OPEN_READ_ONLY, &ha, 0));
    ASSERT_TRUE(
        SFileOpenArchive((Path("t.zpk") + "?password=pw").c_str(), NZPK_OPEN_READ_ONLY, &ha, 0))
        << zpk::GetLastError();
    open_.push_back(ha);
    EXPECT_EQ(Names(ha),
              (std::vector<std::string>{"(listfile)", "dir\\text.txt", "noise.bin", "small"}));
}

TEST_F(BackupRoundTrip, CompressFailuresGiveTheirCodes) {
    zpkcompress c;
    EXPECT_FALSE(c.Compress(Path("missing.zpk").c_str(), Path("m.res").c_str(), nullptr));
    // For a package that cannot be opened, Compress passes on the code of the open itself; an
    // output that cannot be created gives the container code instead.
    EXPECT_EQ(c.GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    MakePackage(Path("p.zpk"));
    EXPECT_FALSE(c.Compress(Path("p.zpk").c_str(), Path("no/dir/p.res").c_str(), nullptr));
    EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CONTAINER);
    // A package opened without its list file has no list file to keep.
    TNZPKArchive* ha = Create("empty.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(Close(ha, true));
    TNZPKArchive* e = Open("empty.zpk", NZPK_OPEN_READ_ONLY);
    ASSERT_NE(e, nullptr);
    TNZPKFile* hf = nullptr;
    // Whether an empty package has a list file is found out here, not assumed. Compress must agree
    // with the answer: it succeeds with one and fails with the ranges code without one.
    const bool has_list = NZPKOpenFileEx(e, "(listfile)", ZPK_OPEN_SCOPE_PACKAGE, &hf);
    if (hf != nullptr) SFileCloseFile(hf);
    Close(e, false);
    EXPECT_EQ(c.Compress(Path("empty.zpk").c_str(), Path("e.res").c_str(), nullptr), has_list);
    if (!has_list) {
        EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_RANGES);
    }

    // Compress reports its failures by code alone; none of the calls above adds a message.
    EXPECT_STREQ(c.GetLastMessage(), "");
}

// Writing the backup over the package it is made from (or rebuilding a package over the
// backup it comes from) would truncate the source before it is read: both are refused, and
// the source keeps every byte.
TEST_F(BackupRoundTrip, OutputThatIsTheSourceIsRefusedAndTheSourceKept) {
    MakePackage(Path("p.zpk"));
    const std::string package = ReadFileText(Path("p.zpk"));
    // The second spelling names the same file through extra dot segments, so comparing the two
    // path texts would not catch it.
    const std::string same_package[] = {Path("p.zpk"), Path(".") + "/./p.zpk"};
    for (const std::string& out : same_package) {
        SCOPED_TRACE(out);
        zpkcompress c;
        EXPECT_FALSE(c.Compress(Path("p.zpk").c_str(), out.c_str(), nullptr));
        EXPECT_EQ(c.GetLastError(), ZPK_BACKUP_ERR_CONTAINER);
        ASSERT_TRUE(std::filesystem::exists(Path("p.zpk")));
        EXPECT_TRUE(ReadFileText(Path("p.zpk")) == package);
    }

    zpkcompress c;
    ASSERT_TRUE(c.Compress(Path("p.zpk").c_str(), Path("p.res").c_str(), nullptr));
    const std::string backup = ReadFileText(Path("p.res"));
    // The second form carries an option, which has to come off before the output can be recognised
    // as the backup itself.
    const std::string same_backup[] = {Path("p.res"), Path("p.res") + "?password=x"};
    for (const std::string& out : same_backup) {
        SCOPED_TRACE(out);
        zpkcompress d;
        EXPECT_FALSE(d.Decompress(Path("p.res").c_str(), out.c_str(), nullptr));
        EXPECT_EQ(d.GetLastError(), ZPK_BACKUP_ERR_CREATE);
        // Checked before reading, since the refusal must neither remove nor shorten the backup.
        ASSERT_TRUE(std::filesystem::exists(Path("p.res")));
        EXPECT_TRUE(ReadFileText(Path("p.res")) == backup);
    }
}

}  // namespace
