// The search dialog.
#include "dialogs/search_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <new>
#include <optional>

#include "menu_update.h"
#include "models/search_request.h"
#include "packager_view.h"
#include "prompter.h"
#include "services/file_info.h"
#include "services/file_report.h"
#include "services/package_context.h"
#include "services/work_folder.h"
#include "shell_images.h"
#include "ui_strings.h"
#include "zpk/flags.h"

namespace zpk::ui {

namespace {

// Item data role on the name column: OnSearchResult stores the record's flags there, and
// OpenFoundFiles reads them to leave out folders.
constexpr int kFlagsRole = Qt::UserRole;

QCheckBox* NewCheckBox(int id, const char* text, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QStringLiteral("check_%1").arg(id));
    return box;
}

// The order matters, as the constructor selects KB by its index 1. The text of the chosen item is
// what goes into the search form.
QComboBox* NewUnitList(int id, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("combo_%1").arg(id));
    list->addItems({QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB")});
    return list;
}

QLineEdit* NewEdit(int id, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("edit_%1").arg(id));
    return edit;
}

}  // namespace

// Search and task events share one event type, so each kind has its own receiver, and the callback
// it was given tells them apart. The event itself carries nothing used here; the data are fetched
// from the sink.
void CSearchDialog::SinkReceiver::customEvent(QEvent* event) {
    if (event->type() == TaskEventType() && on_events_) on_events_();
}

