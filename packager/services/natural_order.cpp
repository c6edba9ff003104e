/*
 * Orders names the way people read them: ASCII case is ignored and digit runs count as numbers,
 * with the raw bytes deciding between names that are otherwise equal. The file type order compares
 * extensions first and falls back to this natural order for ties. Each comparison answers -1, 0 or
 * 1.
 */
#include "services/natural_order.h"

#include <algorithm>

namespace zpk::services {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
unsigned char Fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Compares the digit runs that start at a[*i] and b[*j] as numbers and moves both indexes
// behind their runs. Compared as text without leading zeros, so no run is too long.
int CompareDigitRuns(std::string_view a, size_t* i, std::string_view b, size_t* j) {
    auto run = [](std::string_view s, size_t* pos) {
        size_t begin = *pos;
        while (*pos < s.size() && IsDigit(s[*pos])) ++*pos;
        std::string_view digits = s.substr(begin, *pos - begin);
        const size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    const std::string_view x = run(a, i);
    const std::string_view y = run(b, j);
    // Without leading zeros the longer run is the larger number, so 10 follows 9; a run of zeros
    // is empty here and sorts before other numbers.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return Sign(x.compare(y));
}

int CompareFoldedBytes(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        const unsigned char x = Fold(a[k]);
        const unsigned char y = Fold(b[k]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

}  // namespace

int CompareNatural(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const int c = CompareDigitRuns(a, &i, b, &j);
            if (c != 0) return c;
            continue;
        }
        const unsigned char x = Fold(a[i]);
        const unsigned char y = Fold(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Names such as "a01" and "a1" get here, both used up with equal parts. The byte compare puts
    // "a01" first, so only identical names give 0.
    return Sign(a.compare(b));
}

std::string_view FileTypeOf(std::string_view name) {
    // Cutting the folders off first keeps a dot in a folder name from counting: "v1.2\readme" has
    // no type.
    const size_t slash = name.rfind('\\');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

int CompareFileType(std::string_view a, std::string_view b) {
    const int by_type = CompareFoldedBytes(FileTypeOf(a), FileTypeOf(b));
    return by_type != 0 ? by_type : CompareNatural(a, b);
}

}  // namespace zpk::services
