#pragma once
// Small helpers shared by the library and the programs: text converters that own their
// result, and the Velk tools module of path, hex and file helpers.
//
// Local paths on this platform are UTF-8 std::string with '/' separators; the helpers that
// split or join treat both '\' and '/' as separators where they look at virtual paths as
// well, and say so. None of them cuts a path to a fixed length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- text converters --------------------------------------------------------------------
// Each holds the converted text; built from a null text, c_str() answers null. Malformed
// input (a bad UTF-8 sequence, an unpaired surrogate) becomes U+FFFD instead of being
// dropped, so a damaged name stays visibly damaged rather than turning into another name.

class Utf8ToUtf16 {
  public:
    explicit Utf8ToUtf16(const char* text);
    const char16_t* c_str() const { return text_ ? text_->c_str() : nullptr; }
    size_t length() const { return text_ ? text_->size() : 0; }

  private:
    std::optional<std::u16string> text_;
};

// The ANSI code page is UTF-8 on this platform.
class AnsiToUtf16 {
  public:
    explicit AnsiToUtf16(const char* text) : inner_(text) {}
    const char16_t* c_str() const { return inner_.c_str(); }
    size_t length() const { return inner_.length(); }

  private:
    Utf8ToUtf16 inner_;
};

class Utf16ToUtf8 {
  public:
    explicit Utf16ToUtf8(const char16_t* text);
    const char* c_str() const { return text_ ? text_->c_str() : nullptr; }
    size_t length() const { return text_ ? text_->size() : 0; }

  private:
    std::optional<std::string> text_;
};

std::u16string ConvertUtf8ToUtf16(const std::string& text);
std::string ConvertUtf16ToUtf8(const std::u16string& text);

// ---- Velk tools --------------------------------------------------------------------------
// Kept in their own namespace: their plain names (JoinPath, ToLower, ...) would otherwise
// clash with the programs' helpers of the same names and other signatures.
namespace velk {

// Strips '\', '/', blanks, double and single quotes from both ends.
std::string TrimPath(const std::string& path);
// Left empty: right. Separator on both sides of the join: one is dropped. On one side: plain
// concatenation. On neither: the separator goes between.
std::string JoinPath(const std::string& left, const std::string& right, char separator);
// Both trimmed; true when the path starts with the parent, is longer, and has a separator
// ('\' or '/') right behind the parent part.
bool IsParentPath(const std::string& path, const std::string& parent);
// True when the prefix is shorter than the text and equals its beginning.
bool StartsWith(const std::string& prefix, const std::string& text);
// The same with ASCII letters folded to lower case (multi-byte UTF-8 compares exactly).
bool StartsWithNoCase(const std::string& prefix, const std::string& text);
// When the base starts the path (StartsWithNoCase): out = the rest behind the base, without
// one separator that directly follows it. Else false.
bool GetRelativePath(const std::string& path, const std::string& base, std::string* out);
// Every '\' or '/' becomes the separator.
std::string ReplaceSeparators(const std::string& path, char separator);
// The text before the last '\' (or, when there is none, the last '/'). False when there is no
// separator or it is the first character.
bool GetParentDirectory(const std::string& path, std::string* out);
// ASCII lower case; bytes of multi-byte UTF-8 sequences are left alone.
void ToLowerInPlace(std::string* text);
std::string ToLower(const std::string& text);

// Two upper-case hex digits per byte.
bool BytesToHex(const void* data, size_t size, std::string* out);
// Each pair of hex digits (either case) becomes one byte, the first digit in the high half; a
// last lone digit fills a byte's high half. False for a non-hex character, or when `size` is
// below (length + 1) / 2.
bool HexToBytes(const char* text, uint8_t* buffer, size_t size);
bool HexDigitValue(char c, uint8_t* out);

// The text behind the last '\' or '/' (empty when the path ends with one; the whole path when
// it has none).
std::string GetFileNamePart(const std::string& path);
// False (87) for a file of 4 GiB or more instead of answering a cut size.
bool GetFileSize32(const std::string& path, uint32_t* size);
// Reads a whole local file; an empty file gives an empty buffer and true. A failed or short
// read leaves `out` empty and answers false.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);
// C-style form: *buffer from malloc (null for an empty file); release it with FreeBuffer.
bool ReadWholeFile(const std::string& path, uint8_t** buffer, size_t* size);
bool FreeBuffer(void* pointer);
// There are no process privileges to switch on this platform: always false with 50.
bool EnableProcessPrivilege(const char* name, bool enable);
// Directory of the running program (no trailing '/'); false when it cannot be found.
bool GetExeDirectory(std::string* out);
// Directory of the binary that holds this code (the program itself for a static build).
bool GetCurrentModuleDirectory(std::string* out);
// Non-empty path; adds a trailing '/' when asked and missing, removes trailing separators
// when not asked; then CreateDirectoryChain. Absolute paths are accepted.
bool EnsureDirectory(const std::string& path, bool trailing_separator);
// Creates every missing directory along the '/'-separated path (absolute or relative).
// Answers 1 when the whole chain exists as directories afterwards, else 0 (last error set);
// a component that exists but is not a directory fails with 3.
int CreateDirectoryChain(const std::string& path);

uint32_t LastError();
uint32_t SetLastErrorReturnPrevious(uint32_t code);
const char* NotImplementedText();

}  // namespace velk

// ---- files a package cannot hold -----------------------------------------------------------
// The format stores 32-bit file sizes. Packing checks a local file's size before reading it and
// leaves a larger file out, named with this reason, instead of failing on it.
constexpr uint64_t ZPK_MAX_STORED_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr char ZPK_FILE_TOO_LARGE_REASON[] =
    "the package format cannot hold a file of 4 GB or more";

// ---- names that differ only in case ------------------------------------------------------
// A package's names are case-blind (ASCII letters fold, '/' and '\' are one separator), so
// one packing operation cannot store two names that differ only in case, nor a file whose
// name is, but for case, a folder another file needs.

// One name left out of a packing operation.
struct ZPKCaseClash {
    size_t index;    // the name left out (an index into the names given)
    size_t earlier;  // the name it clashes with, which is packed
};

// Of the virtual names of one packing operation, those that clash case-blind with a name that
// comes before them in byte order, which is the one packed (a file with a file of the same
// folded name, a file with a folder of an earlier file, a folder of a file with an earlier
// file). Sorted by `index`. Every packing path decides through this helper: it packs the
// others, names each left-out one, and ends as a failure.
std::vector<ZPKCaseClash> FindCaseClashes(const std::vector<std::string>& names);
