#pragma once
// CMultiOpenDialog ("Open Multi Package"): a base package followed by its patches, opened as one
// chain in the document, read-only on request. The list-file box only records the chosen file:
// nothing reads it.
#include <QDialog>
#include <QPoint>
#include <QStringList>
#include <memory>

class QCheckBox;
class QComboBox;
class QMenu;

namespace zpk::ui {

class CListCtrlEx;
class CPackagerDoc;

class CMultiOpenDialog : public QDialog {
  public:
    enum : int { kPackageList = 1021, kMenu = 203 };
    explicit CMultiOpenDialog(CPackagerDoc* doc, QWidget* parent = nullptr);

    CListCtrlEx* PackageList() const { return list_; }
    QComboBox* ListFileBox() const { return list_file_; }
    QCheckBox* ReadOnlyBox() const { return read_only_; }

    void SetRightClickPoint(const QPoint& global) { right_click_ = global; }
    std::unique_ptr<QMenu> BuildListMenu();

    void OnDropFiles(const QStringList& paths, int control_id);
    void OnMoveUp();
    void OnMoveDown();
    void OnDeletePackage();
    void OnAppendPackage();
    void OnBrowseListFile();
    // Ends the dialog, then opens the chain (nothing for an empty list).
    void accept() override;

  private:
    CPackagerDoc* doc_;
    QPoint right_click_;
    CListCtrlEx* list_;
    QComboBox* list_file_;
    QCheckBox* read_only_;
};

}  // namespace zpk::ui
