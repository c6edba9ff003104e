#pragma once
// Small dialogs of the window face: CInputDialog (one line of input), CCmdDetailDialog (the
// command-line help), CFileListDialog (the files a pack is about to take) and the about box.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace zpk::ui {

class CInputDialog : public QDialog {
  public:
    explicit CInputDialog(QWidget* parent = nullptr);
    void SetTexts(const QString& caption, const QString& prompt, const QString& initial);
    // At most `max_chars` characters; `hidden` shows none of them (passwords).
    void SetLimits(int max_chars, bool hidden);
    QString Result() const;

  private:
    QLabel* prompt_;
    QLineEdit* edit_;
};

class CCmdDetailDialog : public QDialog {
  public:
    CCmdDetailDialog(const QString& text, QWidget* parent = nullptr);
};

// The files a pack takes, one row each with its size and attributes (from lstat: "Directory,",
// "Hidden," for a leading ".", "Readonly,", else "Normal,").
class CFileListDialog : public QDialog {
  public:
    CFileListDialog(const QStringList& files, QWidget* parent = nullptr);
    static QString AttributesText(const QString& path);
    QTableWidget* table() const { return table_; }
    // What "Filter Rule..." opens (the options dialog); set by the main window, which knows
    // that dialog, so that this one stays below it. Unset, the button does nothing.
    static void SetFilterRuleOpener(std::function<void(QWidget*)> opener);

  private:
    QTableWidget* table_;
};

void ShowAboutBox(QWidget* parent);

}  // namespace zpk::ui
