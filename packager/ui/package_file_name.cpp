/*
 * Tests the path's text alone: nothing is opened, so a missing file passes too.
 */
#include "package_file_name.h"

namespace zpk::ui {

bool IsPackageFileName(const QString& path) {
    const QString last = path.section(QLatin1Char('/'), -1);
    return last.endsWith(QStringLiteral(".zpk"), Qt::CaseInsensitive);
}

}  // namespace zpk::ui
