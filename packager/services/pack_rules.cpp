/*
 * Decides from a path whether a file is included or excluded, and which compression rule applies
 * to it. Patterns are compared with the end of the lowercased path but are not lowercased
 * themselves, so they must arrive in lower case. Rules are found by extension, and an override can
 * then replace the compression they chose.
 */
#include "services/pack_rules.h"

#include <strings.h>
#include <sys/stat.h>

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

// A lone "/" is kept, so the root does not become an empty path.
std::string WithoutTrailingSlash(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool MatchesSuffixList(const std::string& path, const PatternList& patterns) {
    const std::string lowered = velk::ToLower(path);
    for (const std::string& pattern : patterns) {
        // The match is plain text with no regard for dots or slashes: "txt" matches both
        // "/a/B.TXT" and "/a/mytxt". An empty list matches nothing.
        if (pattern == "*" || SuffixMatches(lowered, pattern)) return true;
    }
    return false;
}

bool IsExcludedEntry(const std::string& path, const LocalAttributes& attributes,
                     const PatternList& patterns) {
    // Without the trimming, a folder given as "/src/.git/" would not end with the pattern ".git".
    const std::string lowered = velk::ToLower(WithoutTrailingSlash(path));
    for (const std::string& pattern : patterns) {
        if (strcasecmp(pattern.c_str(), kPatternHidden) == 0 && attributes.hidden) return true;
        // The size test applies to files only, so a folder whose size is reported as 0 is not
        // taken for an empty file.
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
    // A path that cannot be examined counts as excluded. lstat judges a link by its own
    // attributes, not by those of its target.
    if (trimmed.empty() || lstat(trimmed.c_str(), &st) != 0) {
        DebugOutput("Exclude File: " + PrintableText(path) + "\n");
        return true;
    }
    LocalAttributes attributes;
    attributes.is_directory = S_ISDIR(st.st_mode);
    // Searching back from position 0 tests only the first character. The trimmed path is needed
    // because a trailing slash would leave an empty last component.
    attributes.hidden = LastComponent(trimmed).rfind('.', 0) == 0;
    attributes.size = static_cast<uint64_t>(st.st_size);
    return IsExcludedEntry(trimmed, attributes, patterns);
}

// The key keeps the case of the name and has no dot: "/d/a.tar.gz" gives "gz". A name without a
// dot gives an empty key.
std::string PackRuleKey(const std::string& local_path) {
    const std::string name = LastComponent(local_path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

PackRule LookupPackRule(const std::string& local_path, const PackRuleMap& rules) {
    // The exact key goes first, so "*" serves only extensions without a rule of their own.
    if (auto it = rules.find(PackRuleKey(local_path)); it != rules.end()) return it->second;
    if (auto it = rules.find("*"); it != rules.end()) return it->second;
    return PackRule{};
}

PackRule ApplyCompressionOverride(PackRule rule, uint32_t compression_override) {
    // An override of 0 leaves the rule alone, so storing needs a value of its own, which is turned
    // into compression 0 with the compress flag cleared.
    if (compression_override == kCompressionStore) {
        rule.compression = 0;
        rule.flags &= ~NZPK_FILE_COMPRESS;
    } else if (compression_override != 0) {
        rule.compression = compression_override;
    }
    return rule;
}

}  // namespace zpk::services
