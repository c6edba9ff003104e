#include "services/ini_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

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

// A value reads back as it was written, also one the reader would otherwise change: blanks
// at its ends and a pair of matching quotes around it are kept by writing it inside one more
// pair of quotes. Every encoding, a new section, a new key and a changed key alike.
TEST(IniFile, ValuesReadBackAsWritten) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string values[] = {
        " padded ", "\tlead", "trail\t", "\"quoted\"", "'single'", "\"\"", "''",
        "\"",       "'",      " ",       "a \"b\" c",  "\"open",   "'x\"", "",
    };
    const std::string starts[] = {"", "\xEF\xBB\xBF", "\xFF\xFE"};
    for (const std::string& start : starts) {
        for (const std::string& value : values) {
            SCOPED_TRACE("[" + value + "] in a file starting with " + std::to_string(start.size()) +
                         " bytes");
            const std::string path = tmp.File("v.ini");
            ASSERT_TRUE(test_support::WriteFileText(path, start));
            CIniFile ini(path);
            ASSERT_TRUE(ini.WriteString("S", "new", value));    // a new section
            ASSERT_TRUE(ini.WriteString("S", "other", value));  // a new key of it
            ASSERT_TRUE(ini.WriteString("S", "new", "x"));
            ASSERT_TRUE(ini.WriteString("S", "new", value));  // a key changed in place
            EXPECT_EQ(ini.GetString("S", "new", "-"), value);
            EXPECT_EQ(ini.GetString("S", "other", "-"), value);
        }
    }
    // Only such values get the quotes.
    const std::string path = tmp.File("q.ini");
    CIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("S", "a", " x"));
    ASSERT_TRUE(ini.WriteString("S", "b", "'y'"));
    ASSERT_TRUE(ini.WriteString("S", "c", "say \"z\""));
    EXPECT_EQ(test_support::ReadFileText(path), "[S]\r\na=\" x\"\r\nb=\"'y'\"\r\nc=say \"z\"\r\n");
}

// A file whose last line stops at a carriage return: the reader takes the return for the
// line's end, and so does a write that adds a line behind it (the line is completed, not
// lengthened by the return).
TEST(IniFile, ALastLineEndingInACarriageReturn) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("cr.ini");
    CIniFile ini(path);

    ASSERT_TRUE(test_support::WriteFileText(path, "[S]\r\nk=1\r"));
    ASSERT_TRUE(ini.WriteString("S", "j", "2"));
    EXPECT_EQ(ini.GetString("S", "k", "-"), "1");
    EXPECT_EQ(ini.GetString("S", "j", "-"), "2");
    EXPECT_EQ(test_support::ReadFileText(path), "[S]\r\nk=1\r\nj=2\r\n");

    ASSERT_TRUE(test_support::WriteFileText(path, "[S]\r"));
    ASSERT_TRUE(ini.WriteString("S", "k", "v"));
    EXPECT_EQ(ini.GetString("S", "k", "-"), "v");

    ASSERT_TRUE(test_support::WriteFileText(path, "[A]\nx=1\r"));
    ASSERT_TRUE(ini.WriteString("B", "k", "v"));
    EXPECT_EQ(ini.GetString("A", "x", "-"), "1");
    EXPECT_EQ(ini.GetString("B", "k", "-"), "v");

    ASSERT_TRUE(test_support::WriteFileText(path, "[A]\r\nx=1\r\n[S]\r"));
    ASSERT_TRUE(ini.ReplaceSection("S", {"a=1"}));
    std::vector<std::string> lines;
    ASSERT_TRUE(ini.ReadSection("S", &lines));
    EXPECT_EQ(lines, std::vector<std::string>{"a=1"});

    ASSERT_TRUE(test_support::WriteFileText(path, "[A]\r\nx=1\r"));
    ASSERT_TRUE(ini.ReplaceSection("T", {"b=2"}));
    EXPECT_EQ(ini.GetString("A", "x", "-"), "1");
    EXPECT_EQ(ini.GetString("T", "b", "-"), "2");
}

