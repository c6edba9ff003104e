/*
 * Checks both sides of the list of names a package carries: splitting a list text into names and
 * building one, then what a package stores and reads back. The text tests need no package: they go
 * through NamesOf, which feeds a string to the line cache as if it were a file. The package tests
 * build a small package, change it or open it without its list, and compare the stored text and
 * the names on its rows. Several close and reopen the package, so that what they check comes from
 * the file and not from memory.
 */
#include "listfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads every name of a list text through the line cache, with a given line buffer size.
std::vector<std::string> NamesOf(const std::string& text, uint32_t buffer_size = 260) {
    // The reader keeps a reference to the text, so the cache must not outlive this call; it is
    // freed before the names are returned.
    TListFileCache* cache = CreateListFileCacheFromReader(
        [&text](uint64_t pos, void* buf, uint32_t len, uint32_t* got) {
            // Cuts the request to what is left of the text. A position behind the end would wrap
            // the subtraction and copy from outside the string, so the cache has to stay within
            // the size it is given.
            size_t n = std::min<size_t>(len, text.size() - pos);
            memcpy(buf, text.data() + pos, n);
            *got = static_cast<uint32_t>(n);
            // A request that runs past the end is reported as a failed read, with the bytes that
            // did arrive counted in *got. The cache has to accept such a short last block for the
            // tail of a text to be seen.
            return n == len;
        },
        text.size());
    std::vector<std::string> names;
    // No cache means no names, so the test of an empty text passes whether the cache is refused or
    // made and found empty.
    if (cache == nullptr) return names;
    std::vector<char> line(buffer_size);
    // The bound turns a line reader that stops advancing into a failed comparison instead of a
    // test that hangs.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t n = ReadCachedLine(cache, line.data(), buffer_size);
        if (n == 0) {
            // An empty name is what a "~P" line cut to nothing gives; the text has ended
            // only when nothing is left to read.
            if (cache->block_pos + cache->cursor >= cache->file_size) break;
            continue;
        }
        // The length returned must agree with the terminator: a zero byte inside the name or a
        // missing one at its end would show here.
        EXPECT_EQ(strlen(line.data()), n);
        names.emplace_back(line.data(), n);
    }
    FreeListFileCache(cache);
    return names;
}

}  // namespace

// The five texts differ in line ends, blank lines, a UTF-8 byte order mark and control bytes, and
// in whether the last line is ended at all. The space in "d e.bin" is byte 32, just above the
// bytes that vanish, and has to stay.
TEST(ListFileLines, LineEndsAndBlankLinesGiveTheSameNames) {
    std::vector<std::string> expected = {"a\\b.txt", "c.dat", "d e.bin"};
    // Hex escapes stand in literals of their own because \x takes in all hex digits that follow
    // it: "\xBFa" would be read as one escape and not as a byte and the letter a.
    const char* texts[] = {
        "a\\b.txt\r\nc.dat\r\nd e.bin\r\n",
        "a\\b.txt\nc.dat\nd e.bin",
        "\r\n\r\na\\b.txt\n\n\nc.dat\r\r\nd e.bin\n\n",
        "\xEF\xBB\xBF"
        "a\\b.txt\r\nc.dat\r\nd e.bin\r\n",
        "\ta\\b.txt\n\x1f\x02"
        "c.dat\n\x01"
        "d e.bin",  // bytes below 32 before a name vanish
    };
    for (const char* text : texts) EXPECT_EQ(NamesOf(text), expected) << text;
}

// The cut is made when the last tilde of the line is followed by P, and it drops everything from
// that tilde on, so "a~b~Pxyz" gives "a~b". In "a~Pb~c" the last tilde is followed by c, so the
// whole line stays although "~P" occurs earlier.
TEST(ListFileLines, TildePCutsTheLineAtTheLastTilde) {
    EXPECT_EQ(NamesOf("name.txt~P\r\n"), std::vector<std::string>{"name.txt"});
    EXPECT_EQ(NamesOf("a~b~Pxyz\n"), std::vector<std::string>{"a~b"});
    EXPECT_EQ(NamesOf("name.txt~Q\n"), std::vector<std::string>{"name.txt~Q"});
    EXPECT_EQ(NamesOf("a~Pb~c\n"), std::vector<std::string>{"a~Pb~c"});  // the last one counts
}

