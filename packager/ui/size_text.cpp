/*
 * Formats a byte count in steps of 1024, MB being the largest unit: 3221225472 bytes give "3072.00
 * MB".
 */
#include "size_text.h"

namespace zpk::ui {

QString FormatSizeText(uint64_t bytes) {
    if (bytes < 1024) return QString::asprintf("%u B", static_cast<unsigned>(bytes));
    if (bytes < 0x100000) return QString::asprintf("%.2f KB", static_cast<double>(bytes) / 1024.0);
    return QString::asprintf("%.2f MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
}

}  // namespace zpk::ui