CSearchDialog::CSearchDialog(CPackagerDoc* doc, QWidget* parent)
    : QDialog(parent), doc_(doc), criteria_(new QWidget(this)), result_area_(new QWidget(this)) {
    // Starting a worker goes through replaceable functions. Whoever replaces one has to keep its
    // contract: 0 means that a worker runs and will report its end, any other value that none was
    // started.
    search_starter = [this](std::unique_ptr<services::SearchTask> task) {
        return search_worker_.Start(&services::SearchThreadProc, std::move(task));
    };
    task_starter = [this](std::unique_ptr<services::PackageTask> task) {
        return task_worker_.Start(&services::PackageTaskThreadProc, std::move(task));
    };
    setObjectName(QStringLiteral("dialog_110"));
    setWindowTitle(QStringLiteral("Find File"));
    setModal(true);

    // The criteria: what the collapsed dialog shows.
    name_edit_ = NewEdit(1000, criteria_);
    case_box_ = NewCheckBox(1002, "Case Sensitive", criteria_);
    match_box_ = NewCheckBox(1003, "Match FileName", criteria_);
    attributes_box_ = NewCheckBox(1006, "File Attributes", criteria_);
    compressed_box_ = NewCheckBox(1009, "Compressed", criteria_);
    encrypted_box_ = NewCheckBox(1010, "Encrypted", criteria_);
    deleted_box_ = NewCheckBox(1011, "Deleted Mark", criteria_);
    single_box_ = NewCheckBox(1012, "Single Uint", criteria_);
    size_box_ = NewCheckBox(1013, "File Size", criteria_);
    min_label_ = new QLabel(QStringLiteral("Size Min"), criteria_);
    min_label_->setObjectName(QStringLiteral("static_1019"));
    max_label_ = new QLabel(QStringLiteral("Size Max"), criteria_);
    max_label_->setObjectName(QStringLiteral("static_1020"));
    min_edit_ = NewEdit(1014, criteria_);
    max_edit_ = NewEdit(1015, criteria_);
    min_unit_ = NewUnitList(1016, criteria_);
    max_unit_ = NewUnitList(1017, criteria_);
    find_button_ = new QPushButton(QStringLiteral("Find File"), criteria_);
    find_button_->setObjectName(QStringLiteral("button_1001"));
    find_button_->setDefault(true);
    locate_button_ = new QPushButton(QStringLiteral("Locate File"), criteria_);
    locate_button_->setObjectName(QStringLiteral("button_1004"));
    locate_button_->hide();
    // Matches the two group boxes, which start unticked; OnFileAttributes and OnFileSize enable
    // the fields later. The list type is spelled out because the elements are of different widget
    // classes and no common type would be deduced.
    for (QWidget* field : std::initializer_list<QWidget*>{
             compressed_box_, encrypted_box_, deleted_box_, single_box_, min_label_, max_label_,
             min_edit_, max_edit_, min_unit_, max_unit_}) {
        field->setEnabled(false);
    }

    auto* grid = new QGridLayout(criteria_);
    grid->addWidget(new QLabel(QStringLiteral("FileName"), criteria_), 0, 0);
    grid->addWidget(name_edit_, 0, 1, 1, 4);
    grid->addWidget(find_button_, 0, 5);
    grid->addWidget(case_box_, 1, 1);
    grid->addWidget(match_box_, 1, 2);
    grid->addWidget(locate_button_, 1, 5);
    auto* line = new QFrame(criteria_);
    line->setFrameShape(QFrame::HLine);
    grid->addWidget(line, 2, 0, 1, 6);
    grid->addWidget(attributes_box_, 3, 0, 1, 2);
    grid->addWidget(compressed_box_, 4, 1);
    grid->addWidget(encrypted_box_, 4, 2);
    grid->addWidget(deleted_box_, 4, 3);
    grid->addWidget(single_box_, 4, 4);
    grid->addWidget(size_box_, 5, 0, 1, 2);
    grid->addWidget(min_label_, 6, 1);
    auto* min_row = new QHBoxLayout();
    min_row->addWidget(min_edit_);
    min_row->addWidget(min_unit_);
    grid->addLayout(min_row, 6, 2);
    grid->addWidget(max_label_, 6, 3);
    auto* max_row = new QHBoxLayout();
    max_row->addWidget(max_edit_);
    max_row->addWidget(max_unit_);
    grid->addLayout(max_row, 6, 4);

    // The results: what the grown dialog adds below.
    results_ = new QTableWidget(0, 4, result_area_);
    results_->setObjectName(QStringLiteral("list_1018"));
    auto* result_layout = new QVBoxLayout(result_area_);
    auto* caption = new QLabel(QStringLiteral("Find Result"), result_area_);
    result_layout->addWidget(caption);
    result_layout->addWidget(results_, 1);
    results_->setHorizontalHeaderLabels(
        {LoadString(146), LoadString(148), LoadString(158), LoadString(147)});
    results_->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int widths[4] = {300, 80, 140, 80};
    for (int i = 0; i < 4; ++i) results_->setColumnWidth(i, widths[i]);
    results_->verticalHeader()->hide();
    results_->setShowGrid(true);
    results_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->setWordWrap(false);
    // Makes a right click arrive as customContextMenuRequested, which leads to OnResultRClick.
    results_->setContextMenuPolicy(Qt::CustomContextMenu);

    search_receiver_ = new SinkReceiver([this] { TakeSearchEvents(); }, this);
    task_receiver_ = new SinkReceiver([this] { TakeTaskEvents(); }, this);

    // clicked comes from the user's action only; a setChecked in code does not run these handlers.
    connect(attributes_box_, &QCheckBox::clicked, this, [this] { OnFileAttributes(); });
    connect(size_box_, &QCheckBox::clicked, this, [this] { OnFileSize(); });
    connect(find_button_, &QPushButton::clicked, this, [this] { OnFindFile(); });
    connect(locate_button_, &QPushButton::clicked, this, [this] { OnLocateFile(); });
    connect(results_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnResultRClick(pos); });

    // Start: the initial texts, then only the criteria show.
    name_edit_->setMaxLength(128);
    name_edit_->setText(QStringLiteral("*"));
    min_edit_->setText(QStringLiteral("0"));
    max_edit_->setText(QStringLiteral("0"));
    min_unit_->setCurrentIndex(1);
    max_unit_->setCurrentIndex(1);
    // The criteria keep this height for good. Taking kCollapse off full_height_ gives
    // criteria_height_ again, so the dialog starts with the criteria alone, and OnFindFile grows
    // it by kCollapse to show the results.
    criteria_height_ = criteria_->sizeHint().height();
    full_height_ = criteria_height_ + kCollapse;
    const int start_width = std::max(criteria_->sizeHint().width(), 640);
    resize(start_width, full_height_);
    resize(start_width, full_height_ - kCollapse);
    // Resizing a window that is not yet shown delivers its resize event only later, so the two
    // areas are placed by hand once.
    LayOut();
}

CSearchDialog::~CSearchDialog() {
    // Records still queued go back to the pool while the context lives; the workers are
    // joined after this (members), so none outlives the dialog.
    if (search_sink_) search_sink_->Detach();
    if (task_sink_) task_sink_->Detach();
}

void CSearchDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

