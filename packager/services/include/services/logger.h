#pragma once
// The package services' logger. Each line names the thread, the module and the level; lines go
// to the debugger output (the platform's debug output) and to a daily file
// Logs/<module>_<yyyymmdd>.log below the working directory. Which levels go where is chosen per
// module in LogConfig.ini (working directory):
//
//   [Default]                 letters used by every module without a value of its own
//   OutputDebugString=E
//   WriteToLogFile=ET
//   [Velk1xCmds]              a module's own value replaces the default, it adds nothing to it
//   OutputDebugString=T
//
// Only the upper-case letters E W D V T C count (error, warning, debug, information, trace,
// core); everything else in a value is ignored, so "et" switches nothing on. Without the file
// nothing is logged. A file record reads
//
//   20240131235959[P<pid>][T<tid>][<module>][TRACE]<text>\r\n
//
// in UTF-8 without a byte order mark, always exactly one line: one line end (LF or CR LF)
// ending the caller's text is dropped, and any other CR, LF or control character (below 0x20,
// and 0x7F) is written as '?'. The file is opened once, at construction, with the date of that
// moment, and written unbuffered, one write per record, so nothing logged is lost in a crash.
// Calls from several threads are serialised.
//
// Never pass a password, a digest or a package path with its "?..." options (strip them with
// StripPathOptions of zpk/primitives.h). As a last defence the logger cuts a line at the first
// "?name=" option or "password=" it finds, and writes any run of exactly 32 hex digits (not
// part of a longer run of letters and digits) as "<digest>".
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace zpk::services {

enum LogLevel : uint32_t {
    kLogError = 1,
    kLogWarning = 2,
    kLogDebug = 4,
    kLogInformation = 8,
    kLogTrace = 16,
    kLogCore = 32,
};

// The module of Packager's global logger.
inline constexpr char kVelk1xCmdsModule[] = "Velk1xCmds";

class CLogger {
  public:
    explicit CLogger(const std::string& module_name);
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // One line at the error, warning, debug or trace level; printf formatting of UTF-8 text.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The levels switched on for the file and for the debugger output.
    uint32_t GetFileMask() const { return file_mask_; }
    uint32_t GetDebugOutputMask() const { return debug_mask_; }

    // "ERROR", "WARN", "DEBUG", "INFO", "TRACE", "CORE"; "UNKNOWN" for any other number.
    static const char* LevelName(uint32_t level);
    // The levels named by the upper-case letters of a configuration value.
    static uint32_t LevelsFromLetters(const std::string& letters);

  private:
    void Configure();
    void OpenLogFile();
    void Log(uint32_t level, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    void WriteLine(uint32_t level, const std::string& text);

    const std::string module_;
    // Set by the constructor only, so they are read without the lock.
    uint32_t file_mask_ = 0;
    uint32_t debug_mask_ = 0;
    std::string default_debug_letters_;  // [Default] OutputDebugString
    std::string default_file_letters_;   // [Default] WriteToLogFile
    std::mutex mutex_;
    int fd_ = -1;
};

// Packager's logger for the module "Velk1xCmds", made (and configured) on first use and never
// destroyed, so that threads and exit handlers still running at exit can log.
CLogger& Velk1xCmdsLogger();

}  // namespace zpk::services
