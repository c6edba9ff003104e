// Small dialogs of the window face.
#include "dialogs.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "dnd/local_path_text.h"
#include "fixed_font.h"
#include "packager_app.h"
#include "services/ini_file.h"
#include "size_text.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {

// One opener shared by all file list dialogs. As a function's static it is built on first use, so
// it can be set at any time during start-up. It is empty until SetFilterRuleOpener is called.
std::function<void(QWidget*)>& FilterRuleOpener() {
    static std::function<void(QWidget*)> opener;
    return opener;
}

}  // namespace

// Replaces the opener for dialogs already open as well, since OnFilterRule looks it up at each
// click. An empty function makes the button do nothing.
void CFileListDialog::SetFilterRuleOpener(std::function<void(QWidget*)> opener) {
    FilterRuleOpener() = std::move(opener);
}

CInputDialog::CInputDialog(QWidget* parent)
    : QDialog(parent), prompt_(new QLabel(this)), edit_(new QLineEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CInputDialog::SetTexts(const QString& caption, const QString& prompt, const QString& initial) {
    setWindowTitle(caption);
    prompt_->setText(prompt);
    edit_->setText(initial);
}

void CInputDialog::SetLimits(int max_chars, bool hidden) {
    // QLineEdit cuts text already in the box to the new maximum and also cuts text set later, so
    // SetLimits and SetTexts may be called in either order.
    edit_->setMaxLength(max_chars);
    edit_->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

QString CInputDialog::Result() const { return edit_->text(); }

// QDialog::accept is virtual, so the constructor's connection to it arrives here. The dialog
// closes as accepted only with text in the box.
void CInputDialog::accept() {
    // An empty access code would be tried, an empty count read as 0: ask again instead. The
    // box is the dialog's own (the prompter runs this dialog; it cannot be asked from here).
    if (edit_->text().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, LoadString(57344), LoadString(516), QMessageBox::Ok,
                        this);
        box.exec();
        edit_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

CCmdDetailDialog::CCmdDetailDialog(const QString& text, QWidget* parent)
    : QDialog(parent), edit_(new QPlainTextEdit(this)) {
    setWindowTitle(LoadString(144));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_->setObjectName(QStringLiteral("edit_59648"));
    // Read-only rather than disabled, so the text can still be selected and copied.
    edit_->setReadOnly(true);
    edit_->setFont(GetFixedFont());
    edit_->setPlainText(text);
    layout->addWidget(edit_);
    resize(800, 500);
}

namespace {

// The pictures HeaderIcon can draw. The one in use is kept in header_image_, which also serves as
// the state that OnColumnClick toggles.
constexpr int kHeaderBlank = 0;
constexpr int kHeaderUnchecked = 1;
constexpr int kHeaderChecked = 2;
constexpr char kUiSection[] = "UIOptions";
constexpr char kShowListKey[] = "UpdateRuleAnyTime";

// The header pictures: blank, an empty check box, a checked one (16 pixels, drawn by the style
// so they match the rows' own check marks).
QIcon HeaderIcon(QWidget* widget, int image) {
    QPixmap pixmap(16, 16);
    // A new pixmap's content is undefined; the fill makes it see-through, and this alone is the
    // blank picture.
    pixmap.fill(Qt::transparent);
    if (image != kHeaderBlank) {
        QStyleOptionButton option;
        // initFrom takes palette and font from the widget but also its rectangle and state, so
        // both are set again after it.
        option.initFrom(widget);
        option.rect = QRect(0, 0, 16, 16);
        option.state = QStyle::State_Enabled |
                       (image == kHeaderChecked ? QStyle::State_On : QStyle::State_Off);
        QPainter painter(&pixmap);
        widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
    }
    return QIcon(pixmap);
}

// The last component of a local path, trailing slashes aside (a chosen folder carries one).
QString LastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Without a slash lastIndexOf gives -1 and the whole text is returned. "/a/b/" gives "b",
    // while "/" keeps its one slash and gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Joins the texts that apply, or takes string 149 when none does. Each of these strings must end
// in one separator character, because the last character is cut off whichever string came last.
QString AttributesOf(const QString& path, const struct stat& st) {
    QString text;
    if (S_ISDIR(st.st_mode)) text += LoadString(151);
    if (LastComponent(path).startsWith(QLatin1Char('.'))) text += LoadString(152);
    // The mode's owner write bit, not access(): a root run may write anywhere.
    if ((st.st_mode & S_IWUSR) == 0) text += LoadString(153);
    if (text.isEmpty()) text = LoadString(149);
    text.chop(1);  // the last comma
    return text;
}

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Leaves out the editable and checkable flags; the constructor adds the check box for the
    // first column only.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

QString CFileListDialog::FormatAttributes(const QString& path) {
    struct stat st {};
    // lstat describes a link itself, so a link with a missing target still has attributes. A path
    // that cannot be examined gives an empty string.
    if (lstat(LocalPathBytes(path).c_str(), &st) != 0) return QString();
    return AttributesOf(path, st);
}

// The caller's list is both input and output: its paths fill the table here, and accept() writes
// the checked ones back. The dialog keeps only the pointer, so the list must outlive it. A null
// pointer gives an empty table.
CFileListDialog::CFileListDialog(QStringList* files, QWidget* parent)
    : QDialog(parent),
      list_(new QTableWidget(this)),
      show_every_time_(new QCheckBox(QStringLiteral("Show Me Every Time"), this)),
      files_(files) {
    setWindowTitle(QStringLiteral("Pack File List"));
    list_->setObjectName(QStringLiteral("list_1082"));
    show_every_time_->setObjectName(QStringLiteral("check_1087"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->verticalHeader()->hide();
    list_->setColumnCount(4);
    list_->setHorizontalHeaderLabels(
        {QStringLiteral("No"), LoadString(146), LoadString(147), LoadString(148)});
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setSectionsClickable(true);
    const int widths[4] = {60, 300, 120, 120};
    for (int column = 0; column < 4; ++column) list_->setColumnWidth(column, widths[column]);
    SetHeaderImage(kHeaderUnchecked);
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });

    const QStringList shown = files != nullptr ? *files : QStringList();
    list_->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const QString& path = shown[row];
        auto* number = TextItem(QString::number(row));
        number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
        number->setCheckState(Qt::Checked);
        list_->setItem(row, 0, number);
        list_->setItem(row, 1, TextItem(path));
        // Both texts stay empty if lstat fails, so a path that has vanished keeps its row. A
        // folder shows attributes but no size.
        QString attributes;
        QString size;
        struct stat st {};
        if (lstat(LocalPathBytes(path).c_str(), &st) == 0) {
            attributes = AttributesOf(path, st);
            if (!S_ISDIR(st.st_mode)) size = FormatSizeText(static_cast<uint64_t>(st.st_size));
        }
        list_->setItem(row, 2, TextItem(attributes));
        list_->setItem(row, 3, TextItem(size));
    }

    ReadShowEveryTime();
    // clicked comes from the user's action and not from setChecked, so ReadShowEveryTime can
    // update the box without writing the option back.
    connect(show_every_time_, &QCheckBox::clicked, this, [this] { OnShowEveryTime(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(show_every_time_);
    bottom->addStretch(1);
    auto* rules = new QPushButton(QStringLiteral("Filter Rule..."), this);
    rules->setObjectName(QStringLiteral("button_1084"));
    // A push button in a dialog is an auto-default one unless told otherwise, and would take Enter
    // from OK while it has the focus.
    rules->setAutoDefault(false);
    connect(rules, &QPushButton::clicked, this, [this] { OnFilterRule(); });
    bottom->addWidget(rules);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("button_1"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("button_2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CFileListDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    resize(680, 400);
}

// Keeps the state and the picture in step; header_image_ should change only through here.
void CFileListDialog::SetHeaderImage(int image) {
    header_image_ = image;
    auto* header = list_->horizontalHeaderItem(0);
    if (header != nullptr) header->setIcon(HeaderIcon(list_, image));
}

void CFileListDialog::OnColumnClick(int column) {
    if (column != 0) return;
    // Toggles first, and the rows then follow the new state: a click on an unchecked header checks
    // every row, the next one clears them all. Marks set one by one in the rows are overwritten.
    SetHeaderImage(header_image_ == kHeaderChecked ? kHeaderUnchecked : kHeaderChecked);
    const Qt::CheckState state = header_image_ == kHeaderChecked ? Qt::Checked : Qt::Unchecked;
    // The constructor gives each row an item in column 0, so item() is not null here or in
    // accept().
    for (int row = 0; row < list_->rowCount(); ++row) list_->item(row, 0)->setCheckState(state);
}

void CFileListDialog::ReadShowEveryTime() {
    const services::CIniFile ini(packager::OptionsFilePath());
    const QString value = QString::fromStdString(ini.GetString(kUiSection, kShowListKey, "YES"));
    // Case does not matter, so "yes" checks the box too; any other value clears it.
    show_every_time_->setChecked(value.compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0);
}

// Stores the choice at the click and not in accept(), so cancelling the dialog does not take it
// back.
void CFileListDialog::OnShowEveryTime() {
    services::CIniFile ini(packager::OptionsFilePath());
    ini.WriteString(kUiSection, kShowListKey, show_every_time_->isChecked() ? "YES" : "NO");
}

void CFileListDialog::OnFilterRule() {
    // Calling an empty std::function would throw, so without an opener the click is ignored.
    if (!FilterRuleOpener()) return;
    FilterRuleOpener()(this);
    // The options dialog's OK writes the same key; the box shows what it holds now.
    ReadShowEveryTime();
}

// Replaces the caller's list with the checked paths in row order: of three rows with the second
// unchecked, the first and third remain. Cancel goes to reject() and leaves the list as it was.
void CFileListDialog::accept() {
    if (files_ == nullptr) return;
    files_->clear();
    for (int row = 0; row < list_->rowCount(); ++row) {
        if (list_->item(row, 0)->checkState() == Qt::Checked)
            *files_ << list_->item(row, 1)->text();
    }
    QDialog::accept();
}

namespace {

QStyle::StandardPixmap IconPixmap(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::kInformation:
            return QStyle::SP_MessageBoxInformation;
        case MsgIcon::kWarning:
            return QStyle::SP_MessageBoxWarning;
        case MsgIcon::kStop:
            return QStyle::SP_MessageBoxCritical;
        case MsgIcon::kQuestion:
            return QStyle::SP_MessageBoxQuestion;
        case MsgIcon::kNone:
            // No picture fits; CNamesBox tests for kNone itself and does not ask for one.
            break;
    }
    return QStyle::SP_CustomBase;
}

}  // namespace

// Lays out a grid with the icon in column 0 and the text and count in column 1; the list and the
// button span both. Row 2 and column 1 take the extra space, so enlarging the box enlarges the
// list. The size is fitted last, when all widgets and names are in place to be measured.
CNamesBox::CNamesBox(MsgIcon icon, const QString& caption, const QString& text,
                     const QStringList& names, QWidget* parent)
    : QDialog(parent),
      text_(new QLabel(text, this)),
      count_(new QLabel(names.size() == 1 ? QStringLiteral("1 file:")
                                          : QStringLiteral("%1 files:").arg(names.size()),
                        this)),
      list_(new QListWidget(this)),
      ok_(nullptr) {
    setObjectName(QStringLiteral("names_box"));
    setWindowTitle(caption);
    auto* layout = new QGridLayout(this);
    if (icon != MsgIcon::kNone) {
        auto* picture = new QLabel(this);
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        picture->setPixmap(style()->standardIcon(IconPixmap(icon), nullptr, this).pixmap(side));
        layout->addWidget(picture, 0, 0, Qt::AlignTop);
    }
    // Wrapping makes the text's height depend on the box's width, which is why FitTo asks for the
    // height at a given width.
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_, 0, 1);
    layout->addWidget(count_, 1, 1);
    list_->setObjectName(QStringLiteral("names"));
    list_->setUniformItemSizes(true);  // thousands of rows: no measuring of each
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->addItems(names);
    layout->addWidget(list_, 2, 0, 1, 2);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 3, 0, 1, 2);
    // Uses the parent's screen, so that the box opens beside its window on a desktop with several
    // screens. If no screen is known, size and place are left to Qt.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) FitTo(screen->availableGeometry());
}

// Sizes the box to show as many names as the screen allows and centres it. The width is chosen
// first, because the height of the wrapped text follows from it; the list then gets what the
// height limit leaves.
void CNamesBox::FitTo(const QRect& available) {
    // Room is left for the window manager's frame and title.
    const int max_width = available.width() * 3 / 4;
    // On an available area of 1920 by 1080 the limits are 1440 wide and 864 high.
    const int max_height = available.height() * 4 / 5;
    // sizeHintForRow gives -1 for an empty list; at least 1 keeps the heights below from going
    // negative.
    const int row = std::max(list_->sizeHintForRow(0), 1);
    const int rows_height = row * list_->count() + 2 * list_->frameWidth() + 4;
    // std::clamp needs its lower bound not above the upper one. On an area 500 wide max_width is
    // 375, so the upper bound is raised to 420 and the width becomes 420.
    const int width = std::clamp(list_->sizeHintForColumn(0) + 60, 420, std::max(max_width, 420));
    // The box's height without the list's own, at this width.
    list_->setMinimumHeight(std::min(rows_height, row * 4));
    // Makes the layout take in the list's new minimum height before it is measured.
    layout()->activate();
    // heightForWidth gives -1 when no item's height depends on the width; the size hint then
    // decides. Taking off the list's own hint leaves the text, count, button and margins.
    const int chrome = std::max(layout()->heightForWidth(width), layout()->sizeHint().height()) -
                       list_->sizeHint().height();
    // 100 rows of 17 pixels with a frame of 1 need 1706 pixels, so under a limit of 864 the list
    // scrolls.
    const int height = std::min(chrome + rows_height, max_height);
    setMaximumSize(available.size());
    // The 420 minimum may exceed a very narrow screen, so the width is cut once more. The height
    // does not go below what the layout needs, even past max_height.
    resize(std::min(width, available.width()), std::max(height, minimumSizeHint().height()));
    // Uses the size just set: a 420 by 300 box on a 1920 by 1080 area at the origin goes to 750,
    // 390.
    move(available.center() - rect().center());
}

void ShowAboutBox(QWidget* parent) {
    QMessageBox::about(parent, QStringLiteral("About Packager"),
                       QStringLiteral("Velk Package Management Tool"));
}

}  // namespace zpk::ui
