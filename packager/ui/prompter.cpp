// The dialog prompter: message boxes, CInputDialog, file and folder choosers, CFileListDialog.
#include "prompter.h"

#include <QFileDialog>
#include <QMessageBox>

#include "dialogs.h"

namespace zpk::ui {
namespace {

// Asks the user questions through modal Qt dialogs, behind the Prompter interface. Callers reach
// the current prompter through GetPrompter, and SetPrompter can put another in its place. Each
// call builds its dialog, blocks until it closes and turns the outcome into a plain answer. When
// the user backs out, the file choosers return an empty result, while Input and ChooseFolder
// return false and leave the caller's string as it was.
QMessageBox::Icon ToIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::kInformation:
            return QMessageBox::Information;
        case MsgIcon::kWarning:
            return QMessageBox::Warning;
        case MsgIcon::kStop:
            return QMessageBox::Critical;
        case MsgIcon::kQuestion:
            return QMessageBox::Question;
        case MsgIcon::kNone:
            break;
    }
    return QMessageBox::NoIcon;
}

// "Velk Package(*.zpk)|*.zpk|All files (*.*)|*.*||" -> "Velk Package(*.zpk);;All files (*.*)".
QString ToQtFilter(const QString& filter) {
    // Skipping empty parts drops what the closing bars leave behind. Parts are then read in pairs
    // and only the label is kept, so a label must carry its pattern in parentheses for Qt to find
    // it; a last label without a partner is ignored.
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out.join(QStringLiteral(";;"));
}

class DialogPrompter final : public Prompter {
  public:
    MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons, bool no_default) override {
        QMessageBox::StandardButtons shown = QMessageBox::Ok;
        if (buttons == MsgButtons::kYesNo) shown = QMessageBox::Yes | QMessageBox::No;
        if (buttons == MsgButtons::kOkCancel) shown = QMessageBox::Ok | QMessageBox::Cancel;
        if (buttons == MsgButtons::kYesNoCancel) {
            shown = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        }
        QMessageBox box(ToIcon(icon), caption, text, shown, parent);
        // Makes Enter answer No; no_default has no effect on the other button sets.
        if (buttons == MsgButtons::kYesNo && no_default) box.setDefaultButton(QMessageBox::No);
        const int answer = box.exec();
        // A box with only OK gives kOk however it was closed.
        if (buttons == MsgButtons::kOk) return MsgAnswer::kOk;
        if (buttons == MsgButtons::kOkCancel) {
            return answer == QMessageBox::Ok ? MsgAnswer::kOk : MsgAnswer::kCancel;
        }
        if (answer == QMessageBox::Cancel) return MsgAnswer::kCancel;
        // Whatever is neither Cancel nor Yes counts as kNo.
        return answer == QMessageBox::Yes ? MsgAnswer::kYes : MsgAnswer::kNo;
    }
    MsgAnswer MessageWithNames(QWidget* parent, const QString& text, const QString& caption,
                               MsgIcon icon, const QStringList& names) override {
        // With nothing to list, the plain message box is enough, so callers may pass their list
        // unchecked.
        if (names.isEmpty()) return Message(parent, text, caption, icon, MsgButtons::kOk, false);
        CNamesBox box(icon, caption, text, names, parent);
        box.exec();
        return MsgAnswer::kOk;
    }
    bool Input(QWidget* parent, const QString& caption, const QString& prompt, QString* text,
               int max_chars, bool hidden) override {
        CInputDialog dialog(parent);
        // The current text is the starting value, so the pointer must not be null.
        dialog.SetTexts(caption, prompt, *text);
        dialog.SetLimits(max_chars, hidden);
        if (dialog.exec() != QDialog::Accepted) return false;
        *text = dialog.Result();
        return true;
    }
    QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter,
                          bool multiple) override {
        if (multiple) return QFileDialog::getOpenFileNames(parent, title, {}, ToQtFilter(filter));
        const QString one = QFileDialog::getOpenFileName(parent, title, {}, ToQtFilter(filter));
        // A cancelled choice must become an empty list, not a list holding one empty name, so that
        // callers can test both modes alike.
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& default_suffix) override {
        // A dialog object is used because the static choosers take no default suffix, which
        // completes a name typed without one.
        QFileDialog dialog(parent, title, {}, ToQtFilter(filter));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(default_suffix);
        // The selection is checked as well, since front on an empty list is invalid.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }
    bool ChooseFolder(QWidget* parent, const QString& title, QString* folder) override {
        const QString chosen = QFileDialog::getExistingDirectory(parent, title);
        if (chosen.isEmpty()) return false;
        *folder = chosen;
        return true;
    }
    bool ConfirmFileList(QWidget* parent, QStringList* files) override {
        // The dialog gets the caller's own list, not a copy, so the list has to exist until this
        // returns.
        CFileListDialog dialog(files, parent);
        return dialog.exec() == QDialog::Accepted;
    }
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& default_suffix) override {
        QFileDialog dialog(parent, title, {}, ToQtFilter(filter));
        // In save mode Qt itself asks before an existing file is chosen, unless that option is
        // turned off.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(default_suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }
};

// The static inside the function is built on first use, so the prompter is available even to code
// that runs during static initialisation.
std::unique_ptr<Prompter>& Slot() {
    static std::unique_ptr<Prompter> slot = std::make_unique<DialogPrompter>();
    return slot;
}

}  // namespace

// Fetch this anew for each use: the reference does not follow a later SetPrompter, and its object
// lives only as long as whoever then owns it.
Prompter& GetPrompter() { return *Slot(); }

// The caller receives the previous prompter and can pass it back later to restore it. A null
// argument installs a new DialogPrompter, so the slot is not left empty for GetPrompter to
// dereference.
std::unique_ptr<Prompter> SetPrompter(std::unique_ptr<Prompter> prompter) {
    std::unique_ptr<Prompter> previous = std::move(Slot());
    Slot() = prompter ? std::move(prompter) : std::make_unique<DialogPrompter>();
    return previous;
}

}  // namespace zpk::ui
