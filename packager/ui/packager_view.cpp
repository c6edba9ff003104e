// The document and the package view.
#include "packager_view.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "cmd_line_parser.h"
#include "dnd/list_drag_starter.h"
#include "packager_app.h"
#include "prompter.h"
#include "rollback_notice.h"
#include "size_text.h"
#include "ui_strings.h"
#include "zpk/zpk_errors.h"

namespace zpk::ui {

namespace {

// The bit in an item's flags that marks a folder; Fetch tests it.
constexpr uint32_t kDirectoryFlag = 0x08000000;
// Holds 0 in a tree node until InsertTreePath has added its children, then 0xFFFF.
constexpr int kTreeDataRole = Qt::UserRole;
// String ids of the headings, in column order; headerData loads them by section.
const int kColumnIds[5] = {146, 148, 531, 158, 147};

// Opens through `open`; then names every package that open rolled back (a change whose writer
// stopped before it ended was undone), so that the user learns the change is gone.
template <class Open>
uint32_t OpenTellingRollbacks(Open open) {
    std::vector<std::string> rolled_back;
    uint32_t code = 0;
    {
        // The inner block ends the notice before the message opens, so the list is complete and
        // nothing is added to it while the message is shown. The lambda writes to rolled_back,
        // which must outlive the notice.
        packager::CRollbackNoticeScope notice(
            [&](const std::string& path) { rolled_back.push_back(path); });
        code = open();
    }
    if (!rolled_back.empty()) {
        QString text = QStringLiteral("An unfinished change (its writer stopped) was rolled back:");
        for (const std::string& path : rolled_back) text += '\n' + QString::fromStdString(path);
        GetPrompter().Message(nullptr, text, LoadString(57344), MsgIcon::kWarning);
    }
    return code;
}

// Qt keeps override cursors on a stack, so each set needs its restore; the destructor does it on
// early returns as well, and scopes may be nested.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// ---- CPackagerDoc ----------------------------------------------------------------------------

void CPackagerDoc::Opened(const QString& path) {
    // Reached only after an open succeeded; a failed one leaves the former path in path_name_.
    path_name_ = path;
    frame_->AddRecentFile(path);
    frame_->SetFrameTitle(path);
}

// Returns 0 when the package is open, 1 when it failed and the user has been told, and 2 when the
// input was cancelled. After 1 the callers must not show a second message; after 2 they still hold
// the wrong-password code and report that.
int CPackagerDoc::OpenWithPassword(const QString& path, bool read_only) {
    QString typed;
    if (!GetPrompter().Input(nullptr, LoadString(188), LoadString(188) + QStringLiteral(": "),
                             &typed, 63, true)) {
        return 2;
    }
    const std::string local = path.toStdString();
    std::string password = typed.toStdString();
    // The text is tried exactly as typed first, since a password may really hold capitals. Only a
    // wrong-password answer leads to the second try: "Abc" is then tried as "abc".
    uint32_t code = context_.Open(local, read_only, password);
    if (code == ERROR_WRONG_PASSWORD) {
        // The command line lower-cases passwords (ASCII letters only, as it does every
        // argument), so a package locked there opens with the text lowered the same way.
        std::string lowered = packager::AsciiLower(password);
        // Text without capitals would only repeat the try that just failed.
        if (lowered != password) code = context_.Open(local, read_only, lowered);
        std::fill(lowered.begin(), lowered.end(), '\0');
    }
    std::fill(password.begin(), password.end(), '\0');
    // Holds the result of the last try. Any failure, not just a wrong password, ends in the same
    // message.
    if (code == 0) return 0;
    GetPrompter().Message(nullptr, QStringLiteral("code error!"), LoadString(57344),
                          MsgIcon::kStop);
    return 1;
}

bool CPackagerDoc::OnOpenDocument(const QString& path) {
    // The old package goes first, so when the new one can't be opened, the former one is not
    // brought back.
    context_.Close(true);
    uint32_t code = OpenTellingRollbacks(
        [&] { return context_.OpenWithPatches(path.toStdString(), {}, false, false); });
    if (code == ERROR_WRONG_PASSWORD) {
        const int answer = OpenWithPassword(path, true);
        // 0 clears the code so that the common success path below runs; 2 leaves it as it was, and
        // the general error message follows.
        if (answer == 0) code = 0;
        if (answer == 1) return false;
    }
    if (code == 0) {
        Opened(path);
        return true;
    }
    // String 530 contains "%s", which is replaced by the text of the error code.
    GetPrompter().Message(
        nullptr,
        LoadString(530).replace(
            QStringLiteral("%s"),
            QString::fromStdString(packager::CPackagerApp::FormatErrorMessage(code))),
        LoadString(57344), MsgIcon::kStop);
    return false;
}

bool CPackagerDoc::OpenPackageWithPatches(const QString& path,
                                          const std::vector<std::string>& patches, bool read_only) {
    // While a task runs nothing is touched. ClosePackage would return without closing in that
    // state, so the check has to come before it.
    if (!frame_->IsIdle()) return false;
    bool opened = false;
    {
        // Lives until the end of the inner block, so the cursor is restored before the views are
        // updated.
        WaitCursor wait;
        ClosePackage();
        // A package whose save failed stays open with its changes: nothing else opens over it.
        if (context_.IsOpen()) return false;
        uint32_t code = OpenTellingRollbacks([&] {
            return context_.OpenWithPatches(path.toStdString(), patches, read_only, false);
        });
        // The password is asked for only without patches: OpenWithPassword opens the package alone
        // and would silently drop them. With patches the wrong password is reported like other
        // errors.
        if (code == ERROR_WRONG_PASSWORD && patches.empty()) {
            const int answer = OpenWithPassword(path, read_only);
            if (answer == 0) code = 0;
            // UINT32_MAX stands for "failed, already told": the branch below still resets the
            // title but shows no second message.
            if (answer == 1) code = UINT32_MAX;  // "code error!" is shown
        }
        if (code == 0) {
            Opened(path);
            opened = true;
        } else {
            if (code != UINT32_MAX) {
                GetPrompter().Message(
                    nullptr,
                    LoadString(530).replace(
                        QStringLiteral("%s"),
                        QString::fromStdString(packager::CPackagerApp::FormatErrorMessage(code))),
                    LoadString(57344), MsgIcon::kStop);
            }
            // The earlier package is closed by now, so its path must not stay in the title.
            frame_->SetFrameTitle(LoadString(57344));
        }
    }
    // Needed after a failure too, since the views would otherwise still show the package that was
    // closed.
    frame_->UpdateAllViews();
    return opened;
}

void CPackagerDoc::ClosePackage() {
    // A busy frame makes this a silent no-op. Callers that need the package gone must check IsOpen
    // afterwards, as OpenPackageWithPatches does.
    if (!frame_->IsIdle()) return;
    if (context_.IsOpen()) {
        frame_->ClosePackageWithProgress();
        frame_->AddRecentFile(QString::fromStdString(context_.GetPackagePath()));
    }
    // Runs even when no package was open.
    frame_->UpdateAllViews();
}

// ---- the list's model ------------------------------------------------------------------------

CPackageListModel::CPackageListModel(CPackagerDoc* doc, std::function<QString()> directory,
                                     std::function<bool()> idle, QObject* parent)
    : QAbstractTableModel(parent),
      doc_(doc),
      directory_(std::move(directory)),
      idle_(std::move(idle)) {}

// The table is flat, so a valid parent has no rows. Without this test the tree view would take
// each row to have the whole list as its children.
int CPackageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_;
}

int CPackageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 5;
}

