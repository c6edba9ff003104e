#pragma once
// The package tasks of the window face (pack, delete, extract, open, close, clear, verify,
// remove folder) run on a worker thread and report through the task's sink: one item event per
// item done, the end events in their fixed order, and the done event last but for delete and
// remove folder, whose refresh comes after it. The worker sets the context's notify target and
// cancel flag from the record; the context's lock keeps tasks of one context one at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/cancel_flag.h"
#include "services/event_sink.h"
#include "services/pack_rules.h"

namespace zpk::services {

class CPackageContext;

enum PackageTaskKind : uint32_t {
    kTaskPack = 1,             // items: local paths ('/' ends a folder); target: package path
    kTaskDelete = 2,           // items: package names
    kTaskExtract = 3,          // items: package names; target: local folder
    kTaskOpenFile = 4,         // items: package names; open_with: the program (xdg-open: "")
    kTaskCloseAndSave = 5,     //
    kTaskClear = 6,            //
    kTaskVerify = 7,           // target: a package name, or "" for the whole package
    kTaskExtractForDrag = 8,   // as kTaskExtract
    kTaskRemoveDirectory = 9,  // items: package folders
};

struct PackageTask {
    uint32_t kind = 0;
    std::string target;
    std::vector<std::string> items;
    CPackageContext* context = nullptr;
    std::shared_ptr<EventSink> notify;
    std::shared_ptr<CancelFlag> cancel;  // tested between items; null: none
    std::string open_with;
    // Packing only.
    PatternList filters;  // the exclude list
    PackRuleMap rules;
    // The items are the entries of one folder packed without its own level, not files the user
    // named (CPackageContext::PackItems).
    bool folder_entries = false;
};

// Runs the task and frees the record; answers 0. A kind outside 1 to 9 posts done with 87.
uint32_t PackageTaskThreadProc(PackageTask* record);
// StartWorker(PackageTaskThreadProc, record) (worker_start.h).
uint32_t StartPackageTask(std::unique_ptr<PackageTask> record);

}  // namespace zpk::services
