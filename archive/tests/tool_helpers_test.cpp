/*
 * Checks the string converters, the velk path, hex, file and directory helpers, and the case-clash
 * finder against literal inputs and expected results. The string cases compare values in memory,
 * while the file and directory cases work on real files in a temporary directory made for each
 * test. Failures are reported as a false or zero result, in some cases with a code in the shared
 * last-error value, which has to be read before another call can replace it. Output variables are
 * reused between checks, so the order of calls within a test matters.
 */
#include "zpk/tool_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/test_files.h"

namespace {

using ToolTempDir = test_support::TempDir;

TEST(Converters, RoundTripAndNull) {
    const char* text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
    Utf8ToUtf16 wide(text);
    ASSERT_NE(wide.c_str(), nullptr);
    // One unit each for a, é, 中 and z, plus two for the emoji.
    EXPECT_EQ(wide.length(), 6u);  // the emoji takes a surrogate pair
    EXPECT_EQ(wide.c_str()[1], u'\u00e9');
    // U+1F600 less 0x10000 is 0xF600; its top ten bits are 0x3D, and 0xD800 + 0x3D gives 0xD83D.
    EXPECT_EQ(wide.c_str()[3], 0xD83D);
    Utf16ToUtf8 back(wide.c_str());
    EXPECT_STREQ(back.c_str(), text);
    // Both converters are temporaries that live until the full expression ends, so the inner
    // pointer is still valid during the comparison.
    EXPECT_STREQ(Utf16ToUtf8(AnsiToUtf16("plain").c_str()).c_str(), "plain");
    // Null stays null instead of turning into an empty string, so a caller can tell the two apart.
    EXPECT_EQ(Utf8ToUtf16(nullptr).c_str(), nullptr);
    EXPECT_EQ(Utf16ToUtf8(nullptr).c_str(), nullptr);
    EXPECT_EQ(AnsiToUtf16(nullptr).c_str(), nullptr);
}

// A whole bad sequence yields one U+FFFD: the three bytes ED A0 80 give one character, not three.
// The literals are split before "a" because it is a hex digit and would otherwise be taken into
// the \x escape.
TEST(Converters, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        const char* utf8;
        std::u16string want;
    } cases[] = {
        {"\xC3", u"\uFFFD"},          // cut sequence
        {"\xC0\xAF", u"\uFFFD"},      // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
        {"\xFF"
         "a",
         u"\uFFFD"
         "a"},  // invalid lead byte
        {"\xE4\xB8"
         "a",
         u"\uFFFD"
         "a"},  // broken by an ASCII byte, which survives
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertUtf8ToUtf16(c.utf8), c.want);
    std::u16string lone = u"x";
    lone.push_back(static_cast<char16_t>(0xD800));
    EXPECT_EQ(ConvertUtf16ToUtf8(lone), "x\xEF\xBF\xBD");
}

