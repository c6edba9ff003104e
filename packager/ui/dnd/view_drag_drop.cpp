// The package view's drag and drop: rows dragged out as local files, local files dropped in.
#include <QDrag>
#include <QDropEvent>
#include <QPointer>
#include <QTreeView>

#include "dropped_paths.h"
#include "package_drop_source.h"
#include "packager_view.h"
#include "platform/debug_out.h"
#include "platform/last_error.h"
#include "prompter.h"
#include "ui_strings.h"
#include "zpk/safe_path.h"

namespace zpk::ui {

std::unique_ptr<CPackageDragData> CPackagerView::MakeDragData() {
    services::CPackageContext& context = doc_->GetContext();
    if (!frame_->IsIdle() || !context.IsOpen()) return nullptr;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return nullptr;
    // Each drag gets a private folder of its own, made now: the offered paths lie in it.
    const std::string folder = MakeDragFolder();
    if (folder.empty()) {
        GetPrompter().Message(
            this,
            QStringLiteral("The drag cannot start: its folder cannot be made (%1).")
                .arg(QString::fromUtf8(GetLastErrorReason())),
            LoadString(57344), MsgIcon::kStop);
        return nullptr;
    }
    const std::string under = folder.substr(0, folder.size() - 1);
    auto source = std::make_shared<CPackageDropSource>();
    source->SetTempDirectory(folder);
    source->SetContext(&context);
    // The files are asked for during the drag, or by a late target after it: only the package
    // the drag came from, while no task runs, is extracted from.
    const std::string package = context.GetPackagePath();
    source->SetRunner([view = QPointer<CPackagerView>(this),
                       package](std::unique_ptr<services::PackageTask> task) -> uint32_t {
        if (view == nullptr || !view->frame_->IsIdle() || !view->doc_->GetContext().IsOpen() ||
            view->doc_->GetContext().GetPackagePath() != package) {
            return kRefusedBusy;  // the package is not there to extract from now
        }
        return view->frame_->RunDragTask(std::move(task));
    });
    source->SetTaskMaker([view = QPointer<CPackagerView>(this)] {
        return view != nullptr ? view->frame_->NewDragTask() : nullptr;
    });
    QStringList refused;
    for (int row : rows) {
        const QString name = RowText(row, 0);
        QString entry = ItemPath(row);
        if (!RowIsFile(row)) entry += QLatin1Char('\\');
        // Offered exactly where the extraction writes; a name that join refuses ("..", which
        // would offer the drag's whole folder) stays out of the drag.
        std::string temp;
        SafePathRefusal why = SafePathRefusal::None;
        if (!JoinVirtualPathUnder(under, name.toStdString(), &temp, &why)) {
            refused << QStringLiteral("%1 (%2)").arg(name,
                                                     QString::fromUtf8(SafePathRefusalText(why)));
            continue;
        }
        DebugOutput(temp);
        source->AddEntry(temp, entry.toStdString());
    }
    if (!refused.isEmpty()) {
        GetPrompter().MessageWithNames(this,
                                       QStringLiteral("These entries are left out of the drag: "
                                                      "their names cannot be local file names."),
                                       LoadString(57344), MsgIcon::kWarning, refused);
    }
    if (source->TempPaths().empty()) {
        RemoveDragFolderIfEmpty(folder);
        return nullptr;
    }
    return std::make_unique<CPackageDragData>(std::move(source));
}

void CPackagerView::OnListBeginDrag() {
    std::unique_ptr<CPackageDragData> data = MakeDragData();
    if (!data) return;
    const std::shared_ptr<CPackageDropSource> source = data->shared_source();
    // Qt deletes the drag (and its data) once the platform is done with it.
    auto* drag = new QDrag(this);
    data->SetOwner(drag);
    drag->setMimeData(data.release());
    connect(drag, &QDrag::actionChanged, this,
            [source](Qt::DropAction action) { source->GiveFeedback(action); });
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // Extracted copies stay for targets that read late; a folder nobody asked for goes now.
    RemoveDragFolderIfEmpty(source->GetTempDirectory());
    list_->viewport()->update();
}

bool CPackagerView::OnDragEnter(QDragEnterEvent* event) { return OnDragOver(event); }

bool CPackagerView::OnDragOver(QDragMoveEvent* event) {
    if (!IsAcceptableDrop(event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void CPackagerView::OnDragLeave(QDragLeaveEvent* event) { event->accept(); }

bool CPackagerView::OnDrop(QDropEvent* event) {
    if (!PackDroppedFiles(event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

bool CPackagerView::PackDroppedFiles(const QMimeData* data) {
    if (!IsAcceptableDrop(data)) return false;
    if (!frame_->IsIdle()) return false;
    // The drop is accepted and ends here; the file list and the pack (or the open of a dropped
    // package) run once the platform has finished the drop. A modal dialog run inside the drop
    // leaves the platform's drag half done, and no drag out of the list starts afterwards.
    const QStringList paths = LocalDroppedPaths(data);
    CFrameServices* frame = frame_;
    const QPointer<QWidget> window = frame_->FrameWidget();
    QMetaObject::invokeMethod(
        window,
        [window, frame, paths] {
            if (window != nullptr) frame->OnDropFiles(paths);
        },
        Qt::QueuedConnection);
    return true;
}

void CPackagerView::dragEnterEvent(QDragEnterEvent* event) { OnDragEnter(event); }
void CPackagerView::dragMoveEvent(QDragMoveEvent* event) { OnDragOver(event); }
void CPackagerView::dragLeaveEvent(QDragLeaveEvent* event) { OnDragLeave(event); }
void CPackagerView::dropEvent(QDropEvent* event) { OnDrop(event); }

}  // namespace zpk::ui
