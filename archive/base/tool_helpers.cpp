/*
 * Small stateless helpers for text, paths, hex, files and directories, built on POSIX calls and
 * the zpk platform layer. Text conversion goes code point by code point and puts U+FFFD in place
 * of malformed input, so it never fails. The path helpers work purely on strings and do not look
 * at the disk, while the file and directory helpers do. Failures come back as false, 0 or an empty
 * result; many of them also set the thread's or library's last error through Fail, but the pure
 * string helpers leave it alone.
 */
#include "zpk/tool_helpers.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ascii_case.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "try_resize.h"
#include "zpk/primitives.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i. Overlong forms, surrogates and values
// above U+10FFFF are malformed.
char32_t DecodeUtf8(const std::string& text, size_t* i) {
    // Plain char may be signed, so without the cast a byte such as 0xE2 would be negative and pass
    // the b0 < 0x80 test as ASCII.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(*i);
    if (b0 < 0x80) {
        ++*i;
        return b0;
    }
    int extra;
    char32_t cp;
    // Smallest code point that needs this many bytes. C0 80 decodes to 0, which is below 0x80, and
    // is refused as overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above. One byte is consumed so that the
        // caller's loop always advances.
        ++*i;
        return kReplacement;
    }
    size_t k = *i + 1;
    for (int n = 0; n < extra; ++n, ++k) {
        // Covers text that ends mid-sequence too. For E2 82 41 the index stops at 41, giving one
        // replacement character and then a normal "A".
        if (k >= text.size() || (byte(k) & 0xC0) != 0x80) {
            *i = k;  // resynchronise at the byte that broke the sequence
            return kReplacement;
        }
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    *i = k;
    // Tested only after the index has passed the whole sequence, so ED A0 80 (a surrogate) yields
    // one replacement character, not three.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// Does no checking of its own: cp must be at most 0x10FFFF and no surrogate, which
// ConvertUtf16ToUtf8 ensures. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

using zpk::Fail;

}  // namespace

std::u16string ConvertUtf8ToUtf16(const std::string& text) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes gives one unit, and four bytes give
    // two.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, &i);
        if (cp >= 0x10000) {
            // Surrogate pairs carry the 20 bits above 0x10000. U+1F600 leaves 0xF600, whose top
            // ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string ConvertUtf16ToUtf8(const std::u16string& text) {
    std::string out;
    // Only a starting size, exact for ASCII; a single unit can grow to three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // The unit after a lone high surrogate is not consumed; the next turn converts it
                // by itself.
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(&out, c);
    }
    return out;
}

Utf8ToUtf16::Utf8ToUtf16(const char* text) {
    if (text != nullptr) text_ = ConvertUtf8ToUtf16(text);
}

Utf16ToUtf8::Utf16ToUtf8(const char16_t* text) {
    if (text != nullptr) text_ = ConvertUtf16ToUtf8(text);
}

