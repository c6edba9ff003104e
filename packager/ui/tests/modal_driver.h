#pragma once
// Drives the next modal dialog a test's call opens: polls the event loop until a dialog of
// type T is the active modal widget, then hands it to `act` (which must close it).
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

namespace zpk::ui::test_support {

template <typename T>
void WhenModal(std::function<void(T*)> act, int tries = 500) {
    QTimer::singleShot(10, [act = std::move(act), tries] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            act(dialog);
        } else if (tries > 0) {
            WhenModal<T>(act, tries - 1);
        }
    });
}

}  // namespace zpk::ui::test_support