// A UTF-16LE file holds UTF-8 text only: bytes that are not UTF-8 would come back as
// replacement characters, so such a name, value or line is refused and the file stays.
TEST(IniFile, AUtf16FileRefusesTextItCannotHold) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("wide.ini");
    const std::string bytes = Utf16Le("[S]\r\nk=1\r\n");
    ASSERT_TRUE(test_support::WriteFileText(path, bytes));
    CIniFile ini(path);
    const std::string not_utf8[] = {"\xFF", "a\xC3", "\xED\xA0\x80"};  // the last a surrogate
    for (const std::string& text : not_utf8) {
        zpk::SetLastError(0);
        EXPECT_FALSE(ini.WriteString("S", "k", text));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(ini.WriteString("S", text, "v"));
        EXPECT_FALSE(ini.WriteString(text, "k", "v"));
        EXPECT_FALSE(ini.ReplaceSection("S", {"a=" + text}));
        EXPECT_FALSE(ini.ReplaceSection(text, {"a=1"}));
    }
    EXPECT_EQ(test_support::ReadFileText(path), bytes);
    // The same bytes go into a UTF-8 file as they are.
    const std::string plain = tmp.File("plain.ini");
    CIniFile narrow(plain);
    ASSERT_TRUE(narrow.WriteString("S", "k", "\xFF"));
    EXPECT_EQ(narrow.GetString("S", "k", "-"), "\xFF");
}

// Whole sections read alike from every encoding: entries only, trimmed, in file order, from
// the first section of the name.
TEST(IniFile, ReadSectionGivesTheEntriesOfTheFirstSection) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("settings.ini");
    for (const std::string& bytes : {std::string(kSettings), Crlf(kSettings),
                                     "\xEF\xBB\xBF" + Crlf(kSettings), Utf16Le(Crlf(kSettings))}) {
        ASSERT_TRUE(test_support::WriteFileText(path, bytes));
        const CIniFile ini(path);
        const struct {
            const char* section;
            std::vector<std::string> lines;
        } cases[] = {
            {"DEBUG",
             {"OpenMode = 1", "Name=  \"quoted value\"", "Empty=", "Neg=-7", "Mixed=12abc",
              "Word=abc", "Label=Gr\xC3\xBCn"}},
            {"sectoroptions", {"SectorSize=16384"}},
            {"Missing", {}},
        };
        for (const auto& c : cases) {
            std::vector<std::string> lines;
            EXPECT_TRUE(ini.ReadSection(c.section, &lines)) << c.section;
            EXPECT_EQ(lines, c.lines) << c.section;
        }
    }
    std::vector<std::string> none;
    EXPECT_TRUE(CIniFile(tmp.File("none.ini")).ReadSection("Debug", &none));
    EXPECT_TRUE(none.empty());
}

// Replacing a section changes its content only: the encoding, the line ends, the blank lines
// before the next section and every other section stay; an absent section ends the file.
TEST(IniFile, ReplaceSectionKeepsOtherContent) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("o.ini");
    ASSERT_TRUE(
        test_support::WriteFileText(path, "\xEF\xBB\xBF[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2"));
    CIniFile ini(path);
    ASSERT_TRUE(ini.ReplaceSection("a", {"p=3", "q=4"}));
    ASSERT_TRUE(ini.ReplaceSection("B", {}));
    ASSERT_TRUE(ini.ReplaceSection("C", {"r=5"}));
    EXPECT_EQ(test_support::ReadFileText(path),
              "\xEF\xBB\xBF[A]\r\np=3\r\nq=4\r\n\r\n[B]\r\n[C]\r\nr=5\r\n");

    ASSERT_TRUE(test_support::WriteFileText(path, "[S]\nk=1\n[T]\nj=2\n"));
    ASSERT_TRUE(ini.ReplaceSection("s", {"a=1", "b=2"}));
    EXPECT_EQ(test_support::ReadFileText(path), "[S]\na=1\nb=2\n[T]\nj=2\n");
    ASSERT_TRUE(test_support::WriteFileText(path, "[S]"));  // the header ends the file
    ASSERT_TRUE(ini.ReplaceSection("S", {"a=1"}));
    EXPECT_EQ(test_support::ReadFileText(path), "[S]\r\na=1\r\n");

    ASSERT_TRUE(test_support::WriteFileText(path, Utf16Le("[S]\r\nk=1\r\n")));
    ASSERT_TRUE(ini.ReplaceSection("S", {"Label=Bl\xC3\xA4u"}));
    EXPECT_EQ(FromUtf16Le(test_support::ReadFileText(path)), "[S]\r\nLabel=Bl\xC3\xA4u\r\n");

    CIniFile fresh(tmp.File("fresh.ini"));
    ASSERT_TRUE(fresh.ReplaceSection("S", {"k=v"}));
    EXPECT_EQ(test_support::ReadFileText(fresh.GetPath()), "[S]\r\nk=v\r\n");
}

