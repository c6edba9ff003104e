// Grabs the main window over a package into a PNG, headless: the picture the README shows.
// Built only on request (scripts/window-screenshot.sh builds and runs it); no part of Packager.
// usage: packager_window_screenshot PACKAGE OUT.png [FOLDER]   (FOLDER: a package path to select)
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "main_frame.h"
#include "packager_app.h"

namespace {

// Selects the tree item of `folder` ("a\b"), filling in each level as the user's clicks would.
void SelectFolder(zpk::ui::CPackagerView* view, const QString& folder) {
    QTreeWidgetItem* item = view->tree()->topLevelItem(0);
    if (item == nullptr) return;
    view->tree()->setCurrentItem(item);
    for (const QString& part : folder.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            if (item->child(i)->text(0) == part) next = item->child(i);
        }
        if (next == nullptr) return;
        item->setExpanded(true);
        view->tree()->setCurrentItem(next);
        item = next;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PACKAGE OUT.png [FOLDER]\n", argv[0]);
        return 2;
    }
    // A profile of its own (the splitter at its first-run place), no display needed.
    QTemporaryDir profile;
    QTemporaryDir runtime;  // made private (0700), as the runtime folder must be
    setenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
    app.InitInstance({argv[0]});
    int qt_argc = 1;
    QApplication qt_app(qt_argc, argv);
    int code = 0;
    {
        zpk::ui::CMainFrame frame(&app);
        frame.resize(1100, 620);
        frame.show();
        const QString package = QDir().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
        if (!frame.GetDocument()->OnOpenDocument(package)) {
            std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
            code = 1;
        } else {
            frame.UpdateAllViews();
            zpk::ui::CPackagerView* view = frame.GetView();
            if (argc > 3) SelectFolder(view, QString::fromLocal8Bit(argv[3]));
            // Sorted by name, ascending: the header shows its arrow.
            view->OnListColumnClick(0);
            view->OnListColumnClick(0);
            if (view->model()->rowCount() > 1) {
                view->list()->selectionModel()->select(
                    view->model()->index(1, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->list()->setCurrentIndex(view->model()->index(1, 0));
            }
            for (int i = 0; i < 10; ++i) QApplication::processEvents();
            if (!frame.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
                code = 1;
            }
        }
    }
    app.ExitInstance(code);
    return code;
}
