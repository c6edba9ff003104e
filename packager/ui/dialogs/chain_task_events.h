#pragma once
// What the patch and merge dialogs share about their worker: its events step the timer bar and
// collect the files it named, and its end shows the failure (the code, then those files) or
// asks whether to open the result.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class QDialog;

namespace zpk::ui {

class CTaskSink;
class CTimerBar;

// Takes the sink's events: progress steps `bar`, a named file goes to `failed`, the end calls
// `on_done` with the worker's result.
void TakeChainTaskEvents(CTaskSink* sink, CTimerBar* bar, QStringList* failed,
                         const std::function<void(uint32_t)>& on_done);

// The worker's end: a failure shows string `fail_id` with its code and the named files and
// ends the dialog; success shows the named files (when any) with "These files were left out or
// removed:", then asks string `success_id` (Yes/No/Cancel), and Yes opens `output` through
// `open_package` and ends the dialog. No and Cancel leave it open for another run.
void FinishChainTask(QDialog* dialog, uint32_t result, int fail_id, int success_id,
                     const QStringList& failed, const QString& output,
                     const std::function<void(const QString&)>& open_package);

}  // namespace zpk::ui