void CPackageListModel::SetCount(int count) {
    beginResetModel();
    // After a reset the same row number can mean another item, so the kept row is dropped before
    // the view asks again.
    cached_index_ = -1;
    count_ = count;
    endResetModel();
}

void CPackageListModel::SetHeaderArrow(int column, const QString& arrow) {
    arrow_column_ = column;
    arrow_ = arrow;
    // All five headings are redrawn, because the arrow may have left another column.
    emit headerDataChanged(Qt::Horizontal, 0, 4);
}

// Column -1 matches no section, so no heading shows an arrow.
void CPackageListModel::ResetHeaders() { SetHeaderArrow(-1, QString()); }

QVariant CPackageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 4) return {};
    if (role == Qt::TextAlignmentRole) {
        // The two size columns are right-aligned, as their cells are in data.
        return QVariant::fromValue((section == 1 || section == 2 ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) return {};
    QString text = LoadString(kColumnIds[section]);
    // In package order the arrow is empty and the heading shows its plain text.
    if (section == arrow_column_ && !arrow_.isEmpty()) text += QStringLiteral("   ") + arrow_;
    return text;
}

// Keeps one row. The view asks for a row cell by cell and role by role, and only the first request
// reads the package. False means busy or closed; an item that can't be read still returns true and
// becomes an empty row.
bool CPackageListModel::Fetch(int row) const {
    if (row == cached_index_) return true;
    services::CPackageContext& context = doc_->GetContext();
    // Idle first: a row drawn while a task runs must not wait for the context's lock (the
    // window would freeze until the task lets go of it).
    if (!idle_() || !context.IsOpen()) return false;
    // Set before the read, so that a row that fails is not read again for each of its cells. The
    // price is that whoever changes the list or its order must drop the kept row, as SetCount
    // does.
    cached_index_ = row;
    cached_ = {};
    ++fetches;
    // The directory is asked for at the moment of the read, so the tree's selection must match the
    // folder last passed to RefreshList. A negative sort column is no valid value for the cast and
    // is taken as 0.
    const bool ok = context.GetItemText(
        directory_().toStdString(), static_cast<uint32_t>(row), &cached_, sort_state,
        static_cast<services::SortColumn>(std::max(sort_column, 0)));
    if (!ok) {
        // A row that can't be read is treated as a folder, which leaves its size and flags cells
        // empty; image -1 replaces the former row's icon.
        cached_name_.clear();
        cached_directory_ = true;
        cached_image_ = -1;
        return true;
    }
    cached_name_ = QString::fromStdString(services::GetFileInfoName(cached_));
    // Keeps what follows the last backslash: "units\human\a.txt" is shown as "a.txt".
    cached_name_ = cached_name_.section(QLatin1Char('\\'), -1);
    cached_directory_ = (cached_.flags & kDirectoryFlag) != 0;
    cached_image_ = kImageFolder;
    if (!cached_directory_) {
        cached_image_ = kImageFile;  // kept when the name has no extension
        GetFileTypeInfo(cached_name_, &cached_type_, &cached_image_);
    }
    return true;
}

QVariant CPackageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    // Roles the model doesn't serve are turned away before Fetch, so they never cause a read.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::TextAlignmentRole) {
        return {};
    }
    // Needs no item, so it is answered even while a task runs.
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(
            (index.column() == 1 || index.column() == 2 ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
    }
    // While a task runs nothing is filled, the kept row included: every row shows empty.
    if (!idle_() || !Fetch(index.row())) return {};
    if (role == Qt::DecorationRole) {
        // The icon belongs to the name column alone.
        if (index.column() != 0) return {};
        return GetImageList().Icon(cached_image_);
    }
    switch (index.column()) {
        case 0:
            return cached_name_;
        case 1:
            return cached_directory_ ? QString() : CPackagerView::FormatSize(cached_.size);
        case 2:
            return cached_directory_ ? QString() : CPackagerView::FormatSize(cached_.stored_size);
        case 3:
            return cached_directory_ ? LoadString(164) : cached_type_;
        case 4:
            return cached_directory_
                       ? QString()
                       : QString::fromStdString(
                             services::CPackageContext::FormatFileFlags(cached_.flags));
        default:
            return {};
    }
}

