#include "services/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fresh_process.h"
#include "platform/file_io.h"
#include "support/test_files.h"

namespace {

using services_test::FreshRun;
using services_test::InFreshProcess;
using services_test::RunThisTestInFreshProcess;
using zpk::services::CLogger;
using zpk::services::kLogError;
using zpk::services::kLogTrace;
using zpk::services::Velk1xCmdsLogger;

const std::regex kRecordHead(R"(^[0-9]{14}\[P[0-9]+\]\[T[0-9]+\]\[Velk1xCmds\]\[(ERROR|TRACE)\])");

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof(buf), "%Y%m%d", &local);
    return buf;
}

// Each test runs in a scratch working directory, where the logger looks for LogConfig.ini and
// makes its Logs folder.
class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        char old[4096];
        ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
        old_cwd_ = old;
        ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(test_support::WriteFileText(dir_.File("LogConfig.ini"), text));
    }

    // The records of today's file (of the day before, when the test ran across midnight),
    // each without its CRLF; `raw` receives the bytes.
    std::vector<std::string> ReadRecords(const std::string& day_at_start, std::string* raw) {
        std::string path = dir_.File("Logs/Velk1xCmds_" + Today() + ".log");
        if (!zpk::FileExists(path)) path = dir_.File("Logs/Velk1xCmds_" + day_at_start + ".log");
        *raw = test_support::ReadFileText(path);
        std::vector<std::string> records;
        size_t pos = 0;
        while (pos < raw->size()) {
            size_t end = raw->find("\r\n", pos);
            if (end == std::string::npos) end = raw->size();
            records.push_back(raw->substr(pos, end - pos));
            pos = end + 2;
        }
        return records;
    }

    test_support::TempDir dir_{"zpk_logger_"};
    std::string old_cwd_;
};

// The debugger output is standard error, switched on by ZPK_DEBUG_OUTPUT, which is read once
// per process. Tests of what reaches it therefore run again in a new process with it set; the
// first run checks that run's standard error, the new run does the logging and its checks.
std::string StderrOfFreshRun() {
    const FreshRun run = RunThisTestInFreshProcess({"ZPK_DEBUG_OUTPUT=1"});
    EXPECT_TRUE(run.Passed()) << "the run with ZPK_DEBUG_OUTPUT=1 failed:\n" << run.out << run.err;
    return run.err;
}

TEST_F(LoggerTest, ErrorAndTraceLinesGoToTheDailyFile) {
    if (!InFreshProcess()) {
        EXPECT_EQ(StderrOfFreshRun(), "") << "nothing may reach the debugger output";
        return;
    }
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    {
        CLogger log("Velk1xCmds");
        EXPECT_EQ(log.GetFileMask(), kLogError | kLogTrace);
        EXPECT_EQ(log.GetDebugOutputMask(), 0u);
        log.Error("cannot open %s: %d", "/d/p.zpk", 2);
        log.Debug("debug is not switched on");
    }
    {
        CLogger again("Velk1xCmds");  // a second logger the same day appends
        again.Trace("packed %d files, 100%% done", 3);
    }

    std::string raw;
    const std::vector<std::string> records = ReadRecords(day, &raw);
    ASSERT_EQ(records.size(), 2u) << raw;
    EXPECT_NE(raw.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte order mark";
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n') {
            EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << "a bare LF at " << i;
        }
    }
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
    const std::string ids =
        "[P" + std::to_string(getpid()) + "][T" + std::to_string(gettid()) + "]";
    EXPECT_TRUE(std::regex_search(records[0], kRecordHead)) << records[0];
    EXPECT_EQ(records[0].substr(14), ids + "[Velk1xCmds][ERROR]cannot open /d/p.zpk: 2");
    EXPECT_TRUE(std::regex_search(records[1], kRecordHead)) << records[1];
    EXPECT_EQ(records[1].substr(14), ids + "[Velk1xCmds][TRACE]packed 3 files, 100% done");
}

TEST_F(LoggerTest, LowerCaseLettersSwitchNothingOn) {
    if (!InFreshProcess()) {
        EXPECT_EQ(StderrOfFreshRun(), "") << "nothing may reach the debugger output";
        return;
    }
    WriteConfig("[Default]\r\nWriteToLogFile=et\r\nOutputDebugString=et\r\n");
    {
        CLogger log("Velk1xCmds");
        EXPECT_EQ(log.GetFileMask(), 0u);
        EXPECT_EQ(log.GetDebugOutputMask(), 0u);
        log.Error("nothing");
        log.Trace("nothing");
    }
    EXPECT_FALSE(zpk::FileExists(dir_.File("Logs")));
}

