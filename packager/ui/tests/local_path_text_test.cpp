// Local paths that are not UTF-8 pass through the widgets' text and come back as the same bytes.
#include "dnd/local_path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zpk::ui::LocalPathBytes;
using zpk::ui::LocalPathText;

TEST(LocalPathText, EveryByteSequenceComesBackAndUtf8ReadsAsUtf8) {
    const struct {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"/tmp/plain.txt", true},
        {"/tmp/caf\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87", true},
        {"/tmp/\xf0\x9f\x98\x80.txt", true},           // beyond the BMP: a surrogate pair
        {"/tmp/caf\xe9.txt", false},                   // Latin-1
        {"/tmp/\xff\xfe", false},                      // bytes no UTF-8 uses
        {"/tmp/cut\xc3", false},                       // a sequence cut short
        {"/tmp/\xc0\xaf", false},                      // an overlong '/'
        {"/tmp/\xed\xb2\x80", false},                  // U+DC80 itself, as UTF-8 spells it
        {"/tmp/\xf4\x90\x80\x80", false},              // above U+10FFFF
        {"/tmp/\xe9\xc3\xa9\xe9", false},              // mixed
        {std::string("/tmp/\x80\x81\xbf", 8), false},  // lone continuation bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString text = LocalPathText(c.bytes);
        EXPECT_EQ(LocalPathBytes(text), c.bytes);
        if (c.utf8) EXPECT_EQ(text, QString::fromUtf8(c.bytes));
    }
    // Every byte value after a valid prefix.
    for (int value = 0; value < 256; ++value) {
        const std::string bytes = std::string("/x/") + static_cast<char>(value) + "y";
        EXPECT_EQ(LocalPathBytes(LocalPathText(bytes)), bytes) << value;
    }
    // Text typed or built by the widgets gives its UTF-8.
    const QString typed = QString::fromUtf8("/home/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80");
    EXPECT_EQ(LocalPathBytes(typed), typed.toStdString());
}

}  // namespace
