/*
 * Builds the font on the first call and returns that same object ever after.
 */
#include "fixed_font.h"

#include <QFontDatabase>

namespace zpk::ui {

const QFont& GetFixedFont() {
    static const QFont font = [] {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(15);
        return fixed;
    }();
    return font;
}

}  // namespace zpk::ui
