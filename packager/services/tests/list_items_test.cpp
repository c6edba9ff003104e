#include "services/list_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zpk::services::SplitListItems;

TEST(SplitListItems, ItemsBetweenAnglesKeepTheirWords) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"<a>", {"a"}},
        {"<C:\\My  Files\\a.zpk> b.zpk", {"C:\\My Files\\a.zpk", "b.zpk"}},
        {"x>", {"x>"}},
        {"<>", {""}},
        {"", {}},
        {" \t\r\n ", {}},
        {"a.zpk\tb.zpk\r\nc.zpk", {"a.zpk", "b.zpk", "c.zpk"}},
        {"</data/my dir/p.zpk> /q.zpk", {"/data/my dir/p.zpk", "/q.zpk"}},
        {"<one two three> four", {"one two three", "four"}},
        // An item never closed runs to the end of the text.
        {"<open item", {"open item"}},
        // A new '<' word starts a new item even while one is open.
        {"<a b <c> d", {"a b", "c", "d"}},
        // A word that is '<' alone opens an empty item.
        {"< a> b", {" a", "b"}},
        {"<", {""}},
        // '<' counts only at the start of a word, '>' only at its end.
        {"a<b c>d", {"a<b", "c>d"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        SplitListItems(c.text, &got);
        EXPECT_EQ(got, c.want) << "text: " << c.text;
    }
}

TEST(SplitListItems, AppendsToTheListItIsGiven) {
    std::vector<std::string> items = {"earlier"};
    SplitListItems("<x y>", &items);
    EXPECT_EQ(items, (std::vector<std::string>{"earlier", "x y"}));
    SplitListItems("ignored", nullptr);  // no list: nothing to do, no crash
}

}  // namespace
