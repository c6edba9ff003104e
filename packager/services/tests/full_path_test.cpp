#include "services/full_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using zpk::services::ExpandEnvironmentVariables;

TEST(FullPath, ExpandsSetPercentVariablesOnly) {
    ASSERT_EQ(setenv("ZPK_FP_A", "/data/a", 1), 0);
    ASSERT_EQ(setenv("ZPK_FP_B", "b%ZPK_FP_A%", 1), 0);  // a value is not expanded again
    ASSERT_EQ(unsetenv("ZPK_FP_UNSET"), 0);
    ASSERT_EQ(setenv("ZPK_FP_EQ", "B=/etc", 1), 0);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%ZPK_FP_A%/x", "/data/a/x"},
        {"x%ZPK_FP_A%%ZPK_FP_A%", "x/data/a/data/a"},
        {"%ZPK_FP_B%", "b%ZPK_FP_A%"},
        {"%ZPK_FP_UNSET%/x", "%ZPK_FP_UNSET%/x"},
        {"%ZPK_FP_UNSET%ZPK_FP_A%", "%ZPK_FP_UNSET%ZPK_FP_A%"},
        {"100%", "100%"},
        {"%%", "%%"},
        // A name with '=' is no variable's name, whatever getenv would match.
        {"%ZPK_FP_EQ=B%/x", "%ZPK_FP_EQ=B%/x"},
        {"%ZPK_FP_EQ=%", "%ZPK_FP_EQ=%"},
        {"%=%", "%=%"},
        {"%ZPK_FP_EQ%", "B=/etc"},
        {"a%ZPK_FP_A", "a%ZPK_FP_A"},
        {"$HOME/x", "$HOME/x"},  // the shell's business, not ours
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandEnvironmentVariables(c.in), c.out) << c.in;
}

}  // namespace
