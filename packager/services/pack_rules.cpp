#include "services/pack_rules.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/debug_out.h"
#include "platform/printable_text.h"
#include "zpk/flags.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty pattern would end every path: it matches nothing instead.
bool SuffixMatches(const std::string& lowered_path, const std::string& pattern) {
    return !pattern.empty() && EndsWith(lowered_path, pattern);
}

std::string WithoutTrailingSlash(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool MatchesSuffixList(const std::string& path, const PatternList& patterns) {
    const std::string lowered = velk::ToLower(path);
    for (const std::string& pattern : patterns) {
        if (pattern == "*" || SuffixMatches(lowered, pattern)) return true;
    }
    return false;
}

bool IsExcludedEntry(const std::string& path, const LocalAttributes& attributes,
                     const PatternList& patterns) {
    const std::string lowered = velk::ToLower(WithoutTrailingSlash(path));
    for (const std::string& pattern : patterns) {
        if (strcasecmp(pattern.c_str(), kPatternHidden) == 0 && attributes.hidden) return true;
        if (strcasecmp(pattern.c_str(), kPatternZero) == 0 && !attributes.is_directory &&
            attributes.size == 0)
            return true;
        if (SuffixMatches(lowered, pattern)) return true;
    }
    return false;
}

bool IsExcludedFile(const std::string& path, const PatternList& patterns) {
    const std::string trimmed = WithoutTrailingSlash(path);
    struct stat st {};
    if (trimmed.empty() || lstat(trimmed.c_str(), &st) != 0) {
        DebugOutput("Exclude File: " + PrintableText(path) + "\n");
        return true;
    }
    LocalAttributes attributes;
    attributes.is_directory = S_ISDIR(st.st_mode);
    attributes.hidden = LastComponent(trimmed).rfind('.', 0) == 0;
    attributes.size = static_cast<uint64_t>(st.st_size);
    return IsExcludedEntry(trimmed, attributes, patterns);
}

std::string PackRuleKey(const std::string& local_path) {
    const std::string name = LastComponent(local_path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

uint32_t PackableRuleFlags(uint32_t flags) {
    constexpr uint32_t kPackable = NZPK_FILE_COMPRESS | NZPK_FILE_ENCRYPTED | NZPK_FILE_FIX_KEY |
                                   NZPK_FILE_SINGLE_UNIT | NZPK_FILE_SECTOR_CRC;
    return flags & kPackable;
}

std::vector<std::string> RuleFlagsNotApplied(const PackRuleMap& rules) {
    struct Named {
        uint32_t bit;
        const char* what;
    };
    static constexpr Named kNamed[] = {
        {NZPK_FILE_EXISTS, "replace the entry of the same name"},
        {NZPK_FILE_MARKED, "delete mark"},
        {NZPK_FILE_DELETE_MARKER, "deleted entry"},
        {0x00100000u, "hidden entry"},
    };
    std::vector<std::string> lines;
    for (const auto& [key, rule] : rules) {
        const uint32_t dropped = rule.flags & ~PackableRuleFlags(rule.flags);
        if (dropped == 0) continue;
        std::string bits;
        uint32_t unnamed = dropped;
        for (const Named& named : kNamed) {
            if ((dropped & named.bit) == 0) continue;
            unnamed &= ~named.bit;
            bits += (bits.empty() ? "" : ", ") + std::string(named.what) + " " + Hex(named.bit);
        }
        if (unnamed != 0)
            bits += (bits.empty() ? "" : ", ") + std::string("no file flag ") + Hex(unnamed);
        lines.push_back("pack rule \"" + PrintableText(key) + "\" gives the file flags " +
                        Hex(rule.flags) + ", of which " + Hex(dropped) + " (" + bits +
                        ") cannot be given to a packed file: its files are packed without them");
    }
    return lines;
}

PackRule LookupPackRule(const std::string& local_path, const PackRuleMap& rules) {
    PackRule rule;
    if (auto it = rules.find(PackRuleKey(local_path)); it != rules.end())
        rule = it->second;
    else if (auto it = rules.find("*"); it != rules.end())
        rule = it->second;
    rule.flags = PackableRuleFlags(rule.flags);
    return rule;
}

PackRule ApplyCompressionOverride(PackRule rule, uint32_t compression_override) {
    if (compression_override == kCompressionStore) {
        rule.compression = 0;
        rule.flags &= ~NZPK_FILE_COMPRESS;
    } else if (compression_override != 0) {
        rule.compression = compression_override;
    }
    return rule;
}

}  // namespace zpk::services
