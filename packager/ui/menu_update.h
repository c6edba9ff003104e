#pragma once
// The popup update routine: before a popup menu shows, each of its items is enabled or
// disabled by its owner's update handlers, so a menu shows the state of the moment. Windows
// that are no main window (the dialogs with context menus) install it on their popups too.
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace zpk::ui {

// The command id an action carries: the digits after "cmd_" that end its objectName
// ("cmd_33005", "menu_cmd_33005"); 0 when it carries none.
int CommandIdOf(const QAction* action);

// An owner's update handlers: whether command `id` is enabled, or nothing when the owner has
// no handler for it.
using CommandUpdate = std::function<std::optional<bool>(int id)>;

// Updates every item of `popup` other than separators: an item without a handler (or without
// a command id) keeps its state; a submenu item follows the first command of its submenu and
// is disabled when that command has no handler. Items that an update removes are skipped.
void OnInitMenuPopup(QMenu* popup, const CommandUpdate& update);

// Runs `before` (when given) and then OnInitMenuPopup each time `popup` is about to show.
void InstallPopupUpdate(QMenu* popup, CommandUpdate update, std::function<void()> before = nullptr);

}  // namespace zpk::ui
