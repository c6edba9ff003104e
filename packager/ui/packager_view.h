#pragma once
// CPackagerDoc (the one package context of the window face) and CPackagerView (the package's
// folder tree beside an owner-data list of the selected folder's entries), with the splitter
// between them and the list's model, which fetches only the rows that are drawn.
#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "frame_services.h"
#include "services/file_info.h"
#include "services/package_context.h"
#include "shell_images.h"
#include "splitter.h"

class QTreeWidget;
class QTreeWidgetItem;
class QTreeView;
class QMimeData;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;

namespace zpk::ui {

class CPackagerDoc {
  public:
    explicit CPackagerDoc(CFrameServices* frame) : frame_(frame) {}
    services::CPackageContext& GetContext() { return context_; }
    const QString& GetPathName() const { return path_name_; }
    void SetPathName(const QString& path) { path_name_ = path; }

    // Opens a package on start-up or from the recent list: closes the current one directly.
    bool OnOpenDocument(const QString& path);
    // Closes what is open (under the close progress) and opens the chain.
    bool OpenPackageWithPatches(const QString& path, const std::vector<std::string>& patches,
                                bool read_only);
    bool OpenPackage(const QString& path, bool read_only) {
        return OpenPackageWithPatches(path, {}, read_only);
    }
    void ClosePackage();

  private:
    // After 2000000008 from an open: asks for the password and opens read-only as asked.
    // 0 opened; 1 wrong code ("code error!" shown); 2 cancelled.
    int OpenWithPassword(const QString& path, bool read_only);
    void Opened(const QString& path);

    CFrameServices* frame_;
    services::CPackageContext context_;
    QString path_name_;
};

// The list's model: a row count from the context; every text fetched on demand, one row kept.
class CPackageListModel : public QAbstractTableModel {
  public:
    CPackageListModel(CPackagerDoc* doc, std::function<QString()> directory,
                      std::function<bool()> idle, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetCount(int count);
    void Forget() { cached_index_ = -1; }
    void SetHeaderArrow(int column, const QString& arrow);
    void ResetHeaders();
    services::SortState sort_state = services::kSortPackageOrder;
    int sort_column = -1;
    // How many rows were fetched from the context (the drawn ones only).
    mutable uint64_t fetches = 0;

  private:
    bool Fetch(int row) const;

    CPackagerDoc* doc_;
    std::function<QString()> directory_;
    std::function<bool()> idle_;
    int count_ = 0;
    int arrow_column_ = -1;
    QString arrow_;
    mutable int cached_index_ = -1;
    mutable services::tagFileInfo cached_{};
    mutable QString cached_name_;
    mutable QString cached_type_;
    mutable int cached_image_ = kImageFile;  // index into the shared image list
    mutable bool cached_directory_ = false;
};

class CPackageDragData;

class CPackagerView : public QWidget {
  public:
    CPackagerView(CPackagerDoc* doc, CFrameServices* frame, QWidget* parent);

    CPackagerDoc* GetDocument() const { return doc_; }
    bool IsHiddenMode() const { return hidden_mode_; }
    static QString FormatSize(uint64_t bytes);
    // The tree selection's package path ("" for none or the root).
    QString GetSelectedTreePath() const;

    // Rebuilds tree and list from the root.
    void OnUpdate();
    void OnTreeSelChanged();
    void OnListColumnClick(int column);
    void OnListDblClk(const QModelIndex& index);
    void OnListRClick(const QPoint& pos);
    // Row `row` changed its selection or focus: pane 33201 shows the selected count, pane 0 the
    // row's path. -1 (a change of the whole list) leaves both as they are.
    void OnListItemChanged(int row);
    void ClearView();

    // Rows: selected rows in list order; texts of a row.
    std::vector<int> SelectedRows() const;
    QString RowText(int row, int column) const;
    bool RowIsFile(int row) const { return !RowText(row, 1).trimmed().isEmpty(); }
    QString ItemPath(int row) const;

    QTreeWidget* tree() const { return tree_; }
    QTreeView* list() const { return list_; }
    CPackageListModel* model() const { return model_; }
    CSSplitter* splitter() const { return splitter_; }

    // Drag and drop (dnd/view_drag_drop.cpp). A drag of the selected rows: its data is made with
    // the drag's own empty folder, which stays only when a target asked for the files.
    void OnListBeginDrag();
    std::unique_ptr<CPackageDragData> MakeDragData();
    bool OnDragEnter(QDragEnterEvent* event);
    bool OnDragOver(QDragMoveEvent* event);
    void OnDragLeave(QDragLeaveEvent* event);
    bool OnDrop(QDropEvent* event);
    // Local files dropped on the view go to the main window once the drop has ended (queued);
    // false when the data is refused.
    bool PackDroppedFiles(const QMimeData* data);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void InsertTreePath(QTreeWidgetItem* item, const std::vector<std::string>& subdirectories);

    CPackagerDoc* doc_;
    CFrameServices* frame_;
    QTreeWidget* tree_;
    QTreeView* list_;
    CPackageListModel* model_;
    CSSplitter* splitter_;
    bool hidden_mode_;
};

}  // namespace zpk::ui
