#pragma once
// CPropertyDialog: the properties window of the package view, a resizable dialog whose tab
// control switches between the entry page (CFileTemplateBar) and the package page
// (CArchiveTemplateBar). The pages carry their lists and boxes only: no rows are filled and no
// box is set.
#include <QDialog>
#include <QFont>

#include "dialogs/template_bar.h"

class QCheckBox;
class QGroupBox;
class QTabWidget;
class QTreeWidget;

namespace zpk::ui {

// The two columns of a property list: "参数项" 120 pixels, "参数值" the rest less 140.
void SetUpPropertyColumns(QTreeWidget* list);

class CFileTemplateBar : public CTemplateBar {
  public:
    explicit CFileTemplateBar(QWidget* parent);
    bool OnInitDialog() override;
    QTreeWidget* list() const { return list_; }

  protected:
    void DoDataExchange(bool save) override;

  private:
    QTreeWidget* list_;
    QCheckBox* compressed_;
    QCheckBox* encrypted_;
    QCheckBox* deleted_mark_;
    QCheckBox* single_unit_;
    QCheckBox* crc_sectors_;
    QGroupBox* attributes_;
};

class CArchiveTemplateBar : public CTemplateBar {
  public:
    explicit CArchiveTemplateBar(QWidget* parent);
    bool OnInitDialog() override;
    QTreeWidget* list() const { return list_; }

  protected:
    void DoDataExchange(bool save) override;

  private:
    QTreeWidget* list_;
};

class CPropertyDialog : public QDialog {
  public:
    // `has_entry`: the view's selected row is a file (the entry page comes first).
    CPropertyDialog(bool has_entry, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tab_; }
    CFileTemplateBar* file_page() const { return file_page_; }
    CArchiveTemplateBar* archive_page() const { return archive_page_; }
    // Where the visible page goes, in the dialog's coordinates.
    QRect PageRect() const;

    void OnSize();
    void OnTabChange();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowPage(CTemplateBar* shown, CTemplateBar* hidden);

    bool has_entry_;
    QTabWidget* tab_ = nullptr;
    CFileTemplateBar* file_page_ = nullptr;
    CArchiveTemplateBar* archive_page_ = nullptr;
    QFont caption_font_;
};

}  // namespace zpk::ui
