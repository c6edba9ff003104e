#include "services/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/debug_out.h"
#include "platform/printable_text.h"
#include "services/full_path.h"
#include "services/ini_file.h"

namespace zpk::services {

namespace {

// A configuration value counts up to this many characters.
constexpr size_t kMaxLetters = 15;

std::string FormatV(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, again);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

bool IsOptionNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool MatchesNoCaseAt(const std::string& text, size_t at, const char* lower) {
    for (size_t k = 0; lower[k] != '\0'; ++k) {
        if (at + k >= text.size()) return false;
        char c = text[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

// Where a secret may begin: a path option ("?name=") or "password=" in any case.
size_t FindSecret(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '?') {
            size_t k = i + 1;
            while (k < text.size() && IsOptionNameChar(text[k])) ++k;
            if (k > i + 1 && k < text.size() && text[k] == '=') return i;
        }
        if (MatchesNoCaseAt(text, i, "password=")) return i;
    }
    return std::string::npos;
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A package digest is 32 hex digits (either case). A run of exactly that many letters and
// digits, all of them hex, is taken for one; longer runs (names, other hashes) stay.
std::string MaskDigests(const std::string& text) {
    constexpr size_t kDigestDigits = 32;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!IsAlnum(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = i;
        bool hex = true;
        while (end < text.size() && IsAlnum(text[end])) hex = IsHexDigit(text[end++]) && hex;
        if (hex && end - i == kDigestDigits)
            out += "<digest>";
        else
            out.append(text, i, end - i);
        i = end;
    }
    return out;
}

// One record is one line: a single line end of the caller's goes (callers may end their text
// with one), any other line break or control character becomes '?', so that text such as a
// file name can never start a line that passes for a record of its own.
std::string OneLine(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return PrintableText(text);
}

std::string LocalTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof(buf), format, &local);
    return std::string(buf, n);
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // write errors on the log are ignored
        done += static_cast<size_t>(n);
    }
}

}  // namespace

CLogger::CLogger(const std::string& module_name) : module_(module_name) { Configure(); }

CLogger::~CLogger() {
    if (fd_ >= 0) close(fd_);
}

const char* CLogger::LevelName(uint32_t level) {
    switch (level) {
        case kLogError:
            return "ERROR";
        case kLogWarning:
            return "WARN";
        case kLogDebug:
            return "DEBUG";
        case kLogInformation:
            return "INFO";
        case kLogTrace:
            return "TRACE";
        case kLogCore:
            return "CORE";
        default:
            return "UNKNOWN";
    }
}

uint32_t CLogger::LevelsFromLetters(const std::string& letters) {
    uint32_t mask = 0;
    for (char c : letters) {
        switch (c) {
            case 'E':
                mask |= kLogError;
                break;
            case 'W':
                mask |= kLogWarning;
                break;
            case 'D':
                mask |= kLogDebug;
                break;
            case 'V':
                mask |= kLogInformation;
                break;
            case 'T':
                mask |= kLogTrace;
                break;
            case 'C':
                mask |= kLogCore;
                break;
            default:
                break;
        }
    }
    return mask;
}

void CLogger::Configure() {
    const std::string config = GetFullPath("LogConfig.ini");
    if (config.empty()) return;
    const CIniFile ini(config);
    auto letters = [&](const std::string& section, const char* key, const std::string& fallback) {
        return ini.GetString(section, key, fallback).substr(0, kMaxLetters);
    };
    default_debug_letters_ = letters("Default", "OutputDebugString", "");
    debug_mask_ |= LevelsFromLetters(letters(module_, "OutputDebugString", default_debug_letters_));
    default_file_letters_ = letters("Default", "WriteToLogFile", "");
    file_mask_ |= LevelsFromLetters(letters(module_, "WriteToLogFile", default_file_letters_));
    if (file_mask_ != 0) OpenLogFile();
}

void CLogger::OpenLogFile() {
    // An existing folder is fine; any other failure shows as the open's failure below.
    (void)mkdir("Logs", 0777);
    const std::string path = GetFullPath("./Logs/" + module_ + "_" + LocalTime("%Y%m%d") + ".log");
    fd_ = path.empty()
              ? -1
              : open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) Error("Open file failure: %s", path.c_str());
}

void CLogger::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(kLogError, format, args);
    va_end(args);
}

void CLogger::Warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(kLogWarning, format, args);
    va_end(args);
}

void CLogger::Debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(kLogDebug, format, args);
    va_end(args);
}

void CLogger::Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log(kLogTrace, format, args);
    va_end(args);
}

void CLogger::Log(uint32_t level, const char* format, va_list args) {
    if (((file_mask_ | debug_mask_) & level) == 0) return;
    // The caller's text is formatted once, on its own; the prefix is added to the result, so
    // a '%' in the module name or in the text's arguments is never read as a format.
    // Control characters become '?' before the secret search, so that a '?' made here is cut
    // like any other and can never show an option the search did not see.
    std::string text = OneLine(FormatV(format, args));
    const size_t secret = FindSecret(text);
    if (secret != std::string::npos) text.resize(secret);
    WriteLine(level, MaskDigests(text));
}

void CLogger::WriteLine(uint32_t level, const std::string& text) {
    std::string line = "[T" + std::to_string(gettid()) + "][" + module_ + "][" + LevelName(level) +
                       "]" + text + "\n";
    std::lock_guard<std::mutex> hold(mutex_);
    if (debug_mask_ & level) DebugOutput(line);
    if ((file_mask_ & level) == 0) return;
    if (fd_ < 0) {
        DebugOutput(line);
        return;
    }
    line.insert(line.size() - 1, "\r");  // the file's records end with CR LF
    WriteAll(fd_, LocalTime("%Y%m%d%H%M%S") + "[P" + std::to_string(getpid()) + "]" + line);
}

CLogger& Velk1xCmdsLogger() {
    // Made once and never destroyed: worker threads still running at exit and other objects'
    // exit handlers may log after static destruction has begun. Records are written
    // unbuffered, so leaving the file for the system to close loses nothing.
    static CLogger* const logger = new CLogger(kVelk1xCmdsModule);
    return *logger;
}

}  // namespace zpk::services
