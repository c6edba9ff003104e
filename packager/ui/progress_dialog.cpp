// The progress dialog of package tasks.
#include "progress_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "prompter.h"
#include "services/file_info.h"
#include "ui_strings.h"

namespace zpk::ui {

using services::ProgressKind;

// Runs one package task behind a modal dialog and returns its result code. SetTask must come
// before RunTask, which queues Start and enters the modal loop; Start then fills the task's notify
// target and cancel flag and hands it to the starter. Events wait in the sink until customEvent
// drains them, and handling them changes only fields such as bar_value_, item_name_ and dirty_.
// ScheduleDraw decides when Draw copies those fields to the widgets. OnTaskDone sets ended_, shows
// the outcome and closes the dialog.
CProgressDialog::CProgressDialog(const QString& title, bool cancellable,
                                 std::shared_ptr<CEventPort> frame, QWidget* parent)
    : QDialog(parent),
      title_(title),
      cancellable_(cancellable),
      frame_(std::move(frame)),
      starter_(&services::StartPackageTask),
      item_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_button_(new QPushButton(QStringLiteral("Cancel"), this)),
      timer_(new QTimer(this)),
      draw_timer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Process In Progress......"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* detail = new QGridLayout();
    const char* captions[3] = {"Time remaining: ", "Average speed: ", "Size Detail: "};
    for (int i = 0; i < 3; ++i) {
        captions_[i] = new QLabel(QString::fromLatin1(captions[i]), this);
        values_[i] = new QLabel(this);
        detail->addWidget(captions_[i], 0, 2 * i);
        detail->addWidget(values_[i], 0, 2 * i + 1);
    }
    layout->addLayout(detail);
    item_->setMinimumWidth(420);
    layout->addWidget(item_);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    layout->addWidget(cancel_button_, 0, Qt::AlignHCenter);
    // Without auto-default and default, Enter cannot press Cancel by accident; keyPressEvent
    // swallows Enter for the same effect.
    cancel_button_->setAutoDefault(false);
    cancel_button_->setDefault(false);
    connect(cancel_button_, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Start runs this timer only when the total is unknown, so the bar keeps moving even while no
    // events arrive.
    connect(timer_, &QTimer::timeout, this, [this] {
        StepBar();
        ScheduleDraw();
    });
    draw_timer_->setSingleShot(true);
    connect(draw_timer_, &QTimer::timeout, this, [this] { Draw(); });
}

CProgressDialog::~CProgressDialog() {
    // Records still queued go back to the context's pool while it lives; later events are
    // dropped and a later refresh still reaches the frame.
    if (sink_) sink_->Detach();
}

void CProgressDialog::SetTask(std::unique_ptr<services::PackageTask> task, uint64_t total,
                              int tick_ms) {
    task_ = std::move(task);
    // Start moves the task away, so its kind is copied here for the result message in OnTaskDone.
    if (task_) kind_ = task_->kind;
    total_ = total;
    tick_ms_ = tick_ms;
}

uint32_t CProgressDialog::RunTask() {
    // Start has to run inside the loop of exec. If it ran first and the task failed to start, done
    // would come before the loop existed and exec would then wait with nothing left to end it.
    QTimer::singleShot(0, this, [this] { Start(); });
    exec();
    // The code comes from result_, because done always passes 0 to exec.
    return result_;
}

void CProgressDialog::Start() {
    if (QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : nullptr) {
        // Subtracting half the dialog's size centres it: with the main window's centre at (800,
        // 500) and a 460 x 160 dialog, the corner goes to (571, 421).
        move(main->geometry().center() - rect().center());
    }
    setWindowTitle(title_);
    if (!cancellable_) cancel_button_->setEnabled(false);
    // Without a total there is no remaining time or size to work out, so the detail line is hidden
    // and the bar only steps. At 8 of 1000 per tick and the fallback of 200 ms, ticks alone take
    // 25 seconds for one sweep.
    if (total_ == 0) {
        for (int i = 0; i < 3; ++i) {
            captions_[i]->hide();
            values_[i]->hide();
        }
        timer_->start(tick_ms_ > 0 ? tick_ms_ : 200);
    }
    if (!task_) {
        OnTaskDone(87);  // no task: invalid parameter
        return;
    }
    // The sink and the cancel flag must be attached before the starter gets the task, since task_
    // is null after the move.
    sink_ = std::make_shared<CTaskSink>(this, frame_);
    task_->notify = sink_;
    if (cancellable_) {
        cancel_ = std::make_shared<services::CancelFlag>();
        task_->cancel = cancel_;
    }
    // Set before the starter is called, because OnCancel ignores requests while running_ is false;
    // started_ is the zero point for the speed.
    running_ = true;
    started_.start();
    const uint32_t code = starter_(std::move(task_));
    if (code != 0) {
        // No worker: the starter freed the record and nothing will be posted.
        OnTaskDone(code);
    }
}

void CProgressDialog::customEvent(QEvent* event) {
    // The event is only a wake-up; the data is in the sink, and one wake-up may drain many queued
    // events.
    if (event->type() == TaskEventType()) TakeEvents();
}

void CProgressDialog::TakeEvents() {
    if (!sink_) return;
    // The batch is held in a local queue. Handling kDone may open a message box with its own event
    // loop, which can enter this method again without disturbing the loop below.
    std::deque<TaskEvent> events = sink_->TakeEvents();
    for (TaskEvent& event : events) {
        ++events_taken_;
        switch (event.type) {
            case TaskEvent::Type::kItem:
                trace_ += 'I';
                if (event.record) {
                    ++named_items_;
                    // Only the last name of a batch is drawn; the record goes back to the pool
                    // on this thread.
                    item_name_ =
                        QString::fromStdString(services::GetFileInfoName(*event.record.get()));
                    event.record.Reset();
                    dirty_ = true;
                }
                // With no total, each item also pushes the bar forward, in addition to the timer.
                if (total_ == 0) StepBar();
                break;
            case TaskEvent::Type::kProgress:
                trace_ += 'P';
                OnProgress(event);
                break;
            case TaskEvent::Type::kRefresh:
                trace_ += 'R';
                if (frame_) frame_->Post(RefreshEventType());
                break;
            case TaskEvent::Type::kOpenPackage:
                trace_ += 'O';
                break;
            case TaskEvent::Type::kCountDone:
                trace_ += 'C';
                break;
            case TaskEvent::Type::kFileFailed:
                trace_ += 'F';
                // Collected for the message in OnTaskDone, so a failure must be queued ahead of
                // kDone to be named there.
                failed_ << QString::fromStdString(event.text) + QStringLiteral(" ") +
                               QString::fromStdString(event.reason);
                break;
            case TaskEvent::Type::kDone:
                trace_ += 'D';
                // The end is not drawn: the dialog goes at once.
                if (!ended_) OnTaskDone(event.result);
                break;
        }
    }
    if (!ended_) ScheduleDraw();
}

void CProgressDialog::StepBar() {
    bar_value_ += 8;
    // Wraps to the start: from 992 the next step gives 1000, which becomes 0.
    if (bar_value_ >= 1000) bar_value_ = 0;
    dirty_ = true;
}

void CProgressDialog::ScheduleDraw() {
    // A pending draw will pick up later changes too, so a second one is not needed.
    if (!dirty_ || draw_timer_->isActive()) return;
    // 25 draws a second make an interval of 40 ms. If the last draw was 15 ms ago, the timer is
    // set to 25 ms; the first draw has no predecessor and happens at once.
    constexpr qint64 kInterval = 1000 / kDrawsPerSecond;
    const qint64 since = last_draw_.isValid() ? last_draw_.elapsed() : kInterval;
    if (since >= kInterval) {
        Draw();
    } else {
        draw_timer_->start(static_cast<int>(kInterval - since));
    }
}

void CProgressDialog::Draw() {
    if (!dirty_ || ended_) return;
    dirty_ = false;
    last_draw_.start();
    ++draws_;
    QString name = item_name_;
    // The end of a long path holds the file name, so the last 92 characters are kept: a name of
    // 100 loses its first 8.
    if (name.size() > 92) name = name.right(92);
    if (item_->text() != name) item_->setText(name);
    if (bar_->value() != bar_value_) bar_->setValue(bar_value_);
    // Only the two byte-counting kinds set texts_due_, so stepping or per-mille progress leaves
    // the detail line alone.
    if (texts_due_) {
        texts_due_ = false;
        UpdateTexts(texts_current_);
    }
}

double CProgressDialog::ElapsedMs() const {
    // At least one millisecond, so the first event of a fast task gives a finite speed.
    const qint64 elapsed = started_.isValid() ? started_.elapsed() : 0;
    return static_cast<double>(elapsed < 1 ? 1 : elapsed);
}

void CProgressDialog::OnProgress(TaskEvent& event) {
    // Using 1 for an unknown total prevents a division by zero below.
    const uint64_t total = total_ == 0 ? 1 : total_;
    switch (event.kind) {
        // A finished file is added to done_ for good, and the current item's share returns to 0.
        case ProgressKind::kFileWritten:
            done_ += event.value;
            bar_value_ = static_cast<int>(std::min<uint64_t>(done_ * 1000 / total, 1000));
            speed_ = static_cast<double>(done_) * 1000.0 / ElapsedMs();
            texts_current_ = 0;
            texts_due_ = true;
            dirty_ = true;
            break;
        // The value is a running count within the current file, so it is added for display but not
        // stored in done_. With a total of 4000, 1000 done and a value of 500, the bar goes to
        // 375.
        case ProgressKind::kFileBytes:
            bar_value_ =
                static_cast<int>(std::min<uint64_t>((done_ + event.value) * 1000 / total, 1000));
            // Bytes times 1000 over milliseconds is bytes per second: 2097152 bytes in 500 ms give
            // 4194304, shown as 4096.00 KB/S.
            speed_ = static_cast<double>(done_ + event.value) * 1000.0 / ElapsedMs();
            texts_current_ = event.value;
            texts_due_ = true;
            dirty_ = true;
            break;
        case ProgressKind::kPerMille:
            // The value is already on the bar's scale of 0 to 1000 and is only capped.
            bar_value_ = static_cast<int>(std::min<uint64_t>(event.value, 1000));
            dirty_ = true;
            break;
        case ProgressKind::kItem:
            if (total_ == 0) StepBar();
            break;
        default:
            break;
    }
}

QString CProgressDialog::FormatRemaining(uint64_t total, uint64_t done_now, double speed) {
    // Also protects the unsigned subtraction below, which would wrap if more were done than the
    // total.
    if (speed <= 0.0 || done_now >= total) return QStringLiteral("00:00:00");
    const double seconds_d = static_cast<double>(total - done_now) / speed;
    const uint32_t seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds_d));
    const uint32_t hours = seconds / 3600;
    if (hours >= 24) return QStringLiteral("23:59:59");
    // For 7500000 bytes left at 1000 bytes a second, 7500 seconds become 02:05:00.
    return QString::asprintf("%02u:%02u:%02u", hours, (seconds % 3600) / 60, seconds % 60);
}

