// The multi-open dialog.
#include "multi_open_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "list_ctrl_ex.h"
#include "package_list_menu.h"
#include "packager_view.h"
#include "prompter.h"
#include "ui_strings.h"

namespace zpk::ui {

// Builds the controls and wires them to the handlers below. Every control is created with the
// dialog as parent, so Qt deletes them with it and the class needs no destructor of its own.
CMultiOpenDialog::CMultiOpenDialog(CPackagerDoc* doc, QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      list_(new CListCtrlEx(kPackageList, this)),
      list_file_(new QComboBox(this)),
      read_only_(new QCheckBox(QStringLiteral("Read only mode"), this)) {
    setObjectName(QStringLiteral("multi_open_dialog"));
    setWindowTitle(QStringLiteral("Open Multi Package"));
    list_file_->setObjectName(QStringLiteral("combo_1022"));
    list_file_->setEditable(true);
    read_only_->setObjectName(QStringLiteral("check_1025"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Packages(*.zpk)"), this));
    layout->addWidget(list_);
    layout->addWidget(new QLabel(
        QStringLiteral(
            "Tips: The list control accept drag and drop, right-click control show more"),
        this));
    layout->addWidget(new QLabel(QStringLiteral("List file"), this));
    auto* list_file_row = new QHBoxLayout();
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("button_1023"));
    list_file_row->addWidget(list_file_, 1);
    list_file_row->addWidget(browse);
    layout->addLayout(list_file_row);
    layout->addWidget(
        new QLabel(QStringLiteral("Tips: you can append list file to list control"), this));
    layout->addWidget(new QLabel(QStringLiteral("Options"), this));
    auto* options_row = new QHBoxLayout();
    options_row->addWidget(read_only_);
    options_row->addWidget(new QLabel(QStringLiteral("All operations are not allow"), this));
    options_row->addStretch();
    layout->addLayout(options_row);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("button_1"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("button_2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    ok->setDefault(true);
    // Push buttons in a dialog are auto-default, so one that has the focus would take Enter over
    // from OK. Switching that off for these two keeps Enter on OK.
    for (QPushButton* button : {browse, cancel}) button->setAutoDefault(false);
    resize(520, 420);

    connect(list_, &CListCtrlEx::filesDropped, this,
            [this](const QStringList& paths, int id) { OnDropFiles(paths, id); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The position arrives in the list's viewport coordinates and is stored as a global point,
        // because the commands find their row with RowAtGlobal. It must be stored before
        // BuildListMenu, which uses it to decide which entries are enabled.
        right_click_ = list_->viewport()->mapToGlobal(pos);
        BuildListMenu()->exec(right_click_);
    });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseListFile(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The callbacks read right_click_ when they run, not when the menu is built, so the point must
// stay unchanged while the menu is open. append_directory is left empty, which makes
// BuildPackageListMenu omit that entry.
std::unique_ptr<QMenu> CMultiOpenDialog::BuildListMenu() {
    ListMenuCommands commands;
    commands.move_up = [this] { OnMoveUp(); };
    commands.move_down = [this] { OnMoveDown(); };
    commands.append_package = [this] { OnAppendPackage(); };
    commands.delete_package = [this] { OnDeletePackage(); };
    return BuildPackageListMenu(this, list_->RowAtGlobal(right_click_) >= 0, commands);
}

// This and the next two commands act on the row under the saved click point, not on the selected
// row.
void CMultiOpenDialog::OnMoveUp() { list_->MoveRowUp(list_->RowAtGlobal(right_click_)); }
void CMultiOpenDialog::OnMoveDown() { list_->MoveRowDown(list_->RowAtGlobal(right_click_)); }
void CMultiOpenDialog::OnDeletePackage() { list_->DeleteRow(list_->RowAtGlobal(right_click_)); }

void CMultiOpenDialog::OnAppendPackage() {
    const QStringList chosen =
        GetPrompter().OpenFiles(this, LoadString(126), LoadString(501), true);
    for (const QString& path : chosen) list_->AppendRow(path);
}

void CMultiOpenDialog::OnDropFiles(const QStringList& paths, int control_id) {
    if (control_id != kPackageList) return;
    AppendDroppedPackages(list_, paths);
}

void CMultiOpenDialog::OnBrowseListFile() {
    const QStringList chosen =
        GetPrompter().OpenFiles(this, LoadString(528), LoadString(527), false);
    if (chosen.isEmpty()) return;
    // A path already in the box is selected again instead of being added twice. A new one goes to
    // the end: with two items present it gets index 2, which is count() - 1 after the insertion.
    int index = list_file_->findText(chosen.front(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        list_file_->addItem(chosen.front());
        index = list_file_->count() - 1;
    }
    list_file_->setCurrentIndex(index);
}

// Row order carries the meaning: rows a, b, c give base a and patches b, c, while a single row
// gives a base with no patches.
void CMultiOpenDialog::accept() {
    if (list_->RowCount() == 0) {
        QDialog::accept();
        return;
    }
    const bool read_only = read_only_->isChecked();
    const QString base = list_->RowText(0);
    std::vector<std::string> patches;
    for (int row = 1; row < list_->RowCount(); ++row) {
        patches.push_back(list_->RowText(row).toStdString());
    }
    // The widgets are read first and the dialog is closed before the document starts opening, so
    // it is no longer on screen during that work. A null document just closes the dialog.
    QDialog::accept();
    if (doc_ != nullptr) doc_->OpenPackageWithPatches(base, patches, read_only);
}

}  // namespace zpk::ui
