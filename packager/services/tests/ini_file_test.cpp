#include "services/ini_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Names and values a write could not read back are refused, and the file is left alone.
TEST(IniFile, RefusesWhatWouldBreakTheFile) {
    test_support::TempDir tmp("zpk_ini_");
    CIniFile ini(tmp.File("x.ini"));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } bad[] = {
        {"", "k", "v"},           {"s", "", "v"},         {"s", "a=b", "v"}, {"s", "=", "v"},
        {"s", "k", "two\nlines"}, {"s", "k", "cr\ronly"}, {"s\r", "k", "v"}, {"s\n", "k", "v"},
        {"s", "k\n", "v"},        {"s", "k\r", "v"},      {"s", "[k", "v"},  // read as a section
        {"s", ";k", "v"},                                                    // read as a comment
        {"a]b", "k", "v"},                           // the section's name ends at ']'
        {"s]", "k", "v"},         {" s", "k", "v"},  // names lose their blanks when read
        {"s ", "k", "v"},         {"\ts", "k", "v"},      {" ", "k", "v"},   {"s", " k", "v"},
        {"s", "k\t", "v"},        {"s", " ", "v"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string("[") + b.section + "] " + b.key + "=" + b.value);
        zpk::SetLastError(0);
        EXPECT_FALSE(ini.WriteString(b.section, b.key, b.value));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(zpk::FileExists(ini.GetPath()));
}

// What a write accepts reads back as written, however odd, and a second write of the same
// name changes that line instead of adding one.
TEST(IniFile, AcceptedNamesReadBack) {
    test_support::TempDir tmp("zpk_ini_");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } good[] = {
        {"s", "k", "v"},
        {"a b", "k l", "v=w"},
        {"s[x", "k]", "[v]"},
        {"[s", "k[", "v"},
        {";s", "k;", ";not a comment"},
        {"=s", "k", "="},
        {"s", "k", ""},
        {"Gr\xC3\xBCn", "Bl\xC3\xA4u", "\xC3\xBC"},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(std::string("[") + g.section + "] " + g.key + "=" + g.value);
        const std::string path = tmp.File("good.ini");
        unlink(path.c_str());
        CIniFile ini(path);
        ASSERT_TRUE(ini.WriteString(g.section, g.key, "first"));
        ASSERT_TRUE(ini.WriteString(g.section, g.key, g.value));
        EXPECT_EQ(ini.GetString(g.section, g.key, "-"), g.value);
        const std::string text = test_support::ReadFileText(path);
        EXPECT_EQ(text, std::string("[") + g.section + "]\r\n" + g.key + "=" + g.value + "\r\n");
    }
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

constexpr int kCannotDropRoot = 77;

// Runs `body` as the user nobody in a child process when this process is root (which passes
// every permission check); returns false, saying why, when that cannot be done.
template <typename Body>
bool RunWithoutPrivileges(Body body, std::string* why) {
    if (geteuid() != 0) {
        body();
        return true;
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        *why = "runs as root and there is no user nobody to run as";
        return false;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child < 0) return true;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(kCannotDropRoot);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDropRoot) {
        *why =
            "runs as root and cannot switch to the user nobody (no CAP_SETUID), and root "
            "passes every permission check";
        return false;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks as user nobody failed (see above)";
    return true;
}

// A profile write to a file the user may not write fails with 5 and changes nothing, even
// though the folder would let the file be replaced.
void CheckReadOnlyFile() {
    char pattern[] = "/tmp/zpk_ini_ro_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/ro.ini";
    const std::string text = "[S]\r\nk=old\r\n";
    ASSERT_TRUE(test_support::WriteFileText(path, text));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    CIniFile ini(path);
    const struct {
        const char* key;
        const char* value;
    } writes[] = {{"k", "new"}, {"other", "v"}};
    for (const auto& w : writes) {
        zpk::SetLastError(0);
        EXPECT_FALSE(ini.WriteString("S", w.key, w.value)) << w.key;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED) << w.key;
    }
    EXPECT_EQ(test_support::ReadFileText(path), text);
    EXPECT_EQ(ini.GetString("S", "k", "-"), "old");
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    test_support::RemoveScratchDir(dir);  // only the (writable) folder is left: nothing else
}

TEST(IniFile, ReadOnlyFileIsNotReplaced) {
    std::string why;
    if (!RunWithoutPrivileges(CheckReadOnlyFile, &why)) GTEST_SKIP() << why;
}

// A write by root keeps the owner and group of the file it replaces (and its set-id bits,
// which a change of owner clears), instead of giving the file to root.
TEST(IniFile, WriteKeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged writer can give a file to another user";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to own the file";
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("owned.ini");
    ASSERT_TRUE(test_support::WriteFileText(path, "[S]\r\nk=old\r\n"));
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), 06640), 0);
    CIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("S", "k", "new"));
    EXPECT_EQ(ini.GetString("S", "k", "-"), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, 06640u);
}

}  // namespace
