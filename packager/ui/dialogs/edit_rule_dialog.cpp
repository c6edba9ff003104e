// The pack rule dialog.
#include "edit_rule_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "shell_images.h"
#include "ui_strings.h"

namespace zpk::ui {

namespace {
constexpr uint32_t kFlagCompress = 0x200;
constexpr uint32_t kFlagEncrypt = 0x10000;
constexpr uint32_t kFlagDeleteMark = 0x40000000;
constexpr uint32_t kFlagSingleUnit = 0x01000000;
constexpr uint32_t kMethodZlib = 0x02;
constexpr uint32_t kMethodBzip2 = 0x10;
constexpr uint32_t kMethodLzma = 0x20;
constexpr int kMaxExtension = 16;
}  // namespace

CEditRuleDialog::CEditRuleDialog(QWidget* parent)
    : QDialog(parent), extension_(new QLineEdit(this)), type_line_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Update pack file rule"));
    auto* layout = new QVBoxLayout(this);

    auto* type_group = new QGroupBox(QStringLiteral("File Type"), this);
    auto* type_layout = new QFormLayout(type_group);
    extension_->setObjectName(QStringLiteral("edit_1059"));
    extension_->setMaxLength(kMaxExtension);
    type_layout->addRow(QStringLiteral("Extension:"), extension_);
    type_line_->setObjectName(QStringLiteral("static_1067"));
    type_layout->addRow(type_line_);
    layout->addWidget(type_group);

    auto* pack_group = new QGroupBox(QStringLiteral("Pack Options"), this);
    auto* pack_layout = new QVBoxLayout(pack_group);
    const char* const boxes[] = {"Compress", "Encrypt", "Delete mark", "Single Unit"};
    for (int i = kCompress; i <= kSingleUnit; ++i) {
        buttons_[i] = new QCheckBox(QString::fromLatin1(boxes[i]), pack_group);
        pack_layout->addWidget(buttons_[i]);
    }
    buttons_[kSingleUnit]->setEnabled(false);
    layout->addWidget(pack_group);

    auto* method_group = new QGroupBox(QStringLiteral("Compress options"), this);
    auto* method_layout = new QVBoxLayout(method_group);
    auto* methods = new QButtonGroup(this);
    const char* const radios[] = {"Use ZLIB", "Use BZIP2", "Use LZMA"};
    for (int i = kZlib; i <= kLzma; ++i) {
        buttons_[i] = new QRadioButton(QString::fromLatin1(radios[i - kZlib]), method_group);
        methods->addButton(buttons_[i]);
        method_layout->addWidget(buttons_[i]);
    }
    layout->addWidget(method_group);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    connect(buttons_[kCompress], &QAbstractButton::toggled, this, [this] { OnCompress(); });
    connect(extension_, &QLineEdit::textChanged, this, [this] { OnExtensionChange(); });
    // A new rule starts compressed with zlib.
    buttons_[kCompress]->setChecked(true);
    buttons_[kZlib]->setChecked(true);
    OnCompress();
    OnExtensionChange();
}

void CEditRuleDialog::SetRule(const QString& extension, uint32_t flags, uint32_t compression) {
    if (extension.isEmpty()) return;  // no preset: a new rule
    extension_->setText(extension);
    extension_->setReadOnly(true);
    buttons_[kCompress]->setChecked((flags & kFlagCompress) != 0);
    buttons_[kEncrypt]->setChecked((flags & kFlagEncrypt) != 0);
    buttons_[kDeleteMark]->setChecked((flags & kFlagDeleteMark) != 0);
    buttons_[kSingleUnit]->setChecked((flags & kFlagSingleUnit) != 0);
    // Every method bit shows, several at once for a rule that combines them.
    auto* group = static_cast<QRadioButton*>(buttons_[kZlib])->group();
    group->setExclusive(false);
    buttons_[kZlib]->setChecked((compression & kMethodZlib) != 0);
    buttons_[kBzip2]->setChecked((compression & kMethodBzip2) != 0);
    buttons_[kLzma]->setChecked((compression & kMethodLzma) != 0);
    group->setExclusive(true);
    OnCompress();
}

void CEditRuleDialog::OnCompress() {
    const bool on = buttons_[kCompress]->isChecked();
    for (int i = kZlib; i <= kLzma; ++i) buttons_[i]->setEnabled(on);
}

void CEditRuleDialog::OnExtensionChange() {
    QString name = QStringLiteral("FileTemplate.") + extension_->text();
    name.replace(QStringLiteral(".."), QStringLiteral("."));
    QString type;
    QIcon icon;
    GetFileTypeInfo(name, &type, &icon);
    type_line_->setText(LoadString(145) + type);
}

QString CEditRuleDialog::TypeLine() const { return type_line_->text(); }

void CEditRuleDialog::accept() {
    uint32_t flags = 0;
    if (buttons_[kCompress]->isChecked()) flags |= kFlagCompress;
    if (buttons_[kEncrypt]->isChecked()) flags |= kFlagEncrypt;
    if (buttons_[kDeleteMark]->isChecked()) flags |= kFlagDeleteMark;
    if (buttons_[kSingleUnit]->isChecked()) flags |= kFlagSingleUnit;
    uint32_t compression = 0;
    if (buttons_[kCompress]->isChecked()) {
        // A preset may hold several methods (zlib+bzip2); each one shown on stays.
        if (buttons_[kZlib]->isChecked()) compression |= kMethodZlib;
        if (buttons_[kBzip2]->isChecked()) compression |= kMethodBzip2;
        if (buttons_[kLzma]->isChecked()) compression |= kMethodLzma;
    }
    QString extension = extension_->text();
    extension.remove(QLatin1Char('.'));
    if (store_) store_(extension, flags, compression);
    QDialog::accept();
}

}  // namespace zpk::ui