// Extra height goes to the results alone. In the collapsed dialog their height is 0, and the lower
// bound keeps it from turning negative when the window is smaller than the criteria.
void CSearchDialog::LayOut() {
    criteria_->setGeometry(0, 0, width(), criteria_height_);
    result_area_->setGeometry(0, criteria_height_, width(),
                              std::max(0, height() - criteria_height_));
}

// Checks first and stores last: the members change only after both sizes have passed, so a refused
// form leaves the values of the last accepted one. False means that the user has been told and the
// search must not start.
bool CSearchDialog::DoDataExchange() {
    // Returns false in every case, so a failed check can return its result directly. The field is
    // focused with its text selected, ready to be typed over.
    auto refuse = [this](QLineEdit* edit, const QString& message) {
        GetPrompter().Message(this, message, LoadString(57344), MsgIcon::kWarning);
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    QString message;
    uint32_t min_size = 0;
    uint32_t max_size = 0;
    if (!ParseUnsignedField(min_edit_->text(), &min_size, &message)) {
        return refuse(min_edit_, message);
    }
    if (!ParseUnsignedField(max_edit_->text(), &max_size, &message)) {
        return refuse(max_edit_, message);
    }
    // The typed numbers are compared, whatever their units.
    message = CheckRange(min_size, 0, max_size);
    if (!message.isEmpty()) return refuse(min_edit_, message);
    // The maximum is known to be no less than the minimum by now, so only kLargestSize can still
    // stop it.
    message = CheckRange(max_size, min_size, kLargestSize);
    if (!message.isEmpty()) return refuse(max_edit_, message);
    name_text_ = name_edit_->text();
    min_size_ = min_size;
    max_size_ = max_size;
    case_sensitive_ = case_box_->isChecked();
    match_file_name_ = match_box_->isChecked();
    file_attributes_ = attributes_box_->isChecked();
    compressed_ = compressed_box_->isChecked();
    encrypted_ = encrypted_box_->isChecked();
    deleted_mark_ = deleted_box_->isChecked();
    single_unit_ = single_box_->isChecked();
    file_size_ = size_box_->isChecked();
    return true;
}

void CSearchDialog::OnFileAttributes() {
    // Only the box is read: a half-typed size elsewhere must not raise a message here.
    file_attributes_ = attributes_box_->isChecked();
    // Only the enabled state changes. The boxes keep their ticks, so switching the group off and
    // on again brings back the earlier choice.
    for (QCheckBox* box : {compressed_box_, encrypted_box_, deleted_box_, single_box_}) {
        box->setEnabled(file_attributes_);
    }
}

// Like OnFileAttributes, reads its own box only, and the typed sizes and chosen units stay as they
// are.
void CSearchDialog::OnFileSize() {
    file_size_ = size_box_->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{min_label_, max_label_, min_edit_,
                                                          max_edit_, min_unit_, max_unit_}) {
        field->setEnabled(file_size_);
    }
}

// Has to follow every change of searching_ or task_running_, or the button would show a stale
// state.
void CSearchDialog::UpdateButtons() { find_button_->setEnabled(!IsBusy()); }

void CSearchDialog::OnFindFile() {
    // The busy test comes first, so a call during a run does not bring up messages about the
    // fields.
    if (IsBusy() || !DoDataExchange()) return;
    // If memory runs out the pointer is null and the search ends before the window has been
    // changed.
    std::unique_ptr<services::SearchTask> task(new (std::nothrow) services::SearchTask);
    if (!task) return;
    SearchForm form;
    form.text = name_text_;
    form.case_sensitive = case_sensitive_;
    form.match_file_name = match_file_name_;
    form.compressed = compressed_;
    form.encrypted = encrypted_;
    form.deleted_mark = deleted_mark_;
    form.single_unit = single_unit_;
    form.min_size = min_size_;
    form.max_size = max_size_;
    // The units are read from the lists here because DoDataExchange does not store them.
    form.min_unit = min_unit_->currentText();
    form.max_unit = max_unit_->currentText();
    task->criteria = BuildSearchCriteria(form);
    // The worker borrows the document's context by pointer, so the document has to outlive the
    // dialog, whose destruction joins the worker.
    task->context = &doc_->GetContext();

    resize(width(), full_height_);
    results_->setRowCount(0);
    // Spares a repaint for each row. OnSearchDone switches painting on again, so each way a search
    // can end has to pass through it or the table stays frozen.
    results_->setUpdatesEnabled(false);  // until the search has ended

    // A new sink for each search keeps late events of an earlier one out. The sink and searching_
    // are set before the start because a failed start goes straight to OnSearchDone, which undoes
    // both.
    search_sink_ = std::make_shared<CTaskSink>(search_receiver_, nullptr);
    task->notify = search_sink_;
    searching_ = true;
    UpdateButtons();
    if (search_starter(std::move(task)) != 0) OnSearchDone();  // no worker: nothing will come
}

