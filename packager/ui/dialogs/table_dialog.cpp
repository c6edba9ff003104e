// The table viewer.
#include "dialogs/table_dialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "dialogs.h"
#include "fixed_font.h"
#include "packager_view.h"
#include "ui_strings.h"
#include "zpk/file_interface.h"

namespace zpk::ui {

namespace {

// The two ids serve both as constructor arguments of the splitters and as part of the settings
// keys in RestoreSplitters and SaveSplitters. Changing one means the bar position stored under the
// old id is no longer found, and the default applies.
constexpr int kLeftSplitterId = 50004;
constexpr int kRightSplitterId = 50005;
constexpr int kDefaultLeftWidth = 200;     // 2 x the left minimum
constexpr int kDefaultBottomHeight = 200;  // 2 x the bottom minimum

// The length is passed along, so a text holding a zero byte is not cut there.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QSettings cannot be copied, so this relies on the returned temporary being built directly in the
// caller's variable. The destructor of that variable writes out pending changes.
QSettings Profile() { return QSettings(QStringLiteral("Varnhold"), QStringLiteral("Packager")); }

// Shows busy while the bitmap view is built.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to a scope keeps that balance on early returns and exceptions too.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time when it is destroyed.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// The item list: texts made as rows are drawn.
class TableItemModel : public QAbstractTableModel {
  public:
    // Only the addresses are kept. The dialog fills or sorts the data behind them later and then
    // has to tell the model, here through SetCount.
    TableItemModel(const TableSnapshot* snapshot, const std::vector<EntryRow>* items,
                   QObject* parent)
        : QAbstractTableModel(parent), snapshot_(snapshot), items_(items) {}
    // The count includes three rows that are not files: the header, the hash table and the bitmap.
    // The reset clears the view's selection, so a row has to be selected after this call, not
    // before.
    void SetCount(int count) {
        beginResetModel();
        count_ = count;
        endResetModel();
    }
    // A valid parent means a cell was asked for its children. The table is flat, so the answer is
    // zero.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : count_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 1;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return Text(ItemText(*snapshot_, *items_, static_cast<size_t>(index.row()), snapshot_));
    }
    // An empty string is returned on purpose, because the base class would answer with the section
    // number.
    QVariant headerData(int, Qt::Orientation, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }

  private:
    const TableSnapshot* snapshot_;
    const std::vector<EntryRow>* items_;
    int count_ = 0;
};

// The raw table: one row per used hash slot, texts made as rows are drawn, only while the hash
// table item is selected.
class RawTableModel : public QAbstractTableModel {
  public:
    // `showing` is called for each cell text that is asked for, so it has to be cheap and reflect
    // the current selection.
    RawTableModel(const TableSnapshot* snapshot, const std::vector<EntryRow>* rows,
                  std::function<bool()> showing, QObject* parent)
        : QAbstractTableModel(parent),
          snapshot_(snapshot),
          rows_(rows),
          showing_(std::move(showing)) {}
    // Forgets the arrow as well, so the headers come back with plain names. The sort state lives
    // in the dialog and is not touched here.
    void Reset(int columns, int count) {
        beginResetModel();
        columns_ = columns;
        count_ = count;
        arrow_column_ = -1;
        endResetModel();
    }
    // Enough after a reordering, since the number of rows stays the same and column widths
    // survive. With no rows, the last index would be invalid, hence the check.
    void Redraw() {
        if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, columns_ - 1));
    }
    // A column of -1 matches no section and so removes the arrow. The signal spans all columns
    // because the one that loses its arrow must be repainted too.
    void SetArrow(int column, const QString& arrow) {
        arrow_column_ = column;
        arrow_ = arrow;
        emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : count_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : columns_;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || columns_ != kRawColumns) return {};
        // count_ is a copy taken at the last Reset while the vector belongs to the dialog, so the
        // row is checked against the vector's present size before it is used.
        if (!showing_() || static_cast<size_t>(index.row()) >= rows_->size()) return {};
        return Text(
            RawCell(*snapshot_, (*rows_)[static_cast<size_t>(index.row())], index.column()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
        if (columns_ != kRawColumns) return QString();
        QString name = QString::fromLatin1(RawColumnName(section));
        if (section == arrow_column_ && !arrow_.isEmpty()) name += QLatin1Char(' ') + arrow_;
        return name;
    }

  private:
    const TableSnapshot* snapshot_;
    const std::vector<EntryRow>* rows_;
    std::function<bool()> showing_;
    // One blank column stands in until the first Reset brings kRawColumns. OnCustomDraw recognises
    // this state by the column count.
    int columns_ = 1;
    int count_ = 0;
    int arrow_column_ = -1;
    QString arrow_;
};