// ---- CPackagerView ---------------------------------------------------------------------------

CPackagerView::CPackagerView(CPackagerDoc* doc, CFrameServices* frame, QWidget* parent)
    : QWidget(parent),
      doc_(doc),
      frame_(frame),
      tree_(new QTreeWidget()),
      list_(new QTreeView()),
      splitter_(new CSSplitter(Qt::Horizontal, 50003, this)),
      hidden_mode_(QFileInfo::exists(QStringLiteral("Plumtreegarden"))) {
    // The model gets functions rather than values, because both the selected folder and the idle
    // state change while it lives.
    model_ = new CPackageListModel(
        doc_, [this] { return GetSelectedTreePath(); }, [this] { return frame_->IsIdle(); }, this);
    tree_->setObjectName(QStringLiteral("tree_50001"));
    tree_->setHeaderHidden(true);
    list_->setObjectName(QStringLiteral("list_50002"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);  // only the drawn rows are asked for
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setAllColumnsShowFocus(true);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    const int widths[5] = {350, 100, 100, 150, 100};
    for (int i = 0; i < 5; ++i) list_->header()->resizeSection(i, widths[i]);
    splitter_->setObjectName(QStringLiteral("splitter_50003"));
    splitter_->setOpaqueResize(true);  // live resizing
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitter_->SavePosition(); });
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);
    // The tree keeps the width from the profile when the window grows; the list takes the rest.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    tree_->setMinimumWidth(100);
    list_->setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    // Comes after both panes were added, as a stored width needs panes to apply to.
    splitter_->RestorePosition();

    // OnUpdate and ClearView block the tree's signals, so this answers the user's choices and the
    // jump made by OnListDblClk, not the rebuilding of the tree.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnTreeSelChanged(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnListColumnClick(column); });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnListRClick(pos); });
    // A row whose state changed, focus included, is the row the panes show; a change of many
    // rows at once without the focus row (select all, clear all) is the whole list's.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnListItemChanged(current.row()); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                // Counts the changed rows of both lists: moving a single selection from row 3 to
                // row 7 deselects one and selects one, so rows is 2. `row` keeps the top of the
                // last range and is used only when exactly one row changed.
                int rows = 0;
                int row = -1;
                for (const QItemSelection* change : {&selected, &deselected}) {
                    for (const QItemSelectionRange& range : *change) {
                        rows += range.height();
                        row = range.top();
                    }
                }
                if (rows > 1) {
                    const size_t now = SelectedRows().size();
                    // Tested before the focus row, so selecting all of 7 rows or clearing them
                    // counts as a change of the whole list even when the focus row is among them.
                    if (now == 0 || now == static_cast<size_t>(model_->rowCount())) {
                        OnListItemChanged(-1);  // all selected or none
                        return;
                    }
                }
                const QModelIndex current = list_->selectionModel()->currentIndex();
                if (selected.contains(current) || deselected.contains(current)) {
                    OnListItemChanged(current.row());
                    return;
                }
                // A single changed row away from the focus, as when it is toggled, is reported
                // itself. For several rows -1 is passed, and OnListItemChanged then leaves the
                // status texts alone.
                OnListItemChanged(rows == 1 ? row : -1);
            });
    // Rows drag out as files, and are opened by a double click; local files and folders drop
    // in.
    new CListDragStarter(
        this, list_, [this] { OnListBeginDrag(); },
        [this](const QModelIndex& index) { OnListDblClk(index); });
    setAcceptDrops(true);
}