void CSearchDialog::TakeSearchEvents() {
    // EndSearch drops the sink, yet a wake-up posted earlier may still be in the queue.
    if (!search_sink_) return;
    // The batch is moved into a local queue because OnSearchDone resets the sink while the loop is
    // still going through the events.
    std::deque<TaskEvent> events = search_sink_->TakeEvents();
    for (TaskEvent& event : events) {
        if (event.type == TaskEvent::Type::kItem) {
            OnSearchResult(std::move(event.record));
        } else if (event.type == TaskEvent::Type::kDone) {
            OnSearchDone();
            return;
        }
    }
}

// Takes the record over by value, so it is given back to the pool even on an early return. An
// event without a record adds no row.
void CSearchDialog::OnSearchResult(services::PooledFileInfo record) {
    if (!record) return;
    const QString name = QString::fromStdString(services::GetFileInfoName(*record.get()));
    QString type;
    // The plain file image is preset for the case that the lookup sets none.
    int image = kImageFile;
    GetFileTypeInfo(name, &type, &image);
    const QIcon icon = GetImageList().Icon(image);
    const int row = results_->rowCount();
    results_->insertRow(row);
    auto* name_item = new QTableWidgetItem(icon, name);
    // Stored on the name item because OpenFoundFiles works from the table, after the record has
    // gone back to the pool.
    name_item->setData(kFlagsRole, record->flags);
    results_->setItem(row, 0, name_item);
    auto* size_item = new QTableWidgetItem(CPackagerView::FormatSize(record->size));
    size_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    results_->setItem(row, 1, size_item);
    results_->setItem(row, 2, new QTableWidgetItem(type));
    results_->setItem(row, 3,
                      new QTableWidgetItem(QString::fromStdString(
                          services::CPackageContext::FormatFileFlags(record->flags))));
    record.Reset();  // back to the context's pool, on this thread
}

// Serves a search that ended as well as one whose worker did not start.
void CSearchDialog::OnSearchDone() {
    EndSearch();
    results_->setUpdatesEnabled(true);
    results_->setFocus();
}

void CSearchDialog::EndSearch() {
    // Detach comes before the reset: the worker may still share the sink, so dropping this
    // reference alone would not cut its link to the receiver.
    if (search_sink_) search_sink_->Detach();
    search_sink_.reset();
    searching_ = false;
    UpdateButtons();
}

// selectedRows promises no order, so the row numbers are sorted: picking row 5 and then row 2
// gives the name of row 2 first. OnExtractFile, OnCopyFilePath and OnLocateFile rely on this
// top-to-bottom order.
QStringList CSearchDialog::SelectedNames() const {
    std::vector<int> rows;
    for (const QModelIndex& index : results_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows) {
        if (const QTableWidgetItem* item = results_->item(row, 0)) names << item->text();
    }
    return names;
}

// Works on the saved screen point, not on the selection. A click on the header lies outside the
// viewport and one below the last row has no valid index, so both give false.
bool CSearchDialog::ClickedOnRow() const {
    const QPoint local = results_->viewport()->mapFromGlobal(last_rclick_);
    return results_->viewport()->rect().contains(local) && results_->indexAt(local).isValid();
}

bool CSearchDialog::OnUpdateResultCommands(int id) const {
    (void)id;
    // One rule for the four commands, whatever the id: the last right click was on a row and no
    // worker is running.
    return ClickedOnRow() && !IsBusy();
}

