#pragma once
// CSearchDialog: finds entries of the open package by name, flags and size on a search worker
// and lists them; the found entries can be opened, opened with a program, extracted or have
// their paths copied. The search's records arrive through a sink of its own and become rows;
// the open and extract tasks report through another, whose records go back to the pool and
// whose end only unlocks the list (a failure is named). While a worker of the dialog runs the
// dialog cannot be closed and starts nothing else, so no worker outlives its receiver.
#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <memory>

#include "dialogs/dialog_worker.h"
#include "services/tasks/package_task.h"
#include "services/tasks/search_task.h"
#include "task_sink.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace zpk::ui {

class CPackagerDoc;

class CSearchDialog : public QDialog {
  public:
    using SearchStarter = std::function<uint32_t(std::unique_ptr<services::SearchTask>)>;
    using TaskStarter = std::function<uint32_t(std::unique_ptr<services::PackageTask>)>;

    // How far the start shrinks the window from the bottom (only the criteria show).
    static constexpr int kCollapse = 330;

    explicit CSearchDialog(CPackagerDoc* doc, QWidget* parent = nullptr);
    ~CSearchDialog() override;

    // Reads the controls into the members and checks them; on a refusal the text is shown,
    // the members stay as they were and false comes back.
    bool DoDataExchange();

    void OnFileAttributes();
    void OnFileSize();
    void OnFindFile();
    void OnLocateFile();
    // A right click at `pos` (result list viewport coordinates): menu 205 over a row.
    void OnResultRClick(const QPoint& pos);
    // Menu 205, its items named "menu_cmd_<id>" and updated before they show.
    std::unique_ptr<QMenu> CreateContextMenu();
    void OnInitMenuPopup(QMenu* menu);
    // 33005, 33004, 32804, 33120: enabled exactly when the last right click was on a row.
    bool OnUpdateResultCommands(int id) const;
    void OnOpenFile() { OpenFoundFiles(false); }
    void OnOpenWith() { OpenFoundFiles(true); }
    void OnExtractFile();
    void OnCopyFilePath();

    // True while the search or a task of the dialog runs.
    bool IsBusy() const { return searching_ || task_running_; }
    bool IsSearching() const { return searching_; }
    int FullHeight() const { return full_height_; }
    QTableWidget* results() const { return results_; }
    // Column-0 texts of the selected rows, in list order.
    QStringList SelectedNames() const;
    const QString& LocatedName() const { return located_name_; }
    // The last right-click point (screen coordinates).
    void SetLastRightClick(const QPoint& global) { last_rclick_ = global; }

    // What starts the workers (the dialog's own threads unless a test puts others in place).
    SearchStarter search_starter;
    TaskStarter task_starter;

    // Esc and the close box end the dialog only while no worker of it runs.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Receives the wake events of one sink.
    class SinkReceiver : public QObject {
      public:
        SinkReceiver(std::function<void()> on_events, QObject* parent)
            : QObject(parent), on_events_(std::move(on_events)) {}

      protected:
        void customEvent(QEvent* event) override;

      private:
        std::function<void()> on_events_;
    };

    void LayOut();
    void OpenFoundFiles(bool open_with);
    void StartTask(std::unique_ptr<services::PackageTask> task);
    void TakeSearchEvents();
    void TakeTaskEvents();
    void OnSearchResult(services::PooledFileInfo record);
    void OnSearchDone();
    void OnTaskDone(uint32_t result);
    void EndSearch();
    void EndTask();
    void UpdateButtons();
    bool ClickedOnRow() const;

    CPackagerDoc* doc_;

    // Members of the data exchange.
    QString name_text_;
    QPoint last_rclick_{-100000, -100000};
    uint32_t min_size_ = 0;
    uint32_t max_size_ = 0;
    int full_height_ = 0;
    int criteria_height_ = 0;
    bool case_sensitive_ = false;
    bool match_file_name_ = false;
    bool file_attributes_ = false;
    bool compressed_ = false;
    bool encrypted_ = false;
    bool deleted_mark_ = false;
    bool single_unit_ = false;
    bool file_size_ = false;

    QWidget* criteria_;
    QWidget* result_area_;
    QLineEdit* name_edit_;
    QCheckBox* case_box_;
    QCheckBox* match_box_;
    QCheckBox* attributes_box_;
    QCheckBox* compressed_box_;
    QCheckBox* encrypted_box_;
    QCheckBox* deleted_box_;
    QCheckBox* single_box_;
    QCheckBox* size_box_;
    QLabel* min_label_;
    QLabel* max_label_;
    QLineEdit* min_edit_;
    QLineEdit* max_edit_;
    QComboBox* min_unit_;
    QComboBox* max_unit_;
    QPushButton* find_button_;
    QPushButton* locate_button_;
    QTableWidget* results_;

    SinkReceiver* search_receiver_;
    SinkReceiver* task_receiver_;
    std::shared_ptr<CTaskSink> search_sink_;
    std::shared_ptr<CTaskSink> task_sink_;
    // Joined when the dialog goes: by then each has posted its end.
    CDialogWorker search_worker_;
    CDialogWorker task_worker_;
    bool searching_ = false;
    bool task_running_ = false;
    QStringList failed_;
    // The running task: its kind, its items and the steps it reported done.
    uint32_t task_kind_ = 0;
    QStringList task_items_;
    qsizetype task_steps_ = 0;
    QString located_name_;
};

// The view's Find command: the search dialog over the document's package, run modally.
void RunSearchDialog(CPackagerDoc* doc, QWidget* parent);

}  // namespace zpk::ui
