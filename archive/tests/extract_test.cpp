/*
 * Builds small packages in a scratch folder, extracts from them and compares what lands on disk
 * with the source bytes. The tests go from one file by name, through names joined to an output
 * directory and files by id, to whole batches run with one and with four threads. Besides the
 * content they check what a refused, stopped or damaged extraction leaves behind: the old target
 * unchanged, no temporary file, and nothing outside the output folder. Those checks rest on
 * listing the folders afterwards, so each test has to account for everything it puts there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract_file.h"
#include "file_id_map.h"
#include "package_header.h"
#include "platform/dir_list.h"
#include "support/stored_file_fixture.h"
#include "zpk/archive_interface.h"
#include "zpk/file_jobs.h"

using stored_fixture::CompressibleBytes;
using stored_fixture::RandomBytes;
using stored_fixture::ReadFileText;
using namespace stored_fixture::flags;

namespace {

class ExtractTest : public stored_fixture::StoredFileTest {
  protected:
    std::vector<std::string> Listing(const std::string& dir) {
        std::vector<zpk::DirEntry> entries;
        std::vector<std::string> names;
        // A folder that can't be listed gives the same empty result as an empty one, so a test
        // that expects no names should know that the folder exists.
        if (zpk::ListDirectory(dir, &entries))
            for (const auto& e : entries) names.push_back(e.name);
        return names;
    }
};

// Lets an extraction go on a set number of times and records its progress. OnProgress keeps the
// latest size and position but adds up the steps, so after a complete run the sum of the steps
// must equal the final position.
class StopAfter : public ZPKExtractProgress {
  public:
    explicit StopAfter(int blocks) : left_(blocks) {}
    // The count is tested before it is lowered: with 2 the answers are true, true, then false.
    bool ShouldContinue() override { return left_-- > 0; }
    void OnProgress(uint64_t size, uint64_t done, uint32_t step) override {
        size_ = size;
        done_ = done;
        steps_ += step;
    }
    int left_;
    uint64_t size_ = 0, done_ = 0, steps_ = 0;
};

// Uses lstat so that a link counts as present even when its target is missing.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(ExtractTest, CreatesTheFolderOfTheLocalPathAndReportsProgress) {
    const std::string data = CompressibleBytes(30000, 2);
    Build("x.zpk", {{"a\\b\\c.txt", data, E | C | ENC, 0x02}});
    TNZPKArchive* ha = Open("x.zpk");
    ASSERT_NE(ha, nullptr);
    // The limit is far above what this file needs, so the run is never stopped and the counters
    // show a complete extraction.
    StopAfter progress(1000);
    // Neither "out" nor "out/x" exists yet; the call has to create both.
    ASSERT_TRUE(SFileExtractFile(ha, "a\\b\\c.txt", Path("out/x/y.txt").c_str(),
                                 ZPK_OPEN_SCOPE_CHAIN, &progress))
        << zpk::GetLastError();
    EXPECT_TRUE(ReadFileText(Path("out/x/y.txt")) == data);
    EXPECT_EQ(progress.size_, data.size());
    EXPECT_EQ(progress.done_, data.size());
    EXPECT_EQ(progress.steps_, data.size());
    // Only the file: no temporary file is left behind.
    EXPECT_EQ(Listing(Path("out/x")), std::vector<std::string>{"y.txt"});

    // An empty archive name and an empty local path are refused as bad parameters, while an
    // unknown name is a file not found. The last case must not leave an empty target behind
    // either.
    EXPECT_FALSE(SFileExtractFile(ha, "", Path("z").c_str(), 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileExtractFile(ha, "a\\b\\c.txt", "", 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SFileExtractFile(ha, "missing.txt", Path("m.txt").c_str(), 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(Path("m.txt")));
}

TEST_F(ExtractTest, AStoppedOrFailedExtractionLeavesTheExistingFileAlone) {
    const std::string data = CompressibleBytes(30000, 3);
    Build("x.zpk", {{"f.txt", data, E | C, 0x02}});
    TNZPKArchive* ha = Open("x.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_EQ(::mkdir(Path("out").c_str(), 0755), 0);
    std::ofstream(Path("out/f.txt")) << "previous contents";

    // The third question is answered with no, which ends the extraction before the 30000 bytes are
    // done.
    StopAfter stop(2);
    EXPECT_FALSE(SFileExtractFile(ha, "f.txt", Path("out/f.txt").c_str(), 1, &stop));
    // A stop asked for by the progress object is reported with this code, which sets it apart from
    // the damaged data further down.
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(ReadFileText(Path("out/f.txt")), "previous contents");
    EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{"f.txt"});

    // Damage the third sector: the read fails half-way.
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "f.txt", 1, &hf));
    char b;
    uint32_t got = 0;
    // The one-byte read comes before SectorOffsets is used, so that the table is loaded by then.
    ASSERT_TRUE(SFileReadFile(hf, &b, 1, &got, nullptr, false));
    // Entries 2 and 3 are the start and end of the third sector as stored, so their difference is
    // exactly the number of bytes to overwrite. The offsets count from RawFilePos, which is added
    // for the write below. The sectors before it stay intact, and the failure comes only after
    // some data has been read.
    std::vector<uint8_t> junk(hf->SectorOffsets[3] - hf->SectorOffsets[2], 0xA5);
    ASSERT_TRUE(
        PackageWriteAt(ha, hf->RawFilePos + hf->SectorOffsets[2], junk.data(), junk.size()));
    SFileCloseFile(hf);
    EXPECT_FALSE(SFileExtractFile(ha, "f.txt", Path("out/f.txt").c_str(), 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_CORRUPT);
    EXPECT_EQ(ReadFileText(Path("out/f.txt")), "previous contents");
    // Here there is no earlier file to keep, so the failed call must leave no new.txt at all, not
    // even a partial one.
    EXPECT_FALSE(SFileExtractFile(ha, "f.txt", Path("out/new.txt").c_str(), 1, nullptr));
    EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{"f.txt"});
}

TEST_F(ExtractTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    Build("x.zpk", {{"f.bin", RandomBytes(5000, 1), E, 0}});
    TNZPKArchive* ha = Open("x.zpk");
    ASSERT_NE(ha, nullptr);
    std::ofstream(Path("victim.txt")) << "must stay";
    ASSERT_EQ(::symlink(Path("victim.txt").c_str(), Path("target.bin").c_str()), 0);
    ASSERT_TRUE(SFileExtractFile(ha, "f.bin", Path("target.bin").c_str(), 1, nullptr));
    EXPECT_EQ(ReadFileText(Path("victim.txt")), "must stay");
    struct stat st;
    // With lstat the entry itself is examined. A regular file of 5000 bytes means the link was
    // replaced; stat would have followed a link that was still there.
    ASSERT_EQ(::lstat(Path("target.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5000);
}

TEST_F(ExtractTest, HostileNamesWriteNothingOutsideTheOutputDirectory) {
    // Each name is paired with the reason expected for its refusal, so a name turned down for the
    // wrong reason also fails the test.
    const std::vector<std::pair<std::string, zpk::SafePathRefusal>> names = {
        {"..\\evil.txt", zpk::SafePathRefusal::DotDotComponent},
        {"ok\\..\\..\\evil2.txt", zpk::SafePathRefusal::DotDotComponent},
        {"\\abs.txt", zpk::SafePathRefusal::LeadingSeparator},
        {"C:\\drive.txt", zpk::SafePathRefusal::DrivePrefix},
    };
    std::vector<stored_fixture::FileSpec> files;
    for (const auto& n : names)
        files.push_back({n.first, "hostile contents, 40 bytes long......", E, 0});
    files.push_back({"good\\file.txt", "good contents", E, 0});
    Build("hostile.zpk", files);
    TNZPKArchive* ha = Open("hostile.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_EQ(::mkdir(Path("root").c_str(), 0755), 0);
    // The output folder lies one level below "root" so that an escape would show up. From
    // root/out, ..\evil.txt would land in "root", and so would ok\..\..\evil2.txt, whose first
    // step back only cancels "ok". Listing "root" afterwards covers both.
    const std::string out = Path("root/out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    for (const auto& n : names) {
        // Both the reason and the last error are reset for each name, so a result left from the
        // previous one can't pass for this one.
        zpk::SafePathRefusal why = zpk::SafePathRefusal::None;
        zpk::SetLastError(0);
        EXPECT_FALSE(ExtractFileToDirectory(ha, n.first.c_str(), out, 1, nullptr, &why)) << n.first;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER) << n.first;
        EXPECT_EQ(why, n.second) << n.first;
    }
    std::string local;
    ASSERT_TRUE(ExtractFileToDirectory(ha, "good\\file.txt", out, 1, nullptr, nullptr, &local));
    // The backslash of the archive name becomes a slash below the output folder, and the path that
    // was used is handed back to the caller.
    EXPECT_EQ(local, out + "/good/file.txt");
    EXPECT_EQ(ReadFileText(local), "good contents");
    // Nothing else appeared anywhere under the scratch folder.
    EXPECT_EQ(Listing(Path("root")), std::vector<std::string>{"out"});
    EXPECT_EQ(Listing(out), std::vector<std::string>{"good"});
    EXPECT_FALSE(Exists(Path("evil.txt")));
    EXPECT_FALSE(Exists("/abs.txt"));

    // A folder on the way that is a link to elsewhere is refused.
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), (out + "/linked").c_str()), 0);
    Build("linked.zpk", {{"linked\\f.txt", "through a link", E, 0}});
    TNZPKArchive* hb = Open("linked.zpk");
    // The name itself is harmless; it is the folder on disk that leads elsewhere. The refusal is
    // therefore an access error and not a bad parameter.
    EXPECT_FALSE(ExtractFileToDirectory(hb, "linked\\f.txt", out, 1, nullptr));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Listing(Path("elsewhere")).empty());
}

TEST_F(ExtractTest, ByFileIdIncludingSingleUnitFiles) {
    const std::string text = CompressibleBytes(30000, 4);
    // The set covers files in sectors and in a single unit, with and without compression and
    // encryption, and an empty file.
    const std::vector<stored_fixture::FileSpec> files = {
        {"multi.txt", text, E | C | ENC | FIX, 0x02},
        {"single.txt", text, E | SU | C | ENC, 0x02},
        {"single_plain.bin", RandomBytes(3000, 2), E | SU, 0},
        {"plain.bin", RandomBytes(20000, 3), E, 0},
        {"empty.bin", "", E, 0},
    };
    Build("ids.zpk", files);
    TNZPKArchive* ha = Open("ids.zpk");
    ASSERT_NE(ha, nullptr);
    // The map has to be built before names can be turned into ids.
    ASSERT_TRUE(SFileInitFileIdMap(ha));
    for (const auto& f : files) {
        uint32_t id = SFileGetFileIdByName(ha, f.name.c_str());
        // This value means that the name has no id, so it must not be passed on to the extraction.
        ASSERT_NE(id, 0xFFFFFFFFu) << f.name;
        const std::string local = Path("byid/" + f.name);
        ASSERT_TRUE(SFileExtractFileFromFileIdTable(ha, id, local.c_str()))
            << f.name << " " << zpk::GetLastError();
        EXPECT_TRUE(ReadFileText(local) == f.content) << f.name;
    }
    EXPECT_FALSE(SFileExtractFileFromFileIdTable(ha, 100000, Path("none").c_str()));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    // Reads through a row alone (the archive's ReadFileById) give the same bytes.
    uint32_t id = SFileGetFileIdByName(ha, "multi.txt");
    TFileEntry* row = ha->FileIdTable[id];
    std::string back(text.size(), '\0');
    // The read starts at 5 and takes 20000 bytes, and the call moves pos on to 20005 for the next
    // read.
    uint32_t pos = 5, got = 0;
    ASSERT_TRUE(SFileReadFileFromEntry(row, &back[0], 20000, &got, &pos, false));
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(pos, 20005u);
    EXPECT_TRUE(back.substr(0, 20000) == text.substr(5, 20000));
    // From 20005 only 9995 of the 30000 bytes are left, fewer than asked for. The call fails with
    // end of file but still reports those 9995 in got, so a caller must look at the count even
    // when the result is false.
    EXPECT_FALSE(SFileReadFileFromEntry(row, &back[0], 20000, &got, &pos, false));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_HANDLE_EOF);
    EXPECT_EQ(got, text.size() - 20005);
}

TEST_F(ExtractTest, ReadFilesReadsSingleUnitFilesThroughAHandle) {
    // The parallel read (nzpk list) reads each file whole with the piece checks on; a single-unit
    // file, which a read through its row alone refuses, is read as every other file is.
    const std::string text = CompressibleBytes(30000, 5);
    const std::vector<stored_fixture::FileSpec> files = {
        {"multi.txt", text, E | C | ENC | FIX, 0x02},
        {"single.txt", text, E | SU | C | ENC, 0x02},
        {"single_plain.bin", RandomBytes(3000, 6), E | SU, 0},
        {"plain.bin", RandomBytes(20000, 7), E, 0},
    };
    Build("su.zpk", files);
    TNZPKArchive* ha = Open("su.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileInitFileIdMap(ha));
    std::vector<uint32_t> ids;
    for (const auto& f : files) {
        ids.push_back(SFileGetFileIdByName(ha, f.name.c_str()));
        ASSERT_NE(ids.back(), 0xFFFFFFFFu) << f.name;
    }
    class Collect : public ZPKFileJobReport {
      public:
        void FileDone(size_t, const ZPKFileJobResult& r) override {
            outcomes.push_back(r.outcome);
            codes.push_back(r.code);
        }
        std::vector<uint32_t> outcomes, codes;
    };
    // One thread and four must give the same report. The variable is set anew before each call and
    // removed after the loop, so that later tests in this process don't inherit it.
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        ::setenv("ZPK_THREADS", threads, 1);
        Collect report;
        ASSERT_TRUE(ZPKReadFiles(ha, ids.data(), ids.size(), &report));
        // Comparing whole vectors also checks that each file was reported exactly once.
        EXPECT_EQ(report.outcomes, std::vector<uint32_t>(files.size(), ZPKFileJobResult::OK));
        EXPECT_EQ(report.codes, std::vector<uint32_t>(files.size(), 0u));
    }
    ::unsetenv("ZPK_THREADS");
}

TEST_F(ExtractTest, ExtractedFilesFollowTheUmask) {
    Build("x.zpk", {{"f.bin", RandomBytes(100, 1), E, 0}});
    TNZPKArchive* ha = Open("x.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileExtractFile(ha, "f.bin", Path("f.bin").c_str(), 1, nullptr));
    // The mask can only be read by setting it, so a temporary value goes in and the old one is put
    // back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(Path("f.bin").c_str(), &st), 0);
    // With a mask of 022, for example, the file must have mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ExtractTest, ManyFilesBelowADirectoryReportEachOutcomeInOrder) {
    Build("many.zpk", {{"a\\one.txt", "one", E, 0},
                       {"a\\b\\two.txt", "two", E, 0},
                       {"..\\evil.txt", "evil", E, 0},
                       {"blocked\\x.txt", "x", E, 0},
                       {"top.txt", RandomBytes(70000, 7), E, 0}});
    TNZPKArchive* ha = Open("many.zpk");
    ASSERT_NE(ha, nullptr);
    // The jobs mix successes with three kinds of failure, and good ones follow bad ones, so a
    // failed job must not end the batch. The last name is not in the package.
    const std::vector<ZPKExtractJob> jobs = {{0, "a\\one.txt"},   {0, "a\\b\\two.txt"},
                                             {0, "..\\evil.txt"}, {0, "blocked\\x.txt"},
                                             {0, "top.txt"},      {0, "missing.txt"}};
    // Appends to plain vectors without a lock, so it relies on FileDone calls not overlapping,
    // even when several threads extract.
    class Collect : public ZPKFileJobReport {
      public:
        void FileDone(size_t index, const ZPKFileJobResult& r) override {
            indexes.push_back(index);
            outcomes.push_back(r.outcome);
            codes.push_back(r.code);
        }
        std::vector<size_t> indexes;
        std::vector<uint32_t> outcomes, codes;
    };
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        ::setenv("ZPK_THREADS", threads, 1);
        // Each thread count gets its own folder, so the second round can't pass on files written
        // by the first.
        const std::string out = Path(std::string("out") + threads);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        // What is there already: a file to replace, a link at a target (replaced, never written
        // through) and a plain file where a folder should be.
        ASSERT_EQ(::mkdir((out + "/a").c_str(), 0755), 0);
        std::ofstream(out + "/a/one.txt") << "old contents";
        std::ofstream(Path("victim.txt")) << "must stay";
        ASSERT_EQ(::symlink(Path("victim.txt").c_str(), (out + "/top.txt").c_str()), 0);
        std::ofstream(out + "/blocked") << "a file";

        Collect report;
        ASSERT_TRUE(ZPKExtractFiles(ha, out.c_str(), jobs.data(), jobs.size(), &report));
        // Reports must arrive in the order of the jobs, also when four threads finish them in a
        // different order.
        EXPECT_EQ(report.indexes, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(
            report.outcomes,
            (std::vector<uint32_t>{ZPKFileJobResult::OK, ZPKFileJobResult::OK,
                                   ZPKFileJobResult::NAME_REFUSED, ZPKFileJobResult::FOLDER_FAILED,
                                   ZPKFileJobResult::OK, ZPKFileJobResult::EXTRACT_FAILED}));
        // What the code means depends on the outcome: for a refused name it is the reason for the
        // refusal, for a failed folder an error code.
        EXPECT_EQ(report.codes[2], uint32_t(zpk::SafePathRefusal::DotDotComponent));
        EXPECT_EQ(report.codes[3], zpk::ERROR_ACCESS_DENIED);
        EXPECT_EQ(ReadFileText(out + "/a/one.txt"), "one");
        EXPECT_EQ(ReadFileText(out + "/a/b/two.txt"), "two");
        EXPECT_EQ(ReadFileText(Path("victim.txt")), "must stay");
        struct stat st;
        ASSERT_EQ(::lstat((out + "/top.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 70000);
        // Nothing but the files: no temporary names left, nothing outside.
        EXPECT_EQ(Listing(out), (std::vector<std::string>{"a", "blocked", "top.txt"}));
        EXPECT_EQ(Listing(out + "/a"), (std::vector<std::string>{"b", "one.txt"}));
        EXPECT_FALSE(Exists(Path("evil.txt")));
        ::unlink(Path("victim.txt").c_str());
    }
    ::unsetenv("ZPK_THREADS");

    Collect report;
    // A missing output folder fails the whole call before any job is reported. It is not created,
    // unlike the folders below it.
    EXPECT_FALSE(
        ZPKExtractFiles(ha, Path("no-such-dir").c_str(), jobs.data(), jobs.size(), &report));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(report.indexes.empty());
}