// Two ways a line can be split: by the end of a cache block, which must not show in the names, and
// by the end of the caller's buffer, which does. A buffer of 4 holds three characters and the
// terminator, so "abcdefgh" comes out in three pieces.
TEST(ListFileLines, NamesAcrossBlockBordersAndLongLines) {
    std::string text;
    std::vector<std::string> expected;
    // Lines of 16, 17 and 18 bytes, as the number takes one, two or three digits: 160 + 1530 +
    // 14400 = 16090 bytes.
    for (int i = 0; i < 900; ++i) {
        std::string name = "dir\\file_" + std::to_string(i) + ".dat";
        expected.push_back(name);
        text += name + "\r\n";
    }
    // Guards the test itself: should the block size grow, the text might no longer cross three
    // block borders and the comparison below would prove little.
    ASSERT_GT(text.size(), 3 * LISTFILE_BLOCK_SIZE);
    EXPECT_EQ(NamesOf(text), expected);

    // A line longer than the buffer continues as the next name.
    EXPECT_EQ(NamesOf("abcdefgh\n", 4), (std::vector<std::string>{"abc", "def", "gh"}));
}

TEST(ListFileLines, EmptyTextHasNoNames) { EXPECT_TRUE(NamesOf("").empty()); }

TEST(ListFileText, SortedWithoutCaseOnceEachWithCrLf) {
    // 'A' sorts before 'a' as a byte, so "A.txt" stays and "a.TXT" goes; likewise "B.TXT" wins
    // over "b.txt", although it comes last in the input.
    EXPECT_EQ(BuildListFileText({"b.txt", "A.txt", "a.TXT", "c\\d", "B.TXT"}),
              "A.txt\r\nB.TXT\r\nc\\d\r\n");  // of equal names, the byte-smallest stays
    // With no names the text is not empty but holds the list's own name.
    EXPECT_EQ(BuildListFileText({}), "(listfile)\r\n");
    // A folder that begins another name is no duplicate of it: both stay, the shorter one first.
    EXPECT_EQ(BuildListFileText({"dir", "dir\\sub"}), "dir\r\ndir\\sub\r\n");
}

// ---- the list file of a package ----------------------------------------------------------------

#include "create_archive.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_ops.h"
#include "file_search.h"
#include "package_header.h"
#include "support/stored_file_fixture.h"

using namespace stored_fixture::flags;

namespace {

// Adds to the stored file fixture a way to read a package's list back as text, through the same
// open and read calls as for an ordinary file.
class PackageListFile : public stored_fixture::StoredFileTest {
  protected:
    // The stored "(listfile)" text of an open package.
    std::string ListText(TNZPKArchive* ha, uint32_t* flags = nullptr) {
        TNZPKFile* hf = nullptr;
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and cannot stand
        // in a method that returns a string. The check below then ends the method with an empty
        // text.
        EXPECT_TRUE(NZPKOpenFileEx(ha, "(listfile)", ZPK_OPEN_SCOPE_OWN_TABLE, &hf))
            << zpk::GetLastError();
        if (hf == nullptr) return "";
        std::string text;
        EXPECT_TRUE(ReadAll(hf, &text));
        // The flags are read through the open handle, so this has to come before the close.
        if (flags != nullptr) *flags = hf->pFileEntry->dwFlags;
        SFileCloseFile(hf);
        return text;
    }
};

}  // namespace

TEST_F(PackageListFile, NamesComeBackAfterReopen) {
    // The files are given out of order and no folder is named; the rows for "b" and "b\\c" come
    // from the paths of the files in them.
    Build("names.zpk", {{"b\\second.txt", "the second file, long enough to pack", E | C | ENC, 2},
                        {"a.txt", "first", E, 0},
                        {"b\\c\\Third.DAT", "third file......................!", E | C, 2}});
    TNZPKArchive* ha = Open("names.zpk");
    ASSERT_NE(ha, nullptr);
    // Sorted without regard to case, CR LF line ends, directories included, the root's empty
    // name and the list itself left out.
    EXPECT_EQ(ListText(ha), "a.txt\r\nb\r\nb\\c\r\nb\\c\\Third.DAT\r\nb\\second.txt\r\n");
    // The list's own row must have its name too, although the list text does not mention it.
    for (const char* name : {"a.txt", "b\\second.txt", "b\\c\\Third.DAT", "(listfile)"}) {
        TFileEntry* row = GetFileEntryByName(ha, name);
        ASSERT_NE(row, nullptr) << name;
        ASSERT_NE(row->StoredName(), nullptr) << name;
        EXPECT_EQ(std::string(row->StoredName()), name);
        EXPECT_EQ(row->dwNameState, ZPK_NAME_CONFIRMED) << name;
    }
    // Opened without the list, the rows keep pseudo names until a list names them.
    Close(ha);
    ha = Open("names.zpk", NZPK_OPEN_NO_LISTFILE);
    // The row is found by a name it does not hold yet, so the lookup cannot depend on stored
    // names.
    TFileEntry* row = GetFileEntryByName(ha, "a.txt");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->HasName());
    // A null name stands for the package's own list, and 0 means success. The row pointer taken
    // before the call is used after it, so the names must be filled in without moving the rows.
    EXPECT_EQ(SFileAddListFile(ha, nullptr), 0u);
    ASSERT_TRUE(row->HasName());
    EXPECT_EQ(std::string(row->StoredName()), "a.txt");
}

