#pragma once
// CProgressDialog: the modal dialog under which one package task runs. It starts the task on a
// worker, shows its progress from the worker's queued events, cancels it on request (when the
// caller allows it) and, at the task's end, shows the result its kind calls for and ends.
// A worker may report tens of thousands of files a second: the events are taken in batches
// and only the state is followed per event; the bar and the texts are drawn from it at most
// kDrawsPerSecond times a second, so the window thread keeps up with the worker and stays free
// for the user's input (Cancel) while the worker runs.
#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "services/cancel_flag.h"
#include "services/tasks/package_task.h"
#include "task_sink.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zpk::ui {

class CProgressDialog : public QDialog {
  public:
    // What starts the worker: StartPackageTask unless a test puts another in place.
    using Starter = std::function<uint32_t(std::unique_ptr<services::PackageTask>)>;

    // How often at most the bar and the texts are drawn while events keep coming.
    static constexpr int kDrawsPerSecond = 25;

    CProgressDialog(const QString& title, bool cancellable, std::shared_ptr<CEventPort> frame,
                    QWidget* parent = nullptr);
    ~CProgressDialog() override;

    // Takes the task (its notify target and cancel flag are filled at start), the total byte
    // count (0: unknown, the bar steps) and the tick interval.
    void SetTask(std::unique_ptr<services::PackageTask> task, uint64_t total, int tick_ms);
    void SetStarter(Starter starter) { starter_ = std::move(starter); }

    // Runs modally until the task has ended; answers the task's result code.
    uint32_t RunTask();

    // What the dialog showed, for tests and the frame.
    QString ItemText() const;
    int BarValue() const;
    QString RemainingText() const;
    QString SpeedText() const;
    QString SizeText() const;
    bool CancelEnabled() const;
    uint64_t Total() const { return total_; }
    bool CancelRequested() const { return cancel_ && cancel_->IsSet(); }
    // The kinds of the events taken, in order ('I' item, 'P' progress, 'R' refresh, 'D' done,
    // 'F' file failed, 'O' open request, 'C' count).
    const std::string& EventTrace() const { return trace_; }
    const QStringList& FailedFiles() const { return failed_; }
    // How many events were taken, and how often the bar and texts were drawn from them.
    uint64_t EventsTaken() const { return events_taken_; }
    uint64_t Draws() const { return draws_; }

    // Speed and remaining time as the detail line shows them.
    static QString FormatRemaining(uint64_t total, uint64_t done_now, double speed);
    void OnCancel();
    // Esc: Cancel while the task runs; the dialog never ends before its task.
    void reject() override;

  protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Start();
    void TakeEvents();
    void OnProgress(TaskEvent& event);
    void UpdateTexts(uint64_t current);
    void OnTaskDone(uint32_t result);
    void StepBar();
    double ElapsedMs() const;
    // Draws now when the last draw is old enough, else once the interval has passed.
    void ScheduleDraw();
    void Draw();

    QString title_;
    bool cancellable_;
    std::shared_ptr<CEventPort> frame_;
    std::unique_ptr<services::PackageTask> task_;
    uint32_t kind_ = 0;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int tick_ms_ = 0;
    double speed_ = 0.0;
    QElapsedTimer started_;
    std::shared_ptr<services::CancelFlag> cancel_;
    std::shared_ptr<CTaskSink> sink_;
    Starter starter_;
    bool running_ = false;
    bool ended_ = false;
    uint32_t result_ = 0;
    std::string trace_;
    QStringList failed_;
    // What the next draw shows: the bar's position, the item's name and the detail texts.
    int bar_value_ = 0;
    QString item_name_;
    bool texts_due_ = false;      // the detail line changed since it was drawn
    uint64_t texts_current_ = 0;  // the current item's bytes the detail line shows
    bool dirty_ = false;
    QElapsedTimer last_draw_;
    uint64_t named_items_ = 0;  // item events that named a file (an extraction's files)
    uint64_t events_taken_ = 0;
    uint64_t draws_ = 0;

    QLabel* item_;
    QLabel* captions_[3];
    QLabel* values_[3];
    QProgressBar* bar_;
    QPushButton* cancel_button_;
    QTimer* timer_;
    QTimer* draw_timer_;
};

}  // namespace zpk::ui
