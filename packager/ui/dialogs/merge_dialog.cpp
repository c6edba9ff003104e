// The merge dialog.
#include "merge_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "chain_task_events.h"
#include "list_ctrl_ex.h"
#include "package_list_menu.h"
#include "package_name_suggestion.h"
#include "prompter.h"
#include "services/tasks/merge_task.h"
#include "timer_bar.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {

TimerBarCounter& MergeBarCounter() {
    static TimerBarCounter counter;
    return counter;
}

}  // namespace

CMergeDialog::CMergeDialog(std::function<void(const QString&)> open_package, QWidget* parent)
    : QDialog(parent),
      open_package_(std::move(open_package)),
      list_(new CListCtrlEx(kPackageList, this)),
      bar_(new QProgressBar(this)),
      merged_file_(new QLineEdit(this)),
      merge_(new QPushButton(QStringLiteral("Merge"), this)),
      close_(new QPushButton(QStringLiteral("Close"), this)),
      timer_bar_(new CTimerBar(bar_, &MergeBarCounter(), this)) {
    setObjectName(QStringLiteral("merge_dialog"));
    setWindowTitle(QStringLiteral("Merge Patches"));
    merged_file_->setObjectName(QStringLiteral("edit_1078"));
    bar_->setObjectName(QStringLiteral("bar_1077"));
    bar_->setTextVisible(false);
    merge_->setObjectName(QStringLiteral("button_1076"));
    close_->setObjectName(QStringLiteral("button_2"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Packages(*.zpk)"), this));
    layout->addWidget(list_);
    layout->addWidget(new QLabel(QStringLiteral("Merged Package File Name"), this));
    auto* name_row = new QHBoxLayout();
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("button_1079"));
    name_row->addWidget(merged_file_);
    name_row->addWidget(browse);
    layout->addLayout(name_row);
    layout->addWidget(new QLabel(QStringLiteral("Progress"), this));
    layout->addWidget(bar_);
    layout->addWidget(new QLabel(
        QStringLiteral(
            "Tips: The list control accept drag and drop, right-click control show more"),
        this));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(merge_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    merge_->setDefault(true);
    for (QPushButton* button : {browse, close_}) button->setAutoDefault(false);
    resize(520, 420);

    connect(list_, &CListCtrlEx::filesDropped, this,
            [this](const QStringList& paths, int id) { OnDropFiles(paths, id); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        right_click_ = list_->viewport()->mapToGlobal(pos);
        BuildListMenu()->exec(right_click_);
    });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseMergedFile(); });
    connect(merge_, &QPushButton::clicked, this, [this] { OnMerge(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
}

CMergeDialog::~CMergeDialog() {
    if (sink_) sink_->Detach();
}

std::unique_ptr<QMenu> CMergeDialog::BuildListMenu() {
    ListMenuCommands commands;
    commands.move_up = [this] { OnMoveUp(); };
    commands.move_down = [this] { OnMoveDown(); };
    commands.append_package = [this] { OnAppendPackage(); };
    commands.delete_package = [this] { OnDeletePackage(); };
    return BuildPackageListMenu(this, list_->RowAtGlobal(right_click_) >= 0, commands);
}

void CMergeDialog::OnMoveUp() { list_->MoveRowUp(list_->RowAtGlobal(right_click_)); }
void CMergeDialog::OnMoveDown() { list_->MoveRowDown(list_->RowAtGlobal(right_click_)); }
void CMergeDialog::OnDeletePackage() { list_->DeleteRow(list_->RowAtGlobal(right_click_)); }

void CMergeDialog::OnAppendPackage() {
    const QStringList chosen =
        GetPrompter().OpenFiles(this, LoadString(126), LoadString(501), true);
    if (chosen.isEmpty() || !list_->ContainsGlobal(right_click_)) return;
    for (const QString& path : chosen) list_->AppendRow(path);
    SuggestMergedFileName();
}

void CMergeDialog::OnDropFiles(const QStringList& paths, int control_id) {
    if (control_id != kPackageList) return;
    AppendDroppedPackages(list_, paths);
    SuggestMergedFileName();
}

void CMergeDialog::SuggestMergedFileName() {
    if (list_->RowCount() == 0) return;
    merged_file_->setText(
        SuggestPackageName(list_->RowText(0), QStringLiteral("_merge"), list_->Rows()));
}

void CMergeDialog::OnBrowseMergedFile() {
    const QString chosen =
        GetPrompter().SaveFile(this, LoadString(127), LoadString(501), QStringLiteral("zpk"));
    if (!chosen.isEmpty()) merged_file_->setText(chosen);
}

void CMergeDialog::OnMerge() {
    if (merging_ || list_->RowCount() == 0) return;
    auto task = std::make_unique<services::MergeTask>();
    for (const QString& path : list_->Rows()) task->packages.push_back(path.toStdString());
    task->output = merged_file_->text().toStdString();
    if (sink_) sink_->Detach();
    sink_ = std::make_shared<CTaskSink>(this, nullptr);
    task->notify = sink_;
    failed_.clear();
    if (worker_.Start(&services::MergeThreadProc, std::move(task)) != ERROR_SUCCESS) {
        sink_.reset();  // nothing starts and nothing is shown
        return;
    }
    merging_ = true;
    timer_bar_->Start();
    EnableControls(false);
}

void CMergeDialog::EnableControls(bool enable) {
    merge_->setEnabled(enable);
    close_->setEnabled(enable);
}

void CMergeDialog::customEvent(QEvent* event) {
    if (event->type() == TaskEventType()) TakeEvents();
}

void CMergeDialog::TakeEvents() {
    TakeChainTaskEvents(sink_.get(), timer_bar_, &failed_, [this](uint32_t result) {
        if (merging_) OnMergeDone(result);
    });
}

void CMergeDialog::OnMergeDone(uint32_t result) {
    merging_ = false;
    timer_bar_->Finish();
    EnableControls(true);
    worker_.Join();  // it has posted its last event
    FinishChainTask(this, result, 522, 521, failed_, merged_file_->text(), open_package_);
}

void CMergeDialog::closeEvent(QCloseEvent* event) {
    if (merging_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CMergeDialog::reject() {
    if (merging_) return;
    QDialog::reject();
}

}  // namespace zpk::ui
