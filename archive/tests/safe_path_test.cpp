/*
 * Checks the rules that turn names stored in a package into local paths below an output directory,
 * and the rule for which names may be stored at all. The first tests work on strings: conversion,
 * refusal with a reason code, and joining to a base. The next two work on real scratch
 * directories, with symbolic links and plain files placed where a folder is wanted, first through
 * one-shot directory creation and then through a tree that keeps folder descriptors open. The last
 * test ties both ends together by packing each accepted name, reopening the package and joining
 * the name again.
 */
#include "zpk/safe_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/test_files.h"
#include "zpk/package_api.h"

using zpk::SafePathRefusal;

namespace {

using ScratchDir = test_support::TempDir;

}  // namespace

TEST(SafePath, AcceptsOrdinaryNamesAndTurnsBackslashesIntoSlashes) {
    struct Case {
        const char* name;
        const char* relative;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"dir\\sub\\file.dat", "dir/sub/file.dat"},
        {"dir/sub\\x", "dir/sub/x"},
        {"..a\\b..", "..a/b.."},  // dots inside a name are ordinary characters
        {"ab:c", "ab:c"},         // a colon that is not a drive prefix is an ordinary character
        {"\xe4\xb8\xad.txt", "\xe4\xb8\xad.txt"},
    };
    for (const auto& c : cases) {
        std::string out;
        // Starts at a refusal value so that the check for None below proves a successful call
        // writes the reason, not merely leaves it alone.
        SafePathRefusal why = SafePathRefusal::TooLong;
        ASSERT_TRUE(zpk::VirtualToRelativeLocalPath(c.name, &out, &why)) << c.name;
        EXPECT_EQ(out, c.relative);
        EXPECT_EQ(why, SafePathRefusal::None);
    }
}