// What reaches the debugger output follows OutputDebugString, whatever goes to the file; when
// the file cannot be opened, the file's levels go there too.
TEST_F(LoggerTest, DebugOutputFollowsItsLetters) {
    const struct Case {
        const char* config;      // null: no LogConfig.ini
        const char* output;      // the standard error the case leaves (a regular expression)
        bool no_folder = false;  // a file named Logs keeps the folder from being made
    } cases[] = {
        {"[Default]\nOutputDebugString=E\n[Velk1xCmds]\nOutputDebugString=T\n",
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[TRACE\]case 0 trace\n)"},
        {"[Default]\nOutputDebugString=ET\n",
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[ERROR\]case 1 error\n)"
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[TRACE\]case 1 trace\n)"},
        {"[Default]\nWriteToLogFile=E\nOutputDebugString=T\n",
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[TRACE\]case 2 trace\n)"},
        {"[Default]\nWriteToLogFile=ET\n", ""},
        {"[Default]\nOutputDebugString=et\n", ""},
        {nullptr, ""},
        {"[Default]\nWriteToLogFile=E\n",
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[ERROR\]Open file failure: /[^\n]*\n)"
         R"(\[T[0-9]+\]\[Velk1xCmds\]\[ERROR\]case 6 error\n)",
         true},
    };
    if (!InFreshProcess()) {
        std::string want;
        for (const Case& c : cases) want += c.output;
        const std::string got = StderrOfFreshRun();
        EXPECT_TRUE(std::regex_match(got, std::regex(want))) << got;
        return;
    }
    int n = 0;
    for (const Case& c : cases) {
        unlink(dir_.File("LogConfig.ini").c_str());
        if (c.config != nullptr) WriteConfig(c.config);
        std::filesystem::remove_all(dir_.File("Logs"));
        if (c.no_folder) {
            ASSERT_TRUE(test_support::WriteFileText(dir_.File("Logs"), "not a folder"));
        }
        CLogger log("Velk1xCmds");
        log.Error("case %d error", n);
        log.Trace("case %d trace", n);
        ++n;
    }
}

// Line breaks and control characters in the logged text never make a second line: each
// record is one line ending with CR LF, so no text can forge a record.
TEST_F(LoggerTest, EveryRecordIsOneLine) {
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    const struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"line one\nline two", "line one?line two"},
        {"ends with a line feed\n", "ends with a line feed"},
        {"ends with CR LF\r\n", "ends with CR LF"},
        {"two line feeds\n\n", "two line feeds?"},
        {"\n", ""},
        {"a lone\rCR", "a lone?CR"},
        {"tab\there", "tab?here"},
        {"bell\x07 esc\x1B del\x7F", "bell? esc? del?"},
        {"/d/a\n20240101000000[P1][T1][Velk1xCmds][ERROR]forged.zpk",
         "/d/a?20240101000000[P1][T1][Velk1xCmds][ERROR]forged.zpk"},
        {"Gr\xC3\xBCn \xE2\x80\xA8 stays", "Gr\xC3\xBCn \xE2\x80\xA8 stays"},
        // A '?' made of a control character is cut like a typed one.
        {"/d/p.zpk\x01password=Hunter2", "/d/p.zpk"},
        {"/d/p.zpk\nkey=Hunter2", "/d/p.zpk"},
    };
    {
        CLogger log("Velk1xCmds");
        for (const Case& c : cases) log.Error("%s", c.text.c_str());
        log.Error("nul%cbyte", 0);
    }
    std::string raw;
    const std::vector<std::string> records = ReadRecords(day, &raw);
    ASSERT_EQ(records.size(), std::size(cases) + 1) << raw;
    size_t line_feeds = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\n') continue;
        ++line_feeds;
        EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << "a bare LF at " << i;
    }
    EXPECT_EQ(line_feeds, records.size()) << raw;
    EXPECT_EQ(raw.find("Hunter2"), std::string::npos) << raw;
    const std::string head =
        "[P" + std::to_string(getpid()) + "][T" + std::to_string(gettid()) + "][Velk1xCmds][ERROR]";
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(std::regex_search(records[i], kRecordHead)) << records[i];
        EXPECT_EQ(records[i].substr(14),
                  head + (i < std::size(cases) ? cases[i].written : std::string("nul?byte")));
    }
}