void CProgressDialog::UpdateTexts(uint64_t current) {
    values_[0]->setText(FormatRemaining(total_, done_ + current, speed_));
    values_[1]->setText(QString::asprintf("%.2f KB/S", speed_ / 1024.0));
    values_[2]->setText(QString::asprintf("%.2fMB / %.2fMB",
                                          static_cast<double>(done_ + current) / 1024.0 / 1024.0,
                                          static_cast<double>(total_) / 1024.0 / 1024.0));
}

void CProgressDialog::OnCancel() {
    if (!running_ || !cancellable_ || !cancel_) return;
    // This only raises the flag; the dialog stays open until the end of the task is reported. The
    // changed bar colour and disabled button show that the request was taken.
    cancel_->Set();
    QPalette palette = bar_->palette();
    palette.setColor(QPalette::Base, QColor(151, 174, 155));
    bar_->setPalette(palette);
    cancel_button_->setEnabled(false);
}

void CProgressDialog::closeEvent(QCloseEvent* event) {
    event->ignore();  // the dialog ends with its task only
    if (running_) OnCancel();
}

void CProgressDialog::reject() {
    if (running_) OnCancel();  // Esc acts as Cancel; the dialog stays until the task ends
}

void CProgressDialog::keyPressEvent(QKeyEvent* event) {
    // Other keys go on to QDialog, which turns Esc into reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

void CProgressDialog::OnTaskDone(uint32_t result) {
    // Set before any message box opens: its event loop can still deliver events and timeouts, and
    // these flags stop another draw, a second end or a late cancel.
    ended_ = true;
    running_ = false;
    result_ = result;
    timer_->stop();
    draw_timer_->stop();
    const bool ok = result == 0;
    QString text;
    // Verify and the removing kinds report success as well as failure; kinds in the default case
    // have a text only for failure.
    switch (kind_) {
        case services::kTaskVerify:
            text = LoadString(ok ? 185 : 184);
            break;
        case services::kTaskClear:
        case services::kTaskDelete:
        case services::kTaskRemoveDirectory:
            text = LoadString(ok ? 186 : 187);
            break;
        case services::kTaskExtractForDrag:
            break;  // the frame reports a drag-out failure
        default:
            if (!ok) text = LoadString(167);
            break;
    }
    if (!ok && !text.isEmpty()) {
        // A failure names the files it is about.
        GetPrompter().MessageWithNames(this, text, title_, MsgIcon::kStop, failed_);
    } else if (!text.isEmpty()) {
        GetPrompter().Message(this, text, title_, MsgIcon::kInformation);
    } else if (ok && kind_ == services::kTaskExtract && named_items_ == 0) {
        // The chosen rows held no file to write (a folder of deleted files, say): that is said,
        // not left to an empty folder.
        GetPrompter().Message(this,
                              QStringLiteral("Nothing was extracted: the chosen entries hold no "
                                             "files (deleted files are not extracted)."),
                              title_, MsgIcon::kInformation);
    } else if (ok && kind_ == services::kTaskPack && !failed_.isEmpty()) {
        // A pack that went well may still have left files out (links, special files): they are
        // named, so that nothing goes missing unnoticed.
        GetPrompter().MessageWithNames(this, QStringLiteral("These files were left out:"), title_,
                                       MsgIcon::kWarning, failed_);
    }
    // Comes after the messages, which use this dialog as their parent; it ends exec, and RunTask
    // then returns result_.
    done(0);
}

// These getters read the widgets, so they give what was last drawn and may trail the fields by one
// draw interval.
QString CProgressDialog::ItemText() const { return item_->text(); }
int CProgressDialog::BarValue() const { return bar_->value(); }
QString CProgressDialog::RemainingText() const { return values_[0]->text(); }
QString CProgressDialog::SpeedText() const { return values_[1]->text(); }
QString CProgressDialog::SizeText() const { return values_[2]->text(); }
bool CProgressDialog::CancelEnabled() const { return cancel_button_->isEnabled(); }

}  // namespace zpk::ui
