// The shared routines of the handlers: switch readers, list files, package lists, private
// lists and range files, clearing listed files, and the progress printers' rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_util.h"
#include "base_list.h"
#include "chain_common.h"
#include "cmd_options.h"
#include "command_table.h"
#include "error_message.h"
#include "list_files.h"
#include "priv_list.h"
#include "progress_printers.h"
#include "services/package_context.h"
#include "support/test_files.h"
#include "zpk/library_edition.h"
#include "zpk/package_api.h"

using namespace zpk::packager;
using app_test::Parsed;
using app_test::ScopedChdir;
using test_support::ReadFileText;
using test_support::TempDir;
using test_support::WriteFileText;

namespace {

// The working folder becomes a fresh temporary one because operands such as t.zpk are resolved
// against it.
TEST(SwitchReaders, ZipIncludeAndSkip) {
    TempDir dir;
    ScopedChdir cwd(dir.Path());
    const struct {
        const char* zip;
        int32_t compression;
    } zips[] = {{"-zip=ZLIB", 2}, {"-zip=bzip2", 0x10}, {"-zip=LZMA", 0x20}, {"-zip=unzip", 3}};
    // Upper and lower case names are mixed here: the reader matches the lowered form of the switch
    // value, so ZLIB gives 2 and bzip2 gives 0x10.
    for (const auto& z : zips) {
        int32_t compression = 0;
        GetZipOption(Parsed({"new", z.zip, "t.zpk"}), &compression);
        EXPECT_EQ(compression, z.compression) << z.zip;
    }
    // Without -zip the reader leaves the caller's value alone, so a caller has to set its default
    // before the call.
    int32_t unchanged = 0;
    GetZipOption(Parsed({"new", "t.zpk"}), &unchanged);
    EXPECT_EQ(unchanged, 0);

    // With no switches the include list is "*" alone and the skip list is "_ZERO_" alone.
    std::vector<std::string> include, skip;
    const CCmdLineParser none = Parsed({"new", "t.zpk"});
    GetIncludeList(none, &include);
    GetSkipList(none, &skip);
    EXPECT_EQ(include, std::vector<std::string>{"*"});
    EXPECT_EQ(skip, std::vector<std::string>{"_ZERO_"});

    // Emptied so that nothing from the first reading can be mistaken for a result of the second.
    include.clear();
    skip.clear();
    // Values are lowered and backslashes become slashes, so Obj\Debug is read as obj/debug. An
    // -include replaces the default "*", while "_ZERO_" still closes the skip list after the typed
    // items, which keep their order.
    const CCmdLineParser some =
        Parsed({"new", "-skip=Obj\\Debug", "-skip=.SVN", "-include=.TXT", "t.zpk"});
    GetIncludeList(some, &include);
    GetSkipList(some, &skip);
    EXPECT_EQ(include, std::vector<std::string>{".txt"});
    EXPECT_EQ(skip, (std::vector<std::string>{"obj/debug", ".svn", "_ZERO_"}));
}

TEST(ListFiles, LoadListFileReadsAnyLineAndReportsAMissingList) {
    TempDir dir;
    const std::string long_item(10000, 'n');
    // One list mixes a byte-order mark, CR LF and LF endings, blanks and a tab around names, an
    // empty line and a last line without a line end.
    ASSERT_TRUE(WriteFileText(dir.File("l.lst"),
                              "\xEF\xBB\xBF  a/b.txt \r\n\r\n\t\"Quoted Name\"\r\n"
                              "dir/Sub/\nx/a:b/c\n" +
                                  long_item));
    std::vector<std::string> items;
    testing::internal::CaptureStdout();
    // The leading "@" of the operand is taken off before the file is opened. Outer blanks and
    // quotes go, the empty line gives no item, and dir/Sub/ loses its closing separator. The
    // 10000-character item must arrive whole, so the reader may not cut lines at a fixed length.
    ASSERT_TRUE(LoadListFile("@" + dir.File("l.lst"), &items));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Separators are turned up to a character a package name refuses, the rest kept as read.
    EXPECT_EQ(items, (std::vector<std::string>{"a\\b.txt", "Quoted Name", "dir\\Sub", "x\\a:b/c",
                                               long_item}));

    items.clear();
    testing::internal::CaptureStdout();
    // The message names the list without its "@".
    EXPECT_FALSE(LoadListFile("@" + dir.File("none.lst"), &items));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]:load list file fail: " + dir.File("none.lst") + "\n");
}

