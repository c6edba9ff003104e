#include "services/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/path_helpers.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le };

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The file's text as UTF-8, and how to write it back.
struct IniText {
    Encoding encoding = Encoding::kUtf8;
    std::string text;
};

// One line: its content is [begin, content_end), its line end [content_end, end).
struct Line {
    size_t begin;
    size_t content_end;
    size_t end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s, size_t begin, size_t end) {
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// False only when the file exists and cannot be read; a missing file is empty text.
bool Load(const std::string& path, IniText* out) {
    std::vector<uint8_t> bytes;
    if (!velk::ReadWholeFile(path, &bytes)) {
        if (!FileExists(path)) return true;
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string wide;
        wide.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        out->encoding = Encoding::kUtf16Le;
        out->text = ConvertUtf16ToUtf8(wide);
        return true;
    }
    size_t skip = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        out->encoding = Encoding::kUtf8Bom;
        skip = 3;
    }
    out->text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    return true;
}

std::string Encode(const IniText& ini) {
    switch (ini.encoding) {
        case Encoding::kUtf8:
            return ini.text;
        case Encoding::kUtf8Bom:
            return kUtf8Bom + ini.text;
        case Encoding::kUtf16Le: {
            std::string bytes = "\xFF\xFE";
            for (char16_t c : ConvertUtf8ToUtf16(ini.text)) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
            return bytes;
        }
    }
    return ini.text;
}

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        size_t content_end = nl == std::string::npos ? text.size() : nl;
        if (content_end > pos && text[content_end - 1] == '\r') --content_end;
        lines.push_back({pos, content_end, end});
        pos = end;
    }
    return lines;
}

// What one line is, for lookups.
struct Parsed {
    enum Kind { kOther, kSection, kEntry } kind = kOther;
    std::string name;    // section or key name
    size_t value_begin;  // kEntry: where the value starts (behind '=' and its blanks)
};

Parsed ParseLine(const std::string& text, const Line& line) {
    Parsed p;
    size_t b = line.begin;
    while (b < line.content_end && IsBlank(text[b])) ++b;
    if (b == line.content_end || text[b] == ';') return p;
    if (text[b] == '[') {
        size_t close = text.find(']', b);
        if (close == std::string::npos || close > line.content_end) close = line.content_end;
        p.kind = Parsed::kSection;
        p.name = Trim(text, b + 1, close);
        return p;
    }
    const size_t eq = text.find('=', b);
    if (eq == std::string::npos || eq >= line.content_end) return p;
    p.kind = Parsed::kEntry;
    p.name = Trim(text, b, eq);
    p.value_begin = eq + 1;
    while (p.value_begin < line.content_end && IsBlank(text[p.value_begin])) ++p.value_begin;
    return p;
}

// Where a section and a key are: indexes into the lines, -1 when missing.
struct Location {
    long section = -1;
    long key = -1;
    long last_content = -1;  // the section's last line that is not blank
};

Location Find(const std::string& text, const std::vector<Line>& lines, const std::string& section,
              const std::string& key) {
    Location loc;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(text, lines[i]);
        if (p.kind == Parsed::kSection) {
            if (loc.section >= 0) break;  // only the first section of that name counts
            if (EqualsNoCase(p.name, section)) loc.section = loc.last_content = long(i);
            continue;
        }
        if (loc.section < 0) continue;
        if (Trim(text, lines[i].begin, lines[i].content_end).size() > 0) loc.last_content = long(i);
        if (p.kind == Parsed::kEntry && loc.key < 0 && EqualsNoCase(p.name, key)) loc.key = long(i);
    }
    return loc;
}

