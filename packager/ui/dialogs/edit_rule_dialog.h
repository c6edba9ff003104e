#pragma once
// CEditRuleDialog ("Update pack file rule"): one pack rule's extension, flags and compression.
// Its OK hands the rule to the owning options dialog, which stores it in the application at
// once.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace zpk::ui {

class CEditRuleDialog : public QDialog {
  public:
    // A new rule: Compress and Use ZLIB on.
    explicit CEditRuleDialog(QWidget* parent = nullptr);
    // Where OK stores the rule (the options dialog's rule store); unset, OK stores nothing.
    using RuleStore =
        std::function<void(const QString& extension, uint32_t flags, uint32_t compression)>;
    void SetRuleStore(RuleStore store) { store_ = std::move(store); }
    // An existing rule: its extension is shown read-only, the boxes follow its bits.
    void SetRule(const QString& extension, uint32_t flags, uint32_t compression);

    enum Control { kCompress, kEncrypt, kDeleteMark, kSingleUnit, kZlib, kBzip2, kLzma, kCount };
    QAbstractButton* Button(Control control) const { return buttons_[control]; }
    QLineEdit* ExtensionEdit() const { return extension_; }
    QString TypeLine() const;

    void accept() override;

  private:
    void OnCompress();
    void OnExtensionChange();

    RuleStore store_;
    QLineEdit* extension_;
    QLabel* type_line_;
    QAbstractButton* buttons_[kCount];
};

}  // namespace zpk::ui
