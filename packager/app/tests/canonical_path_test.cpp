/*
 * Checks path folding in its two forms: the virtual one, which joins names with backslashes, and
 * the local one, which keeps a leading slash. Tables pair an input with a result code and, on
 * success, the folded path. Further tests cover the length limits and unusable arguments. Failing
 * calls in the tables must leave the output string as it was.
 */
#include "canonical_path.h"

#include <gtest/gtest.h>

#include <string>

using namespace zpk::packager;

namespace {

struct Case {
    const char* in;
    uint32_t result;
    const char* out;  // when the result is 0
};

TEST(CanonicalizeRelativePath, VirtualFormCases) {
    // In the first row "." vanishes and ".." removes "b", leaving "a\c". A path ending in a dot is
    // refused even where folding would stay inside the root, as "a/.." shows. In the last row only
    // the outer quote is stripped, so the first component keeps its inner quote and is an ordinary
    // name, not a step up.
    const Case cases[] = {
        {"a/./b/../c", kCanonicalDone, "a\\c"},
        {"a\\b//c\\", kCanonicalDone, "a\\b\\c"},
        {"/lead/sep", kCanonicalDone, "lead\\sep"},
        {".svn/x", kCanonicalDone, ".svn\\x"},
        {"..x\\y", kCanonicalDone, "..x\\y"},
        {"\"a\\b\"", kCanonicalDone, "a\\b"},
        {"\"\\a\\b\"", kCanonicalDone, "a\\b"},  // the opening quote alone before a separator
        {"  a b \\ c  ", kCanonicalDone, "a b \\ c"},
        {"../a", kCanonicalAboveRoot, nullptr},
        {"a/../../b", kCanonicalAboveRoot, nullptr},
        {"a/b.", kCanonicalDotEnd, nullptr},
        {"a/.", kCanonicalDotEnd, nullptr},
        {"a/..", kCanonicalDotEnd, nullptr},
        {"a/.../b", kCanonicalDotsOnly, nullptr},
        {"", kCanonicalEmpty, nullptr},
        {"\\//\\", kCanonicalEmpty, nullptr},
        {"\" \"/\"", kCanonicalOnlyQuotes, nullptr},
        // Quotes and blanks taken off the ends do not turn a name into "..", "." or one that
        // ends in a dot.
        {"..\"", kCanonicalDotEnd, nullptr},
        {"a\\.. \"", kCanonicalDotEnd, nullptr},
        {"\"a/.\"", kCanonicalDotEnd, nullptr},
        {"\"a/b.\" ", kCanonicalDotEnd, nullptr},
        {"\" ..x\"", kCanonicalDone, "..x"},
        {"\"..\"/x", kCanonicalDone, "..\"\\x"},
    };
    for (const Case& c : cases) {
        // A fresh marker for each row, so a refused input that still wrote to the output would be
        // noticed.
        std::string out = "unchanged";
        EXPECT_EQ(CanonicalizeRelativePath(&out, kVirtualPathLimit, c.in), c.result) << c.in;
        EXPECT_EQ(out, c.result == kCanonicalDone ? c.out : "unchanged") << c.in;
    }
}

TEST(CanonicalizeRelativePath, LocalFormKeepsTheRootAndBackslashes) {
    // Quotes and outer blanks survive here, unlike in the virtual form. "/.." reports the dot
    // ending, while "../x", where the step up is not last, reports leaving the root.
    const Case cases[] = {
        {"/Home/User/./Src/../T.zpk", kCanonicalDone, "/Home/User/T.zpk"},
        {"rel//Dir/", kCanonicalDone, "rel/Dir"},
        {"/a\\b/c", kCanonicalDone, "/a\\b/c"},  // a backslash is part of a local name
        {"/\"quoted\" name ", kCanonicalDone, "/\"quoted\" name "},
        {"/", kCanonicalEmpty, nullptr},
        {"/a/b.", kCanonicalDotEnd, nullptr},
        {"/..", kCanonicalDotEnd, nullptr},
        {"../x", kCanonicalAboveRoot, nullptr},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(CanonicalizeRelativePath(&out, LocalPathLimit(), c.in, CanonicalForm::kLocal),
                  c.result)
            << c.in;
        EXPECT_EQ(out, c.result == kCanonicalDone ? c.out : "unchanged") << c.in;
    }
}

TEST(CanonicalizeRelativePath, TooLongIsRefusedNeverCut) {
    std::string out = "unchanged";
    // Components plus one character each beyond the room: 2 x (4 + 1) > 9.
    EXPECT_EQ(CanonicalizeRelativePath(&out, 9, "abcd/efgh"), kCanonicalTooLong);
    // The result has 9 characters, yet a limit of 10 is needed, since each of the two components
    // counts one extra.
    EXPECT_EQ(CanonicalizeRelativePath(&out, 10, "abcd/efgh"), kCanonicalDone);
    EXPECT_EQ(out, "abcd\\efgh");

    // Input beyond the limit, even one that would fold short, is refused.
    out = "unchanged";
    const std::string long_virtual = std::string(300, 'a');
    EXPECT_EQ(CanonicalizeRelativePath(&out, kVirtualPathLimit, long_virtual.c_str()),
              kCanonicalTooLong);
    // 262 characters that would fold to just "a": the length of the input is what gets refused,
    // not that of the result.
    const std::string folding = std::string(261, '/') + "a";
    EXPECT_EQ(CanonicalizeRelativePath(&out, kVirtualPathLimit, folding.c_str()),
              kCanonicalTooLong);
    EXPECT_EQ(out, "unchanged");

    // The local form's limit is the system's: 300 characters pass, more than it does not.
    const std::string local = "/" + std::string(299, 'b');
    EXPECT_EQ(
        CanonicalizeRelativePath(&out, LocalPathLimit(), local.c_str(), CanonicalForm::kLocal),
        kCanonicalDone);
    EXPECT_EQ(out, local);
    // The slash puts this one character over the limit.
    const std::string too_long = "/" + std::string(LocalPathLimit(), 'c');
    EXPECT_EQ(
        CanonicalizeRelativePath(&out, LocalPathLimit(), too_long.c_str(), CanonicalForm::kLocal),
        kCanonicalTooLong);
}

TEST(CanonicalizeRelativePath, NullOrZeroArgumentsAreRefused) {
    std::string out;
    // Each call spoils one argument and keeps the other two usable, so the code can only come from
    // that argument.
    EXPECT_EQ(CanonicalizeRelativePath(nullptr, 260, "a"), kCanonicalBadArgument);
    EXPECT_EQ(CanonicalizeRelativePath(&out, 0, "a"), kCanonicalBadArgument);
    EXPECT_EQ(CanonicalizeRelativePath(&out, 260, nullptr), kCanonicalBadArgument);
}

}  // namespace