bool Lookup(const std::string& path, const std::string& section, const std::string& key,
            std::string* value) {
    IniText ini;
    if (!Load(path, &ini)) return false;
    const std::vector<Line> lines = SplitLines(ini.text);
    const Location loc = Find(ini.text, lines, section, key);
    if (loc.key < 0) return false;
    const Line& line = lines[static_cast<size_t>(loc.key)];
    std::string v = Trim(ini.text, ParseLine(ini.text, line).value_begin, line.content_end);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    *value = std::move(v);
    return true;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool HasOuterBlank(const std::string& s) {
    return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// Names a write could not find again: the reader trims names, ends a section name at its first
// ']', reads a line starting with '[' as a section and one starting with ';' as a comment, and
// ends a key at its first '='.
bool IsWritableSection(const std::string& section) {
    return !section.empty() && !HasLineBreak(section) && !HasOuterBlank(section) &&
           section.find(']') == std::string::npos;
}

bool IsWritableKey(const std::string& key) {
    return !key.empty() && !HasLineBreak(key) && !HasOuterBlank(key) && key.front() != '[' &&
           key.front() != ';' && key.find('=') == std::string::npos;
}

// Writes the bytes beside the file and moves them over it, keeping the file's owner, group and
// permissions; the data and then the move are synced, so a crash leaves the old or the new
// file. A symbolic link is written through, not replaced.
bool Save(const std::string& path, const std::string& bytes) {
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st {};
    const bool existed = stat(target.c_str(), &st) == 0;
    // The move needs only the folder's permissions; a file the caller may not write must stay
    // as it is, as an in-place write would.
    if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    PosixFile file;
    std::string temp;
    if (!CreateTempFileBeside(target, ".tmp-", &file, &temp)) return false;
    bool ok = file.WriteAt(0, bytes.data(), bytes.size());
    // Owner first: a change of owner clears the set-id bits that the mode below restores. Only
    // a privileged writer may give the file away (EPERM: the file becomes the writer's), and a
    // file system may hold no such owner (EINVAL); neither is a reason to refuse the write.
    if (ok && existed && (st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(file.Fd(), st.st_uid, st.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
        SetLastErrorFromErrno();
        ok = false;
    }
    if (ok && existed && fchmod(file.Fd(), st.st_mode & 07777) != 0) {
        SetLastErrorFromErrno();
        ok = false;
    }
    ok = ok && file.Sync();
    file.Close();
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        SetLastErrorFromErrno();
        ok = false;
    }
    if (!ok) {
        const uint32_t code = GetLastError();
        RemoveFile(temp);
        SetLastError(code);
        return false;
    }
    // The new value is in place whatever this answers; a folder that may be written but not
    // read (so not opened) is no reason to report the write as failed.
    (void)SyncParentDirectory(target);
    return true;
}

}  // namespace

CIniFile::CIniFile(const std::string& file_name) {
    if (!MakeAbsolutePath(file_name, &path_)) path_ = file_name;
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int default_value) const {
    std::string value;
    if (!Lookup(path_, section, key, &value) || value.empty()) return default_value;
    size_t i = 0;
    bool negative = false;
    if (value[i] == '-' || value[i] == '+') negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > std::numeric_limits<int>::max()) break;  // clamped below
    }
    if (negative) n = -n;
    if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
    std::string value;
    return Lookup(path_, section, key, &value) ? value : default_value;
}

bool CIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    if (!IsWritableSection(section) || !IsWritableKey(key) || HasLineBreak(value))
        return Fail(ERROR_INVALID_PARAMETER);
    IniText ini;
    if (!Load(path_, &ini)) return false;
    std::string& text = ini.text;
    const std::vector<Line> lines = SplitLines(text);
    const size_t first_end = text.find('\n');
    const std::string eol =
        first_end != std::string::npos && first_end > 0 && text[first_end - 1] != '\r' ? "\n"
                                                                                       : "\r\n";
    const Location loc = Find(text, lines, section, key);
    if (loc.key >= 0) {
        const Line& line = lines[static_cast<size_t>(loc.key)];
        const size_t from = ParseLine(text, line).value_begin;
        text.replace(from, line.content_end - from, value);
    } else if (loc.section >= 0) {
        const Line& after = lines[static_cast<size_t>(loc.last_content)];
        std::string insert = key + "=" + value + eol;
        if (after.content_end == after.end) insert = eol + insert;  // last line had no line end
        text.insert(after.end, insert);
    } else {
        if (!text.empty() && text.back() != '\n') text += eol;
        text += "[" + section + "]" + eol + key + "=" + value + eol;
    }
    return Save(path_, Encode(ini));
}

bool CIniFile::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

}  // namespace zpk::services
