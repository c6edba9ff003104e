#pragma once
// A local path's bytes as text for the widgets, and back, without loss. A file name need not be
// UTF-8 (one made under another locale, or copied from another system): its bytes that are not
// part of a valid UTF-8 sequence become the lone surrogates U+DC80 to U+DCFF (as Python's
// "surrogateescape" does), which no valid UTF-8 decodes to, so the text turns back into the same
// bytes and names the same file. Valid UTF-8 comes out as QString::fromUtf8 gives it.
#include <QString>
#include <string>

namespace zpk::ui {

QString LocalPathText(const std::string& bytes);
std::string LocalPathBytes(const QString& text);

}  // namespace zpk::ui
