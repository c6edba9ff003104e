#pragma once
// CSSplitter: two panes and a movable bar between them, for the package view (tree beside
// list) and the table viewer. The bar is 3 pixels wide. Escape while the bar is dragged ends the
// drag: a band-drawing splitter leaves its panes where they were, a live one where the drag
// left them; either way the key goes no further, so it never closes the dialog underneath.
#include <QPointF>
#include <QSplitter>
#include <QSplitterHandle>

namespace zpk::ui {

class CSSplitter : public QSplitter {
  public:
    // `id` keys the bar's place in the profile ("splt/init_v<id>/VertSplitPos").
    CSSplitter(Qt::Orientation orientation, int id, QWidget* parent = nullptr);
    ~CSSplitter() override;

    // The vertical bar's place from the profile (2 x the left minimum the first time), and back.
    void RestorePosition();
    void SavePosition();

    // Takes the band away (band-drawing mode; the handles call it when a drag is cancelled).
    void HideBand() { setRubberBand(-1); }

  protected:
    QSplitterHandle* createHandle() override;

  private:
    int id_;
};

// The bar of a CSSplitter: a drag it started is cancelled by Escape.
class CSSplitterHandle : public QSplitterHandle {
  public:
    CSSplitterHandle(Qt::Orientation orientation, CSSplitter* parent);
    ~CSSplitterHandle() override;
    bool Dragging() const { return dragging_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CancelDrag();
    void StopWatchingKeys();

    CSSplitter* splitter_;
    bool dragging_ = false;
    // Escape ended the drag: the moves and the release of the same press are let go.
    bool cancelled_ = false;
    bool watching_ = false;
    QPointF press_local_;
    QPointF press_global_;
};

}  // namespace zpk::ui
