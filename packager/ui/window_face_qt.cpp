// The window face's entry: start-up steps 8 to 14 (the profile, the main window over one
// document, the start-up package), the message loop, and its exit value.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display_check.h"
#include "main_frame.h"
#include "packager_app.h"
#include "startup_window.h"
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
    const CCmdLineParser& parser = app.GetCommandLine();
    if (!ui::OpenStartupPackageAndShow(&frame, parser.GetAction(),
                                       parser.GetTypedOption("package", 1))) {
        return 0;  // box 530 was shown; a failed shell command ends the start-up
    }
    return QApplication::exec();
}

}  // namespace zpk::packager