TEST_F(PackageListFile, EmptyPackageStoresOnlyItsOwnName) {
    Build("empty.zpk", {});
    TNZPKArchive* ha = Open("empty.zpk");
    ASSERT_NE(ha, nullptr);
    uint32_t flags = 0;
    // An empty package still stores a list, whose one line is ten characters and CR LF.
    EXPECT_EQ(ListText(ha, &flags), "(listfile)\r\n");
    // 12 bytes: too short to compress, long enough to encrypt.
    EXPECT_EQ(flags, NZPK_FILE_EXISTS | NZPK_FILE_ENCRYPTED);
}

TEST_F(PackageListFile, DirectoriesAloneAreListed) {
    TNZPKArchive* ha = nullptr;
    ASSERT_TRUE(ZPKCreateArchive(Path("dirs.zpk").c_str(), 0, 20, &ha, 4096));
    // One call makes a row for each folder on the path, so both "x" and "x\\y" are listed below.
    ASSERT_NE(CreateDirectoryEntries(ha, "x\\y"), nullptr);
    MarkPackageChanged(ha);
    ASSERT_TRUE(SFileCloseArchive(ha, true)) << zpk::GetLastError();
    ha = Open("dirs.zpk");
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(ListText(ha), "x\r\nx\\y\r\n");
}

// Packages written before folder rows were named with '\\' hold "a/b" rows: they still open,
// find their files under either separator and read back.
TEST_F(PackageListFile, OlderFolderRowsWithSlashesStillServe) {
    Build("old.zpk", {{"a\\b\\c\\f.txt", "a file three folders down", E | C, 2}});
    TNZPKArchive* ha = Open("old.zpk");
    ASSERT_NE(ha, nullptr);
    for (const char* name : {"a\\b", "a\\b\\c"}) {
        TFileEntry* row = GetFileEntryByName(ha, name);
        ASSERT_NE(row, nullptr) << name;
        std::string old_name(name);
        // Puts the folder row into its older form. The file's own row is left alone and keeps its
        // backslashes, so the package holds both kinds of name.
        std::replace(old_name.begin(), old_name.end(), '\\', '/');
        ASSERT_TRUE(row->SetStoredName(old_name.c_str()));
    }
    // The names were set on the rows directly, so the test raises the flag itself to have the
    // flush write a new list.
    ha->dwFlags |= NZPK_FLAG_LISTFILE_CHANGED;
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    ASSERT_TRUE(SFileCloseArchive(ha, false));
    // The package was closed directly and not through Close(), so the fixture must not keep the
    // dead handle.
    open_.clear();

    ha = Open("old.zpk");
    ASSERT_NE(ha, nullptr);
    // '/' is byte 0x2F and '\\' is 0x5C, which puts "a/b/c" before "a\\b\\c\\f.txt".
    EXPECT_EQ(ListText(ha), "a\r\na/b\r\na/b/c\r\na\\b\\c\\f.txt\r\n");
    // The third name mixes both separators in one path.
    for (const char* name : {"a/b", "a\\b", "a/b/c\\f.txt", "a\\b\\c\\f.txt"})
        EXPECT_NE(GetFileEntryByName(ha, name), nullptr) << name;
    const std::string out = Path("f.out");
    ASSERT_TRUE(
        SFileExtractFile(ha, "a\\b\\c\\f.txt", out.c_str(), ZPK_OPEN_SCOPE_PACKAGE, nullptr))
        << zpk::GetLastError();
    EXPECT_EQ(test_support::ReadFileText(out), "a file three folders down");
}