TEST_F(LoggerTest, ConfigurationPicksTheLevels) {
    struct Case {
        const char* config;  // null: no LogConfig.ini
        uint32_t file_mask;
        uint32_t debug_mask;
    } cases[] = {
        {nullptr, 0, 0},
        {"[Default]\nWriteToLogFile=ET\n", 0x11, 0},
        {"[Default]\nWriteToLogFile=EWT\n", 0x13, 0},
        {"[Default]\nWriteToLogFile=DVC\n", 0x2C, 0},
        {"[Default]\nWriteToLogFile=E-x, Z c C\n", 0x21, 0},  // other characters are ignored
        // The module's own value replaces the default; it adds nothing to it.
        {"[Default]\nOutputDebugString=E\n[Velk1xCmds]\nOutputDebugString=T\n", 0, 0x10},
        {"[Default]\nWriteToLogFile=E\n[velk1xcmds]\nWriteToLogFile=\n", 0, 0},
        {"[Velk1xCmds]\nWriteToLogFile=D\nOutputDebugString=W\n", 0x04, 0x02},
        {"[Other]\nWriteToLogFile=E\n", 0, 0},
    };
    for (const Case& c : cases) {
        unlink(dir_.File("LogConfig.ini").c_str());
        if (c.config != nullptr) WriteConfig(c.config);
        const CLogger log("Velk1xCmds");
        EXPECT_EQ(log.GetFileMask(), c.file_mask) << (c.config ? c.config : "no file");
        EXPECT_EQ(log.GetDebugOutputMask(), c.debug_mask) << (c.config ? c.config : "no file");
    }
}

// A password, a path option or a digest that reaches a log call anyway (a path with its
// options, a typed text, a digest text) is cut off or masked before the line is written.
TEST_F(LoggerTest, PasswordsNeverReachTheFile) {
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";  // 32 hex digits
    const std::string md5_upper = "D41D8CD98F00B204E9800998ECF8427E";
    const struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"open /d/p.zpk?password=Hunter2 failed", "open /d/p.zpk"},
        {"/d/q.zpk?opt=1&PassWord=Hunter2", "/d/q.zpk"},
        {"typed PASSWORD=Hunter2 at the prompt", "typed "},
        {"what? no=option here", "what? no=option here"},
        {"digest " + md5, "digest <digest>"},
        {md5_upper, "<digest>"},
        {"[" + md5 + "][" + md5_upper + "]", "[<digest>][<digest>]"},
        {"/d/" + md5 + ".zpk", "/d/<digest>.zpk"},
        {"key_" + md5 + " and " + md5 + "-x", "key_<digest> and <digest>-x"},
        {"found " + md5 + "?password=Hunter2", "found <digest>"},
        // Not a digest: fewer or more digits, or part of a longer run of letters and digits.
        {"short " + md5.substr(1), "short " + md5.substr(1)},
        {"long " + md5 + "0", "long " + md5 + "0"},
        {"sha1 " + md5 + "01234567", "sha1 " + md5 + "01234567"},
        {"word " + md5 + "g", "word " + md5 + "g"},
        {"word g" + md5, "word g" + md5},
    };
    {
        CLogger log("Velk1xCmds");
        for (const Case& c : cases) log.Trace("%s", c.text.c_str());
    }
    std::string raw;
    const std::vector<std::string> records = ReadRecords(day, &raw);
    ASSERT_EQ(records.size(), std::size(cases)) << raw;
    EXPECT_EQ(raw.find("Hunter2"), std::string::npos) << raw;
    const std::string head =
        "[P" + std::to_string(getpid()) + "][T" + std::to_string(gettid()) + "][Velk1xCmds][TRACE]";
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].substr(14), head + cases[i].written);
}

// Lines logged from several threads at once come out whole, one record each.
TEST_F(LoggerTest, ThreadsWriteWholeRecords) {
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        CLogger log("Velk1xCmds");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) log.Trace("thread %d line %d %s", t, i, "tail");
            });
        for (auto& th : threads) th.join();
    }
    std::string raw;
    const std::vector<std::string> records = ReadRecords(day, &raw);
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(
        R"(^[0-9]{14}\[P[0-9]+\]\[T[0-9]+\]\[Velk1xCmds\]\[TRACE\]thread [0-9] line [0-9]+ tail$)");
    for (const std::string& r : records) EXPECT_TRUE(std::regex_match(r, whole)) << r;
}

// The global logger stays usable to the very end: an exit handler registered before it was
// made (so run after any destructor it might have) still logs.
void LogAtExit() { Velk1xCmdsLogger().Trace("from an exit handler"); }

TEST_F(LoggerTest, GlobalLoggerServesExitHandlers) {
    if (!InFreshProcess()) {
        WriteConfig("[Default]\r\nWriteToLogFile=T\r\n");
        const std::string day = Today();
        const FreshRun run = RunThisTestInFreshProcess();
        EXPECT_TRUE(run.Passed()) << run.out << run.err;
        std::string raw;
        const std::vector<std::string> records = ReadRecords(day, &raw);
        ASSERT_EQ(records.size(), 2u) << raw;
        EXPECT_NE(records[0].find("[TRACE]before exit"), std::string::npos) << records[0];
        EXPECT_NE(records[1].find("[TRACE]from an exit handler"), std::string::npos) << records[1];
        return;
    }
    // The new process started in the first run's folder, which holds LogConfig.ini.
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    ASSERT_EQ(std::atexit(LogAtExit), 0);
    Velk1xCmdsLogger().Trace("before exit");
}

}  // namespace
