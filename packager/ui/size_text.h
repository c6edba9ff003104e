#pragma once
// FormatSize: a byte count as the window shows it ("1023 B", "1.00 KB", "1024.00 KB", "1.00 MB").
#include <QString>
#include <cstdint>

namespace zpk::ui {

QString FormatSizeText(uint64_t bytes);

}  // namespace zpk::ui
