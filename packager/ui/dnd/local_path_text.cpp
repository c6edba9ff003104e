/*
 * Converts between path bytes and text one code point at a time. Going to text, a strict decoder
 * either accepts a whole UTF-8 sequence or rejects the byte at hand, which is then escaped alone.
 * Going back, escapes become single bytes again and all other text is encoded as UTF-8. The round
 * trip depends on the decoder refusing encoded surrogates, so an escape in the text can only stem
 * from a rejected byte.
 */
#include "local_path_text.h"

#include <cstdint>

namespace zpk::ui {

namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // + a byte of 0x80..0xFF

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogates, at most
// U+10FFFF) with its code point; 0 when the byte there begins none.
size_t Utf8Sequence(const std::string& bytes, size_t at, char32_t* code) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    // Only the second byte has a range narrowed by the lead; the loop checks the later ones
    // against the plain 0x80 to 0xBF.
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    // Keeps the payload bits of the lead: for E2 82 AC the mask is 0x0F, leaving 2, and the loop
    // makes 0x82 and then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (i > 1 && (byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    *code = value;
    return length;
}

void AppendUtf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

QString LocalPathText(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        const size_t length = Utf8Sequence(bytes, at, &code);
        if (length == 0) {
            // Rejected bytes are at least 0x80, as ASCII always decodes. Just one is consumed, so
            // decoding resumes at the next: E9 61 becomes U+DCE9 and "a".
            code = kEscapeBase + static_cast<uint8_t>(bytes[at]);
            at += 1;
        } else {
            at += length;
        }
        const char32_t one[1] = {code};
        text += QString::fromUcs4(one, 1);
    }
    return text;
}

std::string LocalPathBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Pairs must be taken before escapes, because a low half can lie in the escape range:
        // U+1F480 is D83D DC80, and its second unit would otherwise turn into the byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            AppendUtf8(QChar::surrogateToUcs4(unit, text[i + 1].unicode()), &bytes);
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes.push_back(static_cast<char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(0xFFFD, &bytes);  // no text of ours holds one
        } else {
            AppendUtf8(unit, &bytes);
        }
    }
    return bytes;
}

}  // namespace zpk::ui
