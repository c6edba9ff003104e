#pragma once
// Starts a drag of the package list's selected rows when the left button, pressed on a selected
// row, moves beyond the platform's drag distance (the list's begin-drag notification). A plain
// press on a row that is already selected keeps the selection until the button is released
// without a drag, so that several selected rows can be dragged together. Such a press never
// reaches the list, which takes a double click only on the row its own last press went to: so
// every double click on a row is taken here instead, the row becoming the selection as after
// a click.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QAbstractItemView;

namespace zpk::ui {

class CListDragStarter : public QObject {
  public:
    // `begin_drag` runs when a drag should start (the view's begin-drag step), `double_click`
    // for a double click on a row (the list's double-click notification); the starter belongs
    // to `owner`.
    CListDragStarter(QObject* owner, QAbstractItemView* list, std::function<void()> begin_drag,
                     std::function<void(const QModelIndex&)> double_click);
    // Leaves the list's viewport first: a filter is otherwise still asked while this object
    // is half destroyed.
    ~CListDragStarter() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> begin_drag_;
    std::function<void(const QModelIndex&)> double_click_;
    QAbstractItemView* list_;
    // Compared only: the list may be half destroyed when it sends events.
    QPointer<QObject> viewport_;
    QPoint press_;
    bool armed_ = false;     // a left press on a row: a move may start a drag
    bool deferred_ = false;  // the press's click on a selected row waits for the release
};

}  // namespace zpk::ui