std::unique_ptr<QMenu> CSearchDialog::CreateContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu_205"));
    // The handler is a pointer to a member function. The connected lambda copies it with the id,
    // since it runs long after this helper has returned.
    auto add = [this, &menu](int id, const QString& text, void (CSearchDialog::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("menu_cmd_%1").arg(id));
        // Each command passes its update handler before it runs.
        connect(action, &QAction::triggered, this, [this, id, handler] {
            if (OnUpdateResultCommands(id)) (this->*handler)();
        });
    };
    add(33005, QStringLiteral("Open file"), &CSearchDialog::OnOpenFile);
    add(32804, QStringLiteral("Open with..."), &CSearchDialog::OnOpenWith);
    menu->addSeparator();
    add(33004, QStringLiteral("Extract file"), &CSearchDialog::OnExtractFile);
    menu->addSeparator();
    add(33120, QStringLiteral("Copy file path"), &CSearchDialog::OnCopyFilePath);
    // The lambda needs a plain pointer: the unique_ptr moves to the caller, while the menu itself
    // stays at the same address.
    QMenu* raw = menu.get();
    connect(raw, &QMenu::aboutToShow, this, [this, raw] { OnInitMenuPopup(raw); });
    return menu;
}

void CSearchDialog::OnInitMenuPopup(QMenu* menu) {
    zpk::ui::OnInitMenuPopup(menu, [this](int id) -> std::optional<bool> {
        switch (id) {
            case 33005:
            case 33004:
            case 32804:
            case 33120:
                return OnUpdateResultCommands(id);
            default:
                // No answer for ids that are not among this menu's commands, which is different
                // from an answer of false.
                return std::nullopt;
        }
    });
}

void CSearchDialog::OnResultRClick(const QPoint& pos) {
    // Saved before ClickedOnRow is asked, as that reads it. The update rules read it again when
    // the menu opens and when a command is chosen.
    last_rclick_ = results_->viewport()->mapToGlobal(pos);
    if (!ClickedOnRow()) return;
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    // exec returns only when the menu has closed, so the local pointer keeps it alive for the
    // whole choice.
    menu->exec(last_rclick_);
}

void CSearchDialog::OpenFoundFiles(bool open_with) {
    if (IsBusy()) return;
    std::unique_ptr<services::PackageTask> task(new (std::nothrow) services::PackageTask);
    if (!task) {
        GetPrompter().Message(this, LoadString(519), LoadString(57344), MsgIcon::kStop);
        return;
    }
    task->kind = services::kTaskOpenFile;
    task->context = &doc_->GetContext();
    // As the view opens: files only (a folder cannot be opened with a program).
    std::vector<int> rows;
    for (const QModelIndex& index : results_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const QTableWidgetItem* item = results_->item(row, 0);
        if (item == nullptr) continue;
        // The flags come from the name item, where the search put them; an item without them reads
        // as 0 and counts as a file.
        if ((item->data(kFlagsRole).toUInt() & NZPK_FILE_DIRECTORY) != 0) continue;
        task->items.push_back(item->text().toStdString());
    }
    // A selection of nothing but folders ends here, before the user is asked for a program.
    if (task->items.empty()) return;
    if (open_with) {
        const QStringList program = GetPrompter().OpenFiles(this, LoadString(32804), {}, false);
        // Cancelling the choice of a program drops the task; no file is opened in some default way
        // instead.
        if (program.isEmpty()) return;
        task->open_with = program.front().toStdString();
    }
    std::string work;
    services::GetWorkFolder(&work);
    task->target = work;
    StartTask(std::move(task));
}

void CSearchDialog::OnExtractFile() {
    if (IsBusy()) return;
    QString folder;
    if (!GetPrompter().ChooseFolder(this, LoadString(533), &folder)) return;
    // A cancelled prompt ends silently above, while an empty, missing or non-folder path gets a
    // message.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        GetPrompter().Message(this, LoadString(138), LoadString(57344), MsgIcon::kStop);
        return;
    }
    std::unique_ptr<services::PackageTask> task(new (std::nothrow) services::PackageTask);
    if (!task) {
        GetPrompter().Message(this, LoadString(519), LoadString(57344), MsgIcon::kStop);
        return;
    }
    task->kind = services::kTaskExtract;
    task->context = &doc_->GetContext();
    // The target ends in a slash: "/tmp/out" becomes "/tmp/out/", and "/" stays as it is.
    task->target =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')).toStdString();
    // Folders in the selection are passed on here, unlike when opening.
    for (const QString& name : SelectedNames()) task->items.push_back(name.toStdString());
    if (task->items.empty()) return;
    StartTask(std::move(task));
}

