#include "dropped_paths.h"

#include <QMimeData>
#include <QUrl>

#include "local_path_text.h"
#include "package_drop_source.h"

namespace zpk::ui {

QStringList LocalDroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || IsOwnDragData(data) || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        // The path's bytes as the URL carries them (percent-encoded): toLocalFile would turn a
        // name that is not UTF-8 into other text, which names no file.
        QString path = url.host().isEmpty()
                           ? LocalPathText(QByteArray::fromPercentEncoding(
                                               url.path(QUrl::FullyEncoded).toLatin1())
                                               .toStdString())
                           : url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

bool IsOwnDragData(const QMimeData* data) {
    return data != nullptr && data->hasFormat(QString::fromLatin1(kPackageDragMimeType));
}

bool IsAcceptableDrop(const QMimeData* data) {
    // The private type is looked at first: our own drag's files are never asked for.
    return data != nullptr && !IsOwnDragData(data) && data->hasUrls() &&
           !LocalDroppedPaths(data).isEmpty();
}

}  // namespace zpk::ui
