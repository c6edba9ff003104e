// The options dialog: general switch, filter list, pack rules.
#include "options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "edit_rule_dialog.h"
#include "fixed_font.h"
#include "packager_app.h"
#include "prompter.h"
#include "services/ini_file.h"
#include "shell_images.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {
constexpr char kUiSection[] = "UIOptions";
// Holds YES or NO for the check box on the general page; FillLists reads it and accept writes it.
constexpr char kShowListKey[] = "UpdateRuleAnyTime";
constexpr int kEditorMaxChars = 64;
constexpr int kShowListMaxChars = 32;
// Texts of the editor's four items. Their order must match kDefaultKeys, because an item's index
// is used to look up its key.
const int kComboTextIds[4] = {509, 510, 511, 512};

// The value of the hex digits after the first "0x" of `text`, at most `digits` of them.
uint32_t HexAfterPrefix(const QString& text, int digits) {
    // Recovers the number that FlagsText and CompressionText put in brackets at the end of a cell.
    // Text without a prefix gives 0.
    const qsizetype at = text.indexOf(QStringLiteral("0x"));
    if (at < 0) return 0;
    uint32_t value = 0;
    // Reading stops at the digit limit or at the first character that is not a hex digit. For
    // "(0x12)" with a limit of 2 the value goes 1, then 1 * 16 + 2 = 18. The callers' limit of 8
    // digits just fits 32 bits.
    for (qsizetype i = at + 2; i < text.size() && i < at + 2 + digits; ++i) {
        const char c = text[i].toLatin1();
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Leaving out the editable flag keeps the table's own cell editor away; filters are edited
    // through editor_ and rules through their dialog.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}
}  // namespace

// These are the strings stored in the filter list, while the editor shows the loaded texts at the
// same index in their place.
const char* const COptionsDialog::kDefaultKeys[4] = {"_HIDDEN_", "_ZERO_", ".pdb", ".svn"};

COptionsDialog::COptionsDialog(QWidget* parent, packager::CPackagerApp* app)
    : QDialog(parent), app_(app != nullptr ? app : &packager::GetPackagerApp()) {
    setWindowTitle(CommandLabel(33110));
    setFixedSize(800, 500);
    setFont(GetFixedFont());  // the dialog and every control made below
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tab_50000"));
    layout->addWidget(tabs_);

    auto* general = new QWidget(tabs_);
    show_list_ = new QCheckBox(LoadString(179), general);
    show_list_->setObjectName(QStringLiteral("check_50003"));
    auto* general_layout = new QVBoxLayout(general);
    general_layout->setContentsMargins(20, 20, 20, 20);
    general_layout->addWidget(show_list_);
    general_layout->addStretch();
    tabs_->addTab(general, LoadString(175));

    auto* filter_page = new QWidget(tabs_);
    filters_ = MakeList(filter_page, {LoadString(513)});
    filters_->setObjectName(QStringLiteral("list_50002"));
    filters_->horizontalHeader()->setStretchLastSection(true);
    tabs_->addTab(filter_page, LoadString(176));

    auto* rule_page = new QWidget(tabs_);
    rules_ =
        MakeList(rule_page, {LoadString(157), LoadString(158), LoadString(159), LoadString(505)});
    rules_->setObjectName(QStringLiteral("list_50001"));
    const int widths[] = {80, 200, 190, 150};
    for (int i = 0; i < 4; ++i) rules_->setColumnWidth(i, widths[i]);
    tabs_->addTab(rule_page, LoadString(177));

    // The in-place editor lives on the filter list, hidden until a row is edited.
    editor_ = new QComboBox(filters_->viewport());
    editor_->setObjectName(QStringLiteral("combo_50004"));
    editor_->setEditable(true);
    // Without this, Enter could add the typed text as a new item, and an index above 3 would run
    // past the end of kDefaultKeys in ValidateFilter.
    editor_->setInsertPolicy(QComboBox::NoInsert);
    editor_->lineEdit()->setMaxLength(kEditorMaxChars);
    editor_->hide();
    editor_->installEventFilter(this);
    editor_->lineEdit()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &COptionsDialog::accept);
    // Cancel closes even while a row is edited (Esc then only ends the edit).
    connect(cancel_, &QPushButton::clicked, this, [this] { QDialog::reject(); });

    for (QTableWidget* list : {filters_, rules_}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](const QPoint& pos) { ShowContextMenu(list, pos); });
        connect(list, &QTableWidget::cellDoubleClicked, this, [this] { OnUpdateItem(); });
        list->installEventFilter(this);
    }
    filters_->viewport()->installEventFilter(this);
    // Connected only once all pages and the editor exist: adding the first tab already changes the
    // current index, and the handler uses editor_ through ShowPage.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) { OnTabChange(tab); });

    FillLists();
    SelectTab(kTabGeneral);
    // The first tab is already current, so SelectTab emits no change signal and the page has to be
    // set up by a direct call.
    ShowPage(kTabGeneral);
}

