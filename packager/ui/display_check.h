#pragma once
// Whether a window can be shown: QT_QPA_PLATFORM "offscreen" or "minimal" counts as a display;
// otherwise a Wayland socket or an X display that answers a connect.
namespace zpk::ui {

bool HasReachableDisplay();

}  // namespace zpk::ui
