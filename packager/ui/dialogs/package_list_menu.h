#pragma once
// What the patch, merge and multi-open dialogs share about their package lists: the context
// menu (203, or 204 with "Append file directory...") and the drop rule for package lists.
#include <QStringList>
#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace zpk::ui {

class CListCtrlEx;

struct ListMenuCommands {
    std::function<void()> move_up;           // 33104
    std::function<void()> move_down;         // 33105
    std::function<void()> append_package;    // 33107
    std::function<void()> append_directory;  // 33108; empty: menu 203, which lacks it
    std::function<void()> delete_package;    // 33106
};

// The menu with its items named "cmd_<id>"; move and delete are enabled only `on_row`.
std::unique_ptr<QMenu> BuildPackageListMenu(QWidget* parent, bool on_row,
                                            const ListMenuCommands& commands);

// Appends each dropped path that is no folder, names a package and is not in the list yet.
void AppendDroppedPackages(CListCtrlEx* list, const QStringList& paths);

}  // namespace zpk::ui
