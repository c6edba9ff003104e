// The window face's entry: start-up steps 8 to 14 (the profile, the main window over one
// document, the start-up package), the message loop, and its exit value.
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display_check.h"
#include "main_frame.h"
#include "packager_app.h"
#include "services/full_path.h"
#include "ui_strings.h"
#include "window_face.h"

namespace zpk::packager {

int RunWindowFace(CPackagerApp& app, int argc, char** argv) {
    // Qt aborts the program when it finds no display: test first, before QApplication exists.
    if (!ui::HasReachableDisplay()) {
        static const char kLine[] = "[ERROR]:no display is reachable for the window face.\n";
        (void)!write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
        return 4;
    }
    QApplication qt_app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Packager"));
    QApplication::setOrganizationName(QStringLiteral("Varnhold"));
    ui::CMainFrame frame(&app);
    frame.setWindowTitle(ui::LoadString(57344));
    frame.show();
    // GetStartupPackage: "open" with a first package operand that exists opens it.
    if (app.GetCommandLine().GetAction() == "open") {
        const std::string typed = app.GetCommandLine().GetTypedOption("package", 1);
        if (!typed.empty()) {
            const std::string full = services::GetFullPath(typed);
            if (QFileInfo::exists(QString::fromStdString(full))) {
                if (!frame.GetDocument()->OnOpenDocument(QString::fromStdString(full))) {
                    return 0;  // box 530 was shown; a failed shell command ends the start-up
                }
                frame.UpdateAllViews();
            }
        }
    }
    return QApplication::exec();
}

}  // namespace zpk::packager
