// Grabs the main window over a package into a PNG, and the table viewer over the same package
// into another, headless: the pictures the README shows. Built only on request
// (scripts/window-screenshot.sh builds and runs it); no part of Packager.
// usage: packager_window_screenshot PACKAGE WINDOW.png VIEWER.png [FOLDER]
//        (FOLDER: a package path to select in the window's tree)
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dialogs/table_dialog.h"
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

void Settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

bool Save(QWidget* widget, const char* path, const char* program) {
    if (widget->grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
    std::fprintf(stderr, "%s: cannot write %s\n", program, path);
    return false;
}

// The window over the package: a folder listed, sorted by name, one row selected.
bool GrabWindow(zpk::ui::CMainFrame* frame, const char* folder, const char* out,
                const char* program) {
    zpk::ui::CPackagerView* view = frame->GetView();
    if (folder != nullptr) SelectFolder(view, QString::fromLocal8Bit(folder));
    // Sorted by name, ascending: the header shows its arrow.
    view->OnListColumnClick(0);
    view->OnListColumnClick(0);
    if (view->model()->rowCount() > 1) {
        view->list()->selectionModel()->setCurrentIndex(
            view->model()->index(1, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    Settle();
    return Save(frame, out, program);
}

// The table viewer over the same package, as big as the window: the hash table's item selected,
// so both right panes show; the item column fitted to its texts and, as a user would, the bar
// moved right so that they show whole (up to half the viewer).
bool GrabTableViewer(zpk::ui::CMainFrame* frame, const char* out, const char* program) {
    zpk::ui::CTableDialog viewer(frame->GetDocument());
    viewer.show();
    Settle();
    QTableView* items = viewer.item_list();
    const QList<int> sizes = viewer.left_splitter()->sizes();
    if (sizes.size() == 2) {
        const int wanted = items->columnWidth(0) + items->verticalScrollBar()->sizeHint().width() +
                           2 * items->frameWidth();
        const int left = std::min(wanted, (sizes[0] + sizes[1]) / 2);
        viewer.left_splitter()->setSizes({left, sizes[0] + sizes[1] - left});
        viewer.OnCustomDraw();
    }
    const int hash_table = items->model()->rowCount() - 2;
    if (hash_table > 0) {
        items->selectRow(hash_table);
        items->scrollTo(items->model()->index(hash_table, 0));
    }
    Settle();
    const bool saved = Save(&viewer, out, program);
    viewer.reject();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PACKAGE WINDOW.png VIEWER.png [FOLDER]\n", argv[0]);
        return 2;
    }
    // A profile of its own (the splitters at their first-run places), no display needed.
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
        frame.resize(1600, 900);
        frame.show();
        const QString package = QDir().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
        if (!frame.GetDocument()->OnOpenDocument(package)) {
            std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
            code = 1;
        } else {
            frame.UpdateAllViews();
            if (!GrabWindow(&frame, argc > 4 ? argv[4] : nullptr, argv[2], argv[0]) ||
                !GrabTableViewer(&frame, argv[3], argv[0])) {
                code = 1;
            }
        }
    }
    app.ExitInstance(code);
    return code;
}
