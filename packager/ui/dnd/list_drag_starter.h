#pragma once
// Starts a drag of the package list's selected rows when the left button, pressed on a selected
// row, moves beyond the platform's drag distance (the list's begin-drag notification). A plain
// press on a row that is already selected keeps the selection until the button is released
// without a drag, so that several selected rows can be dragged together.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QAbstractItemView;

namespace zpk::ui {

class CListDragStarter : public QObject {
  public:
    // `begin_drag` runs when a drag should start (the view's begin-drag step); the starter
    // belongs to `owner`.
    CListDragStarter(QObject* owner, QAbstractItemView* list, std::function<void()> begin_drag);
    // Leaves the list's viewport first: a filter is otherwise still asked while this object
    // is half destroyed.
    ~CListDragStarter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> begin_drag_;
    QAbstractItemView* list_;
    // Compared only: the list may be half destroyed when it sends events.
    QPointer<QObject> viewport_;
    QPoint press_;
    bool armed_ = false;     // a left press on a row: a move may start a drag
    bool deferred_ = false;  // the press's click on a selected row waits for the release
};

}  // namespace zpk::ui
