/*
 * Takes local files dropped on the tree and hands them to the main window. Drag enter and drag
 * move apply the same test and offer only a copy. The drop collects the paths, accepts the event
 * and queues the window's OnDropFiles, so the drop handler returns before that work starts. A drop
 * without local paths, or with no main window to take it, is ignored.
 */
#include "tree_ctrl_ex.h"

#include <QApplication>
#include <QDropEvent>
#include <QPointer>

#include "dropped_paths.h"
#include "frame_services.h"

namespace zpk::ui {

namespace {

// The main window: the top-level window that offers the frame's services.
QWidget* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<CFrameServices*>(widget) != nullptr) return widget;
    }
    return nullptr;
}

}  // namespace

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void CTreeCtrlEx::dragEnterEvent(QDragEnterEvent* event) {
    if (!IsAcceptableDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CTreeCtrlEx::dragMoveEvent(QDragMoveEvent* event) {
    if (!IsAcceptableDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CTreeCtrlEx::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalDroppedPaths(event->mimeData());
    // The pointer turns null if the window is deleted before the queued call runs; the cast then
    // yields null and nothing happens.
    QPointer<QWidget> main = MainWindow();
    if (paths.isEmpty() || main == nullptr) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Posted: the drop ends here and the main window packs once it takes the message.
    QMetaObject::invokeMethod(
        main,
        [main, paths] {
            if (auto* frame = dynamic_cast<CFrameServices*>(main.data())) frame->OnDropFiles(paths);
        },
        Qt::QueuedConnection);
}

}  // namespace zpk::ui