QString CPackagerView::FormatSize(uint64_t bytes) { return FormatSizeText(bytes); }

QString CPackagerView::GetSelectedTreePath() const {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return {};
    QStringList parts;
    // Climbs from the selected node and stops before the root, whose text is the package's file
    // name and no part of the path. With "human" selected under "units" the result is
    // "units\human"; the root or no selection gives an empty path.
    for (QTreeWidgetItem* item = selected.front(); item != nullptr && item->parent() != nullptr;
         item = item->parent()) {
        parts.prepend(item->text(0));
    }
    return parts.join(QLatin1Char('\\'));
}

// Fills a node once. The mark set at the end makes a later visit return at the top; without it
// each selection of the folder would add its children again. A folder without subfolders is never
// marked, which does no harm, as nothing is added.
void CPackagerView::InsertTreePath(QTreeWidgetItem* item,
                                   const std::vector<std::string>& subdirectories) {
    if (item == nullptr || subdirectories.empty() || item->data(0, kTreeDataRole).toUInt() != 0) {
        return;
    }
    // A folder shows its open picture while selected.
    QIcon folder = GetImageList().Icon(kImageFolder);
    const QIcon open = GetImageList().Icon(kImageFolderOpen);
    if (!open.isNull()) folder.addPixmap(open.pixmap(16, 16), QIcon::Selected);
    for (const std::string& name : subdirectories) {
        auto* child = new QTreeWidgetItem(item);
        // Only the last part of the name is shown, because GetSelectedTreePath rebuilds the path
        // by joining the texts of the nodes.
        child->setText(0, QString::fromStdString(name).section(QLatin1Char('\\'), -1));
        child->setIcon(0, folder);
        child->setData(0, kTreeDataRole, 0u);
    }
    item->setData(0, kTreeDataRole, 0xFFFFu);
}

