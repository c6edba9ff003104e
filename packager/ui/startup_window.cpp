// Opening the start-up package, then showing the main window.
#include "startup_window.h"

#include <QFileInfo>
#include <QString>

#include "main_frame.h"
#include "services/full_path.h"
#include "ui_strings.h"

namespace zpk::ui {

bool OpenStartupPackageAndShow(CMainFrame* frame, const std::string& action,
                               const std::string& typed_package) {
    frame->setWindowTitle(LoadString(57344));
    if (action == "open" && !typed_package.empty()) {
        const QString full = QString::fromStdString(services::GetFullPath(typed_package));
        // A name that does not exist is passed over without a message here, and start-up goes on
        // to show the window with no package opened by this function.
        if (QFileInfo::exists(full)) {
            if (!frame->GetDocument()->OnOpenDocument(full)) return false;
            // Brings the views up to date before the window first shows.
            frame->UpdateAllViews();
        }
    }
    frame->show();
    return true;
}

}  // namespace zpk::ui
