/*
 * Builds the leave-out rules of the filter and group commands from option text and tests local
 * paths against them. The Build functions append to the caller's list, and AnyFilterMatches later
 * asks the filters in turn until one matches. Size and attribute tests take a fresh lstat through
 * QueryLocalAttributes, while the exclude test compares only the path text. A path that cannot be
 * queried matches no size or attribute rule, so it stays in.
 */
#include "file_filters.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "command_table.h"

namespace zpk::packager {

namespace {

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// "%I32i": strtol with base 0 from the start of the text, only inside the signed 32-bit range.
bool ReadInt32(const std::string& text, int64_t* value) {
    // strtoll sets errno only on failure, so a value left by an earlier call would look like
    // ERANGE below.
    errno = 0;
    char* end = nullptr;
    const long long read = std::strtoll(text.c_str(), &end, 0);
    // An unmoved end pointer means no digits were found. What follows the digits is ignored, which
    // is how "10KB" reads as 10.
    if (end == text.c_str() || errno == ERANGE || read < INT32_MIN || read > INT32_MAX)
        return false;
    *value = read;
    return true;
}

struct SizeUnit {
    const char* long_form;
    const char* short_form;
    double multiplier;
};

constexpr double kKiB = 1024.0;
constexpr SizeUnit kSizeUnits[] = {
    {"B", "B", 1.0},
    {"KB", "K", kKiB},
    {"MB", "M", kKiB* kKiB},
    {"GB", "G", kKiB* kKiB* kKiB},
    {"TB", "T", kKiB* kKiB* kKiB* kKiB},
    {"PB", "P", kKiB* kKiB* kKiB* kKiB* kKiB},
};

struct AttributeName {
    const char* name;
    uint32_t bit;
};

constexpr AttributeName kAttributeNames[] = {
    {"READONLY", kAttrReadOnly},   {"HIDDEN", kAttrHidden},       {"SYSTEM", kAttrSystem},
    {"DIRECTORY", kAttrDirectory}, {"ARCHIVE", kAttrArchive},     {"DEVICE", kAttrDevice},
    {"NORMAL", kAttrNormal},       {"TEMPORARY", kAttrTemporary}, {"COMPRESSED", kAttrCompressed},
    {"OFFLINE", kAttrOffline},     {"ENCRYPTED", kAttrEncrypted},
};

// The returned view points into the caller's text. Trailing slashes go first, so "/data/.cfg/"
// gives ".cfg"; "/" alone gives an empty name, which the caller checks before front().
std::string_view BaseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reads key01, key02, ... up to the first empty value.
template <typename Filter>
void AppendPerValue(const CCmdLineParser& parser, const char* key, FileFilterList* filters) {
    for (int index = 1; index <= kMaxOptionNumber; ++index) {
        const std::string value = parser.GetOption(key, index);
        // An empty value must not reach ExcludeFilter, whose empty pattern would match every path.
        // A gap in the numbering hides the values after it.
        if (value.empty()) break;
        filters->push_back(std::make_unique<Filter>(value));
    }
}

}  // namespace

bool QueryLocalAttributes(const std::string& path, uint32_t* attributes, uint64_t* size) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    uint32_t bits = 0;
    const std::string_view name = BaseName(path);
    if (!name.empty() && name.front() == '.' && name != "." && name != "..") bits |= kAttrHidden;
    if ((st.st_mode & S_IWUSR) == 0) bits |= kAttrReadOnly;
    if (S_ISDIR(st.st_mode)) bits |= kAttrDirectory;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) bits |= kAttrDevice;
    // Tested last, since it reads the hidden and read-only bits set above.
    if (S_ISREG(st.st_mode) && (bits & (kAttrHidden | kAttrReadOnly)) == 0) bits |= kAttrNormal;
    *attributes = bits;
    *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