QTableWidget* COptionsDialog::MakeList(QWidget* page, const QStringList& headers) {
    auto* list = new QTableWidget(0, static_cast<int>(headers.size()), page);
    list->setHorizontalHeaderLabels(headers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(2, 2, 4, 3);
    page_layout->addWidget(list);
    return list;
}

void COptionsDialog::FillLists() {
    const services::CIniFile ini(packager::OptionsFilePath());
    // A missing key counts as YES, so the box starts checked. The comparison ignores case, and any
    // value other than YES clears the box.
    const QString show = QString::fromStdString(ini.GetString(kUiSection, kShowListKey, "YES"))
                             .left(kShowListMaxChars);
    show_list_->setChecked(show.compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0);
    for (int id : kComboTextIds) editor_->addItem(LoadString(id));
    for (const std::string& filter : app_->GetFilters()) {
        const int row = filters_->rowCount();
        filters_->insertRow(row);
        filters_->setItem(row, 0, TextItem(QString::fromStdString(filter)));
    }
    for (const auto& [name, rule] : app_->GetPackRules()) {
        FormatRuleRow(QString::fromStdString(name), rule.file_flags, rule.compression);
    }
}

void COptionsDialog::SelectTab(int tab) { tabs_->setCurrentIndex(tab); }
int COptionsDialog::CurrentTab() const { return tabs_->currentIndex(); }

void COptionsDialog::ShowPage(int tab) {
    shown_tab_ = tab;
    // The editor is hidden on every page change. Callers settle a running edit first, since hiding
    // alone would leave editing_row_ set.
    editor_->hidePopup();
    editor_->hide();
    QTableWidget* list = tab == kTabFilter ? filters_ : tab == kTabRule ? rules_ : nullptr;
    if (list == nullptr) {
        show_list_->setFocus();
        return;
    }
    if (list->rowCount() > 0) list->selectRow(0);
    list->setFocus();
}

// The tab widget has already switched when this runs, so a refused filter cannot stop the change;
// ValidateFilter switches back to the filter page itself, and the new page is then not prepared.
void COptionsDialog::OnTabChange(int tab) {
    if (editing_row_ >= 0 && !ValidateFilter()) return;  // back on the edited row
    ShowPage(tab);
}

// ---- rules -----------------------------------------------------------------------------------

QString COptionsDialog::FlagsText(uint32_t flags) {
    if (flags == 0) return QStringLiteral("0x00000000");
    QString text;
    if (flags & 0x200) text += LoadString(154);
    if (flags & 0x10000) text += LoadString(155);
    if (flags & 0x40000000) text += LoadString(507);
    if (flags & 0x01000000) text += LoadString(508);
    // Drops the comma left behind when the last text added ends in one.
    if (text.endsWith(QLatin1Char(','))) text.chop(1);
    // The full value follows the names, so bits without a name are still visible and survive an
    // edit: 0x10200 gives the texts 154 and 155, then "(0x00010200)", which OnUpdateItem turns
    // back into 0x10200.
    return text + QStringLiteral("(0x%1)").arg(flags, 8, 16, QLatin1Char('0'));
}

QString COptionsDialog::CompressionText(uint32_t flags, uint32_t compression) {
    // The test is on the flags, not the compression: a rule without flags is shown as uncompressed
    // whatever its compression value, and OnUpdateItem then reads 0 back from this text.
    if (flags == 0) return QStringLiteral("NONE(0x00)");
    QString text;
    if (compression & 0x02) text += QStringLiteral("+ZLIB");
    if (compression & 0x10) text += QStringLiteral("+BZIP2");
    // Each name brings its own plus sign, so the first one is removed. With flags set, 0x12 gives
    // "+ZLIB+BZIP2" and ends as "ZLIB+BZIP2(0x12)".
    if (text.startsWith(QLatin1Char('+'))) text.remove(0, 1);
    return text + QStringLiteral("(0x%1)").arg(compression, 2, 16, QLatin1Char('0'));
}

void COptionsDialog::FormatRuleRow(const QString& extension, uint32_t flags, uint32_t compression) {
    int row = -1;
    for (int r = 0; r < rules_->rowCount() && row < 0; ++r) {
        if (rules_->item(r, 0)->text() == extension) row = r;
    }
    if (row < 0) {
        row = rules_->rowCount();
        rules_->insertRow(row);
    }
    QString type;
    if (extension == QStringLiteral("*")) {
        type = LoadString(523);
    } else {
        QIcon icon;
        // The lookup is given a made-up file name, so "txt" is asked for as "FileTemplate.txt".
        // Only the type text is used; the icon is not shown.
        GetFileTypeInfo(QStringLiteral("FileTemplate.") + extension, &type, &icon);
    }
    // The table owns its items, and setItem deletes the one it replaces, so item pointers taken
    // from this row earlier are no longer valid.
    rules_->setItem(row, 0, TextItem(extension));
    rules_->setItem(row, 1, TextItem(type));
    rules_->setItem(row, 2, TextItem(FlagsText(flags)));
    rules_->setItem(row, 3, TextItem(CompressionText(flags, compression)));
}

// Updates the application's map and the visible row together. Cancel on this dialog does not undo
// the change.
void COptionsDialog::StoreRule(const QString& extension, uint32_t flags, uint32_t compression) {
    const std::string name = extension.toStdString();
    packager::PackRuleMap& rules = app_->GetPackRules();
    auto it = rules.find(name);
    if (it != rules.end()) {
        it->second.file_flags = flags;
        it->second.compression = compression;
    } else {
        rules.emplace(name, packager::PackRule{name, flags, compression});
    }
    FormatRuleRow(extension, flags, compression);
}

void COptionsDialog::RunRuleDialog(const QString& extension, uint32_t flags, uint32_t compression) {
    CEditRuleDialog dialog(this);
    // The store callback is set before the dialog runs and captures this; that holds because the
    // rule dialog is local and exec returns before this function does.
    dialog.SetRuleStore([this](const QString& extension, uint32_t flags, uint32_t compression) {
        StoreRule(extension, flags, compression);
    });
    dialog.SetRule(extension, flags, compression);
    dialog.exec();
}

// ---- the context menu's commands -------------------------------------------------------------

void COptionsDialog::ShowContextMenu(QTableWidget* list, const QPoint& pos) {
    // The point must be saved before the entries are enabled, because CanEditOrDelete tests the
    // item under it.
    last_click_ = list->viewport()->mapToGlobal(pos);
    QMenu menu(this);
    QAction* append = menu.addAction(LoadString(524));
    QAction* update = menu.addAction(LoadString(525));
    QAction* remove = menu.addAction(LoadString(526));
    update->setEnabled(CanEditOrDelete());
    remove->setEnabled(CanEditOrDelete());
    connect(append, &QAction::triggered, this, [this] { OnAppendItem(); });
    connect(update, &QAction::triggered, this, [this] { OnUpdateItem(); });
    connect(remove, &QAction::triggered, this, [this] { OnDeleteItem(); });
    menu.exec(last_click_);
}

bool COptionsDialog::CanEditOrDelete() const {
    const int tab = CurrentTab();
    QTableWidget* list = tab == kTabFilter ? filters_ : tab == kTabRule ? rules_ : nullptr;
    if (list == nullptr) return false;
    return list->itemAt(list->viewport()->mapFromGlobal(last_click_)) != nullptr;
}

void COptionsDialog::OnAppendItem() {
    const int tab = CurrentTab();
    if (tab == kTabFilter) {
        // A running edit is committed first, since there is one editor for all rows. If its text
        // is refused, no row is added.
        if (editing_row_ >= 0 && !ValidateFilter()) return;
        const int row = filters_->rowCount();
        filters_->insertRow(row);
        // The cell needs an item even when empty: the rest of the code calls item(row, 0)->text()
        // without a null check.
        filters_->setItem(row, 0, TextItem(QString()));
        filters_->selectRow(row);
        BeginEditFilter(row);
    } else if (tab == kTabRule) {
        RunRuleDialog(QString(), 0, 0);
    }
}

void COptionsDialog::OnUpdateItem() {
    const int tab = CurrentTab();
    if (tab == kTabFilter) {
        const int row = filters_->currentRow();
        if (row < 0) return;
        // The first filter is fixed: it can be neither edited nor deleted, and the user gets a
        // message instead.
        if (row == 0) {
            GetPrompter().Message(this, LoadString(540), LoadString(57344), MsgIcon::kInformation);
            return;
        }
        if (editing_row_ >= 0 && !ValidateFilter()) return;
        BeginEditFilter(row);
    } else if (tab == kTabRule) {
        const int row = rules_->currentRow();
        if (row < 0) return;
        // The rule is rebuilt from the row's text, not from the map, so any change to the format
        // in FlagsText or CompressionText must keep the "0x" number readable here.
        RunRuleDialog(rules_->item(row, 0)->text(), HexAfterPrefix(rules_->item(row, 2)->text(), 8),
                      HexAfterPrefix(rules_->item(row, 3)->text(), 2));
    }
}

void COptionsDialog::OnDeleteItem() {
    const int tab = CurrentTab();
    if (tab == kTabFilter) {
        const int row = filters_->currentRow();
        if (row < 0) return;
        if (row == 0) {
            GetPrompter().Message(this, LoadString(540), LoadString(57344), MsgIcon::kInformation);
            return;
        }
        // The edit ends before the removal because rows below move up by one, which would leave
        // editing_row_ pointing at another filter or past the end.
        if (editing_row_ >= 0) CancelEditFilter();
        filters_->removeRow(row);
    } else if (tab == kTabRule) {
        const int row = rules_->currentRow();
        if (row < 0) return;
        const QString extension = rules_->item(row, 0)->text();
        // The "*" rule has to stay, so deleting it is answered with a message.
        if (extension == QStringLiteral("*")) {
            GetPrompter().Message(this, LoadString(506), LoadString(57344), MsgIcon::kInformation);
            return;
        }
        // Rules leave the application at once, whereas a deleted filter only leaves the table
        // until accept copies the table back.
        app_->GetPackRules().erase(extension.toStdString());
        rules_->removeRow(row);
    }
}

// ---- the in-place filter editor --------------------------------------------------------------

void COptionsDialog::BeginEditFilter(int row) {
    if (row < 0 || row >= filters_->rowCount()) return;
    editing_row_ = row;
    const QString text = filters_->item(row, 0)->text();
    int shown = -1;
    for (int i = 0; i < 4; ++i) {
        // Maps a stored key to its editor item, so "_ZERO_" selects index 1. Any other text leaves
        // -1 and is put into the edit field as it stands.
        if (text == QLatin1String(kDefaultKeys[i])) shown = i;
    }
    editor_->setCurrentIndex(shown);
    if (shown < 0) editor_->setEditText(text);
    // Enter belongs to the editor while it is shown, not to OK.
    ok_->setDefault(false);
    ok_->setAutoDefault(false);
    // The rectangle is in viewport coordinates, which fit directly because the editor is a child
    // of that viewport.
    QRect bounds = filters_->visualItemRect(filters_->item(row, 0));
    bounds.setBottom(bounds.bottom() - 2);
    // The editor is never lower than its size hint: a 20-pixel row shrinks to 18, and a hint of 24
    // then makes it 24, overlapping the row below.
    bounds.setHeight(std::max(bounds.height(), editor_->sizeHint().height()));
    editor_->setGeometry(bounds);
    editor_->show();
    editor_->setFocus();
}

// Drops the typed text; the row keeps what it held before the edit.
void COptionsDialog::CancelEditFilter() {
    editing_row_ = -1;
    editor_->hidePopup();
    editor_->hide();
    ok_->setDefault(true);
    filters_->setFocus();
}

bool COptionsDialog::ValidateFilter() {
    if (editing_row_ < 0) return true;
    QString text = editor_->currentText();
    const int chosen = editor_->currentIndex();
    // An editable combo box keeps its current index while the user types, so the text is compared
    // too. Item 2 left untouched is stored as ".pdb"; once altered, the typed text is used.
    if (chosen >= 0 && editor_->itemText(chosen) == text) {
        text = QLatin1String(kDefaultKeys[chosen]);
    }
    // Refused texts keep the editor open on its row, on the filter page.
    auto keep_editing = [this] {
        if (CurrentTab() != kTabFilter) {
            // With signals on, switching back would enter OnTabChange again and repeat the message
            // for the same text.
            const QSignalBlocker quiet(tabs_);
            SelectTab(kTabFilter);
            shown_tab_ = kTabFilter;
        }
        editor_->show();
        editor_->setFocus();
    };
    static const QString kIllegal = QStringLiteral("\\/:<>\"|?*");
    for (const QChar c : text) {
        if (kIllegal.contains(c)) {
            GetPrompter().Message(this, LoadString(514), LoadString(57344), MsgIcon::kStop);
            keep_editing();
            return false;
        }
    }
    text = text.trimmed();
    if (!text.isEmpty()) {
        for (int row = 0; row < filters_->rowCount(); ++row) {
            // The comparison is case-sensitive and uses the trimmed text, so ".pdb " clashes with
            // an existing ".pdb". The edited row is left out, which lets an unchanged text pass.
            if (row != editing_row_ && filters_->item(row, 0)->text() == text) {
                GetPrompter().Message(this, LoadString(515), LoadString(57344),
                                      MsgIcon::kInformation);
                keep_editing();
                return false;
            }
        }
        filters_->item(editing_row_, 0)->setText(text);
    }
    // An empty text leaves the row as it was.
    ok_->setDefault(true);
    editing_row_ = -1;
    editor_->hidePopup();
    editor_->hide();
    return true;
}

bool COptionsDialog::eventFilter(QObject* watched, QEvent* event) {
    const bool in_editor = watched == editor_ || watched == editor_->lineEdit();
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (in_editor && editing_row_ >= 0) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (ValidateFilter()) filters_->setFocus();
                // Enter is consumed even when the text is refused, so it does not travel on to the
                // dialog and its buttons.
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                CancelEditFilter();
                // The cancel has already cleared editing_row_, so an Esc passed on from here would
                // reach reject and close the whole dialog.
                return true;
            }
        }
        if (watched == filters_ || watched == rules_) {
            if (key->key() == Qt::Key_Delete) {
                OnDeleteItem();
                return true;
            }
            if (key->key() == Qt::Key_Insert) {
                OnAppendItem();
                return true;
            }
        }
    }
    // A click in the filter list commits the row being edited.
    if (event->type() == QEvent::MouseButtonPress && watched == filters_->viewport() &&
        editing_row_ >= 0) {
        // The result is not needed: the click goes on to the list either way, and a refused text
        // keeps the editor open.
        ValidateFilter();
    }
    return QDialog::eventFilter(watched, event);
}

void COptionsDialog::accept() {
    // A refused edit keeps the dialog open before anything is written.
    if (editing_row_ >= 0 && !ValidateFilter()) return;
    services::CIniFile ini(packager::OptionsFilePath());
    ini.WriteString(kUiSection, kShowListKey, show_list_->isChecked() ? "YES" : "NO");
    packager::FilterList& filters = app_->GetFilters();
    // The application's filters are replaced as a whole, in table order. Rules need no step here
    // because StoreRule and OnDeleteItem have already applied them.
    filters.clear();
    for (int row = 0; row < filters_->rowCount(); ++row) {
        filters.push_back(filters_->item(row, 0)->text().toStdString());
    }
    QDialog::accept();
}

void COptionsDialog::reject() {
    // Esc while a row is edited ends only the edit.
    if (editing_row_ >= 0) {
        CancelEditFilter();
        return;
    }
    QDialog::reject();
}

}  // namespace zpk::ui
