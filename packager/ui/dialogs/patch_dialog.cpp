// The patch dialog.
#include "patch_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "chain_task_events.h"
#include "list_ctrl_ex.h"
#include "options_dialog.h"
#include "package_file_name.h"
#include "package_list_menu.h"
#include "package_name_suggestion.h"
#include "packager_app.h"
#include "prompter.h"
#include "services/tasks/patch_task.h"
#include "timer_bar.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {

// A function-local static, so one counter is built at first use, is shared by the patch dialogs of
// the process and outlives each timer bar that is given its address.
TimerBarCounter& PatchBarCounter() {
    static TimerBarCounter counter;
    return counter;
}

// Asks the file system at the moment of the call: a path that does not exist counts as no
// directory.
bool IsDirectory(const QString& path) { return QFileInfo(path).isDir(); }

}  // namespace

// Members are built in the order the class declares them, and timer_bar_ takes bar_, so bar_ has
// to stay declared before it. The widgets get the dialog as their parent, which deletes them.
CPatchDialog::CPatchDialog(std::function<void(const QString&)> open_package, QWidget* parent,
                           packager::CPackagerApp* app)
    : QDialog(parent),
      open_package_(std::move(open_package)),
      app_(app != nullptr ? app : &packager::GetPackagerApp()),
      base_list_(new CListCtrlEx(kBaseList, this)),
      latest_list_(new CListCtrlEx(kLatestList, this)),
      bar_(new QProgressBar(this)),
      patch_file_(new QLineEdit(this)),
      generate_(new QPushButton(QStringLiteral("Generate Patch"), this)),
      close_(new QPushButton(QStringLiteral("Close"), this)),
      include_directory_(new QCheckBox(QStringLiteral("Include directory"), this)),
      timer_bar_(new CTimerBar(bar_, &PatchBarCounter(), this)) {
    setObjectName(QStringLiteral("patch_dialog"));
    setWindowTitle(QStringLiteral("Create patch package"));
    patch_file_->setObjectName(QStringLiteral("edit_1027"));
    bar_->setObjectName(QStringLiteral("bar_1026"));
    bar_->setTextVisible(false);
    generate_->setObjectName(QStringLiteral("button_1030"));
    close_->setObjectName(QStringLiteral("button_2"));
    include_directory_->setObjectName(QStringLiteral("check_1090"));
    // On but disabled until a drop on the latest list puts a folder first.
    include_directory_->setChecked(true);
    include_directory_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Base Packages(*.zpk)"), this));
    layout->addWidget(base_list_);
    auto* latest_row = new QHBoxLayout();
    latest_row->addWidget(new QLabel(QStringLiteral("Latest Packages(*.zpk) or directory"), this));
    latest_row->addStretch();
    latest_row->addWidget(include_directory_);
    layout->addLayout(latest_row);
    layout->addWidget(latest_list_);
    layout->addWidget(new QLabel(
        QStringLiteral(
            "Tips: The list control accept drag and drop, right-click control show more"),
        this));
    layout->addWidget(new QLabel(QStringLiteral("Patch file name"), this));
    auto* name_row = new QHBoxLayout();
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("button_1031"));
    name_row->addWidget(patch_file_);
    name_row->addWidget(browse);
    layout->addLayout(name_row);
    layout->addWidget(new QLabel(QStringLiteral("Progress"), this));
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout();
    auto* filter = new QPushButton(QStringLiteral("Filter rule setup..."), this);
    filter->setObjectName(QStringLiteral("button_1032"));
    buttons->addWidget(filter);
    buttons->addStretch();
    buttons->addWidget(generate_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    generate_->setDefault(true);
    // Push buttons in a QDialog are auto-default, so one that has the focus would take Enter. With
    // that off, Enter stays with Generate.
    for (QPushButton* button : {browse, filter, close_}) button->setAutoDefault(false);
    resize(560, 520);

    // Both lists report to the same handler; the control id that comes with the signal tells it
    // which list was hit.
    connect(base_list_, &CListCtrlEx::filesDropped, this,
            [this](const QStringList& paths, int id) { OnDropFiles(paths, id); });
    connect(latest_list_, &CListCtrlEx::filesDropped, this,
            [this](const QStringList& paths, int id) { OnDropFiles(paths, id); });
    // The position arrives in viewport coordinates. It is turned into a screen point because the
    // list commands look their row up by screen point, in either list.
    connect(base_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        OnListRClick(kMenuBase, base_list_->viewport()->mapToGlobal(pos));
    });
    connect(latest_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        OnListRClick(kMenuLatest, latest_list_->viewport()->mapToGlobal(pos));
    });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowsePatchFile(); });
    connect(filter, &QPushButton::clicked, this, [this] { OnFilterRuleSetup(); });
    connect(generate_, &QPushButton::clicked, this, [this] { OnGeneratePatch(); });
    // Goes through reject(), so the button is held to the same rule as Esc while a patch is being
    // made.
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
}