// All bookkeeping is done before the starter runs. The task is moved away there, so its kind and
// items have to be copied first, and a failed start goes straight to OnTaskDone, which reads them.
void CSearchDialog::StartTask(std::unique_ptr<services::PackageTask> task) {
    task_sink_ = std::make_shared<CTaskSink>(task_receiver_, nullptr);
    task->notify = task_sink_;
    failed_.clear();
    task_kind_ = task->kind;
    task_items_.clear();
    for (const std::string& item : task->items) task_items_ << QString::fromStdString(item);
    task_steps_ = 0;
    task_running_ = true;
    UpdateButtons();
    const uint32_t code = task_starter(std::move(task));
    // The start code serves as the task's result, so the user sees its reason in the same message
    // as for a failed run.
    if (code != 0) OnTaskDone(code);  // no worker: nothing will come
}

void CSearchDialog::TakeTaskEvents() {
    // As with the search, a wake-up can arrive after EndTask has dropped the sink.
    if (!task_sink_) return;
    std::deque<TaskEvent> events = task_sink_->TakeEvents();
    for (TaskEvent& event : events) {
        // Item records of a task are progress, not results: they go back to the pool when
        // `events` goes.
        if (event.type == TaskEvent::Type::kItem && !event.record) {
            // An item event without a record marks one finished item; OnTaskDone uses the count to
            // find the item at which an open stopped.
            ++task_steps_;
        } else if (event.type == TaskEvent::Type::kFileFailed) {
            // Each failed file becomes one line of name and reason for the message at the end.
            failed_ << QString::fromStdString(event.text) + QStringLiteral(" ") +
                           QString::fromStdString(event.reason);
        } else if (event.type == TaskEvent::Type::kDone) {
            OnTaskDone(event.result);
            return;
        }
    }
}

void CSearchDialog::OnTaskDone(uint32_t result) {
    // Done before any message: a message box runs its own event loop, and during it the dialog
    // must no longer count as busy or react to events of this task.
    EndTask();
    results_->setUpdatesEnabled(true);
    results_->setFocus();
    // There are three outcomes: a success with no failed file is silent, named files are listed
    // with their reasons, and otherwise a single message gives the reason for the result code.
    if (result == 0 && failed_.isEmpty()) return;
    if (!failed_.isEmpty()) {
        GetPrompter().MessageWithNames(this, LoadString(167), LoadString(57344), MsgIcon::kStop,
                                       failed_);
        return;
    }
    // Nothing was named (a program that did not start, say): an open ends at the item after the
    // ones it reported done.
    QString details = QString::fromStdString(services::ErrorReason(result));
    // With three items and one reported done, task_steps_ is 1 and task_items_[1], the second
    // item, is named. The bound matters when every item was reported done and the task still
    // failed, as the index would then be past the end.
    if (task_kind_ == services::kTaskOpenFile && task_steps_ < task_items_.size()) {
        details = task_items_[task_steps_] + QStringLiteral(" ") + details;
    }
    GetPrompter().Message(this, LoadString(167) + QStringLiteral("\n\n") + details,
                          LoadString(57344), MsgIcon::kStop);
}

void CSearchDialog::EndTask() {
    // The same order as in EndSearch: cut the link to the receiver, then drop the reference.
    if (task_sink_) task_sink_->Detach();
    task_sink_.reset();
    task_running_ = false;
    UpdateButtons();
}

void CSearchDialog::OnCopyFilePath() {
    // One path per line, from the top row down; with no selection the clipboard gets an empty
    // text.
    QApplication::clipboard()->setText(SelectedNames().join(QLatin1Char('\n')));
}

void CSearchDialog::OnLocateFile() {
    const QStringList names = SelectedNames();
    // With several rows selected the topmost counts; with none the stored name is emptied, so no
    // earlier one lingers.
    located_name_ = names.isEmpty() ? QString() : names.front();
}

void CSearchDialog::reject() {
    if (IsBusy()) return;  // a worker of ours still reports here
    QDialog::reject();
}

// The window's own close button comes here. The event has to be ignored explicitly, or the window
// would close under a running worker.
void CSearchDialog::closeEvent(QCloseEvent* event) {
    if (IsBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Blocks until the dialog is closed. doc is used without a null check and has to stay alive for
// the whole call, as the workers use its context.
void RunSearchDialog(CPackagerDoc* doc, QWidget* parent) {
    CSearchDialog dialog(doc, parent);
    dialog.exec();
}

}  // namespace zpk::ui
