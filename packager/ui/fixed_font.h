#pragma once
// GetFixedFont: the application's fixed font for lists and text views (the system's fixed-pitch
// family at 15 px), one for the run of the program.
#include <QFont>

namespace zpk::ui {

const QFont& GetFixedFont();

}  // namespace zpk::ui
