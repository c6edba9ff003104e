/*
 * Decides whether one package entry meets a search. Size, flags and name must all pass, and the
 * name is compared last.
 */
#include "services/search_match.h"

#include "zpk/flags.h"

namespace zpk::services {

namespace {

// Folds ASCII letters alone; other bytes, such as those of UTF-8 letters, must be equal.
bool SameBytes(std::string_view a, std::string_view b, bool case_sensitive) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k];
        char y = b[k];
        if (!case_sensitive) {
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) return false;
    }
    return true;
}

bool SizeMatches(uint32_t size, const SearchCriteria& c) {
    // A zero maximum or a reversed range switches the size test off; otherwise both bounds are
    // included.
    if (c.max_size == 0 || c.min_size > c.max_size) return true;
    return size >= c.min_size && size <= c.max_size;
}

// Each of these four bits set in the mask must be set in the entry; a zero mask passes.
bool FlagsMatch(uint32_t flags, uint32_t mask) {
    if ((mask & NZPK_FILE_COMPRESSED) != 0 && (flags & NZPK_FILE_COMPRESSED) == 0) return false;
    for (uint32_t bit : {NZPK_FILE_ENCRYPTED, NZPK_FILE_MARKED, NZPK_FILE_SINGLE_UNIT}) {
        if ((mask & bit) != 0 && (flags & bit) == 0) return false;
    }
    return true;
}

bool NameMatches(std::string_view name, const SearchCriteria& c) {
    if (c.text == "*") return true;
    const size_t slash = name.rfind('\\');
    // The folder part is dropped, so without the case flag "read" finds "docs\Readme.txt" as a
    // prefix.
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const bool case_sensitive = (c.match_flags & kMatchCaseSensitive) != 0;
    if ((c.match_flags & kMatchWholeName) != 0) return SameBytes(name, c.text, case_sensitive);
    return name.size() >= c.text.size() &&
           SameBytes(name.substr(0, c.text.size()), c.text, case_sensitive);
}

}  // namespace

bool MatchSearchEntry(std::string_view name, uint32_t flags, uint32_t size,
                      const SearchCriteria& criteria) {
    return SizeMatches(size, criteria) && FlagsMatch(flags, criteria.flag_mask) &&
           NameMatches(name, criteria);
}

}  // namespace zpk::services
