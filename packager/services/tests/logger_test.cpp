#include "services/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "support/test_files.h"

namespace {

using zpk::services::CLogger;
using zpk::services::kLogError;
using zpk::services::kLogTrace;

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

TEST_F(LoggerTest, ErrorAndTraceLinesGoToTheDailyFile) {
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    testing::internal::CaptureStderr();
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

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
    WriteConfig("[Default]\r\nWriteToLogFile=et\r\nOutputDebugString=et\r\n");
    testing::internal::CaptureStderr();
    {
        CLogger log("Velk1xCmds");
        EXPECT_EQ(log.GetFileMask(), 0u);
        EXPECT_EQ(log.GetDebugOutputMask(), 0u);
        log.Error("nothing");
        log.Trace("nothing");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(zpk::FileExists(dir_.File("Logs")));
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

// A password that reaches a log call anyway (a path with its options, a typed text) is cut off
// before the line is written.
TEST_F(LoggerTest, PasswordsNeverReachTheFile) {
    WriteConfig("[Default]\r\nWriteToLogFile=ET\r\n");
    const std::string day = Today();
    {
        CLogger log("Velk1xCmds");
        log.Error("open %s failed", "/d/p.zpk?password=Hunter2");
        log.Trace("%s", "/d/q.zpk?opt=1&PassWord=Hunter2");
        log.Trace("typed PASSWORD=Hunter2 at the prompt");
        log.Trace("what? no=option here");
    }
    std::string raw;
    const std::vector<std::string> records = ReadRecords(day, &raw);
    ASSERT_EQ(records.size(), 4u) << raw;
    EXPECT_EQ(raw.find("Hunter2"), std::string::npos) << raw;
    EXPECT_NE(records[0].find("[ERROR]open /d/p.zpk"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("[TRACE]/d/q.zpk"), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("[TRACE]typed "), std::string::npos) << records[2];
    EXPECT_NE(records[3].find("[TRACE]what? no=option here"), std::string::npos) << records[3];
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

}  // namespace
