/*
 * Turns what a chain worker reports into dialog behaviour, in two steps. While the worker runs,
 * its queued events are drained into bar steps and a growing list of named files. Once it ends,
 * the caller passes the result and that list on, and messages decide whether the dialog closes or
 * stays for another run.
 */
#include "chain_task_events.h"

#include <QDialog>
#include <deque>

#include "platform/errors.h"
#include "prompter.h"
#include "task_sink.h"
#include "timer_bar.h"
#include "ui_strings.h"

namespace zpk::ui {

void TakeChainTaskEvents(CTaskSink* sink, CTimerBar* bar, QStringList* failed,
                         const std::function<void(uint32_t)>& on_done) {
    // Only `sink` may be null, which means there is nothing to take; `bar` and `failed` are used
    // unchecked.
    if (sink == nullptr) return;
    std::deque<TaskEvent> events = sink->TakeEvents();
    for (TaskEvent& event : events) {
        switch (event.type) {
            case TaskEvent::Type::kItem:
            case TaskEvent::Type::kProgress:
                bar->Step();
                break;
            case TaskEvent::Type::kFileFailed:
                *failed << QString::fromStdString(event.text) + QStringLiteral(" ") +
                               QString::fromStdString(event.reason);
                break;
            case TaskEvent::Type::kDone:
                // Runs inside the loop, but over a local deque, so the callback may drop the sink
                // without disturbing the iteration.
                on_done(event.result);
                break;
            default:
                break;
        }
    }
}

void FinishChainTask(QDialog* dialog, uint32_t result, int fail_id, int success_id,
                     const QStringList& failed, const QString& output,
                     const std::function<void(const QString&)>& open_package) {
    if (result != ERROR_SUCCESS) {
        // The code goes in as decimal text: a result of 5 replaces "%d" with "5".
        const QString text =
            LoadString(fail_id).replace(QStringLiteral("%d"), QString::number(result));
        GetPrompter().MessageWithNames(dialog, text, LoadString(57344), MsgIcon::kInformation,
                                       failed);
        dialog->done(0);
        return;
    }
    if (!failed.isEmpty()) {
        // A task that went well may still have named files: left out by a rule (links, special
        // files) or left by a killed run and removed. They are shown, not dropped.
        GetPrompter().MessageWithNames(dialog,
                                       QStringLiteral("These files were left out or removed:"),
                                       LoadString(57344), MsgIcon::kInformation, failed);
    }
    const MsgAnswer answer =
        GetPrompter().Message(dialog, LoadString(success_id), LoadString(57344),
                              MsgIcon::kInformation, MsgButtons::kYesNoCancel);
    if (answer != MsgAnswer::kYes) return;  // No or Cancel: ready for another run
    // An empty `open_package` is allowed: Yes then only closes. Failure and Yes both end with 0,
    // so the dialog's return code does not tell them apart.
    if (open_package) open_package(output);
    dialog->done(0);
}

}  // namespace zpk::ui
