#pragma once
// The window face's last start-up steps: the start-up package is opened before the main window
// shows, so a package that does not open shows its box alone and no empty window comes up.
#include <string>

namespace zpk::ui {

class CMainFrame;

// `action` and `typed_package` are the command line's action and its first package operand as
// typed. "open" with a package that exists opens it; then the window shows. False when that open
// failed (its box was shown): the start-up ends with the window never shown.
bool OpenStartupPackageAndShow(CMainFrame* frame, const std::string& action,
                               const std::string& typed_package);

}  // namespace zpk::ui