void CPackagerView::OnUpdate() {
    WaitCursor wait;
    // Clearing and refilling would otherwise send selection changes and run OnTreeSelChanged on a
    // half-built tree.
    const QSignalBlocker block(tree_);
    tree_->clear();
    // Takes the rows away before RefreshList changes what a row number means; the new count is set
    // only once the new list exists.
    model_->SetCount(0);
    services::CPackageContext& context = doc_->GetContext();
    if (context.IsOpen()) {
        auto* root = new QTreeWidgetItem(tree_);
        root->setText(0, doc_->GetPathName().section(QLatin1Char('/'), -1));
        root->setIcon(0, GetImageList().Icon(kImageRoot));
        root->setData(0, kTreeDataRole, 0u);
        uint32_t count = 0;
        std::vector<std::string> subdirectories;
        // The empty path lists the package's root. It matches GetSelectedTreePath, which is also
        // empty while the cleared tree has no selection.
        context.RefreshList("", &count, &subdirectories);
        InsertTreePath(root, subdirectories);
        root->setExpanded(true);
        model_->SetCount(static_cast<int>(count));
    }
    frame_->UpdateCommands();
}

void CPackagerView::OnTreeSelChanged() {
    services::CPackageContext& context = doc_->GetContext();
    if (!frame_->IsIdle() || !context.IsOpen()) return;
    WaitCursor wait;
    const QString directory = GetSelectedTreePath();
    frame_->SetStatusText(directory, 0);
    // The selected path is already the new one while the context still has the old list, so no row
    // may be asked for until RefreshList is done.
    model_->SetCount(0);
    uint32_t count = 0;
    std::vector<std::string> subdirectories;
    context.RefreshList(directory.toStdString(), &count, &subdirectories);
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // Subfolders are added level by level, when their parent is first selected. Without a
    // selection the root's list is shown and no node is filled.
    if (!selected.isEmpty()) InsertTreePath(selected.front(), subdirectories);
    model_->SetCount(static_cast<int>(count));
    frame_->UpdateCommands();
}

// Clicks on one column go from package order to ascending, to descending and back. A click on
// another column first returns to package order and remembers the column, so with the list sorted
// by name, size is sorted by its second click.
void CPackagerView::OnListColumnClick(int column) {
    const services::SortState old_state = model_->sort_state;
    services::SortState state = services::kSortPackageOrder;
    QString arrow;
    if (old_state == services::kSortPackageOrder && column == model_->sort_column) {
        state = services::kSortAscending;
        arrow = QString::fromUtf8("\xe2\x86\x91");
    } else if (old_state == services::kSortAscending && column == model_->sort_column) {
        state = services::kSortDescending;
        arrow = QString::fromUtf8("\xe2\x86\x93");
    }
    model_->sort_state = state;
    model_->sort_column = column;
    model_->SetHeaderArrow(column, arrow);
    // The kept row was read under the old order; its number may now belong to another item.
    model_->Forget();
    // The number of rows is the same, so the cells are reported as changed instead of resetting
    // the model, which would lose the selection.
    emit model_->dataChanged(model_->index(0, 0),
                             model_->index(std::max(0, model_->rowCount() - 1), 4));
    list_->viewport()->update();
}