TEST(SafePath, RefusesNamesThatCouldLeaveTheOutputDirectory) {
    struct Case {
        // A std::string, not a pointer, because one case carries a zero byte: "a\0b" is built with
        // length 3. As a C string it would end after "a", which is an acceptable name, and the
        // control character would go untested.
        std::string name;
        SafePathRefusal why;
    } cases[] = {
        {"", SafePathRefusal::EmptyName},
        {"..\\evil.txt", SafePathRefusal::DotDotComponent},
        {"a\\..\\..\\evil.txt", SafePathRefusal::DotDotComponent},
        {"a/../b", SafePathRefusal::DotDotComponent},
        {"..", SafePathRefusal::DotDotComponent},
        {".\\a", SafePathRefusal::DotComponent},
        {"a\\.", SafePathRefusal::DotComponent},
        {"\\etc\\passwd", SafePathRefusal::LeadingSeparator},
        {"/etc/passwd", SafePathRefusal::LeadingSeparator},
        {"C:\\Windows\\x", SafePathRefusal::DrivePrefix},
        {"c:x", SafePathRefusal::DrivePrefix},
        {"a\\\\b", SafePathRefusal::EmptyComponent},
        {"a\\", SafePathRefusal::EmptyComponent},
        {std::string("a\0b", 3), SafePathRefusal::ControlCharacter},
        {"a\nb", SafePathRefusal::ControlCharacter},
        {"a\x7f", SafePathRefusal::ControlCharacter},
        {std::string(5000, 'x'), SafePathRefusal::TooLong},
    };
    for (const auto& c : cases) {
        // A refused name must leave the output as it was, so a caller never finds a half-built
        // path there. The error code is the same for every row; only the reason tells the rules
        // apart, as with "\etc\passwd", which counts as a leading separator and not as an empty
        // component.
        std::string out = "untouched";
        SafePathRefusal why = SafePathRefusal::None;
        zpk::SetLastError(0);
        EXPECT_FALSE(zpk::JoinVirtualPathUnder("/out", c.name, &out, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        EXPECT_NE(std::string(zpk::SafePathRefusalText(why)), "");
    }
}

TEST(SafePath, JoinsUnderTheOutputDirectory) {
    std::string out;
    ASSERT_TRUE(zpk::JoinVirtualPathUnder("/tmp/out", "a\\b.txt", &out));
    EXPECT_EQ(out, "/tmp/out/a/b.txt");
    // A base that already ends in a slash gets no second one, so both spellings give the same
    // path. The output still holds the previous result here, which shows that the join replaces
    // the string and does not append to it.
    ASSERT_TRUE(zpk::JoinVirtualPathUnder("/tmp/out/", "a\\b.txt", &out));
    EXPECT_EQ(out, "/tmp/out/a/b.txt");
    // With an empty base no separator is put in front: "/a/b.txt" would be an absolute path, while
    // "a/b.txt" stays relative to the current directory.
    ASSERT_TRUE(zpk::JoinVirtualPathUnder("", "a\\b.txt", &out));
    EXPECT_EQ(out, "a/b.txt");
    // A backslash in the local part is an ordinary character of the local path.
    ASSERT_TRUE(zpk::JoinVirtualPathUnder("x\\y", "b", &out));
    EXPECT_EQ(out, "x\\y/b");
}

TEST(SafePath, CreatesDirectoriesButRefusesPlantedLinks) {
    ScratchDir dir;
    ScratchDir elsewhere;
    ASSERT_TRUE(zpk::CreateDirectoriesUnder(dir.Path(), "a/b/c"));
    struct stat st;
    ASSERT_EQ(stat((dir.Path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_TRUE(zpk::CreateDirectoriesUnder(dir.Path(), "a/b"));  // existing is fine

    // The link leads to a real directory, so a check that follows links would see a folder and go
    // on. The refusal therefore depends on looking at the link itself.
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir.Path() + "/link").c_str()), 0);
    zpk::SetLastError(0);
    EXPECT_FALSE(zpk::CreateDirectoriesUnder(dir.Path(), "link/x"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
    // Looks in the link's target directly: the call must fail before it creates anything there,
    // not after.
    EXPECT_NE(stat((elsewhere.Path() + "/x").c_str(), &st), 0);

    // close() fails on the -1 that a failed creat() returns, so this one assertion covers both
    // making the file and closing it.
    ASSERT_EQ(close(creat((dir.Path() + "/file").c_str(), 0644)), 0);
    EXPECT_FALSE(zpk::CreateDirectoriesUnder(dir.Path(), "file/x"));
}

TEST(SafePath, OutputTreeOpensEachFolderOnceAndRefusesWhatIsNoFolder) {
    ScratchDir dir;
    ScratchDir elsewhere;
    zpk::OutputTree tree;
    ASSERT_TRUE(tree.Open(dir.Path()));
    // The root counts as an open folder, which is why three nested folders bring the count to 4
    // further down.
    EXPECT_EQ(tree.OpenCount(), 1u);
    const int root = tree.Folder("");
    ASSERT_GE(root, 0);
    // Missing folders are created on the way down, and each level stays open under its own
    // relative path. Asking for "a/b/c" thus also opens "a" and "a/b".
    const int deep = tree.Folder("a/b/c");
    ASSERT_GE(deep, 0);
    EXPECT_EQ(tree.Folder("a/b/c"), deep);  // kept open, not opened again
    EXPECT_EQ(tree.OpenCount(), 4u);        // the root, a, a/b and a/b/c
    struct stat st;
    ASSERT_EQ(stat((dir.Path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A file made through the descriptor lands in that folder, wherever the path now leads.
    ASSERT_EQ(rename((dir.Path() + "/a").c_str(), (dir.Path() + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir.Path() + "/a").c_str()), 0);
    // Opens relative to the descriptor, so the path is not walked again from the root. By now "a"
    // is a link to another directory, and a walk by path would end up there.
    ASSERT_EQ(close(openat(deep, "f", O_CREAT | O_WRONLY | O_EXCL, 0644)), 0);
    EXPECT_EQ(stat((dir.Path() + "/moved/b/c/f").c_str(), &st), 0);
    EXPECT_NE(stat((elsewhere.Path() + "/b").c_str(), &st), 0);

    // After closing, the link at "a" is refused as a folder, and so is a plain file; each
    // failure is remembered.
    tree.CloseFolders();
    // The count drops from 4 to 1: the root stays open and the tree remains usable, but
    // descriptors handed out earlier, such as `deep`, no longer belong to an open folder.
    EXPECT_EQ(tree.OpenCount(), 1u);
    ASSERT_EQ(close(creat((dir.Path() + "/file").c_str(), 0644)), 0);
    for (const char* rel : {"a/x", "file/x", "file"}) {
        zpk::SetLastError(0);
        EXPECT_EQ(tree.Folder(rel), -1) << rel;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED) << rel;
        // Cleared again so that the second call has to set the code itself; a remembered failure
        // must report the same error as the first one.
        zpk::SetLastError(0);
        EXPECT_EQ(tree.Folder(rel), -1) << rel;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED) << rel;
    }
    EXPECT_NE(stat((elsewhere.Path() + "/x").c_str(), &st), 0);
    // These fail on their spelling, hence the parameter error, unlike the access error for names
    // that are well formed but meet a link or a file on disk.
    for (const char* rel : {"..", "x/../y", "x//y"}) {
        zpk::SetLastError(0);
        EXPECT_EQ(tree.Folder(rel), -1) << rel;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER) << rel;
    }
    EXPECT_GE(zpk::OutputTree::Budget(), 16u);

    // The root has to exist already: Open does not create it, unlike the folders below it. After a
    // failed Open, Folder returns -1 and not a usable descriptor.
    zpk::OutputTree missing;
    EXPECT_FALSE(missing.Open(dir.Path() + "/nothing-here"));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.Folder("a"), -1);
}

// The one rule for stored names: each refusal with its reason in words; every name it accepts
// is taken by the writer, survives a reopen under the same name and joins below an output
// directory, so what packing stores, extraction gives back.
TEST(StoredName, RefusesWhatExtractionOrTheNameListCannotGiveBack) {
    struct Case {
        std::string name;
        const char* reason;  // a part of the reason; null when the name is accepted
    } cases[] = {
        {"a.txt", nullptr},
        {"dir\\sub\\x~Pa~Q.bin", nullptr},  // only the last "~" counts
        {"dir\\~p.txt", nullptr},           // a lower-case p is no mark
        {"ab:c", nullptr},
        {std::string(511, 'n'), nullptr},
        {"\xe4\xb8\xad.txt", nullptr},
        {"", "the name is empty"},
        {"a\tb", "the name holds a control character, which extraction refuses"},
        {"bell\a", "the name holds a control character, which extraction refuses"},
        {"a\x7f", "control character"},
        {"..\\evil", "the name has a \"..\" component, which extraction refuses"},
        {"a\\.\\b", "\".\" component"},
        {"\\abs", "begins with a separator"},
        {"C:x", "drive prefix"},
        {"a\\\\b", "empty component"},
        {"a~Pb", "the name holds \"~P\" behind its last \"~\", which the name list cannot store"},
        {"x~y\\a~Pb", "the name list cannot store"},
        {std::string(512, 'n'), "the name is 512 bytes long; a package name holds at most 511"},
        {[] {
             // 255 times "d\" plus "f" is 2 * 255 + 1 = 511 bytes, just within the length limit,
             // so the separator count is the rule that refuses this name.
             std::string deep;
             for (int i = 0; i < 255; ++i) deep += "d\\";
             return deep + "f";
         }(),
         "255 or more separators"},
        {"(listfile)", "the package's own name list"},
        {"(LISTFILE)", "the package's own name list"},
        {".File12.", "rows without a name"},
    };
    test_support::TempDir dir;
    TNZPKArchive* pkg = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(dir.File("p.zpk").c_str(), 0, 64, &pkg, 4096));
    std::vector<std::string> stored;
    for (const Case& c : cases) {
        std::string reason = "untouched";
        const bool accepted = zpk::CanStoreName(c.name, &reason);
        if (c.reason != nullptr) {
            EXPECT_FALSE(accepted) << c.name;
            // Searches for a part of the text, so a row may give only the words that identify its
            // rule.
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
            continue;
        }
        EXPECT_TRUE(accepted) << c.name << ": " << reason;
        EXPECT_EQ(reason, "untouched");
        TNZPKFile* file = nullptr;
        // The size given here, 2, matches the two bytes written before the file is finished.
        ASSERT_TRUE(SFileCreateFile(pkg, c.name.c_str(), 0, 2, 0, &file)) << c.name;
        ASSERT_TRUE(SFileWriteFile(file, "ok", 2, 0));
        ASSERT_TRUE(SFileFinishFile(file));
        stored.push_back(c.name);
    }
    // Saved and closed before reopening, so the names below are looked up in what reached the disk
    // and not in the state left by writing.
    ASSERT_TRUE(SFileCloseArchive(pkg, true));
    ASSERT_TRUE(SFileOpenArchive(dir.File("p.zpk").c_str(), 0, &pkg, 0));
    for (const std::string& name : stored) {
        // Ample room for the longest accepted name, 511 bytes and its terminator.
        char back[1024] = {};
        TNZPKFile* file = nullptr;
        ASSERT_TRUE(NZPKOpenFileEx(pkg, name.c_str(), ZPK_OPEN_SCOPE_PACKAGE, &file)) << name;
        EXPECT_TRUE(SFileGetFileName(file, back, sizeof(back)));
        EXPECT_EQ(std::string(back), name);
        SFileCloseFile(file);
        std::string local;
        EXPECT_TRUE(zpk::JoinVirtualPathUnder("/out", name, &local)) << name;
    }
    SFileCloseArchive(pkg, false);
}
