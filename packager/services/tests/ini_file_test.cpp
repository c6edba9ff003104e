#include "services/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/path_helpers.h"
#include "support/test_files.h"
#include "zpk/tool_helpers.h"

namespace {

using zpk::services::CIniFile;

// LF line ends; the encodings below turn them into what each file holds.
const char kSettings[] =
    "; settings of the program\n"
    "[Debug]\n"
    "  OpenMode = 1\n"
    "Name=  \"quoted value\"  \n"
    "Empty=\n"
    "Neg=-7\n"
    "Mixed=12abc\n"
    "Word=abc\n"
    "Label=Gr\xC3\xBCn\n"
    "\n"
    "[SectorOptions]\n"
    "SectorSize=16384\n"
    "[debug]\n"
    "OpenMode=9\n";  // only the first section of a name counts

std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string Utf16Le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (char16_t c : ConvertUtf8ToUtf16(utf8)) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string FromUtf16Le(const std::string& bytes) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                      (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return ConvertUtf16ToUtf8(wide);
}

// The same answers whatever the file's line ends and encoding.
TEST(IniFile, ReadsEveryEncodingAlike) {
    test_support::TempDir tmp("zpk_ini_");
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"lf", kSettings},
        {"crlf", Crlf(kSettings)},
        {"utf8 bom", "\xEF\xBB\xBF" + Crlf(kSettings)},
        {"utf16le bom", Utf16Le(Crlf(kSettings))},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = tmp.File("settings.ini");
        ASSERT_TRUE(test_support::WriteFileText(path, f.bytes));
        const CIniFile ini(path);
        EXPECT_EQ(ini.GetPath(), path);
        EXPECT_EQ(ini.GetInt("debug", "OPENMODE", 5), 1);
        EXPECT_EQ(ini.GetString("Debug", "Name", "-"), "quoted value");
        EXPECT_EQ(ini.GetString("Debug", "Empty", "-"), "");
        EXPECT_EQ(ini.GetInt("Debug", "Empty", 5), 5);
        EXPECT_EQ(ini.GetInt("Debug", "Neg", 5), -7);
        EXPECT_EQ(ini.GetInt("Debug", "Mixed", 5), 12);
        EXPECT_EQ(ini.GetInt("Debug", "Word", 5), 0);
        EXPECT_EQ(ini.GetString("Debug", "Label", "-"), "Gr\xC3\xBCn");
        EXPECT_EQ(ini.GetString("Debug", "Missing", "dflt"), "dflt");
        EXPECT_EQ(ini.GetInt("Missing", "OpenMode", 5), 5);
        EXPECT_EQ(ini.GetInt("SECTOROPTIONS", "sectorsize", 0), 16384);
        EXPECT_EQ(ini.GetString("Debug", "; settings of the program", "-"), "-");
    }
    const CIniFile missing(tmp.File("none.ini"));
    EXPECT_EQ(missing.GetString("Debug", "OpenMode", "dflt"), "dflt");
    EXPECT_EQ(missing.GetInt("Debug", "OpenMode", 3), 3);
}

// A write changes one line, or adds one, and keeps every other byte, the line ends and the
// encoding of the file.
TEST(IniFile, WritesKeepOtherContent) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("settings.ini");
    ASSERT_TRUE(test_support::WriteFileText(path, Crlf(kSettings)));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    CIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("DEBUG", "openmode", "2"));
    ASSERT_TRUE(ini.WriteString("Debug", "NewKey", "x y"));
    ASSERT_TRUE(ini.WriteInt("Fresh", "Count", 5));
    ASSERT_TRUE(ini.WriteString("SectorOptions", "SectorSize", "4096"));
    const std::string want =
        "; settings of the program\n"
        "[Debug]\n"
        "  OpenMode = 2\n"
        "Name=  \"quoted value\"  \n"
        "Empty=\n"
        "Neg=-7\n"
        "Mixed=12abc\n"
        "Word=abc\n"
        "Label=Gr\xC3\xBCn\n"
        "NewKey=x y\n"
        "\n"
        "[SectorOptions]\n"
        "SectorSize=4096\n"
        "[debug]\n"
        "OpenMode=9\n"
        "[Fresh]\n"
        "Count=5\n";
    EXPECT_EQ(test_support::ReadFileText(path), Crlf(want));
    EXPECT_EQ(ini.GetInt("Debug", "OpenMode", 0), 2);
    EXPECT_EQ(ini.GetString("debug", "newkey", ""), "x y");
    EXPECT_EQ(ini.GetInt("fresh", "count", 0), 5);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A UTF-16LE file stays UTF-16LE; an LF file keeps LF for the lines it gains.
    ASSERT_TRUE(test_support::WriteFileText(path, Utf16Le(Crlf(kSettings))));
    ASSERT_TRUE(ini.WriteString("Debug", "Label", "Bl\xC3\xA4u"));
    const std::string utf16 = test_support::ReadFileText(path);
    ASSERT_EQ(utf16.compare(0, 2, "\xFF\xFE"), 0);
    std::string edited = Crlf(kSettings);
    edited.replace(edited.find("Gr\xC3\xBCn"), 5, "Bl\xC3\xA4u");
    EXPECT_EQ(FromUtf16Le(utf16), edited);

    ASSERT_TRUE(test_support::WriteFileText(path, "[A]\nk=1"));  // no line end at the end
    ASSERT_TRUE(ini.WriteString("a", "j", "2"));
    EXPECT_EQ(test_support::ReadFileText(path), "[A]\nk=1\nj=2\n");

    // A new file gets CRLF line ends.
    CIniFile fresh(tmp.File("fresh.ini"));
    ASSERT_TRUE(fresh.WriteString("S", "k", "v"));
    EXPECT_EQ(test_support::ReadFileText(fresh.GetPath()), "[S]\r\nk=v\r\n");
}

TEST(IniFile, RefusesWhatWouldBreakTheFile) {
    test_support::TempDir tmp("zpk_ini_");
    CIniFile ini(tmp.File("x.ini"));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } bad[] = {{"", "k", "v"},
               {"s", "", "v"},
               {"s", "a=b", "v"},
               {"s", "k", "two\nlines"},
               {"s\r", "k", "v"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(ini.WriteString(b.section, b.key, b.value));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(zpk::FileExists(ini.GetPath()));
}

// A relative name is taken in the program directory whatever the working directory is.
TEST(IniFile, RelativeNameLivesInTheProgramDirectory) {
    const std::string name = "services_ini_test_" + std::to_string(getpid()) + ".ini";
    CIniFile ini(name);
    const std::string& dir = zpk::services::GetModuleDirectory();
    ASSERT_EQ(ini.GetPath(), dir + "/" + name);
    ASSERT_TRUE(test_support::WriteFileText(ini.GetPath(), "[Debug]\r\nOpenMode=1\r\n"));
    test_support::TempDir elsewhere("zpk_cwd_");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
    EXPECT_EQ(CIniFile(name).GetInt("Debug", "OpenMode", 0), 1);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(unlink(ini.GetPath().c_str()), 0);
}

}  // namespace