TEST(BaseList, ResolvesExistingPackagesInOrder) {
    TempDir dir;
    ScopedChdir cwd(dir.Path());
    // Empty files are enough here, since the resolver accepts a package without looking for valid
    // contents.
    ASSERT_TRUE(WriteFileText(dir.File("With Blank.zpk"), ""));
    ASSERT_TRUE(WriteFileText(dir.File("B.zpk"), ""));
    std::vector<std::string> packages;
    // Blanks separate the names, so a name that holds a blank stands in angle brackets. The
    // results are full paths in the order typed.
    ASSERT_TRUE(ResolveBaseList("<With Blank.zpk> B.zpk", &packages));
    EXPECT_EQ(packages, (std::vector<std::string>{dir.File("With Blank.zpk"), dir.File("B.zpk")}));

    testing::internal::CaptureStdout();
    // One missing name fails the whole list. The vector still holds two paths from the call above
    // and must end empty, not with B.zpk alone.
    EXPECT_FALSE(ResolveBaseList("B.zpk missing.zpk", &packages));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]:Baselist resolving failed!\n");
    EXPECT_TRUE(packages.empty());
    // An empty base list is a success that yields no packages.
    EXPECT_TRUE(ResolveBaseList("", &packages));
    EXPECT_TRUE(packages.empty());
}

TEST(PrivList, ReadsRecordsUntilAnEmptyLineAndRefusesMalformedOnes) {
    TempDir dir;
    // A record is path, digest and priority, parted by "|". 65533 is accepted as a priority and
    // 65534 is refused; an empty field, or one field too few or too many, is refused as well. The
    // first empty line ends the reading, so "ignored" after it is not an error.
    const struct {
        const char* text;
        uint32_t result;
        size_t records;
    } cases[] = {
        {"a\\x.txt|ABCDEF|5\r\nb|cd|65533\r\n\r\nignored\r\n", 0, 2},
        {"a|b|65534\n", 1392, 0},
        {"a|b|-1\n", 1392, 0},
        {"a|b|7\nc|d|\n", 1392, 1},
        {"a||7\n", 1392, 0},
        {"a|b\n", 1392, 0},
        {"a|b|1|2\n", 1392, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileText(dir.File("p.txt"), c.text));
        std::vector<PrivFileRecord> records;
        EXPECT_EQ(ReadPrivFileList(&records, dir.File("p.txt")), c.result) << c.text;
        // Records read before a malformed line stay in the vector: "a|b|7" followed by "c|d|"
        // gives 1392 and one record. A caller therefore has to look at the result, not at the
        // count.
        EXPECT_EQ(records.size(), c.records) << c.text;
    }
    std::vector<PrivFileRecord> records;
    ASSERT_TRUE(WriteFileText(dir.File("p.txt"), "a\\x.txt|ABCDEF|5\n"));
    ASSERT_EQ(ReadPrivFileList(&records, dir.File("p.txt")), 0u);
    EXPECT_EQ(records[0].path, "a\\x.txt");
    // The digest is lowered on reading, while the path keeps its backslash.
    EXPECT_EQ(records[0].digest, "abcdef");
    EXPECT_EQ(records[0].priority, 5u);
    // A missing file gives 3, which keeps it apart from the 1392 of a malformed one.
    EXPECT_EQ(ReadPrivFileList(&records, dir.File("missing.txt")), 3u);
}

TEST(PrivList, RangeFilesHoldOneRunOfRecordsEach) {
    TempDir dir;
    ScopedChdir cwd(dir.Path());
    // The last field names the file a record goes to, and neighbours with the same name share one
    // file. The two "aa" records give one file with a heading line and two range lines.
    const std::vector<RangeRecord> ranges = {
        {0, 4096, 3, "aa"}, {8192, 65536, 65534, "aa"}, {1, 2, 0, "bb"}};
    // The files are written to the working folder under their bare names, which is why the test
    // moves there first.
    ASSERT_EQ(WriteRangeFile(ranges), 0u);
    EXPECT_EQ(ReadFileText(dir.File("aa")), "aa\r\n0|4096|3\r\n8192|65536|65534\r\n");
    EXPECT_EQ(ReadFileText(dir.File("bb")), "bb\r\n1|2|0\r\n");
    // No ranges means nothing to write, and that counts as success.
    EXPECT_EQ(WriteRangeFile({}), 0u);
    // The record's name becomes a file name, so one that climbs out of the working folder has to
    // be refused.
    EXPECT_EQ(WriteRangeFile({{0, 1, 0, "../escape"}}), 1392u);
}

TEST(ClearListedFiles, ClearsWhatItCanAndWarnsAboutTheRest) {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("data.txt"), std::string(5000, 'd')));
    const std::string package = dir.File("p.zpk");
    {
        // The inner block ends this context before the same package is opened through another one.
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package, 16), 0u);
        ASSERT_TRUE(SFileAddFileEx(context.GetArchive(), dir.File("data.txt").c_str(),
                                   "Sub\\data.txt", 0x200, 2, 2));
        // The close must succeed, or the checks below would run on an unfinished package.
        ASSERT_EQ(context.Close(true), 0u);
    }
    // The first line uses a slash although the entry was added with a backslash; the list reader
    // turns it, so the two names meet. The second line names no entry.
    ASSERT_TRUE(WriteFileText(dir.File("c.lst"), "Sub/data.txt\r\nno\\such\r\n"));
    zpk::services::CPackageContext context;
    testing::internal::CaptureStdout();
    // Without an open package the call fails and prints nothing, although the list itself is
    // readable.
    EXPECT_EQ(ClearListedFiles(context, "@" + dir.File("c.lst")), kCmdFailed) << "nothing open";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_EQ(context.Open(package, false), 0u);
    testing::internal::CaptureStdout();
    // An entry that cannot be cleared costs a warning only: the result is still kCmdDone, and the
    // output names no\such but not the cleared file.
    EXPECT_EQ(ClearListedFiles(context, "@" + dir.File("c.lst")), kCmdDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]:\nfile:no\\such clear failed!please check your path value!\n");
    testing::internal::CaptureStdout();
    // A list that cannot be loaded does fail the call, unlike a bad line inside one.
    EXPECT_EQ(ClearListedFiles(context, "@" + dir.File("none.lst")), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]:load list file fail: " + dir.File("none.lst") + "\n");
}

