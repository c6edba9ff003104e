#include "archive/file_search.h"

namespace {

unsigned char AsciiLower(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

}  // namespace

bool MatchWildcardMask(const char* name, const char* mask) {
    if (mask == nullptr || *mask == 0) return false;
    if (name == nullptr) name = "";
    if (mask[0] == '*' && mask[1] == 0) return true;

    // Greedy walk with one backtrack point: the most recent "*". On a mismatch the
    // star takes one more character of the name and the walk resumes behind it, so a
    // literal tail like ".txt" may match at a later occurrence than the first.
    const char* n = name;
    const char* m = mask;
    const char* star_mask = nullptr;
    const char* star_name = nullptr;
    while (*n != 0) {
        if (*m == '*') {
            while (*m == '*') ++m;
            if (*m == 0) return true;
            star_mask = m;
            star_name = n;
        } else if (*m == '?' || (*m != 0 && AsciiLower(*m) == AsciiLower(*n))) {
            ++m;
            ++n;
        } else if (star_mask != nullptr) {
            m = star_mask;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == 0;
}
