#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

using zpk::FormatPrintable;
using zpk::PrintableText;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatPrintable(format, args);
    va_end(args);
    return text;
}

// What the C library makes of the same call, for formats without a string argument.
std::string Reference(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Reference(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

TEST(PrintableText, EveryControlByteBecomesAQuestionMark) {
    EXPECT_EQ(PrintableText("lnk\x1b[2J"), "lnk?[2J");
    EXPECT_EQ(PrintableText(std::string("a\tb\ac\rd\ne\x7f"
                                        "f\0g",
                                        13)),
              "a?b?c?d?e?f?g");
    // Everything else stays, UTF-8 and bytes that are not UTF-8 alike.
    EXPECT_EQ(PrintableText("d\xc3\xa9j\xc3\xa0 \xff ~"), "d\xc3\xa9j\xc3\xa0 \xff ~");
    std::string all;
    for (int c = 0x20; c < 0x7f; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(PrintableText(all), all);
}

// The format's own bytes stay; only what the arguments bring is made printable.
TEST(FormatPrintable, StringArgumentsArePrintableTheFormatStays) {
    EXPECT_EQ(Format("\r[file]%s:%s%%\n", "a\x1b[2J\tb", "12.5"), "\r[file]a?[2J?b:12.5%\n");
    EXPECT_EQ(Format("[ERROR]:File:[%s] %s\n", "x\ny", "why\r"), "[ERROR]:File:[x?y] why?\n");
    EXPECT_EQ(Format("%s\t%u\n", "n\x7f", 7u), "n?\t7\n");
    EXPECT_EQ(Format("%-6s|%6s|%.2s|%.*s", "a\a", "b",
                     "c\x1b"
                     "d",
                     3, "e\bfg"),
              "a?    |     b|c?|e?f");
    // A precision bounds what is read: the text need not end within it.
    const char unterminated[3] = {'x', '\x1b', 'y'};
    EXPECT_EQ(Format("[%.*s]", 2, unterminated), "[x?]");
    EXPECT_EQ(Format("%c%c", 'a', '\x1b'), "a?");
}

TEST(FormatPrintable, OtherConversionsFormatAsPrintfDoes) {
    const long long big = -1234567890123LL;
    const unsigned long long ubig = 18446744073709551615ULL;
    EXPECT_EQ(Format("%d %i %u %x %X %o", -5, 6, 7u, 255u, 255u, 8u),
              Reference("%d %i %u %x %X %o", -5, 6, 7u, 255u, 255u, 8u));
    EXPECT_EQ(Format("%lld %llu %ld %lu %zu %zd %jd %hhd %hu", big, ubig, -3L, 4UL, size_t{9},
                     ssize_t{-9}, intmax_t{-1}, 65, 65535),
              Reference("%lld %llu %ld %lu %zu %zd %jd %hhd %hu", big, ubig, -3L, 4UL, size_t{9},
                        ssize_t{-9}, intmax_t{-1}, 65, 65535));
    EXPECT_EQ(Format("%02.1f%% %02.4f %e %g %Lf", 3.25, 100.0, 1e10, 0.5, 2.5L),
              Reference("%02.1f%% %02.4f %e %g %Lf", 3.25, 100.0, 1e10, 0.5, 2.5L));
    EXPECT_EQ(
        Format("%*d|%-*d|%.*f|%08.3f|%+d|% d|%#x", 5, 1, 4, 2, 2, 3.14159, 2.5, 3, 4, 255u),
        Reference("%*d|%-*d|%.*f|%08.3f|%+d|% d|%#x", 5, 1, 4, 2, 2, 3.14159, 2.5, 3, 4, 255u));
    // A negative width from '*' left-aligns; a negative precision counts as none.
    EXPECT_EQ(Format("[%*s][%.*s]", -4, "ab", -1, "cd\x1b"), "[ab  ][cd?]");
    // Output longer than a small buffer is whole.
    const std::string long_name(5000, 'n');
    EXPECT_EQ(Format("<%s>", long_name.c_str()), "<" + long_name + ">");
    EXPECT_EQ(Format("%5d%%", 42), "   42%");
}

}  // namespace
