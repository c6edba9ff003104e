// The popup update routine.
#include "menu_update.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QPointer>

namespace zpk::ui {

// Refreshes a popup's items just before it shows, by asking the owner's handler about the command
// id read from an action's objectName, where 0 means no command. InstallPopupUpdate ties that walk
// to aboutToShow and runs the optional callback first, so items the callback adds are walked too.
int CommandIdOf(const QAction* action) {
    if (action == nullptr) return 0;
    const QString name = action->objectName();
    const qsizetype at = name.lastIndexOf(QStringLiteral("cmd_"));
    if (at < 0) return 0;
    bool ok = false;
    const int id = name.mid(at + 4).toInt(&ok);
    return ok && id > 0 ? id : 0;
}

void OnInitMenuPopup(QMenu* popup, const CommandUpdate& update) {
    if (popup == nullptr || !update) return;
    // An update may rebuild the popup (the recent-file list does): walk a guarded copy.
    QList<QPointer<QAction>> items;
    for (QAction* action : popup->actions()) items.append(action);
    for (const QPointer<QAction>& action : items) {
        if (action.isNull() || action->isSeparator()) continue;
        // An action taken out of the popup may still be alive, so the null check alone would not
        // skip it.
        if (!popup->actions().contains(action.data())) continue;
        if (QMenu* sub = action->menu(); sub != nullptr) {
            const QList<QAction*> children = sub->actions();
            int first = 0;
            for (QAction* child : children) {
                if (!child->isSeparator()) {
                    first = CommandIdOf(child);
                    break;
                }
            }
            // An empty submenu, or a first item without an id, leaves 0 here, and the submenu item
            // is disabled without calling update.
            const std::optional<bool> state = first != 0 ? update(first) : std::nullopt;
            if (!action.isNull()) action->setEnabled(state.value_or(false));
            continue;
        }
        const int id = CommandIdOf(action.data());
        if (id == 0) continue;
        const std::optional<bool> state = update(id);
        if (state && !action.isNull()) action->setEnabled(*state);
    }
}

void InstallPopupUpdate(QMenu* popup, CommandUpdate update, std::function<void()> before) {
    // With popup as the context object the connection ends when it is destroyed, so the captured
    // raw pointer is not used afterwards.
    QObject::connect(popup, &QMenu::aboutToShow, popup,
                     [popup, update = std::move(update), before = std::move(before)] {
                         if (before) before();
                         OnInitMenuPopup(popup, update);
                     });
}

}  // namespace zpk::ui