// A section name or line that could not be read back as written is refused, file untouched.
TEST(IniFile, ReplaceSectionRefusesWhatWouldBreakTheFile) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string path = tmp.File("x.ini");
    const std::string text = "[S]\r\nk=1\r\n";
    ASSERT_TRUE(test_support::WriteFileText(path, text));
    CIniFile ini(path);
    const struct {
        const char* section;
        std::vector<std::string> lines;
    } bad[] = {
        {"", {"k=v"}},          {" S", {"k=v"}},     {"a]b", {"k=v"}}, {"S\n", {"k=v"}},
        {"S", {"k=v", "a\nb"}}, {"S", {"cr\ronly"}}, {"S", {"[T]"}},   {"S", {" \t[T"}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string("[") + b.section + "]");
        zpk::SetLastError(0);
        EXPECT_FALSE(ini.ReplaceSection(b.section, b.lines));
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(test_support::ReadFileText(path), text);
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

// Every kind of write, for the cases that must refuse them all alike.
struct Write {
    const char* name;
    std::function<bool(CIniFile&)> write;
};

std::vector<Write> Writes() {
    return {
        {"WriteString of a present key",
         [](CIniFile& ini) { return ini.WriteString("S", "k", "new"); }},
        {"WriteString of a new key",
         [](CIniFile& ini) { return ini.WriteString("S", "other", "v"); }},
        {"WriteInt", [](CIniFile& ini) { return ini.WriteInt("T", "n", 5); }},
        {"ReplaceSection", [](CIniFile& ini) { return ini.ReplaceSection("S", {"k=new"}); }},
        {"ReplaceSection of a new section",
         [](CIniFile& ini) { return ini.ReplaceSection("U", {"x=1"}); }},
    };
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
    for (const Write& w : Writes()) {
        zpk::SetLastError(0);
        EXPECT_FALSE(w.write(ini)) << w.name;
        EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED) << w.name;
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

// What the path names after a refused write: its type and, for a link, where it points.
std::string Describe(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISREG(st.st_mode)) return "file: " + test_support::ReadFileText(path);
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    return "other";
}

// A symbolic link that another user owns is never written through, whoever the writer is: a
// link planted in a shared folder would make the writer replace a file of the planter's
// choosing. The writer's own link is written through, and stays a link.
TEST(IniFile, ALinkOfAnotherUserIsNotWrittenThrough) {
    test_support::TempDir tmp("zpk_ini_");
    const std::string victim = tmp.File("victim.ini");
    const std::string text = "[S]\r\nk=old\r\n";
    const std::string link = tmp.File("Packager.ini");

    // The writer's own link, also through a second link of its own.
    const std::string hop = tmp.File("hop.ini");
    for (const Write& w : Writes()) {
        ASSERT_TRUE(test_support::WriteFileText(victim, text));
        unlink(link.c_str());
        unlink(hop.c_str());
        ASSERT_EQ(symlink("victim.ini", hop.c_str()), 0);
        ASSERT_EQ(symlink(hop.c_str(), link.c_str()), 0);
        CIniFile ini(link);
        EXPECT_TRUE(w.write(ini)) << w.name;
        EXPECT_NE(test_support::ReadFileText(victim), text) << w.name;
        EXPECT_EQ(Describe(link), "link to " + hop) << w.name;
        EXPECT_EQ(Describe(hop), "link to victim.ini") << w.name;
    }

    if (geteuid() != 0) GTEST_SKIP() << "only a privileged user can make a link another user owns";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody to own the link";
    const struct {
        const char* name;
        bool foreign_first;  // the path itself is the other user's link, else the second hop
    } chains[] = {{"the path is their link", true}, {"our link leads to theirs", false}};
    for (const auto& c : chains) {
        for (const Write& w : Writes()) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            ASSERT_TRUE(test_support::WriteFileText(victim, text));
            unlink(link.c_str());
            unlink(hop.c_str());
            ASSERT_EQ(symlink("victim.ini", hop.c_str()), 0);
            ASSERT_EQ(symlink(hop.c_str(), link.c_str()), 0);
            const std::string& foreign = c.foreign_first ? link : hop;
            ASSERT_EQ(lchown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            CIniFile ini(link);
            zpk::SetLastError(0);
            EXPECT_FALSE(w.write(ini));
            EXPECT_EQ(zpk::GetLastError(), zpk::ERROR_ACCESS_DENIED);
            EXPECT_EQ(Describe(victim), "file: " + text);
            EXPECT_EQ(Describe(link), "link to " + hop);
            EXPECT_EQ(Describe(hop), "link to victim.ini");
        }
    }
}

bool MakeSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    path.copy(addr.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Only a missing file counts as empty. Anything else at the path that cannot be read fails the
// write and stays as it is: the write must not put a file of a few lines in its place, and
// must not wait on a FIFO.
void CheckUnreadablePathsStay() {
    // A write that waits on the FIFO would hold the whole run: end it instead.
    alarm(60);
    char pattern[] = "/tmp/zpk_ini_unread_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/Packager.ini";
    const struct {
        const char* name;
        std::function<bool()> make;
        std::string left;  // what Describe says before and after
    } cases[] = {
        {"a file the user may write but not read",
         [&] {
             return test_support::WriteFileText(path, "[S]\r\nk=old\r\n") &&
                    chmod(path.c_str(), 0200) == 0;
         },
         "file: "},  // unreadable: Describe reads nothing
        {"a socket", [&] { return MakeSocket(path); }, "socket"},
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, "fifo"},
        {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }, "folder"},
        {"a link to itself", [&] { return symlink(path.c_str(), path.c_str()) == 0; },
         "link to " + path},
        {"a path below a file", [&] { return test_support::WriteFileText(path, "x"); }, "file: x"},
    };
    for (const auto& c : cases) {
        for (const Write& w : Writes()) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            test_support::RemoveScratchDir(path);
            unlink(path.c_str());
            ASSERT_TRUE(c.make());
            const bool below = std::string(c.name) == "a path below a file";
            CIniFile ini(below ? path + "/Packager.ini" : path);
            zpk::SetLastError(0);
            EXPECT_FALSE(w.write(ini));
            EXPECT_NE(zpk::GetLastError(), 0u);
            EXPECT_EQ(Describe(path), c.left);
            std::vector<std::string> lines;
            EXPECT_FALSE(ini.ReadSection("S", &lines));
            EXPECT_TRUE(lines.empty());
            if (std::string(c.name) == "a file the user may write but not read") {
                chmod(path.c_str(), 0600);
                EXPECT_EQ(test_support::ReadFileText(path), "[S]\r\nk=old\r\n");
            }
        }
    }
    test_support::RemoveScratchDir(dir);
    alarm(0);
}

TEST(IniFile, AnUnreadablePathIsNotReplaced) {
    std::string why;
    if (!RunWithoutPrivileges(CheckUnreadablePathsStay, &why)) GTEST_SKIP() << why;
}

}  // namespace
