// The list that takes dropped files.
#include "list_ctrl_ex.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

#include "dnd/dropped_paths.h"
#include "ui_strings.h"

namespace zpk::ui {
namespace {

QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    // A drag out of a package list makes its files only when asked for them: never ask.
    if (data == nullptr || IsOwnDragData(data) || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

CListCtrlEx::CListCtrlEx(int control_id, QWidget* parent)
    : QTreeWidget(parent), control_id_(control_id) {
    setObjectName(QStringLiteral("list_%1").arg(control_id));
    setColumnCount(1);
    setHeaderLabels({LoadString(146)});
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

QString CListCtrlEx::RowText(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item == nullptr ? QString() : item->text(0);
}

QStringList CListCtrlEx::Rows() const {
    QStringList rows;
    for (int row = 0; row < RowCount(); ++row) rows << RowText(row);
    return rows;
}

bool CListCtrlEx::HasRow(const QString& text) const { return Rows().contains(text); }

void CListCtrlEx::AppendRow(const QString& text) { InsertRow(RowCount(), text); }

void CListCtrlEx::InsertRow(int row, const QString& text) {
    insertTopLevelItem(row, new QTreeWidgetItem(QStringList{text}));
}

void CListCtrlEx::DeleteRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    delete takeTopLevelItem(row);
}

int CListCtrlEx::RowAtGlobal(const QPoint& global) const {
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local)) return -1;
    QTreeWidgetItem* item = itemAt(local);
    return item == nullptr ? -1 : indexOfTopLevelItem(item);
}

bool CListCtrlEx::ContainsGlobal(const QPoint& global) const {
    return rect().contains(mapFromGlobal(global));
}

void CListCtrlEx::MoveRowUp(int row) {
    if (row <= 0 || row >= RowCount()) return;
    const QString text = RowText(row);
    InsertRow(row - 1, text);
    DeleteRow(row + 1);
}

void CListCtrlEx::MoveRowDown(int row) {
    if (row < 0 || row >= RowCount() - 1) return;
    const QString text = RowText(row);
    InsertRow(row + 2, text);
    DeleteRow(row);
}

void CListCtrlEx::dragEnterEvent(QDragEnterEvent* event) {
    if (!IsAcceptableDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CListCtrlEx::dragMoveEvent(QDragMoveEvent* event) {
    if (!IsAcceptableDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CListCtrlEx::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(paths, control_id_);
}

}  // namespace zpk::ui
