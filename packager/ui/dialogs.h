#pragma once
// Small dialogs of the window face: CInputDialog (one line of input), CCmdDetailDialog (the
// command-line help), CFileListDialog (the files a pack is about to take), CNamesBox (a
// message with a list of names) and the about box.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "message_kinds.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace zpk::ui {

class CInputDialog : public QDialog {
  public:
    explicit CInputDialog(QWidget* parent = nullptr);
    void SetTexts(const QString& caption, const QString& prompt, const QString& initial);
    // At most `max_chars` characters; `hidden` shows none of them (passwords).
    void SetLimits(int max_chars, bool hidden);
    QString Result() const;
    QLineEdit* Edit() const { return edit_; }
    // OK: an empty answer is refused ("Input is empty") and the dialog stays open.
    void accept() override;

  private:
    QLabel* prompt_;
    QLineEdit* edit_;
};

// A long read-only text at 800 x 500 in the fixed font, its edit filling the whole window.
class CCmdDetailDialog : public QDialog {
  public:
    CCmdDetailDialog(const QString& text, QWidget* parent = nullptr);
    QPlainTextEdit* Edit() const { return edit_; }

  private:
    QPlainTextEdit* edit_;
};

// "Pack File List": the local files a pack is about to take, one checked row each with its
// attributes and size. OK leaves in the caller's list only the rows still checked; Cancel
// leaves it as it was.
class CFileListDialog : public QDialog {
  public:
    // `files` may be null: OK then does nothing and the dialog stays open.
    explicit CFileListDialog(QStringList* files, QWidget* parent = nullptr);

    // Attributes from lstat, in this order: "Directory", "Hidden" (a name starting with "."),
    // "Readonly" (no owner write bit), else "Normal", joined by commas; empty when the path
    // cannot be read.
    static QString FormatAttributes(const QString& path);

    // What "Filter Rule..." opens (the options dialog); set by the main window, which knows
    // that dialog, so that this one stays below it. Unset, the button does nothing.
    static void SetFilterRuleOpener(std::function<void(QWidget*)> opener);

    QTableWidget* List() const { return list_; }
    QCheckBox* ShowEveryTimeBox() const { return show_every_time_; }
    // The picture the "No" header shows: 1 an empty box, 2 a checked one.
    int HeaderImage() const { return header_image_; }

    // A click on a header: only "No" acts, flipping its picture and setting or clearing every
    // row's check mark to match.
    void OnColumnClick(int column);
    // The box's state goes to Packager.ini ([UIOptions] UpdateRuleAnyTime, YES or NO) at once.
    void OnShowEveryTime();
    void OnFilterRule();
    // Keeps the checked paths, in row order, in the caller's list.
    void accept() override;

  private:
    void SetHeaderImage(int image);
    void ReadShowEveryTime();

    QTableWidget* list_;
    QCheckBox* show_every_time_;
    int header_image_ = 1;
    QStringList* files_;
};

// A message box for a message about many names (files that failed or were left out): the
// text, the count of names and the names in a scrolling list, with OK. However many names
// there are, the box fits the screen.
class CNamesBox : public QDialog {
  public:
    CNamesBox(MsgIcon icon, const QString& caption, const QString& text, const QStringList& names,
              QWidget* parent = nullptr);
    // Sizes and places the box inside `available` (a screen's free area): the list shows as many
    // names as fit and scrolls through the rest.
    void FitTo(const QRect& available);
    QLabel* TextLabel() const { return text_; }
    QLabel* CountLabel() const { return count_; }
    QListWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    QLabel* text_;
    QLabel* count_;
    QListWidget* list_;
    QPushButton* ok_;
};

void ShowAboutBox(QWidget* parent);

}  // namespace zpk::ui
