#pragma once
// What a drop on our windows carries: the local files among its URLs, and whether it comes from
// a drag of our own view.
#include <QStringList>

class QMimeData;

namespace zpk::ui {

// The local paths of the data's URLs in their order, without a trailing '/'; others left out.
// Each keeps the bytes of its name (LocalPathText): LocalPathBytes gives them back.
QStringList LocalDroppedPaths(const QMimeData* data);
// True for data of a drag out of our own package list (it carries the private type).
bool IsOwnDragData(const QMimeData* data);
// Data our drop targets take: URLs, at least one a local file, and not our own drag.
bool IsAcceptableDrop(const QMimeData* data);

}  // namespace zpk::ui
