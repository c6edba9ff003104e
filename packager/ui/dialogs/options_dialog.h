#pragma once
// COptionsDialog ("Application Options"): whether the pack file list shows before packing, the
// application's filter list (edited in place) and its pack rules (one per extension, edited
// through CEditRuleDialog). Rules change in the application as each rule dialog closes with
// OK; the filters and the [UIOptions] key change only on the options dialog's OK.
#include <QDialog>
#include <QPoint>
#include <QString>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace zpk::packager {
class CPackagerApp;
}

namespace zpk::ui {

class COptionsDialog : public QDialog {
  public:
    enum { kTabGeneral = 0, kTabFilter = 1, kTabRule = 2 };
    // The four default filter keys, in the order of the editor's items.
    static const char* const kDefaultKeys[4];

    explicit COptionsDialog(QWidget* parent = nullptr, packager::CPackagerApp* app = nullptr);

    // The rule dialog's OK: replaces or adds the rule in the application at once, then its row.
    void StoreRule(const QString& extension, uint32_t flags, uint32_t compression);
    // Writes the rule's row (found by its extension, else appended).
    void FormatRuleRow(const QString& extension, uint32_t flags, uint32_t compression);
    static QString FlagsText(uint32_t flags);
    static QString CompressionText(uint32_t flags, uint32_t compression);

    // Commits the filter row being edited; false (editing goes on) when the text is refused.
    bool ValidateFilter();
    void BeginEditFilter(int row);
    void CancelEditFilter();
    int EditingRow() const { return editing_row_; }

    // The context menu's commands, on the current tab and the selected row.
    void OnAppendItem();
    void OnUpdateItem();
    void OnDeleteItem();
    // Whether "Update" and "Delete" apply at the last right-click point.
    bool CanEditOrDelete() const;

    void SelectTab(int tab);
    int CurrentTab() const;
    QTableWidget* FilterList() const { return filters_; }
    QTableWidget* RuleList() const { return rules_; }
    QComboBox* FilterEditor() const { return editor_; }
    QCheckBox* ShowListCheck() const { return show_list_; }

    void accept() override;
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FillLists();
    void ShowPage(int tab);
    void OnTabChange(int tab);
    void ShowContextMenu(QTableWidget* list, const QPoint& pos);
    void RunRuleDialog(const QString& extension, uint32_t flags, uint32_t compression);
    QTableWidget* MakeList(QWidget* page, const QStringList& headers);

    packager::CPackagerApp* app_;
    QTabWidget* tabs_;
    QTableWidget* filters_;
    QTableWidget* rules_;
    QComboBox* editor_;
    QCheckBox* show_list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPoint last_click_;  // global coordinates of the last right click
    int editing_row_ = -1;
    int shown_tab_ = 0;
};

}  // namespace zpk::ui
