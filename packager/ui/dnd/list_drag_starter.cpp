/*
 * Filters the mouse events of the list's viewport and decides which of them the list may see. A
 * press records its point and sets two flags: armed for a possible drag, deferred when the list
 * was denied the press. The later move or release reads these flags, either starting the drag or
 * making up for the click held back. Returning true keeps an event from the list.
 */
#include "list_drag_starter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <utility>

namespace zpk::ui {

CListDragStarter::CListDragStarter(QObject* owner, QAbstractItemView* list,
                                   std::function<void()> begin_drag,
                                   std::function<void(const QModelIndex&)> double_click)
    : QObject(owner),
      begin_drag_(std::move(begin_drag)),
      double_click_(std::move(double_click)),
      list_(list),
      viewport_(list->viewport()) {
    viewport_->installEventFilter(this);
}

CListDragStarter::~CListDragStarter() {
    // The guarded pointer is null if the viewport was destroyed first.
    if (viewport_ != nullptr) viewport_->removeEventFilter(this);
}

bool CListDragStarter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            press_ = mouse->position().toPoint();
            const QModelIndex index = list_->indexAt(press_);
            armed_ = mouse->button() == Qt::LeftButton && index.isValid();
            // Presses with a modifier such as Ctrl or Shift go to the list, since they change the
            // selection themselves.
            deferred_ = armed_ && mouse->modifiers() == Qt::NoModifier &&
                        list_->selectionModel()->isRowSelected(index.row());
            if (!deferred_) return false;
            // The list does not get this press, so the focus it would have brought is set here.
            list_->setFocus(Qt::MouseFocusReason);
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = list_->indexAt(mouse->position().toPoint());
            if (mouse->button() != Qt::LeftButton || !index.isValid() || !double_click_) {
                return false;
            }
            // Whatever the press before it did, the row alone is the selection, as after a
            // click; the release that follows keeps it so.
            armed_ = false;
            deferred_ = false;
            list_->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            double_click_(index);
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!armed_ || (mouse->buttons() & Qt::LeftButton) == 0) return false;
            if ((mouse->position().toPoint() - press_).manhattanLength() <
                QApplication::startDragDistance()) {
                // The list never saw a deferred press, so it must not see the small moves after it
                // either.
                return deferred_;
            }
            // Both flags are cleared before the callback, so events arriving while it runs cannot
            // start a second drag.
            armed_ = false;
            deferred_ = false;
            // The press has selected the row by now; a drag from an unselected row does nothing.
            const QModelIndex index = list_->indexAt(press_);
            if (!index.isValid() || !list_->selectionModel()->isRowSelected(index.row())) {
                return false;
            }
            begin_drag_();
            return true;
        }
        case QEvent::MouseButtonRelease: {
            armed_ = false;
            if (!deferred_) return false;
            // A click without a drag: the row alone becomes the selection, as a click does.
            deferred_ = false;
            // Taken from the press point, as the pointer may have drifted onto a neighbouring row
            // within the drag distance.
            const QModelIndex index = list_->indexAt(press_);
            if (index.isValid()) {
                list_->selectionModel()->setCurrentIndex(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace zpk::ui
