// The completeness view.
#include "dialogs/completeness_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <vector>

#include "models/completeness_bar.h"
#include "packager_view.h"
#include "zpk/packager_edition.h"

namespace zpk::ui {

CPackagerInfoDialog::CPackagerInfoDialog(CPackagerDoc* doc, QWidget* parent)
    : QDialog(parent), doc_(doc) {
    setObjectName(QStringLiteral("dialog_507"));
    setWindowTitle(QStringLiteral("Completeness"));
    // The group box frames the bar; the bar itself is painted over the dialog, not the box.
    auto* frame = new QGroupBox(this);
    frame->setGeometry(20, 22, 590, 76);
    // UTF-8 bytes read as UTF-8: a QStringLiteral would take each byte for a character.
    auto* legend = new QLabel(QString::fromUtf8("Green\xef\xbc\x9a"
                                                "finished             red:damaged"),
                              this);
    legend->setGeometry(40, 108, 400, 20);
    auto* ok = new QPushButton(QStringLiteral("ok"), this);
    ok->setGeometry(510, 106, 100, 28);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(630, 150);
}

void CPackagerInfoDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (doc_ == nullptr) return;
    std::vector<uint8_t> bitmap;
    bool have = false;
    doc_->GetContext().ReadArchive([&](TNZPKArchive* archive) {
        if (archive == nullptr) return;
        have = ZPKCopyBitmap(archive, &bitmap, nullptr, nullptr, nullptr);
    });
    if (!have) return;
    const std::vector<bool> columns = CompletenessColumns(bitmap.data(), bitmap.size());
    QPainter painter(this);
    for (size_t x = 0; x < columns.size(); ++x) {
        painter.fillRect(kBar.left() + static_cast<int>(x), kBar.top(), 1, kBar.height(),
                         QColor::fromRgb(columns[x] ? kGreen : kRed));
    }
    ++paints_;
}

}  // namespace zpk::ui