namespace velk {

// Strips both ends, so "/data/x/" becomes "data/x" and an absolute path stops being one. Text made
// up only of stripped characters gives an empty string.
std::string TrimPath(const std::string& path) {
    auto strip = [](char c) { return c == '\\' || c == '/' || c == ' ' || c == '"' || c == '\''; };
    size_t b = 0, e = path.size();
    while (b < e && strip(path[b])) ++b;
    while (e > b && strip(path[e - 1])) --e;
    return path.substr(b, e - b);
}

// Only the given separator is recognised at the seam, not the other slash. An empty right side
// still gets one: "a" and "" give "a/".
std::string JoinPath(const std::string& left, const std::string& right, char separator) {
    if (left.empty()) return right;
    bool l = left.back() == separator;
    bool r = !right.empty() && right.front() == separator;
    if (l && r) return left.substr(0, left.size() - 1) + right;
    if (l || r) return left + right;
    return left + separator + right;
}

// The separator check after the prefix keeps "data2/x" from counting as inside "data". Equal paths
// give false, as does a parent that trims to nothing, because a trimmed path cannot begin with a
// separator. Case matters here.
bool IsParentPath(const std::string& path, const std::string& parent) {
    std::string p = TrimPath(path);
    std::string q = TrimPath(parent);
    return p.size() > q.size() && p.compare(0, q.size(), q) == 0 && IsSep(p[q.size()]);
}

// The prefix comes first in the argument list and must be strictly shorter: a text does not start
// with itself.
bool StartsWith(const std::string& prefix, const std::string& text) {
    return prefix.size() < text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::string& prefix, const std::string& text) {
    return StartsWith(ToLower(prefix), ToLower(text));
}

bool GetRelativePath(const std::string& path, const std::string& base, std::string* out) {
    if (out == nullptr || !StartsWithNoCase(base, path)) return false;
    // Lowercasing replaces byte for byte, so the length of base is also a valid offset into the
    // original path, whose case is kept. Base "C:\Data" and path "c:\data\X.txt" give "X.txt".
    size_t at = base.size();
    if (at < path.size() && IsSep(path[at])) ++at;
    *out = path.substr(at);
    return true;
}

std::string ReplaceSeparators(const std::string& path, char separator) {
    std::string out = path;
    for (char& c : out)
        if (IsSep(c)) c = separator;
    return out;
}

bool GetParentDirectory(const std::string& path, std::string* out) {
    size_t at = path.rfind('\\');
    if (at == std::string::npos) at = path.rfind('/');
    // A separator at index 0 counts as no parent, so "/file" fails and the output is left
    // untouched.
    if (at == std::string::npos || at == 0 || out == nullptr) return false;
    *out = path.substr(0, at);
    return true;
}

void ToLowerInPlace(std::string* text) {
    for (char& c : *text) c = AsciiLower(c);
}

std::string ToLower(const std::string& text) {
    std::string out = text;
    ToLowerInPlace(&out);
    return out;
}

// Null data is accepted only with size 0, which gives an empty string.
bool BytesToHex(const void* data, size_t size, std::string* out) {
    if (out == nullptr || (data == nullptr && size != 0)) return false;
    // Room for the terminating zero BytesToHexUpper keeps, dropped again.
    out->assign(size * 2 + 1, '\0');
    BytesToHexUpper(data, size, out->data(), out->size());
    out->resize(size * 2);
    return true;
}

bool HexDigitValue(char c, uint8_t* out) {
    uint8_t v;
    if (c >= '0' && c <= '9')
        v = static_cast<uint8_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<uint8_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = static_cast<uint8_t>(c - 'A' + 10);
    else
        return false;
    // A null output turns the call into a plain test for a hex digit.
    if (out != nullptr) *out = v;
    return true;
}

// An odd digit count is allowed: the last digit fills the high half of its byte, so "abc" needs
// two bytes and gives AB C0. A bad digit fails the call after earlier bytes have already been
// written.
bool HexToBytes(const char* text, uint8_t* buffer, size_t size) {
    if (text == nullptr) return false;
    size_t len = std::strlen(text);
    if (size < (len + 1) / 2 || (buffer == nullptr && len != 0)) return false;
    for (size_t i = 0; i < len; i += 2) {
        uint8_t hi = 0, lo = 0;
        if (!HexDigitValue(text[i], &hi)) return false;
        if (i + 1 < len && !HexDigitValue(text[i + 1], &lo)) return false;
        buffer[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return true;
}

std::string GetFileNamePart(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    // A path ending in a separator gives an empty name.
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool GetFileSize32(const std::string& path, uint32_t* size) {
    zpk::PosixFile file;
    uint64_t s = 0;
    if (size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    if (!file.Open(path, zpk::FileOpenMode::ReadOnly) || !file.Size(&s)) return false;
    if (s > UINT32_MAX) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *size = static_cast<uint32_t>(s);
    return true;
}

// The output is emptied first and filled only once the whole read has succeeded, so a failure
// never leaves partial data in it.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    if (out == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    out->clear();
    zpk::PosixFile file;
    uint64_t size = 0;
    if (!file.Open(path, zpk::FileOpenMode::ReadOnly) || !file.Size(&size)) return false;
    // Keeps the cast to size_t below from cutting the length where size_t is 32 bits wide.
    if (size > SIZE_MAX / 2) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    std::vector<uint8_t> data;
    if (!TryResize(data, static_cast<size_t>(size))) return false;
    if (size != 0 && !file.ReadAt(0, data.data(), data.size())) return false;
    *out = std::move(data);
    return true;
}

// The caller owns the malloc'd buffer and releases it with FreeBuffer. An empty file is a success
// with a null buffer and size 0, so callers must not take null for failure; FreeBuffer answers
// false for it.
bool ReadWholeFile(const std::string& path, uint8_t** buffer, size_t* size) {
    if (buffer == nullptr || size == nullptr) return Fail(zpk::ERROR_INVALID_PARAMETER);
    *buffer = nullptr;
    *size = 0;
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, &data)) return false;
    if (data.empty()) return true;
    auto* copy = static_cast<uint8_t*>(std::malloc(data.size()));
    if (copy == nullptr) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(copy, data.data(), data.size());
    *buffer = copy;
    *size = data.size();
    return true;
}

bool FreeBuffer(void* pointer) {
    if (pointer == nullptr) return false;
    std::free(pointer);
    return true;
}

bool EnableProcessPrivilege(const char*, bool) { return Fail(zpk::ERROR_NOT_SUPPORTED); }

namespace {

// The folder part of an absolute local file path ("/" for a file in the root).
bool DirectoryOfFile(const std::string& file, std::string* out) {
    size_t at = file.rfind('/');
    if (at == std::string::npos) return false;
    *out = at == 0 ? std::string("/") : file.substr(0, at);
    return !out->empty();
}

}  // namespace

bool GetExeDirectory(std::string* out) {
    if (out == nullptr) return false;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return false;
    // readlink writes no terminating zero, so the returned length has to bound the string.
    return DirectoryOfFile(std::string(buf.data(), static_cast<size_t>(n)), out);
}

bool GetCurrentModuleDirectory(std::string* out) {
    if (out == nullptr) return false;
    Dl_info info{};
    // Looking up this function's own address finds the shared object that contains it, or the
    // executable when linked in directly.
    if (dladdr(reinterpret_cast<void*>(&GetCurrentModuleDirectory), &info) == 0 ||
        info.dli_fname == nullptr)
        return GetExeDirectory(out);
    // The loader may report a relative or symlinked name; realpath makes it absolute and allocates
    // the result, which is copied before being freed.
    char* real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) return GetExeDirectory(out);
    std::string file(real);
    std::free(real);
    return DirectoryOfFile(file, out);
}

bool EnsureDirectory(const std::string& path, bool trailing_separator) {
    if (path.empty()) return Fail(zpk::ERROR_INVALID_PARAMETER);
    std::string p = path;
    if (trailing_separator) {
        if (p.back() != '/') p.push_back('/');
    } else {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
    }
    return CreateDirectoryChain(p) == 1;
}

namespace {

// Makes one directory unless it exists; a non-directory in the way is an error.
bool MakeOneDirectory(const std::string& dir) {
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? true : Fail(zpk::ERROR_PATH_NOT_FOUND);
    if (mkdir(dir.c_str(), 0755) == 0) return true;
    // Saved at once, since the stat below may overwrite errno.
    int err = errno;
    // Someone else may have made it in between.
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return zpk::Fail(zpk::ErrnoToError(err));
}

}  // namespace

// Creates each prefix from the outermost inwards, as mkdir needs an existing parent. "/a//b/c"
// makes "/a", then "/a//b", then the full path. Directories made before a failure stay in place.
int CreateDirectoryChain(const std::string& path) {
    if (path.empty()) {
        zpk::SetLastError(zpk::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1)) {
        // The root of an absolute path and doubled slashes give empty or repeated prefixes.
        if (at == 0 || p[at - 1] == '/') continue;
        if (!MakeOneDirectory(p.substr(0, at))) return 0;
    }
    // No slash follows the last component, so the loop has not made it.
    return MakeOneDirectory(p) ? 1 : 0;
}

uint32_t LastError() { return zpk::GetLastError(); }

// The returned code lets a caller restore the earlier error after work that may change it.
uint32_t SetLastErrorReturnPrevious(uint32_t code) {
    uint32_t previous = zpk::GetLastError();
    zpk::SetLastError(code);
    return previous;
}

const char* NotImplementedText() { return "un imp"; }

}  // namespace velk
