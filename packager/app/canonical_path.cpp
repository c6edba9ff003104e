#include "canonical_path.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

namespace zpk::packager {

namespace {

struct Segment {
    size_t begin;
    size_t end;
};

bool IsQuoteOrBlank(char c) { return c == '"' || c == ' '; }

bool HoldsName(std::string_view text) {
    for (char c : text)
        if (!IsQuoteOrBlank(c)) return true;
    return false;
}

}  // namespace

size_t LocalPathLimit() { return PATH_MAX; }

uint32_t CanonicalizeRelativePath(std::string* out, size_t out_size, const char* in,
                                  CanonicalForm form) {
    if (out == nullptr || in == nullptr || out_size == 0) return kCanonicalBadArgument;
    const bool local = form == CanonicalForm::kLocal;
    const std::string_view text(in);
    const size_t limit = local ? LocalPathLimit() : kVirtualPathLimit;
    if (text.size() > limit) return kCanonicalTooLong;
    auto is_separator = [local](char c) { return c == '/' || (!local && c == '\\'); };

    std::vector<Segment> segments;
    // Each pushed segment adds its length and one for its separator or terminator; a segment
    // popped by ".." is not taken back, so the check errs on the long side.
    size_t running = local && !text.empty() && text[0] == '/' ? 1 : 0;
    size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '.') {
            size_t j = i;
            while (j < text.size() && text[j] == '.') ++j;
            const size_t dots = j - i;
            const bool separator_follows = j < text.size() && is_separator(text[j]);
            if (j == text.size()) return kCanonicalDotEnd;  // ".", "..", "..." ending the path
            if (separator_follows && dots == 1) {
                i = j;
                continue;
            }
            if (separator_follows && dots == 2) {
                if (segments.empty()) return kCanonicalAboveRoot;
                segments.pop_back();
                i = j;
                continue;
            }
            if (separator_follows) return kCanonicalDotsOnly;
            // Dots followed by other characters (".svn", "..x") begin an ordinary name.
        }
        size_t j = i;
        while (j < text.size() && !is_separator(text[j])) ++j;
        segments.push_back({i, j});
        running += j - i + 1;
        if (text[j - 1] == '.') return kCanonicalDotEnd;
        i = j;
    }
    if (segments.empty()) return kCanonicalEmpty;
    if (running > out_size) return kCanonicalTooLong;

    std::string result;
    if (local) {
        if (text[0] == '/') result = "/";
        for (size_t k = 0; k < segments.size(); ++k) {
            if (k > 0) result += '/';
            result.append(text.substr(segments[k].begin, segments[k].end - segments[k].begin));
        }
        *out = std::move(result);
        return kCanonicalDone;
    }

    // A virtual path typed in quotes: the quotes and blanks around the names go, and so do
    // components made of nothing else at either end.
    size_t first = segments.size(), last = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        if (HoldsName(text.substr(segments[k].begin, segments[k].end - segments[k].begin))) {
            if (first == segments.size()) first = k;
            last = k;
        }
    }
    if (first == segments.size()) return kCanonicalOnlyQuotes;
    while (IsQuoteOrBlank(text[segments[first].begin])) ++segments[first].begin;
    while (IsQuoteOrBlank(text[segments[last].end - 1])) --segments[last].end;
    // What the quotes and blanks hid is held to the rule every component meets: ".." followed
    // by a quote is a climbing ".." once the quote is gone, "a." is a name ending in a dot.
    if (text[segments[last].end - 1] == '.') return kCanonicalDotEnd;
    for (size_t k = first; k <= last; ++k) {
        if (k > first) result += '\\';
        result.append(text.substr(segments[k].begin, segments[k].end - segments[k].begin));
    }
    *out = std::move(result);
    return kCanonicalDone;
}

}  // namespace zpk::packager
