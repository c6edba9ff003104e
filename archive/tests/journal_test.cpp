// The rollback journal of changes to existing packages: what a close without saving, a dead
// writer or a replaced file leaves, and where the journal lies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "file_verify.h"
#include "open_archive.h"
#include "package_io.h"
#include "package_journal.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "support/table_fixture.h"
#include "support/test_files.h"
#include "zpk/package_api.h"

namespace {

using table_fixture::BuildPackageFile;
using table_fixture::FileSpec;
using test_support::TempDir;

std::vector<FileSpec> Files() {
    return {{"a.txt", std::string(40000, 'a')},
            {"dir\\b.bin", test_support::RandomBytes(70000, 4)},
            {"dir\\c.txt", "short"}};
}

TNZPKArchive* OpenPackage(const std::string& path, bool writable) {
    TNZPKArchive* ha = nullptr;
    EXPECT_TRUE(SFileOpenArchive(path.c_str(), writable ? 0 : NZPK_OPEN_READ_ONLY, &ha, 0))
        << zpk::GetLastError() << " " << zpk::GetLastErrorReason();
    return ha;
}

bool AddText(TNZPKArchive* ha, const TempDir& dir, const char* name, const std::string& text) {
    const std::string local = dir.File("src.txt");
    return test_support::WriteFileText(local, text) &&
           SFileAddFileEx(ha, local.c_str(), name, NZPK_FILE_EXISTS, ZPK_COMPRESSION_ZLIB,
                          ZPK_COMPRESSION_NEXT_SAME);
}

// Every piece marked present matches its digest.
void ExpectMarksTrue(TNZPKArchive* ha) {
    uint32_t count = 0, size = 0, last = 0, bitmap_size = 0;
    ASSERT_TRUE(SFileGetPieceCount(ha, &count, &size, &last));
    const uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
    ASSERT_NE(bitmap, nullptr);
    std::vector<uint8_t> piece(size);
    for (uint32_t i = 0; i < count; ++i) {
        if (bitmap[i] != 1) continue;
        const uint32_t length = i + 1 == count ? last : size;
        ASSERT_TRUE(PackageReadAt(ha, uint64_t{i} * size, piece.data(), length));
        EXPECT_TRUE(SFileVerifyPiece(ha, i, piece.data(), length)) << "piece " << i;
    }
}

}  // namespace

TEST(Journal, CloseWithoutSavingGivesBackTheLastFlushByteForByte) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, Files()));
    const std::string before = test_support::ReadFileText(path);
    TNZPKArchive* ha = OpenPackage(path, true);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddText(ha, dir, "new.txt", std::string(50000, 'n')));
    ASSERT_TRUE(SFileDeleteFile(ha, "a.txt"));
    // A clear inside the change is undone with it, data and marks alike.
    ASSERT_TRUE(SFileClearFileData(ha, "dir\\b.bin"));
    EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
    ASSERT_TRUE(SFileCloseArchive(ha, false));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(test_support::ReadFileText(path), before);
    ha = OpenPackage(path, false);
    ASSERT_NE(ha, nullptr);
    ExpectMarksTrue(ha);
    EXPECT_TRUE(SFileVerifyAll(ha, nullptr));
    SFileCloseArchive(ha, false);
}

TEST(Journal, AJournalOfAnotherFileAtThePathIsNotApplied) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, Files()));
    // A writer dies in a change: its journal is what it leaves.
    TNZPKArchive* ha = OpenPackage(path, true);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddText(ha, dir, "new.txt", std::string(50000, 'n')));
    const std::string journal = test_support::ReadFileText(path + "-journal");
    ASSERT_FALSE(journal.empty());
    ASSERT_TRUE(SFileCloseArchive(ha, false));
    // Then the package is replaced by another one before anyone opened it again.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(BuildPackageFile(path, {{"other.txt", "another package"}}));
    const std::string replacement = test_support::ReadFileText(path);
    ASSERT_TRUE(test_support::WriteFileText(path + "-journal", journal));
    // Readers see the new package; a writer removes the stale journal and changes nothing.
    ha = OpenPackage(path, false);
    ASSERT_NE(ha, nullptr);
    SFileCloseArchive(ha, false);
    ha = OpenPackage(path, true);
    ASSERT_NE(ha, nullptr);
    SFileCloseArchive(ha, false);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(test_support::ReadFileText(path), replacement);
}