uint64_t ParseSizeWithUnit(const std::string& text) {
    if (text.empty()) return kUnsetSize;
    const std::string upper = AsciiUpper(text);
    uint64_t result = kUnsetSize;
    int64_t number = 0;
    bool tried_all = true;
    // A later, larger unit replaces the result of a smaller one, because short forms are also
    // found inside long ones: "10KB" holds "B" and gives 10, then holds "KB" and ends at 10240.
    // The table must therefore stay in rising order.
    for (const SizeUnit& unit : kSizeUnits) {
        if (upper.find(unit.long_form) == std::string::npos &&
            upper.find(unit.short_form) == std::string::npos)
            continue;
        if (!ReadInt32(upper, &number)) {
            tried_all = false;
            break;
        }
        // A product beyond 63 bits has no size: it is no bound at all, not a wrapped one.
        const double product = static_cast<double>(number) * unit.multiplier;
        // The limit is 2 to the 63rd: "8191P" still fits, "8192P" reaches it exactly. The test
        // must precede the cast, which is undefined for a double out of range.
        if (product >= 9223372036854775808.0 || product < -9223372036854775808.0) return kUnsetSize;
        result = static_cast<uint64_t>(static_cast<int64_t>(product));
    }
    if (tried_all && result == kUnsetSize && ReadInt32(upper, &number))
        result = static_cast<uint64_t>(number);
    return result;
}

FileFilter::~FileFilter() = default;

bool FileFilter::Match(const std::string&) const { return false; }

SizeFilter::SizeFilter(const std::string& minimum, const std::string& maximum,
                       const std::string& skip_empty)
    : minimum_(ParseSizeWithUnit(minimum)),
      maximum_(ParseSizeWithUnit(maximum)),
      skip_empty_(skip_empty.empty() || AsciiUpper(skip_empty) == "TRUE") {}

bool SizeFilter::Match(const std::string& path) const {
    uint32_t attributes = 0;
    uint64_t size = 0;
    if (!QueryLocalAttributes(path, &attributes, &size)) return false;
    if ((attributes & kAttrDirectory) != 0) return false;
    // Both bounds are inclusive: with a minimum of 1024 a file of 1024 bytes stays. The kUnsetSize
    // test matters for the minimum, since a real file size lies below that value.
    return (skip_empty_ && size == 0) || (minimum_ != kUnsetSize && size < minimum_) ||
           (maximum_ != kUnsetSize && size > maximum_);
}

AttributeFilter::AttributeFilter(const std::string& attributes)
    : mask_(ParseAttributes(attributes)) {}

bool AttributeFilter::Match(const std::string& path) const {
    uint32_t attributes = 0;
    uint64_t size = 0;
    return QueryLocalAttributes(path, &attributes, &size) && (attributes & mask_) != 0;
}

uint32_t AttributeFilter::ParseAttributes(const std::string& text) {
    const std::string upper = AsciiUpper(text);
    uint32_t mask = 0;
    // Names are searched as substrings, so "hidden|readonly" gives 0x3; text with no known name
    // gives 0, which makes Match answer false for every path.
    for (const AttributeName& attribute : kAttributeNames)
        if (upper.find(attribute.name) != std::string::npos) mask |= attribute.bit;
    return mask;
}

ExcludeFilter::ExcludeFilter(std::string pattern) : pattern_(std::move(pattern)) {}

bool ExcludeFilter::Match(const std::string& path) const {
    // Keeps the subtraction below from wrapping. No separator is required before the tail: "a.txt"
    // also matches "/x/data.txt".
    if (pattern_.size() > path.size()) return false;
    const std::string tail = path.substr(path.size() - pattern_.size());
    return ToLowerString(tail) == ToLowerString(pattern_);
}

void BuildFilterCommandFilters(const CCmdLineParser& parser, FileFilterList* filters) {
    const std::string maximum = parser.GetOption("maxsize", 1);
    const std::string minimum = parser.GetOption("minsize", 1);
    const std::string skip_zero = parser.GetOption("skipzero", 1);
    // A missing skipzero reaches SizeFilter as empty text, which means skip, so "maxsize" alone
    // also leaves out empty files.
    if (!maximum.empty() || !minimum.empty() || !skip_zero.empty())
        filters->push_back(std::make_unique<SizeFilter>(minimum, maximum, skip_zero));
    AppendPerValue<ExcludeFilter>(parser, "skipfile", filters);
    AppendPerValue<AttributeFilter>(parser, "skipattr", filters);
}

void BuildGroupCommandFilters(const CCmdLineParser& parser, FileFilterList* filters) {
    AppendPerValue<ExcludeFilter>(parser, "skipfile", filters);
}

bool AnyFilterMatches(const FileFilterList& filters, const std::string& path) {
    for (const auto& filter : filters)
        if (filter->Match(path)) return true;
    return false;
}

void FreeFileFilters(FileFilterList* filters) { filters->clear(); }

}  // namespace zpk::packager