// The order matters: models first, then the connections, then the data. Selecting row 0 at the end
// fires currentRowChanged, which reaches OnItemChanged and fills the parameter list, so everything
// that path uses must already exist. Widgets created without a parent become owned by the
// splitters when they are added.
CTableDialog::CTableDialog(CPackagerDoc* doc, QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      item_list_(new QTableView),
      parameter_list_(new QTreeWidget),
      raw_table_(new QTableView),
      left_splitter_(new CSSplitter(Qt::Horizontal, kLeftSplitterId, this)),
      right_splitter_(new CSSplitter(Qt::Vertical, kRightSplitterId)) {
    setObjectName(QStringLiteral("dialog_323"));
    setWindowTitle(QStringLiteral("ZPK Table Viewer"));
    setSizeGripEnabled(true);
    item_list_->setObjectName(QStringLiteral("list_50001"));
    parameter_list_->setObjectName(QStringLiteral("list_50002"));
    raw_table_->setObjectName(QStringLiteral("list_50003"));
    left_splitter_->setObjectName(QStringLiteral("splitter_50004"));
    right_splitter_->setObjectName(QStringLiteral("splitter_50005"));

    item_model_ = new TableItemModel(&snapshot_, &item_rows_, this);
    // The lambda reads selected_item_ on each call, so the raw table's texts vanish as soon as
    // another row than the hash table's is selected.
    raw_model_ = new RawTableModel(
        &snapshot_, &raw_rows_, [this] { return selected_item_ == ItemCount() + 1; }, this);
    for (QTableView* list : {item_list_, raw_table_}) {
        list->setFont(GetFixedFont());
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setShowGrid(true);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->verticalHeader()->hide();
        list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
        list->setWordWrap(false);
    }
    item_list_->setModel(item_model_);
    item_list_->horizontalHeader()->hide();
    item_list_->setColumnWidth(0, 200);
    raw_table_->setModel(raw_model_);
    raw_table_->setColumnWidth(0, 500);
    raw_table_->horizontalHeader()->setSectionsClickable(true);
    parameter_list_->setFont(GetFixedFont());
    parameter_list_->setRootIsDecorated(false);
    parameter_list_->setUniformRowHeights(true);
    parameter_list_->setAllColumnsShowFocus(true);
    ResetParameterList({QStringLiteral("Parameter"), QStringLiteral("Value")}, {200, 400});

    // Bar moves draw a band and place the panes on release, as the viewer always did.
    right_splitter_->addWidget(parameter_list_);
    right_splitter_->addWidget(raw_table_);
    right_splitter_->setOpaqueResize(false);
    parameter_list_->setMinimumHeight(100);
    raw_table_->setMinimumHeight(100);
    left_splitter_->addWidget(item_list_);
    left_splitter_->addWidget(right_splitter_);
    left_splitter_->setOpaqueResize(false);
    item_list_->setMinimumWidth(100);
    right_splitter_->setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(left_splitter_);

    // Has to come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(item_list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) OnItemChanged(current.row());
            });
    connect(raw_table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnTableColumnClick(column); });
    connect(parameter_list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        OnDetailDblClk(parameter_list_->indexOfTopLevelItem(item));
    });
    connect(left_splitter_, &QSplitter::splitterMoved, this, [this] { OnCustomDraw(); });

    // The main window's place, then centred where it was.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("main_frame")) {
            setGeometry(top->geometry());
            break;
        }
    }
    // Without a document or an open archive both lists stay empty, and OnItemChanged ignores every
    // row because has_archive is false.
    if (doc_ != nullptr) {
        snapshot_ = TakeTableSnapshot(doc_->GetContext());
        if (snapshot_.has_archive) {
            item_rows_ = CollectRows(snapshot_);
            // Copied before the item list is sorted, so the raw table starts in the order
            // CollectRows gave.
            raw_rows_ = item_rows_;
            SortItemRows(snapshot_, &item_rows_);
            item_model_->SetCount(ItemCount() + 3);
            item_list_->selectRow(0);
        }
    }
}

