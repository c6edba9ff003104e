/*
 * Turns control bytes into '?', in a whole string or in the string and character arguments of a
 * printf-style format. FormatPrintable walks the format once: literal stretches are copied, and
 * each conversion is rebuilt as a small format of its own and given to snprintf by AppendOne, with
 * its one value. Values come off the argument list in format order, so each va_arg type must fit
 * the length and conversion letters; a wrong one would also spoil the arguments after it.
 */
#include "platform/printable_text.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace zpk {

namespace {

// Takes an unsigned char because plain char may be signed: the UTF-8 byte 0xC3 would then be
// negative, pass as below 0x20 and be replaced.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Formats one conversion `spec` (a whole "%...x" of the caller's format) with its value.
template <typename T>
void AppendOne(std::string* out, const std::string& spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    // A negative count is a conversion error, for instance a wide character the locale cannot
    // encode; nothing is appended for it.
    if (n < 0) return;
    // The count leaves out the closing zero, so 127 characters still fit and 128 take the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out->append(small, static_cast<size_t>(n));
        return;
    }
    // The extra byte is room for the zero that snprintf writes; the last resize drops it. With 10
    // characters in `out` and n = 200, the string grows to 211 and ends at 210.
    const size_t old = out->size();
    out->resize(old + static_cast<size_t>(n) + 1);
    std::snprintf(out->data() + old, static_cast<size_t>(n) + 1, spec.c_str(), value);
    out->resize(old + static_cast<size_t>(n));
#pragma GCC diagnostic pop
}

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrDiff, kLongDouble };

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (IsControl(static_cast<unsigned char>(c))) c = '?';
    }
    return out;
}

std::string FormatPrintable(const char* format, va_list args) {
    std::string out;
    if (format == nullptr) return out;
    va_list ap;
    // Reading from a copy leaves the caller's list where it was. Each way out of the loop below
    // leads to the va_end that the copy needs.
    va_copy(ap, args);
    const char* p = format;
    while (*p != '\0') {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            break;
        }
        out.append(p, percent);
        p = percent + 1;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // The conversion is rebuilt with any '*' replaced by its value, then formatted alone.
        std::string spec = "%";
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) spec.push_back(*p++);
        if (*p == '*') {
            // A negative width turns into the '-' flag plus digits, which is what printf means by
            // it: "%*d" with -8 becomes "%-8d", left-aligned in eight columns.
            spec += std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (IsDigit(*p)) spec.push_back(*p++);
        }
        // Stays -1 when no precision is given. The value is kept beside `spec` because the 's'
        // case needs it to limit its reading.
        long precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = va_arg(ap, int);  // a negative one counts as none
                ++p;
            } else {
                // A point without digits means zero, so "%.s" prints no characters.
                precision = 0;
                while (IsDigit(*p)) precision = precision * 10 + (*p++ - '0');
            }
            // With a negative value the point is left out as well: "%.*s" with -1 becomes "%s".
            if (precision >= 0) spec += "." + std::to_string(precision);
        }
        Length length = Length::kNone;
        const char* length_start = p;
        // The doubled letters are tried first; otherwise "%hhd" would be taken as 'h' with a
        // second 'h' as its conversion.
        if (p[0] == 'h' && p[1] == 'h') {
            length = Length::kChar;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Length::kLongLong;
            p += 2;
        } else if (*p == 'h') {
            length = Length::kShort;
            ++p;
        } else if (*p == 'l') {
            length = Length::kLong;
            ++p;
        } else if (*p == 'j') {
            length = Length::kMax;
            ++p;
        } else if (*p == 'z') {
            length = Length::kSize;
            ++p;
        } else if (*p == 't') {
            length = Length::kPtrDiff;
            ++p;
        } else if (*p == 'L') {
            length = Length::kLongDouble;
            ++p;
        }
        spec.append(length_start, p);
        const char conversion = *p;
        // Tested before `p` moves on, since one more step would carry it past the end of the
        // format.
        if (conversion == '\0') {
            out += spec;  // a format cut inside a conversion: shown as written
            break;
        }
        spec.push_back(conversion);
        ++p;
        switch (conversion) {
            case 'd':
            case 'i':
                switch (length) {
                    case Length::kLong:
                        AppendOne(&out, spec, va_arg(ap, long));
                        break;
                    case Length::kLongLong:
                        AppendOne(&out, spec, va_arg(ap, long long));
                        break;
                    case Length::kMax:
                        AppendOne(&out, spec, va_arg(ap, intmax_t));
                        break;
                    case Length::kSize:
                        AppendOne(&out, spec, va_arg(ap, ssize_t));
                        break;
                    case Length::kPtrDiff:
                        AppendOne(&out, spec, va_arg(ap, ptrdiff_t));
                        break;
                    // Also serves h and hh: char and short arguments are promoted to int in a
                    // variable argument list. The modifier still in `spec` makes snprintf narrow
                    // the value, so "%hhd" with 300 prints 44.
                    default:
                        AppendOne(&out, spec, va_arg(ap, int));
                        break;
                }
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                switch (length) {
                    case Length::kLong:
                        AppendOne(&out, spec, va_arg(ap, unsigned long));
                        break;
                    case Length::kLongLong:
                        AppendOne(&out, spec, va_arg(ap, unsigned long long));
                        break;
                    case Length::kMax:
                        AppendOne(&out, spec, va_arg(ap, uintmax_t));
                        break;
                    case Length::kSize:
                        AppendOne(&out, spec, va_arg(ap, size_t));
                        break;
                    case Length::kPtrDiff:
                        AppendOne(&out, spec, va_arg(ap, ptrdiff_t));
                        break;
                    default:
                        AppendOne(&out, spec, va_arg(ap, unsigned int));
                        break;
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                // A float argument arrives as a double, so 'L' alone changes the type to read.
                if (length == Length::kLongDouble)
                    AppendOne(&out, spec, va_arg(ap, long double));
                else
                    AppendOne(&out, spec, va_arg(ap, double));
                break;
            case 'c':
                if (length == Length::kLong) {
                    AppendOne(&out, spec, va_arg(ap, wint_t));
                } else {
                    const int c = va_arg(ap, int);
                    // A zero character also counts as a control byte and prints as '?', so it puts
                    // no zero byte into the result. Both branches give an int, the type "%c"
                    // expects.
                    AppendOne(&out, spec, IsControl(static_cast<unsigned char>(c)) ? '?' : c);
                }
                break;
            case 's':
                if (length == Length::kLong) {
                    AppendOne(&out, spec, va_arg(ap, const wchar_t*));
                } else {
                    const char* text = va_arg(ap, const char*);
                    if (text == nullptr) {
                        AppendOne(&out, spec, "(null)");
                        break;
                    }
                    // A precision bounds what is read: the text need not end within it.
                    const size_t size = precision >= 0
                                            ? strnlen(text, static_cast<size_t>(precision))
                                            : std::strlen(text);
                    // Replacement is byte for byte, so the width and precision in `spec` stay
                    // right: "%5.3s" with "a\nbcd" reads three bytes and gives two spaces and
                    // "a?b".
                    const std::string shown = PrintableText(std::string_view(text, size));
                    AppendOne(&out, spec, shown.c_str());
                }
                break;
            case 'p':
                AppendOne(&out, spec, va_arg(ap, void*));
                break;
            // The pointer is still taken off the list, so that later conversions get their own
            // arguments.
            case 'n':
                (void)va_arg(ap, void*);  // nothing is stored through a pointer here
                break;
            default:
                out += spec;  // not a conversion printf knows: shown as written
                break;
        }
    }
    va_end(ap);
    return out;
}

}  // namespace zpk
