#pragma once
// CListCtrlEx: a one-column report list of paths that accepts local files dropped on it and
// hands them, with its control id, to whoever listens (the dialog that holds it). It decides
// nothing about what is dropped: each dialog keeps its own rules.
#include <QPoint>
#include <QStringList>
#include <QTreeWidget>

namespace zpk::ui {

class CListCtrlEx : public QTreeWidget {
    Q_OBJECT

  public:
    CListCtrlEx(int control_id, QWidget* parent = nullptr);

    int ControlId() const { return control_id_; }

    int RowCount() const { return topLevelItemCount(); }
    QString RowText(int row) const;
    QStringList Rows() const;
    // Exact text: local paths are case-sensitive.
    bool HasRow(const QString& text) const;
    void AppendRow(const QString& text);
    void InsertRow(int row, const QString& text);
    void DeleteRow(int row);

    // The row under a point in screen coordinates, or -1.
    int RowAtGlobal(const QPoint& global) const;
    // Whether a point in screen coordinates lies on the list.
    bool ContainsGlobal(const QPoint& global) const;

    // Moves the row one place up (row > 0) or down (row < count - 1); other rows stay.
    void MoveRowUp(int row);
    void MoveRowDown(int row);

  signals:
    // Local paths dropped on the list, in the order they came, and the list's control id.
    void filesDropped(const QStringList& paths, int control_id);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    int control_id_;
};

}  // namespace zpk::ui