CTableDialog::~CTableDialog() = default;

void CTableDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The saved positions are applied once, at the first show, when the splitters have a real
    // size. Later shows keep the bars where the user left them.
    if (!restored_) {
        restored_ = true;
        RestoreSplitters();
    }
    OnCustomDraw();
}

void CTableDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);  // the splitters have their new size by now
    OnCustomDraw();
}

void CTableDialog::done(int result) {
    // Saved before the base class hides the dialog: SaveSplitters reads the raw table's height
    // only while that table is visible.
    SaveSplitters();
    QDialog::done(result);
}

void CTableDialog::RestoreSplitters() {
    QSettings settings = Profile();
    const int left = settings
                         .value(QStringLiteral("splt/init_v%1/VertSplitPos").arg(kLeftSplitterId),
                                kDefaultLeftWidth)
                         .toInt();
    bottom_height_ = settings
                         .value(QStringLiteral("splt/init_h%1/HorizSplitPos").arg(kRightSplitterId),
                                kDefaultBottomHeight)
                         .toInt();
    // The right pane is given at least 200. With a splitter 605 wide, a bar of 5 and left = 200,
    // the panes get 200 and 400; with left = 500 the total is raised to 700 and the right pane
    // asks for 200.
    const int width = std::max(left_splitter_->width() - left_splitter_->handleWidth(), left + 200);
    left_splitter_->setSizes({left, width - left});
    // If the raw table is hidden now, bottom_height_ waits until SetBottomPaneShown(true) places
    // it.
    if (raw_table_->isVisible()) PlaceBottomPane();
}

void CTableDialog::SaveSplitters() {
    // A dialog that was never shown has not loaded the stored positions, and saving would
    // overwrite them with meaningless sizes.
    if (!restored_) return;
    QSettings settings = Profile();
    const QList<int> left = left_splitter_->sizes();
    if (!left.isEmpty() && left.front() > 0) {
        settings.setValue(QStringLiteral("splt/init_v%1/VertSplitPos").arg(kLeftSplitterId),
                          left.front());
    }
    // While the pane is hidden, the height remembered when it was last hidden is stored instead.
    if (raw_table_->isVisible() && raw_table_->height() > 0) bottom_height_ = raw_table_->height();
    settings.setValue(QStringLiteral("splt/init_h%1/HorizSplitPos").arg(kRightSplitterId),
                      bottom_height_);
}

void CTableDialog::SetBottomPaneShown(bool shown) {
    // Asked relative to the splitter, so the answer is right even before the dialog is on screen,
    // as when the constructor selects the header row.
    if (shown == raw_table_->isVisibleTo(right_splitter_)) return;
    if (!shown) {
        // Remembers the height the user dragged to, so the next time the pane is shown it comes
        // back at that size.
        if (raw_table_->height() > 0 && raw_table_->isVisible())
            bottom_height_ = raw_table_->height();
        raw_table_->hide();
        return;
    }
    raw_table_->show();
    PlaceBottomPane();
}

void CTableDialog::PlaceBottomPane() {
    // The sizes must add up to what the panes share, or the splitter scales them.
    right_splitter_->refresh();  // takes the bar of a pane just shown into account
    // With a height of 605, a bar of 5 and bottom_height_ of 200, the panes get 400 and 200. If
    // the remembered height does not fit, the splitter's own division is left alone.
    const int height = right_splitter_->height() - right_splitter_->handleWidth();
    if (height > bottom_height_)
        right_splitter_->setSizes({height - bottom_height_, bottom_height_});
}