std::vector<int> CPackagerView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt gives no row order for the selection. Sorted, the front is the topmost row, which
    // OnListRClick relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString CPackagerView::RowText(int row, int column) const {
    // Goes through the model and its kept row, so the text is empty while a task runs.
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

QString CPackagerView::ItemPath(int row) const {
    QString path = GetSelectedTreePath() + QLatin1Char('\\') + RowText(row, 0);
    // At the root the path is empty and "\a.txt" becomes "a.txt"; in "units" the result is
    // "units\a.txt".
    if (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
    return path;
}

void CPackagerView::OnListItemChanged(int row) {
    // A row of -1, or one past the end, leaves both status texts as they are; the commands are
    // updated in each case, since the selection may have changed.
    if (row >= 0 && row < model_->rowCount()) {
        frame_->SetStatusText(
            LoadString(532).replace(QStringLiteral("%d"), QString::number(SelectedRows().size())),
            33201);
        frame_->SetStatusText(ItemPath(row), 0);
    }
    frame_->UpdateCommands();
}

void CPackagerView::OnListDblClk(const QModelIndex& index) {
    if (!frame_->IsIdle() || !index.isValid()) return;
    // A file runs the same command as the menu's "Open file"; the rest of the method deals with
    // folders.
    if (RowIsFile(index.row())) {
        frame_->TriggerCommand(33005);
        return;
    }
    QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // Without a selection the list shows the root's content, so the search starts at the root
    // node.
    QTreeWidgetItem* item = selected.isEmpty() ? tree_->topLevelItem(0) : selected.front();
    if (item == nullptr) return;
    // Read before the tree moves: the selection change below replaces the list, and the index
    // would no longer mean this row.
    const QString name = RowText(index.row(), 0);
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
            // Selecting the node runs OnTreeSelChanged, which lists the folder and adds its
            // subfolders. When no child has the name, nothing happens.
            tree_->setCurrentItem(item->child(i));
            return;
        }
    }
}

void CPackagerView::OnListRClick(const QPoint& pos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu_202"));
    const std::vector<int> rows = SelectedRows();
    const bool open = doc_->GetContext().IsOpen();
    // The references it captures are used only while the menu is being built. The connected lambda
    // copies the id, as it runs later.
    auto add = [&](int id, const QString& text) {
        QAction* action = menu.addAction(text);
        action->setObjectName(QStringLiteral("menu_cmd_%1").arg(id));
        bool disabled = false;
        // The topmost selected row decides: when it is a folder, 33005 and 32804 are disabled,
        // even if files are selected below it.
        if (!rows.empty() && !RowIsFile(rows.front())) disabled = id == 33005 || id == 32804;
        if (rows.empty()) {
            // With nothing selected only "Extract file" can stay enabled, and only while a package
            // is open.
            disabled = id == 33005 || id == 32804 || id == 33009 || id == 33119 || id == 33120 ||
                       (id == 33004 && !open);
        }
        action->setEnabled(!disabled);
        connect(action, &QAction::triggered, this, [this, id] { frame_->TriggerCommand(id); });
    };
    add(33005, QStringLiteral("Open file"));
    add(32804, LoadString(32804));
    menu.addSeparator();
    add(33009, QStringLiteral("Pack file"));
    add(33004, QStringLiteral("Extract file"));
    menu.addSeparator();
    add(33119, QStringLiteral("Copy file name"));
    add(33120, QStringLiteral("Copy file path"));
    // The position comes in the coordinates of the list's viewport, not of the list with its
    // header, so it is mapped from there. exec returns when the menu closes, so the menu can live
    // on the stack.
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

void CPackagerView::ClearView() {
    // Keeps OnTreeSelChanged from running while the tree is emptied.
    const QSignalBlocker block(tree_);
    tree_->clear();
    model_->SetCount(0);
    model_->ResetHeaders();
    // Unlike OnUpdate, which keeps the chosen sorting, this goes back to package order on the
    // first column, so the next click on the name column sorts ascending.
    model_->sort_column = 0;
    model_->sort_state = services::kSortPackageOrder;
    model_->Forget();
}

}  // namespace zpk::ui
