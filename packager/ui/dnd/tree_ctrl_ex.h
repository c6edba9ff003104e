#pragma once
// CTreeCtrlEx: an ordinary tree that hands local files dropped on it to the main window, which
// opens a dropped package or packs the files (as a drop on the package view does).
#include <QTreeWidget>

namespace zpk::ui {

class CTreeCtrlEx : public QTreeWidget {
  public:
    explicit CTreeCtrlEx(QWidget* parent = nullptr);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace zpk::ui