// All views share this one list, so each starts here. Clearing deletes the old items, and any
// pointer to one is dead afterwards. The column count is set before the widths, which need
// existing columns.
void CTableDialog::ResetParameterList(const QStringList& headers, const std::vector<int>& widths) {
    parameter_list_->clear();
    parameter_list_->setColumnCount(static_cast<int>(headers.size()));
    parameter_list_->setHeaderLabels(headers);
    for (size_t i = 0; i < widths.size(); ++i) {
        parameter_list_->setColumnWidth(static_cast<int>(i), widths[i]);
    }
}

void CTableDialog::AddTextRow(const std::string& text) {
    // Building the item with the list as its parent appends it and hands over ownership.
    auto* item = new QTreeWidgetItem(parameter_list_);
    item->setText(0, Text(text));
}

void CTableDialog::AddParameterRow(const std::string& label, const std::string& value) {
    auto* item = new QTreeWidgetItem(parameter_list_);
    item->setText(0, Text(label));
    item->setText(1, Text(value));
}

// In a two-column view, label and value are joined by a tab; in a one-column view the line stands
// alone.
QStringList CTableDialog::ParameterTexts() const {
    QStringList texts;
    for (int i = 0; i < parameter_list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = parameter_list_->topLevelItem(i);
        texts << (parameter_list_->columnCount() > 1
                      ? item->text(0) + QLatin1Char('\t') + item->text(1)
                      : item->text(0));
    }
    return texts;
}

// Maps a list row to a view. With ItemCount() of 5, row 0 is the header, rows 1 to 5 are files at
// item_rows_ 0 to 4, row 6 is the hash table and row 7 the bitmap; anything beyond is ignored.
void CTableDialog::OnItemChanged(int index) {
    if (index < 0 || !snapshot_.has_archive) return;
    const int n = ItemCount();
    if (index > n + 2) return;
    // Set before the view is built: ShowHashTable measures its columns from the raw model's texts,
    // which are empty unless this already names the hash table row.
    selected_item_ = index;
    if (index == 0) {
        ShowHeader();
    } else if (index == n + 1) {
        ShowHashTable();
    } else if (index == n + 2) {
        ShowBitmap();
    } else {
        ShowFileInfo(item_rows_[static_cast<size_t>(index - 1)]);
    }
}

void CTableDialog::ShowHeader() {
    ResetParameterList({QStringLiteral("Parameter"), QStringLiteral("Value")}, {200, 400});
    SetBottomPaneShown(false);
    for (const auto& [label, value] : HeaderRows(snapshot_.header)) AddParameterRow(label, value);
}

void CTableDialog::ShowHashTable() {
    ResetParameterList({QStringLiteral("Parameter"), QStringLiteral("Value")}, {200, 400});
    SetBottomPaneShown(true);
    if (!snapshot_.has_archive) return;
    for (const auto& [label, value] : HashTableRows(snapshot_.het)) AddParameterRow(label, value);
    if (raw_rows_.empty()) raw_rows_ = CollectRows(snapshot_);
    // The model's row count is refreshed here from the vector, so it must follow any collecting of
    // rows.
    raw_model_->Reset(kRawColumns, static_cast<int>(raw_rows_.size()));
    // Its columns are made anew with their plain names; the rows keep their order and the sort
    // its state. The widths are the least a column gets: one whose texts need more in the fixed
    // font gets that, so no hex number shows cut.
    for (int column = 0; column < kRawColumns; ++column) {
        raw_table_->resizeColumnToContents(column);
        raw_table_->setColumnWidth(
            column, std::max(RawColumnWidth(column), raw_table_->columnWidth(column)));
    }
}

void CTableDialog::ShowBitmap() {
    if (!snapshot_.has_archive) return;
    // Declared after the early return, so the busy cursor appears only when there is something to
    // build, and it ends with the function.
    WaitCursor wait;
    SetBottomPaneShown(false);
    ResetParameterList({QString()}, {200});
    parameter_list_->setColumnWidth(0, std::max(200, parameter_list_->viewport()->width() - 40));
    // One list row is added for each line, in order. OnDetailDblClk compares row numbers with
    // kFirstBlockMapLine, so adding or dropping rows here would shift what it opens.
    for (const std::string& line : BitmapLines(snapshot_)) AddTextRow(line);
}

