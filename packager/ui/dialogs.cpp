// Small dialogs of the window face.
#include "dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "fixed_font.h"

namespace zpk::ui {

namespace {

std::function<void(QWidget*)>& FilterRuleOpener() {
    static std::function<void(QWidget*)> opener;
    return opener;
}

}  // namespace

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
    edit_->setMaxLength(max_chars);
    edit_->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

QString CInputDialog::Result() const { return edit_->text(); }

CCmdDetailDialog::CCmdDetailDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Command line options"));
    auto* layout = new QVBoxLayout(this);
    auto* view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setFont(GetFixedFont());
    view->setPlainText(text);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(720, 520);
}

QString CFileListDialog::AttributesText(const QString& path) {
    struct stat st {};
    const QByteArray local = path.toUtf8();
    if (lstat(local.constData(), &st) != 0) return QString();
    QString text;
    if (S_ISDIR(st.st_mode)) text += QStringLiteral("Directory,");
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) text += QStringLiteral("Hidden,");
    if (access(local.constData(), W_OK) != 0) text += QStringLiteral("Readonly,");
    if (text.isEmpty()) text = QStringLiteral("Normal,");
    return text;
}

CFileListDialog::CFileListDialog(const QStringList& files, QWidget* parent)
    : QDialog(parent), table_(new QTableWidget(static_cast<int>(files.size()), 3, this)) {
    setWindowTitle(QStringLiteral("File list"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Attributes")});
    for (int row = 0; row < files.size(); ++row) {
        const QFileInfo info(files[row]);
        table_->setItem(row, 0, new QTableWidgetItem(files[row]));
        table_->setItem(row, 1, new QTableWidgetItem(QString::number(info.size())));
        table_->setItem(row, 2, new QTableWidgetItem(AttributesText(files[row])));
    }
    table_->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* rules =
        buttons->addButton(QStringLiteral("Filter Rule..."), QDialogButtonBox::ActionRole);
    rules->setObjectName(QStringLiteral("button_1084"));
    connect(rules, &QPushButton::clicked, this, [this] {
        if (FilterRuleOpener()) FilterRuleOpener()(this);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 400);
}

void ShowAboutBox(QWidget* parent) {
    QMessageBox::about(parent, QStringLiteral("About Packager"),
                       QStringLiteral("Velk Package Management Tool"));
}

}  // namespace zpk::ui
