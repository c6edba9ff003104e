// The property dialog and its pages.
#include "dialogs/property_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace zpk::ui {

namespace {

// A page's template size, 300 x 263 dialog units, in pixels of the current font.
QSize TemplateSize(const QWidget* page) {
    const QFontMetrics metrics(page->font());
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the character height. With characters 7 wide and 16 high the page is 300 * 7 / 4 =
    // 525 by 263 * 16 / 8 = 526. Multiplying first keeps the precision, and the floor of 1 covers
    // a font that reports no width.
    return {300 * std::max(1, metrics.averageCharWidth()) / 4, 263 * metrics.height() / 8};
}

QTreeWidget* NewPropertyList(int id, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QStringLiteral("list_%1").arg(id));
    // The rows form a flat list, so no room is kept for expand marks.
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    return list;
}

QCheckBox* NewBox(int id, const char* text, QWidget* parent) {
    // Captions are read as Latin-1, so text outside that set would come out garbled.
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QStringLiteral("check_%1").arg(id));
    return box;
}

}  // namespace

void SetUpPropertyColumns(QTreeWidget* list) {
    list->setHeaderLabels({QString::fromUtf8("\xe5\x8f\x82\xe6\x95\xb0\xe9\xa1\xb9"),  // 参数项
                           QString::fromUtf8("\xe5\x8f\x82\xe6\x95\xb0\xe5\x80\xbc")});  // 参数值
    list->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    list->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    // With a stretched last section Qt would override the width given to column 1 below.
    list->header()->setStretchLastSection(false);
    list->setColumnWidth(0, 120);
    // The client width: the list's own rectangle inside its frame (its viewport is laid out
    // only once it shows).
    list->setColumnWidth(1, std::max(0, list->contentsRect().width() - 140));
}

// ---- the entry page --------------------------------------------------------------------------

CFileTemplateBar::CFileTemplateBar(QWidget* parent)
    : CTemplateBar(314, parent),
      list_(NewPropertyList(1033, this)),
      compressed_(nullptr),
      encrypted_(nullptr),
      deleted_mark_(nullptr),
      single_unit_(nullptr),
      crc_sectors_(nullptr),
      attributes_(new QGroupBox(QStringLiteral("File Attributes"), this)) {
    attributes_->setObjectName(QStringLiteral("group_1039"));
    // The boxes are children of attributes_, which is declared after them, so they start as null
    // and are made once the group exists.
    compressed_ = NewBox(1034, "Compressed", attributes_);
    encrypted_ = NewBox(1035, "Encrypted", attributes_);
    single_unit_ = NewBox(1036, "Single Unit", attributes_);
    crc_sectors_ = NewBox(1038, "CRC Sectors", attributes_);
    deleted_mark_ = NewBox(1037, "Deleted mark", attributes_);
    auto* boxes = new QGridLayout(attributes_);
    boxes->addWidget(compressed_, 0, 0);
    boxes->addWidget(encrypted_, 0, 1);
    boxes->addWidget(single_unit_, 0, 2);
    boxes->addWidget(crc_sectors_, 1, 0);
    boxes->addWidget(deleted_mark_, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_, 1);
    layout->addWidget(attributes_);
    resize(TemplateSize(this));
    // A layout is normally applied only when its widget shows. Applying it now gives list_ its
    // real width, which OnInitDialog needs for the columns.
    layout->setGeometry(rect());
}

bool CFileTemplateBar::OnInitDialog() {
    const bool result = CTemplateBar::OnInitDialog();
    SetUpPropertyColumns(list_);
    return result;
}

// The controls are the members themselves; nothing is copied either way.
void CFileTemplateBar::DoDataExchange(bool save) { CTemplateBar::DoDataExchange(save); }

// ---- the package page ------------------------------------------------------------------------