void CTableDialog::ShowFileInfo(const EntryRow& row) {
    SetBottomPaneShown(false);
    ResetParameterList({QString()}, {200});
    parameter_list_->setColumnWidth(0, std::max(200, parameter_list_->viewport()->width() - 40));
    // row.row is an index into snapshot_.rows, not a position in the sorted item list.
    if (!snapshot_.has_archive || row.row >= snapshot_.rows.size()) return;
    const std::string& name = snapshot_.rows[row.row].name;
    FileDetail detail;
    // The archive is used only inside the callback; what the view needs is copied into detail. If
    // the file cannot be opened, detail keeps its defaults and the lines are still made.
    doc_->GetContext().ReadArchive([&](TNZPKArchive* archive) {
        ZPKArchiveInterface* package = GetPackageInterface(archive);
        if (package == nullptr || name.empty()) return;
        if (ZPKFileInterface* file = package->OpenFile(name.c_str())) {
            detail.opened = true;
            detail.piece_size = file->GetPieceSize();
            detail.piece_count = file->GetPieceCount();
            detail.first_piece = file->GetFirstPieceIndex();
            package->CloseFile(file);
        }
        uint32_t chain_index = 0, row_index = 0;
        // Looked up separately from opening, so the block index can be filled even for a file that
        // did not open. The chain index is required by the call but not used.
        if (package->GetFileLocation(name.c_str(), &chain_index, &row_index)) {
            detail.data_block_index = row_index;
        }
    });
    // Must precede FileInfoLines, which reads the snapshot that this call is given to fill.
    LoadPieceDigests(doc_->GetContext(), &snapshot_);
    for (const std::string& line : FileInfoLines(snapshot_, row, detail)) AddTextRow(line);
}

// Clicks on one column cycle through unsorted, state 1, state 2 and back. A column other than the
// remembered one first drops to unsorted and is only remembered: with column 0 remembered, clicks
// on column 2 give states 0, 1, 2, 0, 1.
void CTableDialog::OnTableColumnClick(int column) {
    if (selected_item_ != ItemCount() + 1 || !IsSortableRawColumn(column)) return;
    if (sort_state_ == 0) {
        sort_state_ = column == sort_column_ ? 1 : 0;
    } else if (sort_state_ == 1) {
        sort_state_ = column == sort_column_ ? 2 : 0;
    } else {
        sort_state_ = 0;
    }
    if (sort_state_ == 0) {
        // Sorting works in place and loses the original order, so the unsorted state is regained
        // by collecting the rows again from the snapshot.
        raw_rows_ = CollectRows(snapshot_);
    } else {
        SortRawRows(snapshot_, column, sort_state_ == 2, &raw_rows_);
    }
    sort_column_ = column;
    raw_model_->SetArrow(sort_state_ == 0 ? -1 : column,
                         sort_state_ == 1 ? QStringLiteral("\u2191") : QStringLiteral("\u2193"));
    raw_model_->Redraw();
}

void CTableDialog::OnDetailDblClk(int row) {
    // Details exist only for the bitmap view, and only from its first block map line on; the lines
    // above that are ignored.
    if (selected_item_ != ItemCount() + 2 || row < kFirstBlockMapLine) return;
    const QTreeWidgetItem* item = parameter_list_->topLevelItem(row);
    if (item == nullptr) return;
    // The detail is derived from the displayed text itself, so the format of the bitmap lines and
    // BlockDetailText have to stay in step.
    const QString text = Text(BlockDetailText(item->text(0).toStdString()));
    CCmdDetailDialog detail(text, this);
    detail.setObjectName(QStringLiteral("block_map_detail"));
    detail.setWindowTitle(LoadString(183));
    detail.exec();
}

// Runs on show, on resize and when the left bar moves. The raw table is fitted only while it has
// its single blank column; afterwards the widths set by ShowHashTable, or by the user, are kept.
void CTableDialog::OnCustomDraw() {
    item_list_->resizeColumnToContents(0);
    if (raw_model_->columnCount() == 1) raw_table_->resizeColumnToContents(0);
}

}  // namespace zpk::ui
