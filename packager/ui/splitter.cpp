// The splitter and its bar.
#include "splitter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <algorithm>

namespace zpk::ui {

namespace {
constexpr int kBarWidth = 3;
}

CSSplitter::CSSplitter(Qt::Orientation orientation, int id, QWidget* parent)
    : QSplitter(orientation, parent), id_(id) {
    setHandleWidth(kBarWidth);
    // Without this a pane could be dragged down to nothing, taking its content out of sight.
    setChildrenCollapsible(false);
}

CSSplitter::~CSSplitter() = default;

QSplitterHandle* CSSplitter::createHandle() { return new CSSplitterHandle(orientation(), this); }

// Splits the width between the stored place and the rest, which is asked to be at least 200: with
// nothing stored and a widget 100 wide, position is 200, width becomes 400 and both panes get 200.
// QSplitter then scales these sizes to the space it really has.
void CSSplitter::RestorePosition() {
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    const int position =
        settings.value(QStringLiteral("splt/init_v%1/VertSplitPos").arg(id_), 200).toInt();
    const int width = std::max(this->width(), position + 200);
    setSizes({position, width - position});
}

void CSSplitter::SavePosition() {
    const QList<int> sizes = this->sizes();
    // A splitter with no panes has no place to store, and front() on an empty list is undefined.
    if (sizes.isEmpty()) return;
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    settings.setValue(QStringLiteral("splt/init_v%1/VertSplitPos").arg(id_), sizes.front());
}

CSSplitterHandle::CSSplitterHandle(Qt::Orientation orientation, CSSplitter* parent)
    : QSplitterHandle(orientation, parent), splitter_(parent) {}

CSSplitterHandle::~CSSplitterHandle() { StopWatchingKeys(); }

void CSSplitterHandle::mousePressEvent(QMouseEvent* event) {
    QSplitterHandle::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    cancelled_ = false;
    // Kept for CancelDrag, which needs a position for the release it makes up.
    press_local_ = event->position();
    press_global_ = event->globalPosition();
    // The key goes to whatever has the focus, so the whole program is watched while dragging.
    if (!watching_) {
        qApp->installEventFilter(this);
        watching_ = true;
    }
}

void CSSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
    // The button is still down after Escape, so moves keep arriving; the base must not see them,
    // as its drag has already ended.
    if (cancelled_) return;
    QSplitterHandle::mouseMoveEvent(event);
}

void CSSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        StopWatchingKeys();
        // CancelDrag has already given the base its release, so the real one is swallowed and the
        // flag cleared for the next press.
        if (cancelled_) {
            cancelled_ = false;
            return;
        }
    }
    QSplitterHandle::mouseReleaseEvent(event);
}

bool CSSplitterHandle::eventFilter(QObject* watched, QEvent* event) {
    if (dragging_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        CancelDrag();
        return true;
    }
    return QSplitterHandle::eventFilter(watched, event);
}

void CSSplitterHandle::CancelDrag() {
    dragging_ = false;
    // Stays set until the left button is really released or pressed again; calling the base
    // handler directly below skips the override, which would clear it.
    cancelled_ = true;
    StopWatchingKeys();
    // The base handle ends its drag only on a release, and a band-drawing splitter would then
    // place its bar where the band is: released as a live one, it moves nothing.
    const bool live = splitter_->opaqueResize();
    splitter_->setOpaqueResize(true);
    QMouseEvent release(QEvent::MouseButtonRelease, press_local_, press_global_, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QSplitterHandle::mouseReleaseEvent(&release);
    splitter_->setOpaqueResize(live);
    splitter_->HideBand();
}

void CSSplitterHandle::StopWatchingKeys() {
    if (!watching_) return;
    qApp->removeEventFilter(this);
    watching_ = false;
}

}  // namespace zpk::ui
