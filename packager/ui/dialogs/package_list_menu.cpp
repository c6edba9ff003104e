/*
 * Builds the right-click menu of a package list and filters the files dropped on one. The menu
 * holds no list logic: its entries run callbacks supplied by the caller, and those that need a row
 * are disabled when the click missed one. Dropped paths are taken in order, and folders, other
 * file names and paths already listed are skipped without a message.
 */
#include "package_list_menu.h"

#include <QFileInfo>
#include <QMenu>

#include "list_ctrl_ex.h"
#include "package_file_name.h"

namespace zpk::ui {

namespace {

void AddCommand(QMenu* menu, int id, const QString& text, bool enabled,
                const std::function<void()>& run) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QStringLiteral("cmd_%1").arg(id));
    action->setEnabled(enabled);
    // The connection keeps its own copy of the callback, so the caller's command set may go out of
    // scope before the menu is shown.
    QObject::connect(action, &QAction::triggered, menu, run);
}

}  // namespace

std::unique_ptr<QMenu> BuildPackageListMenu(QWidget* parent, bool on_row,
                                            const ListMenuCommands& commands) {
    auto menu = std::make_unique<QMenu>(parent);
    AddCommand(menu.get(), 33104, QStringLiteral("Move up"), on_row, commands.move_up);
    AddCommand(menu.get(), 33105, QStringLiteral("Move down"), on_row, commands.move_down);
    menu->addSeparator();
    AddCommand(menu.get(), 33107, QStringLiteral("Append package file..."), true,
               commands.append_package);
    if (commands.append_directory) {
        AddCommand(menu.get(), 33108, QStringLiteral("Append file directory..."), true,
                   commands.append_directory);
        menu->addSeparator();
    }
    AddCommand(menu.get(), 33106, QStringLiteral("Delete package file"), on_row,
               commands.delete_package);
    return menu;
}

void AppendDroppedPackages(CListCtrlEx* list, const QStringList& paths) {
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir() || !IsPackageFileName(path) || list->HasRow(path)) continue;
        list->AppendRow(path);
    }
}

}  // namespace zpk::ui