TEST_F(PackageListFile, AChangeRewritesTheList) {
    Build("change.zpk", {{"keep.txt", "kept file contents", E, 0}, {"drop.txt", "dropped", E, 0}});
    TNZPKArchive* ha = Open("change.zpk");
    ASSERT_NE(ha, nullptr);
    ASSERT_TRUE(SFileDeleteFile(ha, "drop.txt")) << zpk::GetLastError();
    // Deleting marks the list as out of date, and the flush below writes the new one and clears
    // the mark.
    EXPECT_NE(ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED, 0u);
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    EXPECT_EQ(ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED, 0u);
    Close(ha);
    ha = Open("change.zpk");
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(ListText(ha), "keep.txt\r\n");
    // Saved again and again, the list stays one row.
    for (int i = 0; i < 3; ++i) {
        // Marked as changed each time, so that the flush has something to save and must replace
        // the list instead of adding another.
        MarkPackageChanged(ha);
        ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    }
    Close(ha);
    ha = Open("change.zpk");
    EXPECT_EQ(ListText(ha), "keep.txt\r\n");
    uint32_t lists = 0;
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
        // Deleted rows stay in the table with their marker and are skipped, so older lists do not
        // count. The null check has to come before the comparison, as a std::string cannot be made
        // from a null pointer.
        const TFileEntry& r = ha->Rows()[i];
        if (r.IsInUse() && !(r.dwFlags & NZPK_FILE_DELETE_MARKER) && r.StoredName() != nullptr &&
            std::string(r.StoredName()) == "(listfile)")
            ++lists;
    }
    EXPECT_EQ(lists, 1u);
}

TEST_F(PackageListFile, ANamedListFileNamesTheRows) {
    Build("other.zpk", {{"data\\one.bin", "one one one one one one one one", E, 0},
                        {"names.txt", "data\\one.bin\r\nnot\\there.bin\r\n", E, 0}});
    TNZPKArchive* ha = Open("other.zpk", NZPK_OPEN_NO_LISTFILE);
    ASSERT_NE(ha, nullptr);
    // The second line names a file the package does not hold; that is no error, and the result is
    // still 0.
    EXPECT_EQ(SFileAddListFile(ha, "names.txt"), 0u);
    TFileEntry* row = GetFileEntryByName(ha, "data\\one.bin");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->HasName());
    EXPECT_EQ(std::string(row->StoredName()), "data\\one.bin");
    // The error is the return value here, while the searches below return false or null and leave
    // theirs in GetLastError().
    EXPECT_EQ(SFileAddListFile(ha, "missing.txt"), zpk::ERROR_FILE_NOT_FOUND);

    // The lines of a list file that match a mask.
    char line[ZPK_FIND_NAME_SIZE];
    // The mask fits the second line and not the first, so the search must pass over a line before
    // its first match and has none after it.
    TListFileCache* cache = ListFileFindFirst(ha, "names.txt", "*there*", line);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::string(line), "not\\there.bin");
    EXPECT_FALSE(ListFileFindNext(cache, line));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
    // Running out of matches does not free the cache; the caller still does. A first search
    // without a match returns null and leaves nothing to free.
    FreeListFileCache(cache);
    EXPECT_EQ(ListFileFindFirst(ha, "names.txt", "*.none", line), nullptr);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_NO_MORE_FILES);
}

TEST_F(PackageListFile, ABuiltNameIndexFindsTheNewList) {
    Build("index.zpk", {{"one.txt", "first file", E, 0}, {"two.txt", "second file", E, 0}});
    TNZPKArchive* ha = Open("index.zpk");
    ASSERT_NE(ha, nullptr);
    // The index is built before the change on purpose: the flush stores a new list, and a lookup
    // through an index left as it was could miss it or lead to the old one.
    ASSERT_TRUE(RebuildNameIndex(ha));
    ASSERT_TRUE(SFileDeleteFile(ha, "two.txt"));
    ASSERT_TRUE(SFileFlushArchive(ha)) << zpk::GetLastError();
    TNZPKFile* hf = nullptr;
    ASSERT_TRUE(NZPKOpenFileEx(ha, "(listfile)", ZPK_OPEN_SCOPE_PACKAGE, &hf))
        << zpk::GetLastError();
    std::string text;
    EXPECT_TRUE(ReadAll(hf, &text));
    EXPECT_EQ(text, "one.txt\r\n");
    SFileCloseFile(hf);
}
