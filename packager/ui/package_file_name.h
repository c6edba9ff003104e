#pragma once
// Whether a local path names a package, as the drop targets and the patch, merge and
// multi-open dialogs decide it: its last component ends in ".zpk", in any letter case.
#include <QString>

namespace zpk::ui {

bool IsPackageFileName(const QString& path);

}  // namespace zpk::ui