CPatchDialog::~CPatchDialog() {
    // Events still to come are dropped; the worker is joined when its member goes.
    if (sink_) sink_->Detach();
}

// ---- the lists -----------------------------------------------------------------------------

void CPatchDialog::OnListRClick(int menu_id, const QPoint& global) {
    // Has to be stored before the menu is built: BuildListMenu reads it to enable the items, and
    // the chosen command reads it again to find its row.
    right_click_ = global;
    std::unique_ptr<QMenu> menu = BuildListMenu(menu_id);
    menu->exec(global);
}

// Asks both lists, as the saved point does not say which one was clicked. A negative row means
// that the point is on no row of that list.
bool CPatchDialog::CanEditRowAtPoint() const {
    return base_list_->RowAtGlobal(right_click_) >= 0 ||
           latest_list_->RowAtGlobal(right_click_) >= 0;
}

std::unique_ptr<QMenu> CPatchDialog::BuildListMenu(int menu_id) {
    ListMenuCommands commands;
    commands.move_up = [this] { OnMoveUp(); };
    commands.move_down = [this] { OnMoveDown(); };
    commands.append_package = [this] { OnAppendPackage(); };
    if (menu_id == kMenuLatest) commands.append_directory = [this] { OnAppendDirectory(); };
    commands.delete_package = [this] { OnDeletePackage(); };
    return BuildPackageListMenu(this, CanEditRowAtPoint(), commands);
}

// The command does not know its list, so both are tried with the saved point. The list that was
// not clicked gets a negative row, which MoveRowUp has to accept as nothing to do; MoveRowDown and
// DeleteRow are called in the same way.
void CPatchDialog::OnMoveUp() {
    for (CListCtrlEx* list : {base_list_, latest_list_}) {
        list->MoveRowUp(list->RowAtGlobal(right_click_));
    }
}

void CPatchDialog::OnMoveDown() {
    for (CListCtrlEx* list : {base_list_, latest_list_}) {
        list->MoveRowDown(list->RowAtGlobal(right_click_));
    }
}

void CPatchDialog::OnDeletePackage() {
    for (CListCtrlEx* list : {base_list_, latest_list_}) {
        list->DeleteRow(list->RowAtGlobal(right_click_));
    }
}

void CPatchDialog::OnAppendPackage() {
    const QStringList chosen =
        GetPrompter().OpenFiles(this, LoadString(126), LoadString(501), true);
    // A cancelled prompt ends here and leaves the lists and the suggested name as they were.
    if (chosen.isEmpty()) return;
    // Tests the area of the list and not a row, so packages can also be appended from a click on
    // the blank part or on an empty list.
    if (base_list_->ContainsGlobal(right_click_)) {
        for (const QString& path : chosen) base_list_->AppendRow(path);
        SuggestPatchFileName();
    } else if (latest_list_->ContainsGlobal(right_click_)) {
        for (const QString& path : chosen) latest_list_->AppendRow(path);
    }
}

void CPatchDialog::OnAppendDirectory() {
    QString folder;
    // A refused prompt and an empty folder name are both treated as a cancel.
    if (!GetPrompter().ChooseFolder(this, LoadString(535), &folder) || folder.isEmpty()) return;
    if (latest_list_->HasRow(folder)) {
        // The text carries a literal %s, which QString::arg would not fill since it knows only
        // %1-style markers; hence the replace.
        GetPrompter().Message(this, LoadString(134).replace(QStringLiteral("%s"), folder),
                              LoadString(57344), MsgIcon::kWarning);
        return;
    }
    latest_list_->AppendRow(folder);
}

void CPatchDialog::OnDropFiles(const QStringList& paths, int control_id) {
    if (control_id == kBaseList) {
        AppendDroppedPackages(base_list_, paths);
        SuggestPatchFileName();
    } else if (control_id == kLatestList) {
        for (const QString& path : paths) {
            // The latest list takes folders as well as packages, which is why it does not use
            // AppendDroppedPackages. Rows are added inside the loop, so a path that occurs twice
            // in one drop is caught at its second turn.
            if (!(IsDirectory(path) || IsPackageFileName(path)) || latest_list_->HasRow(path)) {
                continue;
            }
            latest_list_->AppendRow(path);
        }
        if (latest_list_->RowCount() > 0) {
            // Row 0 decides, as it does in OnGeneratePatch: with a package first and a folder
            // second the box is disabled. Its tick is left alone.
            include_directory_->setEnabled(IsDirectory(latest_list_->RowText(0)));
        }
    }
}