// The join holds exactly one separator, however many of the two sides bring one. An empty left
// side adds none, so the result stays relative.
TEST(VelkPaths, JoinPathTable) {
    struct Case {
        const char* left;
        const char* right;
        char sep;
        const char* want;
    } cases[] = {
        {"a\\", "\\b", '\\', "a\\b"}, {"a", "b", '\\', "a\\b"},   {"", "b", '\\', "b"},
        {"a\\", "b", '\\', "a\\b"},   {"a", "\\b", '\\', "a\\b"}, {"/tmp/", "/x", '/', "/tmp/x"},
        {"/tmp", "x", '/', "/tmp/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(velk::JoinPath(c.left, c.right, c.sep), c.want);
}

TEST(VelkPaths, TrimParentPrefixAndRelative) {
    // Outer blanks, quotes and the separators at both ends go, the leading one included, so an
    // absolute path comes out relative; the inner blank stays.
    EXPECT_EQ(velk::TrimPath(" \"/tmp/a b/\" "), "tmp/a b");
    EXPECT_TRUE(velk::IsParentPath("C:\\a\\b", "C:\\a"));
    EXPECT_TRUE(velk::IsParentPath("/data/pkg/x", "/data/pkg/"));
    // A parent has to end at a component boundary, so a shared text prefix is not enough, and a
    // path is not its own parent.
    EXPECT_FALSE(velk::IsParentPath("/data/pkgx", "/data/pkg"));
    EXPECT_FALSE(velk::IsParentPath("/data/pkg", "/data/pkg"));
    // The prefix is the first argument and the text the second.
    EXPECT_TRUE(velk::StartsWith("ab", "abc"));
    EXPECT_FALSE(velk::StartsWith("abc", "abc"));  // the prefix must be shorter
    EXPECT_TRUE(velk::StartsWithNoCase("AB", "abc"));
    std::string rel;
    // The base matches without regard to letter case, but the result keeps the spelling of the
    // full path.
    EXPECT_TRUE(velk::GetRelativePath("C:\\Data\\Sub\\f.txt", "c:\\data", &rel));
    EXPECT_EQ(rel, "Sub\\f.txt");
    EXPECT_TRUE(velk::GetRelativePath("/srv/in/a/b", "/srv/in", &rel));
    EXPECT_EQ(rel, "a/b");
    EXPECT_FALSE(velk::GetRelativePath("/srv/out/a", "/srv/in", &rel));
    EXPECT_EQ(velk::ReplaceSeparators("a\\b/c", '/'), "a/b/c");
    // Only the ASCII letters change; the two bytes of É pass through.
    EXPECT_EQ(velk::ToLower("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(VelkPaths, ParentAndFileName) {
    std::string out;
    EXPECT_TRUE(velk::GetParentDirectory("a/b/c", &out));
    EXPECT_EQ(out, "a/b");
    // The cut falls at the backslash although a slash comes later, so "y/z" counts as the last
    // component.
    EXPECT_TRUE(velk::GetParentDirectory("x\\y/z", &out));  // a backslash wins
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(velk::GetParentDirectory("plain", &out));
    EXPECT_FALSE(velk::GetParentDirectory("/top", &out));  // separator is the first character
    EXPECT_EQ(velk::GetFileNamePart("a\\b\\c.txt"), "c.txt");
    EXPECT_EQ(velk::GetFileNamePart("/tmp/c.txt"), "c.txt");
    EXPECT_EQ(velk::GetFileNamePart("a\\"), "");
    EXPECT_EQ(velk::GetFileNamePart("name"), "name");
}

TEST(VelkHex, DigitsAndBytes) {
    uint8_t b[4] = {};
    // The last argument is the room in bytes, not the number of digits.
    ASSERT_TRUE(velk::HexToBytes("0aFF", b, 2));
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_FALSE(velk::HexToBytes("0G", b, 4));
    EXPECT_FALSE(velk::HexToBytes("0a0b0c", b, 2));  // buffer too small
    // An odd last digit fills the high half of its byte: "abc" becomes AB C0 and needs two bytes.
    ASSERT_TRUE(velk::HexToBytes("abc", b, 2));
    EXPECT_EQ(b[1], 0xC0);
    uint8_t v = 0;
    EXPECT_TRUE(velk::HexDigitValue('f', &v));
    EXPECT_EQ(v, 15);
    EXPECT_FALSE(velk::HexDigitValue('g', &v));
    std::string hex;
    const uint8_t data[] = {0x00, 0xAB, 0x7F};
    ASSERT_TRUE(velk::BytesToHex(data, 3, &hex));
    EXPECT_EQ(hex, "00AB7F");
    // Null is accepted with a zero length, and the text left from the previous call is cleared.
    ASSERT_TRUE(velk::BytesToHex(nullptr, 0, &hex));
    EXPECT_EQ(hex, "");
    EXPECT_FALSE(velk::BytesToHex(nullptr, 1, &hex));
    const std::vector<uint8_t> all = [] {
        std::vector<uint8_t> v(256);
        for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
        return v;
    }();
    ASSERT_TRUE(velk::BytesToHex(all.data(), all.size(), &hex));
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 6), "000102");
    // Byte 253 starts at character 2 * 253 = 506, so this is the text of the last three bytes.
    EXPECT_EQ(hex.substr(506), "FDFEFF");
}

TEST(VelkFiles, ReadWholeFileAndSize) {
    ToolTempDir dir;
    std::string f = dir.Path() + "/f.bin";
    std::ofstream(f, std::ios::binary) << "abcdef";
    std::string e = dir.Path() + "/empty.bin";
    std::ofstream(e, std::ios::binary).flush();
    std::vector<uint8_t> data;
    ASSERT_TRUE(velk::ReadWholeFile(f, &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "abcdef");
    // Both start with values that cannot be the answer, which proves that reading an empty file
    // sets them.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    size_t size = 99;
    ASSERT_TRUE(velk::ReadWholeFile(e, &buf, &size));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(velk::ReadWholeFile(f, &buf, &size));
    EXPECT_EQ(size, 6u);
    // The caller owns the buffer and releases it here. Releasing null returns false, which is also
    // what a caller would get after reading an empty file.
    EXPECT_TRUE(velk::FreeBuffer(buf));
    EXPECT_FALSE(velk::FreeBuffer(nullptr));
    EXPECT_FALSE(velk::ReadWholeFile(dir.Path() + "/missing", &data));
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_FILE_NOT_FOUND);
    uint32_t s32 = 0;
    ASSERT_TRUE(velk::GetFileSize32(f, &s32));
    EXPECT_EQ(s32, 6u);
}

TEST(VelkFiles, DirectoriesOfTheProgram) {
    std::string exe, module;
    ASSERT_TRUE(velk::GetExeDirectory(&exe));
    ASSERT_TRUE(velk::GetCurrentModuleDirectory(&module));
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(exe, module);  // the library is linked statically into the test program
    EXPECT_STREQ(velk::NotImplementedText(), "un imp");
    zpk::SetLastError(5);
    // Stores the new code and hands back the old one, in the same value that zpk::SetLastError
    // writes.
    EXPECT_EQ(velk::SetLastErrorReturnPrevious(6), 5u);
    EXPECT_EQ(velk::LastError(), 6u);
}

TEST(VelkDirectories, CreateChainsOfAbsolutePaths) {
    ToolTempDir dir;
    std::string deep = dir.Path() + "/a/b//c/";
    // The result is a success flag, not a count: three levels are made here and it is still 1. The
    // doubled and trailing separators add no level.
    EXPECT_EQ(velk::CreateDirectoryChain(deep), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/a/b/c"));
    // An existing directory with a trailing separator: true, nothing new.
    EXPECT_TRUE(velk::EnsureDirectory(dir.Path() + "/a/", true));
    EXPECT_TRUE(velk::EnsureDirectory(dir.Path() + "/a/b/c/", false));
    // With true as second argument, both missing levels are created.
    EXPECT_TRUE(velk::EnsureDirectory(dir.Path() + "/n1/n2", true));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/n1/n2"));
    EXPECT_FALSE(velk::EnsureDirectory("", false));
    // A file in the way is not a directory.
    std::ofstream(dir.Path() + "/file").flush();
    EXPECT_EQ(velk::CreateDirectoryChain(dir.Path() + "/file/sub"), 0);
    EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_PATH_NOT_FOUND);
    // The root already exists, so there is nothing to create and the call still succeeds.
    EXPECT_EQ(velk::CreateDirectoryChain("/"), 1);
    EXPECT_FALSE(velk::EnableProcessPrivilege("SeManageVolumePrivilege", true));
}

}  // namespace

// "Earlier" refers to byte order, not to the position in the input: in the first row name 1 is
// kept because 'C' (0x43) sorts before 'c' (0x63), and name 0 is left out.
TEST(CaseClashes, LaterNamesInByteOrderAreLeftOut) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::pair<size_t, size_t>> clashes;  // (left out, clashes with)
    };
    const Case cases[] = {
        {{"linux\\xt_connmark.h", "linux\\xt_CONNMARK.h"}, {{0, 1}}},  // upper case sorts first
        {{"a/B/x", "a/b/y"}, {}},                                      // folders merge
        {{"a/B/x", "a\\b\\X"}, {{1, 0}}},                              // separators fold too
        {{"a/readme", "a/README/x"}, {{0, 1}}},  // a file named like an earlier folder
        {{"a/readme/x", "a/Readme"}, {{0, 1}}},  // a folder named like an earlier file
        {{"d/f", "D/F", "D/F"}, {{0, 1}}},       // the same name twice is no clash
        {{"\xc3\x84.txt", "\xc3\xa4.txt"}, {}},  // only ASCII letters fold
        {{"x", "y", "z"}, {}},
    };
    for (const Case& c : cases) {
        // Comparing whole vectors also catches a surplus clash, such as a second entry for the
        // repeated "D/F".
        std::vector<std::pair<size_t, size_t>> got;
        for (const ZPKCaseClash& k : FindCaseClashes(c.names)) got.emplace_back(k.index, k.earlier);
        // The message reads the first two names, so a row needs at least two.
        EXPECT_EQ(got, c.clashes) << c.names[0] << " " << c.names[1];
    }
}
