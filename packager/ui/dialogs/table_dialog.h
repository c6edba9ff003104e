#pragma once
// CTableDialog: "ZPK Table Viewer", a read-only inspector of the open package's raw structures
// for the hidden mode. Left, the item list (header, one row per used HET slot sorted by name,
// the hash table, the bitmap); right, the parameter list of the selected item over the raw
// table of the hash slots. The two lists on the left and at the bottom fetch their texts only
// as rows are drawn, from one snapshot of the package taken when the dialog starts.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "models/table_snapshot.h"
#include "splitter.h"

class QTableView;
class QTreeWidget;

namespace zpk::ui {

class CPackagerDoc;
class TableItemModel;
class RawTableModel;

class CTableDialog : public QDialog {
  public:
    explicit CTableDialog(CPackagerDoc* doc, QWidget* parent = nullptr);
    ~CTableDialog() override;

    // Shows item `index` of the item list on the right (what selecting it does).
    void OnItemChanged(int index);
    // A click on a raw table column header.
    void OnTableColumnClick(int column);
    // A double click on row `row` of the parameter list.
    void OnDetailDblClk(int row);
    // Refits the first columns after every placement of the left bar (opening, resizing, a
    // drag).
    void OnCustomDraw();

    QTableView* item_list() const { return item_list_; }
    QTreeWidget* parameter_list() const { return parameter_list_; }
    QTableView* raw_table() const { return raw_table_; }
    CSSplitter* left_splitter() const { return left_splitter_; }
    CSSplitter* right_splitter() const { return right_splitter_; }
    const TableSnapshot& snapshot() const { return snapshot_; }
    // The texts of the parameter list, one per row; a parameter row is "label\tvalue".
    QStringList ParameterTexts() const;
    int sort_state() const { return sort_state_; }
    int sort_column() const { return sort_column_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    int ItemCount() const { return static_cast<int>(item_rows_.size()); }
    void ShowHeader();
    void ShowHashTable();
    void ShowBitmap();
    void ShowFileInfo(const EntryRow& row);
    void ResetParameterList(const QStringList& headers, const std::vector<int>& widths);
    void AddTextRow(const std::string& text);
    void AddParameterRow(const std::string& label, const std::string& value);
    void SetBottomPaneShown(bool shown);
    void PlaceBottomPane();
    void RestoreSplitters();
    void SaveSplitters();

    CPackagerDoc* doc_;
    TableSnapshot snapshot_;
    std::vector<EntryRow> item_rows_;
    std::vector<EntryRow> raw_rows_;
    int sort_column_ = 0;
    int sort_state_ = 0;
    int selected_item_ = -1;
    int bottom_height_ = 200;
    bool restored_ = false;
    QTableView* item_list_;
    QTreeWidget* parameter_list_;
    QTableView* raw_table_;
    CSSplitter* left_splitter_;
    CSSplitter* right_splitter_;
    TableItemModel* item_model_;
    RawTableModel* raw_model_;
};

}  // namespace zpk::ui