// Replaces whatever the edit holds, typed or browsed. With "v1.zpk" as the first base row the name
// is "v1_patch.zpk", or "v1_patch2.zpk" if a row of either list is already called that. It runs
// after appends and drops on the base list, not after changes to the latest list.
void CPatchDialog::SuggestPatchFileName() {
    if (base_list_->RowCount() == 0) return;
    patch_file_->setText(SuggestPackageName(base_list_->RowText(0), QStringLiteral("_patch"),
                                            base_list_->Rows() + latest_list_->Rows()));
}

// ---- buttons -------------------------------------------------------------------------------

void CPatchDialog::OnBrowsePatchFile() {
    const QString chosen =
        GetPrompter().SaveFile(this, LoadString(129), LoadString(501), QStringLiteral("zpk"));
    if (!chosen.isEmpty()) patch_file_->setText(chosen);
}

void CPatchDialog::OnFilterRuleSetup() {
    // Gets the same app_ from which OnGeneratePatch takes its filters and pack rules.
    COptionsDialog dialog(this, app_);
    dialog.exec();
}

void CPatchDialog::OnGeneratePatch() {
    // The disabled button already stops a second click, but the method is public and can be called
    // directly.
    if (generating_) return;
    if (base_list_->RowCount() == 0 || latest_list_->RowCount() == 0) {
        GetPrompter().Message(this, LoadString(174), LoadString(57344), MsgIcon::kStop);
        return;
    }
    // The task gets copies of the rows, the text and the settings, so the lists can be edited
    // while the worker runs.
    auto task = std::make_unique<services::PatchTask>();
    for (const QString& path : base_list_->Rows()) task->base.push_back(path.toStdString());
    // Folders or packages, as the first row is; rows of the other kind stay out.
    const bool folders = IsDirectory(latest_list_->RowText(0));
    // With the rows dir_a, x.zpk and dir_b the task gets dir_a and dir_b.
    for (const QString& path : latest_list_->Rows()) {
        if (IsDirectory(path) == folders) task->latest.push_back(path.toStdString());
    }
    task->patch_file = patch_file_->text().toStdString();
    task->include_directory_name = include_directory_->isChecked();
    task->latest_is_directory = folders;
    task->filters = app_->GetFilters();
    for (const auto& [name, rule] : app_->GetPackRules()) {
        task->rules[name] = {rule.file_flags, rule.compression};
    }
    // Each run has its own sink. The old one is detached first so that it can no longer reach this
    // dialog.
    if (sink_) sink_->Detach();
    sink_ = std::make_shared<CTaskSink>(this, nullptr);
    task->notify = sink_;
    failed_.clear();
    if (worker_.Start(&services::PatchThreadProc, std::move(task)) != ERROR_SUCCESS) {
        sink_.reset();  // nothing starts and nothing is shown
        return;
    }
    // Setting this after Start loses no event: the worker's events are delivered by this thread's
    // event loop, which does not run again until this method has returned.
    generating_ = true;
    timer_bar_->Start();
    EnableControls(false);
}

void CPatchDialog::EnableControls(bool enable) {
    generate_->setEnabled(enable);
    close_->setEnabled(enable);
}

// ---- the worker's events -------------------------------------------------------------------

void CPatchDialog::customEvent(QEvent* event) {
    // The event is only a wake-up; what the worker reported is waiting in the sink.
    if (event->type() == TaskEventType()) TakeEvents();
}

void CPatchDialog::TakeEvents() {
    TakeChainTaskEvents(sink_.get(), timer_bar_, &failed_, [this](uint32_t result) {
        // OnPatchDone clears generating_, so a run is finished once even if another result should
        // come.
        if (generating_) OnPatchDone(result);
    });
}

// The dialog is made idle and the worker joined before FinishChainTask gets the result, the failed
// names and open_package_, so the thread is gone before the outcome is handled.
void CPatchDialog::OnPatchDone(uint32_t result) {
    generating_ = false;
    timer_bar_->Finish();
    EnableControls(true);
    worker_.Join();  // it has posted its last event
    FinishChainTask(this, result, 166, 165, failed_, patch_file_->text(), open_package_);
}

void CPatchDialog::closeEvent(QCloseEvent* event) {
    if (generating_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Leaving during a run could destroy the dialog, and its destructor would then block the window
// thread until the worker had ended.
void CPatchDialog::reject() {
    if (generating_) return;
    QDialog::reject();
}

}  // namespace zpk::ui
