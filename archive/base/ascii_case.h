#pragma once
// ASCII-only letter case, as names in packages compare: 'A'..'Z' fold, every other byte
// (UTF-8 included) stays as it is, whatever the locale.

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