// The empty-patch test of -res: a patch whose only entry deletes a file is no empty patch.
TEST(HoldsAnyFile, CountsFilesAndDeletionMarksButNotFoldersOrTheListFile) {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("data.txt"), "data"));
    // Each kind gets a package of its own, so one kind's entries cannot sway the answer for
    // another.
    for (const char* kind : {"empty", "file", "deletion"}) {
        SCOPED_TRACE(kind);
        const std::string package = dir.File(std::string(kind) + ".zpk");
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package, 16), 0u);
        const std::string what = kind;
        if (what == "file") {
            ASSERT_TRUE(SFileAddFileEx(context.GetArchive(), dir.File("data.txt").c_str(),
                                       "Sub\\data.txt", 0x200, 2, 2));
        } else if (what == "deletion") {
            // The name was never added, yet deleting it succeeds and leaves a mark that
            // HoldsAnyFile counts.
            ASSERT_EQ(context.Delete("Sub\\gone.txt"), 0u);
        }
        const bool expected = what != "empty";
        EXPECT_EQ(HoldsAnyFile(context.GetArchive()), expected);
        // Flushed and reopened (the list file is written then) the answer stays.
        ASSERT_EQ(context.Close(true), 0u);
        ASSERT_EQ(context.Open(package, true), 0u);
        // The empty package has to answer false here as well, when the list file written by the
        // close is in it.
        EXPECT_EQ(HoldsAnyFile(context.GetArchive()), expected);
    }
}

TEST(ProgressPrinters, QuietForASecondThenEveryReportPrints) {
    const struct {
        double total, done;
        uint64_t now;
        bool answer, print;
        double percent;
    } steps[] = {
        {200, 0, 1000, true, false, 0},       // starts the run
        {200, 100, 1500, true, false, 50},    // within the first second
        {200, 200, 1900, false, false, 100},  // 100% within it: stop
        {200, 150, 2001, true, true, 75},     // past it: every report prints
        {0, 5, 2100, true, true, 100},        // a total of 0 is 100%
    };
    // The same start value goes through all the steps, because DecideProgress keeps the beginning
    // of the run in it. The run begins at 1000, so 1900 is 900 later and still quiet, while 2001
    // is 1001 later and prints.
    uint64_t start = 0;
    for (const auto& s : steps) {
        // Both outputs begin with values that differ from what the first step expects, so a step
        // that failed to set them would show.
        bool print = true;
        double percent = -1;
        EXPECT_EQ(DecideProgress(s.total, s.done, s.now, &start, &print, &percent), s.answer)
            << s.now;
        EXPECT_EQ(print, s.print) << s.now;
        EXPECT_EQ(percent, s.percent) << s.now;
    }
    // The line opens with a carriage return and has no line feed, so each report overwrites the
    // one before it. Percentages carry four decimals.
    EXPECT_EQ(processPatch::FormatLine("a.txt", 12.5), "\r[file]a.txt:12.5000%");
    // Control characters in a name become "?" one for one: the escape, the CR and the LF here give
    // three. Otherwise a file name could clear the screen or break the progress line.
    EXPECT_EQ(processPatch::FormatLine("a\x1b[2J\r\n.txt", 1), "\r[file]a?[2J??.txt:1.0000%");
    EXPECT_EQ(processCompress::FormatLine(100), "\r100.0000%");
}

TEST(ErrorMessages, OwnTextsAndNumbersForTheRest) {
    EXPECT_NE(FormatErrorMessage(2).find("not"), std::string::npos) << FormatErrorMessage(2);
    // A number without a text of its own is shown as the bare number.
    EXPECT_EQ(FormatErrorMessage(123456), "error 123456");
    EXPECT_EQ(FormatErrorMessage(1636), "not a patch of this base");
    // The reason line's words: the number and the text, as nzpk gives them.
    EXPECT_EQ(FailureReason(11), "error 11: not a package");
    EXPECT_EQ(FailureReason(32), "error 32: in use by another writer");
    EXPECT_EQ(FailureReason(2000000008), "error 2000000008: wrong password");
    // With no text known the number must appear once, not as "error 123456: error 123456".
    EXPECT_EQ(FailureReason(123456), "error 123456");
}

}  // namespace
