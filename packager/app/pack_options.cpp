#include "pack_options.h"

#include <cstdio>
#include <limits>

#include "services/ini_file.h"
#include "zpk/flags.h"

namespace zpk::packager {

namespace {

constexpr char kUiSection[] = "UIOptions";
constexpr char kMaxFileCountKey[] = "MaxFileCount";
constexpr char kPackSection[] = "PackOptions";
constexpr char kFilterSection[] = "FilterOptions";
// A value no INI line can hold, so an absent key is told from an empty one.
constexpr char kAbsent[] = "\n";

// A hand-edited "name = value" reads as "name=value".
std::string TrimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The leading decimal digits as an unsigned number (0 without any; held at the top on
// overflow).
uint32_t LeadingUnsigned(const std::string& text, size_t from = 0) {
    uint64_t n = 0;
    for (size_t i = from; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        if (n > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(n);
}

void LoadPackRules(const std::vector<std::string>& lines, PackRuleMap* rules) {
    if (lines.empty()) {
        const PackRule rule = DefaultPackRule();
        rules->emplace(rule.name, rule);
        return;
    }
    uint32_t flags = 0, compression = 0;
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = TrimBlanks(line.substr(eq + 1));
        const size_t colon = value.find(':');
        if (colon != std::string::npos) {
            flags = LeadingUnsigned(value.substr(0, colon));
            compression = LeadingUnsigned(TrimBlanks(value.substr(colon + 1)));
        }
        PackRule rule{TrimBlanks(line.substr(0, eq)), flags, compression};
        rules->emplace(rule.name, rule);  // the first line of a name wins
    }
}

void LoadFilters(const std::vector<std::string>& lines, FilterList* filters) {
    if (lines.empty()) {
        filters->push_back(kDefaultFilter);
        return;
    }
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) filters->push_back(TrimBlanks(line.substr(eq + 1)));
    }
}

// A text that would break the file's lines (only an edited rule or filter could hold one) is
// not written.
bool FitsOnOneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

PackRule DefaultPackRule() { return PackRule{"*", NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}; }

void LoadOptionsFile(const std::string& path, PackagerOptions* options) {
    *options = PackagerOptions{};
    const services::CIniFile ini(path);
    const std::string count = ini.GetString(kUiSection, kMaxFileCountKey, kAbsent);
    options->max_file_count = count == kAbsent ? kDefaultMaxFileCount : LeadingUnsigned(count);

    std::vector<std::string> lines;
    ini.ReadSection(kPackSection, &lines);  // unreadable: the defaults
    LoadPackRules(lines, &options->pack_rules);
    lines.clear();
    ini.ReadSection(kFilterSection, &lines);
    LoadFilters(lines, &options->filters);
}

bool SaveOptionsFile(const std::string& path, const PackagerOptions& options) {
    std::vector<std::string> rules;
    for (const auto& [name, rule] : options.pack_rules) {
        if (!FitsOnOneLine(name) || name.find('=') != std::string::npos ||
            TrimBlanks(name).rfind('[', 0) == 0)  // it would read as a section header
            continue;
        char value[32];
        std::snprintf(value, sizeof value, "%d:%d", static_cast<int>(rule.file_flags),
                      static_cast<int>(rule.compression));
        rules.push_back(name + "=" + value);
    }
    std::vector<std::string> filters;
    for (const std::string& filter : options.filters) {
        if (!FitsOnOneLine(filter)) continue;
        char key[32];
        std::snprintf(key, sizeof key, "Filter%02zu", filters.size() + 1);
        filters.push_back(key + std::string("=") + filter);
    }
    // One writer for every write of the file, with its checks (read-only file, foreign link,
    // unreadable file: all left as they are).
    services::CIniFile ini(path);
    bool ok = ini.ReplaceSection(kPackSection, rules);
    ok = ini.ReplaceSection(kFilterSection, filters) && ok;
    ok =
        ini.WriteString(kUiSection, kMaxFileCountKey, std::to_string(options.max_file_count)) && ok;
    return ok;
}

}  // namespace zpk::packager
