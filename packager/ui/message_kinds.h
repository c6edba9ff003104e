#pragma once
// The icons, buttons and answers of the window face's message boxes, shared by the prompter and
// the dialogs that show such boxes.

namespace zpk::ui {

enum class MsgIcon { kNone, kInformation, kWarning, kStop, kQuestion };
enum class MsgButtons { kOk, kYesNo, kOkCancel, kYesNoCancel };
enum class MsgAnswer { kOk, kYes, kNo, kCancel };

}  // namespace zpk::ui