TEST(Journal, TheJournalIsNamedAfterTheFileNotTheLinkToIt) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, Files()));
    const std::string link = dir.File("l.zpk");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    TNZPKArchive* ha = OpenPackage(link, true);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddText(ha, dir, "new.txt", "through the link"));
    EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(link + "-journal"));
    // Opening by the file's own name while the change is in progress: a reader is refused.
    TNZPKArchive* reader = nullptr;
    EXPECT_FALSE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &reader, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(SFileCloseArchive(ha, true));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

// A work package (published only once complete by its writer) keeps no journal: its changes
// are saved by the flush as any package's are, and nothing is copied aside before them.
TEST(Journal, AWorkPackageKeepsNone) {
    TempDir dir;
    const std::string path = dir.File("work.zpk");
    ASSERT_TRUE(BuildPackageFile(path, Files()));
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), NZPK_OPEN_WORK_PACKAGE, &ha, 0));
    ASSERT_TRUE(AddText(ha, dir, "new.txt", std::string(50000, 'n')));
    ASSERT_TRUE(SFileDeleteFile(ha, "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    ASSERT_TRUE(SFileCloseArchive(ha, true));
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    ha = OpenPackage(path, false);
    ASSERT_NE(ha, nullptr);
    ExpectMarksTrue(ha);
    EXPECT_TRUE(SFileVerifyAll(ha, nullptr));
    SFileCloseArchive(ha, false);
}

// A writer that dies in a change leaves the changed package and its journal. The open that rolls
// them back tells the program once (so that its user learns the change was undone); a reader,
// which rolls nothing back, and an open with nothing to undo say nothing.
TEST(Journal, TheOpenThatRollsBackADeadWritersChangeSaysSo) {
    TempDir dir;
    const std::string path = dir.File("p.zpk");
    ASSERT_TRUE(BuildPackageFile(path, Files()));
    const std::string before = test_support::ReadFileText(path);
    TNZPKArchive* ha = OpenPackage(path, true);
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(AddText(ha, dir, "new.txt", std::string(50000, 'n')));
    ASSERT_TRUE(SFileDeleteFile(ha, "a.txt"));
    const std::string changed = test_support::ReadFileText(path);
    const std::string journal = test_support::ReadFileText(path + "-journal");
    ASSERT_FALSE(journal.empty());
    ASSERT_TRUE(SFileCloseArchive(ha, false));
    // What the killed writer left: the same file, changed, and its journal beside it.
    ASSERT_TRUE(test_support::WriteFileText(path, changed));
    ASSERT_TRUE(test_support::WriteFileText(path + "-journal", journal));

    std::vector<std::string> told;
    SFileSetRollbackCallback(
        [](void* user, const char* package) {
            static_cast<std::vector<std::string>*>(user)->push_back(package);
        },
        &told);
    TNZPKArchive* reader = nullptr;
    EXPECT_FALSE(SFileOpenArchive(path.c_str(), NZPK_OPEN_READ_ONLY, &reader, 0));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(told.empty());
    ha = OpenPackage(path, true);
    EXPECT_EQ(told, std::vector<std::string>{path});
    SFileCloseArchive(ha, false);
    EXPECT_EQ(test_support::ReadFileText(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    ha = OpenPackage(path, true);
    SFileCloseArchive(ha, false);
    // A torn journal protected nothing yet: it is removed without a word.
    ASSERT_TRUE(test_support::WriteFileText(path + "-journal", journal.substr(0, 20)));
    ha = OpenPackage(path, true);
    SFileCloseArchive(ha, false);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(told.size(), 1u);
    SFileSetRollbackCallback(nullptr, nullptr);
}
