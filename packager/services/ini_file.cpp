#include "services/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// A missing file (nothing at the path, or a link to nothing) is empty text. Anything else that
// cannot be read, a path that is not a regular file included, is a failure: taking it for a
// missing file would let a write replace it with a file of a few lines.
bool Load(const std::string& path, IniText* out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, "INI path is not a regular file");
    std::vector<uint8_t> bytes;
    if (!velk::ReadWholeFile(path, &bytes)) return false;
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

// The line end of the file's first line; a file without one (a new file) gets CRLF.
std::string LineEndOf(const std::string& text) {
    const size_t first_end = text.find('\n');
    return first_end != std::string::npos && first_end > 0 && text[first_end - 1] != '\r' ? "\n"
                                                                                          : "\r\n";
}

// The first section of the name: its header line and the end of its body (the next header or
// the end of the lines); false when there is no such section.
bool FindSection(const std::string& text, const std::vector<Line>& lines,
                 const std::string& section, size_t* header, size_t* body_end) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(text, lines[i]);
        if (p.kind != Parsed::kSection || !EqualsNoCase(p.name, section)) continue;
        size_t j = i + 1;
        while (j < lines.size() && ParseLine(text, lines[j]).kind != Parsed::kSection) ++j;
        *header = i;
        *body_end = j;
        return true;
    }
    return false;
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

// A line of a section's content: one line, and not one that would read as a section header
// and end the section there.
bool IsWritableSectionLine(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return !HasLineBreak(line) && (first == std::string::npos || line[first] != '[');
}

// A value as it is written so that it reads back as it is: the reader drops blanks around a
// value and then one pair of matching quotes around it, so a value that has either is written
// inside one more pair of double quotes, which the reader takes off again.
std::string StoredValue(const std::string& value) {
    const bool outer_blank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == '"' || value.front() == '\'');
    return outer_blank || quoted ? "\"" + value + "\"" : value;
}

// Whether the file's encoding holds the text as it is: a UTF-16 file cannot hold bytes that
// are not UTF-8 (they would come back as replacement characters).
bool EncodingHolds(const IniText& ini, const std::string& text) {
    return ini.encoding != Encoding::kUtf16Le ||
           ConvertUtf16ToUtf8(ConvertUtf8ToUtf16(text)) == text;
}

// What must follow the line that ends at `end` (exclusive) before another line can: nothing
// after a line feed; after a carriage return that ends the file (which the reader takes for
// the line's end) the line feed that completes it, so that the return does not become part of
// the line; else the file's line end.
std::string LineEndToAdd(const std::string& text, size_t end, const std::string& eol) {
    if (end == 0 || text[end - 1] == '\n') return std::string();
    return text[end - 1] == '\r' ? "\n" : eol;
}

constexpr int kMaxLinkHops = 40;

// The file a write through `path` replaces. A symbolic link is followed only when the writer
// owns it: one planted by another user in a shared folder (a working folder in /tmp) must not
// turn the write into one over a file of the writer's choosing.
bool ResolveWriteTarget(const std::string& path, std::string* target) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // a new file
            SetLastErrorFromErrno();
            return false;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (st.st_uid != geteuid()) return Fail(ERROR_ACCESS_DENIED, "INI link of another user");
        if (hops == kMaxLinkHops) {
            errno = ELOOP;
            SetLastErrorFromErrno();
            return false;
        }
        std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = readlink(current.c_str(), text.data(), text.size());
            if (n < 0) {
                SetLastErrorFromErrno();
                return false;
            }
            if (static_cast<size_t>(n) < text.size()) {
                text.resize(static_cast<size_t>(n));
                break;
            }
            text.resize(text.size() * 2);  // the link changed since lstat
        }
        const size_t slash = current.rfind('/');
        current = text.empty() || text[0] == '/' || slash == std::string::npos
                      ? text
                      : current.substr(0, slash + 1) + text;
    }
    *target = std::move(current);
    return true;
}

// Writes the bytes beside the file and moves them over it, keeping the file's owner, group and
// permissions; the data and then the move are synced, so a crash leaves the old or the new
// file. A symbolic link of the writer's own is written through, not replaced.
bool Save(const std::string& path, const std::string& bytes) {
    std::string target;
    if (!ResolveWriteTarget(path, &target)) return false;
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
    if (!EncodingHolds(ini, section) || !EncodingHolds(ini, key) || !EncodingHolds(ini, value))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string stored = StoredValue(value);
    std::string& text = ini.text;
    const std::vector<Line> lines = SplitLines(text);
    const std::string eol = LineEndOf(text);
    const Location loc = Find(text, lines, section, key);
    if (loc.key >= 0) {
        const Line& line = lines[static_cast<size_t>(loc.key)];
        const size_t from = ParseLine(text, line).value_begin;
        text.replace(from, line.content_end - from, stored);
    } else if (loc.section >= 0) {
        const Line& after = lines[static_cast<size_t>(loc.last_content)];
        // The section's last line may be the file's, without a line end.
        text.insert(after.end, LineEndToAdd(text, after.end, eol) + key + "=" + stored + eol);
    } else {
        text += LineEndToAdd(text, text.size(), eol);
        text += "[" + section + "]" + eol + key + "=" + stored + eol;
    }
    return Save(path_, Encode(ini));
}

bool CIniFile::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool CIniFile::ReadSection(const std::string& section, std::vector<std::string>* lines) const {
    IniText ini;
    if (!Load(path_, &ini)) return false;
    const std::vector<Line> all = SplitLines(ini.text);
    size_t header = 0, body_end = 0;
    if (!FindSection(ini.text, all, section, &header, &body_end)) return true;
    for (size_t i = header + 1; i < body_end; ++i) {
        std::string content = Trim(ini.text, all[i].begin, all[i].content_end);
        if (!content.empty() && content[0] != ';') lines->push_back(std::move(content));
    }
    return true;
}

bool CIniFile::ReplaceSection(const std::string& section, const std::vector<std::string>& lines) {
    if (!IsWritableSection(section)) return Fail(ERROR_INVALID_PARAMETER);
    for (const std::string& line : lines)
        if (!IsWritableSectionLine(line)) return Fail(ERROR_INVALID_PARAMETER);
    IniText ini;
    if (!Load(path_, &ini)) return false;
    if (!EncodingHolds(ini, section)) return Fail(ERROR_INVALID_PARAMETER);
    for (const std::string& line : lines)
        if (!EncodingHolds(ini, line)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string& text = ini.text;
    const std::string eol = LineEndOf(text);
    std::string body;
    for (const std::string& line : lines) body += line + eol;

    const std::vector<Line> all = SplitLines(text);
    size_t header = 0, body_end = 0;
    std::string result;
    if (!FindSection(text, all, section, &header, &body_end)) {
        result = text + LineEndToAdd(text, text.size(), eol);
        result += "[" + section + "]" + eol + body;
    } else {
        result = text.substr(0, all[header].end);
        result += LineEndToAdd(text, all[header].end, eol);  // the header may end the file
        result += body;
        // Blank lines (the gap before the next section) stay; entries and comments go.
        for (size_t i = header + 1; i < body_end; ++i)
            if (Trim(text, all[i].begin, all[i].content_end).empty())
                result.append(text, all[i].begin, all[i].end - all[i].begin);
        if (body_end < all.size()) result.append(text, all[body_end].begin, std::string::npos);
    }
    ini.text = std::move(result);
    return Save(path_, Encode(ini));
}

}  // namespace zpk::services
