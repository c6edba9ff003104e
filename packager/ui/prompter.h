#pragma once
// Every question and message the window face puts to the user goes through one prompter, so
// a test (or a headless run) can answer them. The default prompter shows real dialogs.
#include <QString>
#include <QStringList>
#include <memory>

#include "message_kinds.h"

class QWidget;

namespace zpk::ui {

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A message box; `no_default` makes No the default button of a Yes/No box.
    virtual MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption,
                              MsgIcon icon, MsgButtons buttons = MsgButtons::kOk,
                              bool no_default = false) = 0;
    // A message followed by the names it is about (files that failed or were left out, each
    // with its reason). The dialog prompter shows the names in a scrolling list with their
    // count, in a box that fits the screen however many there are; this default puts them
    // under the text.
    virtual MsgAnswer MessageWithNames(QWidget* parent, const QString& text, const QString& caption,
                                       MsgIcon icon, const QStringList& names) {
        return Message(
            parent,
            names.isEmpty() ? text : text + QStringLiteral("\n\n") + names.join(QLatin1Char('\n')),
            caption, icon);
    }
    // CInputDialog: false when cancelled. `hidden` hides what is typed; at most `max_chars`.
    virtual bool Input(QWidget* parent, const QString& caption, const QString& prompt,
                       QString* text, int max_chars, bool hidden) = 0;
    // An open dialog for existing files; empty when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter,
                                  bool multiple) = 0;
    // An open dialog for one existing file, where a name typed without an extension gets
    // `default_suffix`; empty when cancelled. A prompter without a dialog of its own answers
    // as OpenFiles does.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& default_suffix) {
        (void)default_suffix;
        const QStringList files = OpenFiles(parent, title, filter, false);
        return files.isEmpty() ? QString() : files.front();
    }
    // A folder chooser; false when cancelled.
    virtual bool ChooseFolder(QWidget* parent, const QString& title, QString* folder) = 0;
    // The pack file list (CFileListDialog): false when cancelled (`files` unchanged); true
    // with `files` cut down to the ones the user kept.
    virtual bool ConfirmFileList(QWidget* parent, QStringList* files) = 0;
    // A save dialog for a new file; empty when cancelled. A prompter that answers no such
    // question cancels it.
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& default_suffix) {
        (void)parent, (void)title, (void)filter, (void)default_suffix;
        return {};
    }
};

// The prompter in use (the dialog one until another is set).
Prompter& GetPrompter();
// Puts `prompter` in place (null brings back the dialog one); answers the previous one.
std::unique_ptr<Prompter> SetPrompter(std::unique_ptr<Prompter> prompter);

}  // namespace zpk::ui