CArchiveTemplateBar::CArchiveTemplateBar(QWidget* parent)
    : CTemplateBar(315, parent), list_(NewPropertyList(1040, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // The same two steps as on the entry page, for the same reason: the column widths are worked
    // out before the page is visible.
    resize(TemplateSize(this));
    layout->setGeometry(rect());
}

bool CArchiveTemplateBar::OnInitDialog() {
    const bool result = CTemplateBar::OnInitDialog();
    SetUpPropertyColumns(list_);
    return result;
}

void CArchiveTemplateBar::DoDataExchange(bool save) { CTemplateBar::DoDataExchange(save); }

// ---- the dialog ------------------------------------------------------------------------------

CPropertyDialog::CPropertyDialog(bool has_entry, QWidget* parent)
    : QDialog(parent), has_entry_(has_entry) {
    setObjectName(QStringLiteral("dialog_316"));
    setWindowTitle(QStringLiteral("View Properties"));
    // setWindowFlags replaces the whole set, so the title, system menu and close button have to be
    // named again beside the minimize and maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    // The caption font: the default family (the CJK captions need a font that has them).
    caption_font_ = QApplication::font();
    caption_font_.setWeight(QFont::Normal);
    // Must come before the pages are made: they inherit this font, and their template size is
    // measured with it.
    setFont(caption_font_);

    file_page_ = new CFileTemplateBar(this);
    archive_page_ = new CArchiveTemplateBar(this);
    file_page_->OnInitDialog();
    archive_page_->OnInitDialog();

    tab_ = new QTabWidget(this);
    tab_->setObjectName(QStringLiteral("tab_50000"));
    tab_->setFont(caption_font_);
    // The tabs hold empty widgets and serve only as a switch; the real pages are children of the
    // dialog.
    tab_->insertTab(0, new QWidget(),
                    QString::fromUtf8("\xe8\x99\x9a\xe6\x8b\x9f\xe5\x8c\x85"
                                      "\xe5\xb1\x9e\xe6\x80\xa7"));  // 虚拟包属性
    // Inserting at 0 pushes the package tab to 1. With an entry the order is entry, package;
    // without one the package tab is the only one, at 0.
    if (has_entry_) {
        tab_->insertTab(
            0, new QWidget(),
            QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6\xe5\xb1\x9e\xe6\x80\xa7"));  // 文件属性
    }
    tab_->setCurrentIndex(0);
    // The pages lie over the tab control, as siblings of it.
    file_page_->raise();
    // tab_ was created after the pages and would otherwise cover them.
    archive_page_->raise();
    file_page_->hide();
    archive_page_->hide();
    // Connected last, so the index changes made while the tabs are inserted do not show a page too
    // early.
    connect(tab_, &QTabWidget::currentChanged, this, [this] { OnTabChange(); });

    const QSize page = file_page_->size();
    const int tab_height = tab_->tabBar()->sizeHint().height();
    // The 22 is what the width loses on the way to PageRect: 6 + 6 around the tab control, 6 + 4
    // inside it. The height loses 12 + 8 and the tab bar, so 26 leaves the page 6 pixels to spare.
    // A page of 525 by 526 under a 30 pixel tab bar makes a dialog of 547 by 582.
    resize(page.width() + 22, page.height() + 26 + tab_height);
    // The layout runs once the window exists, and again on every resize.
    QMetaObject::invokeMethod(
        this, [this] { OnSize(); }, Qt::QueuedConnection);
}

void CPropertyDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize();
}

QRect CPropertyDialog::PageRect() const {
    QRect rect = tab_->rect();
    int tab_height = tab_->tabBar()->tabRect(0).height();
    // The tab may have no height until the bar has been laid out; the size hint stands in for it.
    if (tab_height <= 0) tab_height = tab_->tabBar()->sizeHint().height();
    rect.setTop(rect.top() + tab_height);
    rect.adjust(6, 8, -4, 0);
    // Up to here the rectangle is relative to the tab control, but the pages are its siblings and
    // are placed in the dialog.
    return rect.translated(tab_->pos());
}

void CPropertyDialog::ShowPage(CTemplateBar* shown, CTemplateBar* hidden) {
    if (shown != nullptr) {
        // Placed before it shows, so it does not appear at an old position. A hidden page keeps
        // its old geometry until its turn comes.
        shown->setGeometry(PageRect());
        shown->show();
    }
    if (hidden != nullptr) hidden->hide();
}

void CPropertyDialog::OnSize() {
    // A resize can come before the constructor has made the tab control.
    if (tab_ == nullptr) return;
    tab_->setGeometry(rect().adjusted(6, 6, -6, -6));
    if (!has_entry_) {
        ShowPage(archive_page_, file_page_);
        return;
    }
    OnTabChange();
}

void CPropertyDialog::OnTabChange() {
    // With an entry, tab 0 is the entry page.
    if (has_entry_ && tab_->currentIndex() == 0) {
        ShowPage(file_page_, archive_page_);
    } else {
        ShowPage(archive_page_, file_page_);
    }
}

}  // namespace zpk::ui
