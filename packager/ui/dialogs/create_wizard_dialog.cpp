// The create wizard.
#include "create_wizard_dialog.h"

#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "frame_services.h"
#include "options_dialog.h"
#include "package_file_name.h"
#include "packager_app.h"
#include "packager_view.h"
#include "prompter.h"
#include "services/output_target.h"
#include "services/pack_rules.h"
#include "services/tasks/local_scan.h"
#include "services/tasks/worker_start.h"
#include "services/write_access.h"
#include "task_sink.h"
#include "ui_strings.h"
#include "zpk/package_path.h"

namespace zpk::ui {

namespace {
// Both length limits count QString's UTF-16 units, not bytes, and the limit itself still passes:
// 260 is accepted, 261 refused.
constexpr int kMaxPath = 260;
constexpr int kMaxRelativePath = 160;
constexpr uint32_t kDefaultMaxFileCount = 1024;
// Kept in 64 bits because the count field takes ten digits, more than 32 bits can hold. A count
// clamped to this limit survives accept()'s cast to uint32_t.
constexpr uint64_t kMaxFileCountLimit = 2147483646;

// The value is put in as plain text, not run through a formatter, so a "%" inside a path does no
// harm.
QString Filled(int id, const QString& value) {
    return LoadString(id).replace(QStringLiteral("%s"), value);
}

// A source that is the package itself: packed into the new package that replaces it, it would
// be lost.
QString SourceIsPackageText(const QString& package) {
    return QStringLiteral("Invalid path: the source is the package itself\n%1").arg(package);
}

// A pack that was cancelled or failed while its package was to replace an older one.
QString NotReplacedText(const QString& package) {
    return QStringLiteral(
               "The pack failed or was cancelled, so the package was not replaced: it is as "
               "it was.\n%1")
        .arg(package);
}

// Removes what killed runs left beside the package and names it, when there was anything.
void RemoveAndNameStaleTemporaries(QWidget* parent, const QString& package) {
    const std::vector<std::string> removed =
        services::RemoveStaleTemporaries(package.toStdString());
    // With nothing removed there is no message, so an ordinary run asks for no extra click.
    if (removed.empty()) return;
    QStringList names;
    for (const std::string& path : removed) {
        names << QString::fromStdString(path) + QLatin1Char(' ') +
                     QString::fromLatin1(services::kStaleTemporaryRemoved);
    }
    GetPrompter().MessageWithNames(parent, QStringLiteral("These files were removed:"),
                                   LoadString(57344), MsgIcon::kInformation, names);
}

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

// The application and the services each have their own rule type, so the rules are copied field by
// field under the same names. A field added to one type has to be added here too.
services::PackRuleMap ServiceRules(const packager::PackRuleMap& rules) {
    services::PackRuleMap out;
    for (const auto& [name, rule] : rules) out[name] = {rule.file_flags, rule.compression};
    return out;
}

// The entries of a folder packed without its own level, in byte order, folders ending with
// '/'. The pack takes them as the folder's entries (PackageTask::folder_entries): the walk's
// rules apply to them, links and special files are named there. False with the reason when the
// folder cannot be listed whole.
bool FolderItems(const std::string& folder, std::vector<std::string>* out, QString* reason) {
    namespace fs = std::filesystem;
    std::vector<std::string> items;
    std::error_code error;
    // A directory iterator that fails becomes the end iterator, so a folder read only halfway
    // would look complete. That is why `error` is tested before `end` here and once more after the
    // loop.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The status of the entry itself, not of a link's target: a link to a folder gets no
        // trailing '/' and is not passed on as a folder.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        const std::string path = it->path().string();
        items.push_back(fs::is_directory(status) ? path + "/" : path);
    }
    if (error) {
        *reason = QString::fromStdString(error.message());
        return false;
    }
    // The listing order depends on the file system; sorting makes it repeatable. The added '/'
    // takes part in the comparison: "a.txt" comes before the folder "a/", since '.' is 0x2E and
    // '/' is 0x2F.
    std::sort(items.begin(), items.end());
    *out = std::move(items);
    return true;
}
}  // namespace

// Builds the controls row by row and connects them only at the end. A null `app` falls back to the
// global application object.
CCreateWizardDialog::CCreateWizardDialog(CFrameServices* frame, packager::CPackagerApp* app)
    : QDialog(frame->FrameWidget()),
      frame_(frame),
      app_(app != nullptr ? app : &packager::GetPackagerApp()) {
    // StartCount launches its worker through this member, so it must be set before a source can be
    // counted.
    starter = StartThread;
    setWindowTitle(LoadString(504));
    auto* layout = new QGridLayout(this);
    int row = 0;
    layout->addWidget(new QLabel(QStringLiteral("New package file name"), this), row++, 0, 1, 3);
    package_edit_ = new QLineEdit(this);
    package_edit_->setObjectName(QStringLiteral("edit_1043"));
    package_browse_ = new QPushButton(QStringLiteral("..."), this);
    layout->addWidget(package_edit_, row, 0, 1, 2);
    layout->addWidget(package_browse_, row++, 2);

    empty_mode_ = new QRadioButton(QStringLiteral("Create an empty package"), this);
    path_mode_ = new QRadioButton(QStringLiteral("Create package from path"), this);
    auto* modes = new QButtonGroup(this);
    modes->addButton(empty_mode_);
    modes->addButton(path_mode_);
    // Checked before the toggled signal is connected. OnCreateMode would otherwise run now and
    // write to `count_edit_`, which does not exist yet. This is also why the field starts at 16
    // and not at the 1024 that a later switch to the empty mode sets.
    empty_mode_->setChecked(true);
    layout->addWidget(empty_mode_, row++, 0, 1, 3);
    layout->addWidget(path_mode_, row++, 0, 1, 3);
    include_dir_ = new QCheckBox(QStringLiteral("Include directory"), this);
    include_dir_->setEnabled(false);
    layout->addWidget(include_dir_, row++, 0, 1, 3);
    source_edit_ = new QLineEdit(this);
    source_edit_->setObjectName(QStringLiteral("edit_1047"));
    source_edit_->setEnabled(false);
    source_browse_ = new QPushButton(QStringLiteral("..."), this);
    source_browse_->setEnabled(false);
    layout->addWidget(source_edit_, row, 0, 1, 2);
    layout->addWidget(source_browse_, row++, 2);

    layout->addWidget(new QLabel(QStringLiteral("Max file count(Auto adjust): "), this), row, 0);
    count_edit_ = new QLineEdit(QStringLiteral("16"), this);
    count_edit_->setObjectName(QStringLiteral("edit_1052"));
    // Digits only, and the empty text is valid as well. Ten digits can exceed the limit, so
    // accept() still has to handle both zero and too large a number.
    count_edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), this));
    layout->addWidget(count_edit_, row++, 1);

    auto* filter = new QPushButton(QStringLiteral("Filter rule setup..."), this);
    filter->setObjectName(QStringLiteral("button_1050"));
    ok_ = new QPushButton(QStringLiteral("Create Package"), this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(filter);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, row++, 0, 1, 3);

    // A running count appends a note to this button's text; the plain text is kept to restore it
    // afterwards.
    saved_caption_ = path_mode_->text();
    connect(package_browse_, &QPushButton::clicked, this, [this] { OnBrowsePackage(); });
    connect(source_browse_, &QPushButton::clicked, this, [this] { OnBrowseSource(); });
    // One connection is enough: the buttons exclude each other, so each switch between the modes
    // toggles this one exactly once.
    connect(empty_mode_, &QRadioButton::toggled, this, [this] { OnCreateMode(); });
    connect(filter, &QPushButton::clicked, this, [this] { OnFilterRuleSetup(); });
    connect(ok_, &QPushButton::clicked, this, &CCreateWizardDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CCreateWizardDialog::reject);
    package_edit_->installEventFilter(this);
    source_edit_->installEventFilter(this);
}

// A std::thread destroyed while joinable ends the process, and the sink was given this dialog as
// its receiver, so the count has to be stopped and detached first.
CCreateWizardDialog::~CCreateWizardDialog() { StopCount(); }

// ---- paths -----------------------------------------------------------------------------------

QString CCreateWizardDialog::WithPackageExtension(const QString& path) {
    // The ending is appended, never exchanged: if "data.txt" is not accepted as a package name, it
    // becomes "data.txt.zpk".
    return IsPackageFileName(path) ? path : path + QStringLiteral(".zpk");
}

// Recognizes three kinds of trash: a Windows recycle bin anywhere in the path and in any letter
// case, the user's home trash, and the user's trash folder on another mount.
bool CCreateWizardDialog::IsTrashPath(const QString& path) {
    if (path.toUpper().contains(QStringLiteral("$RECYCLE.BIN"))) return true;
    const QString clean = QDir::cleanPath(path);
    QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable reads as empty and a relative value does not count, so both fall back to
    // the default folder under HOME.
    if (!data_home.startsWith(QLatin1Char('/'))) {
        data_home = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    }
    const QString trash = QDir::cleanPath(data_home + QStringLiteral("/Trash"));
    // The added '/' keeps the match to whole folder names: "/Trash/files" under the data folder
    // matches, its neighbour "/Trashcan" does not.
    if (clean == trash || clean.startsWith(trash + QLatin1Char('/'))) return true;
    const QString mount_trash = QStringLiteral(".Trash-%1").arg(getuid());
    // Compares whole path components. For user 1000, "/mnt/usb/.Trash-1000/files/a" is trash,
    // while a folder named ".Trash-10001" is not.
    return clean.split(QLatin1Char('/')).contains(mount_trash);
}

// Gives false after showing the reason, with `absolute` left untouched. accept() passes the same
// string as input and output, so `typed` must be read completely before `*absolute` is written.
bool CCreateWizardDialog::MakeAbsolute(const QString& typed, QString* absolute) {
    if (typed.startsWith(QLatin1Char('/'))) {
        *absolute = typed;
        return true;
    }
    // Cutting a long relative path would name another file: it is refused instead.
    if (typed.size() > kMaxRelativePath) {
        GetPrompter().Message(this, Filled(139, typed), LoadString(57344), MsgIcon::kStop);
        return false;
    }
    *absolute = QDir::currentPath() + QLatin1Char('/') + typed;
    return true;
}

// Checks a path that is already absolute, so the current folder's part counts towards the length.
// The first rule broken shows its message and ends the check; callers only need to stop on false.
bool CCreateWizardDialog::ValidatePath(const QString& path, bool for_writing) {
    auto fail = [this](const QString& text) {
        GetPrompter().Message(this, text, LoadString(57344), MsgIcon::kStop);
        return false;
    };
    if (path.size() > kMaxPath) return fail(Filled(139, path));
    static const QString kIllegal = QStringLiteral("<>\"|?*");
    for (const QChar c : path) {
        if (kIllegal.contains(c)) return fail(LoadString(140));
    }
    if (IsTrashPath(path)) return fail(LoadString(141));
    const std::string local = path.toStdString();
    // A new package need not exist yet, so its folder is checked instead of the file. "/a/b.zpk"
    // gives "/a"; for "/b.zpk" the slash is at 0 and left(0) would be empty, so "/" is named
    // explicitly.
    if (for_writing) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0    ? QStringLiteral(".")
                               : slash == 0 ? QStringLiteral("/")
                                            : path.left(slash);
        if (!services::CheckWriteAccess(folder.toStdString())) return fail(LoadString(142));
    } else if (!services::CheckWriteAccess(local, 0)) {
        return fail(LoadString(143));
    }
    return true;
}

// Completes what was typed as soon as the field is left, so the user sees the full path the
// package will get. An empty field passes silently here; accept() asks for it.
void CCreateWizardDialog::OnPackageKillFocus() {
    const QString typed = package_edit_->text().trimmed();
    if (typed.isEmpty()) return;
    QString path;
    if (!MakeAbsolute(typed, &path)) return;
    path = WithPackageExtension(path);
    package_edit_->setText(path);
    // The result is dropped on purpose of showing the message only: accept() repeats the check and
    // is the one that stops.
    ValidatePath(path, true);
}

// Makes the typed source absolute, checks it and starts counting its files in the background. Each
// time the field is left with a valid path the count starts afresh.
void CCreateWizardDialog::OnSourceKillFocus() {
    const QString typed = source_edit_->text().trimmed();
    if (typed.isEmpty()) return;
    QString path;
    if (!MakeAbsolute(typed, &path)) return;
    source_edit_->setText(path);
    if (!ValidatePath(path, false)) return;
    if (!QFileInfo::exists(path)) {
        GetPrompter().Message(this, LoadString(138), LoadString(57344), MsgIcon::kStop);
        source_edit_->setFocus();
        return;
    }
    StartCount(path);
}

// ---- counting --------------------------------------------------------------------------------

void CCreateWizardDialog::StartCount(const QString& path) {
    // Must come first: assigning to `count_thread_` while it is still joinable would end the
    // process.
    StopCount();
    auto record = std::make_unique<services::CountTask>();
    record->local_path = path.toStdString();
    // Kept apart from `counted_path_`, which is set only when a count finishes. A stopped count
    // therefore never supplies a total for its path.
    counting_path_ = path;
    // Sink and cancel flag are shared between the dialog and the record, so neither side is left
    // with a dangling pointer when the other lets go.
    count_sink_ = std::make_shared<CTaskSink>(this, nullptr);
    count_cancel_ = std::make_shared<services::CancelFlag>();
    record->notify = count_sink_;
    record->cancel = count_cancel_;
    // StartThread takes a std::function, whose body must be copyable; a captured unique_ptr would
    // not be, so the worker gets the plain pointer.
    services::CountTask* handed = record.get();
    try {
        count_thread_ = starter([handed] {
            services::LowerWorkerPriority();
            services::CountFilesThreadProc(handed);
        });
    } catch (const std::system_error&) {
        // No worker exists, so no event will come to end this count. Dropping the sink marks the
        // dialog as not counting, and the number in the field stays as it was.
        count_sink_.reset();
        ok_->setEnabled(true);
        path_mode_->setText(saved_caption_);
        return;  // `record` frees the record
    }
    // Released only after the thread has started: earlier, a failed start would leak the record.
    // From here on the record may already be gone, so it must not be touched.
    record.release();  // the thread procedure owns it now
    // OK stays disabled until CountDone or StopCount enables it again; any new way for a count to
    // end has to do the same.
    ok_->setEnabled(false);
    path_mode_->setText(saved_caption_ + LoadString(137));
}

// Can be called at any time, also with no count running. On return no worker is left and the
// controls are back to normal.
void CCreateWizardDialog::StopCount() {
    if (count_thread_.joinable()) {
        // Set before the join, which would otherwise wait for the whole folder to be walked.
        count_cancel_->Set();
        count_thread_.join();
    }
    if (count_sink_) {
        count_sink_->Detach();  // a count posted meanwhile is dropped
        count_sink_.reset();
        ok_->setEnabled(true);
        path_mode_->setText(saved_caption_);
    }
}

void CCreateWizardDialog::customEvent(QEvent* event) {
    // An event queued before StopCount can still arrive after it; the missing sink shows that it
    // belongs to a count no longer wanted.
    if (event->type() != TaskEventType() || !count_sink_) return;
    for (TaskEvent& taken : count_sink_->TakeEvents()) {
        if (taken.type == TaskEvent::Type::kCountDone && taken.count) {
            // Path and total are stored together, so accept() can reuse the total when the source
            // is still the same.
            counted_path_ = counting_path_;
            counted_total_ = taken.count->total_size;
            CountDone(taken.count->count);
            // CountDone resets the sink, so nothing more is taken from this count.
            return;
        }
    }
}

void CCreateWizardDialog::CountDone(uint32_t count) {
    // The worker has posted its last event: it is at its end.
    if (count_thread_.joinable()) count_thread_.join();
    count_sink_->Detach();
    count_sink_.reset();
    // Overwrites whatever number was in the field. A source without files puts "0" there, which
    // accept() turns into 1024.
    count_edit_->setText(QString::number(count));
    ok_->setEnabled(true);
    path_mode_->setText(saved_caption_);
}

// ---- controls --------------------------------------------------------------------------------

void CCreateWizardDialog::OnCreateMode() {
    const bool from_path = path_mode_->isChecked();
    source_edit_->setEnabled(from_path);
    source_browse_->setEnabled(from_path);
    include_dir_->setEnabled(from_path);
    if (from_path) {
        // Set on each switch to the path mode, so a mark cleared earlier does not survive a change
        // of mode and back.
        include_dir_->setChecked(true);
    } else {
        StopCount();  // a count of a source no longer used would set the number again
        count_edit_->setText(QString::number(kDefaultMaxFileCount));
    }
}

void CCreateWizardDialog::OnBrowsePackage() {
    const QString chosen =
        GetPrompter().SaveFile(this, LoadString(504), LoadString(501), QStringLiteral("zpk"));
    if (chosen.isEmpty()) return;
    package_edit_->setText(chosen);
    // Focus goes to the field so that leaving it runs OnPackageKillFocus, which adds the extension
    // and checks the chosen path.
    package_edit_->setFocus();
}

void CCreateWizardDialog::OnBrowseSource() {
    QString folder;
    if (!GetPrompter().ChooseFolder(this, LoadString(136), &folder) || folder.isEmpty()) return;
    source_edit_->setText(folder);
    // The count does not start here but when the field loses this focus, the same way as for a
    // typed path.
    source_edit_->setFocus();
}

void CCreateWizardDialog::OnFilterRuleSetup() {
    // Uses the same application object from which accept() later reads the filters and rules.
    COptionsDialog options(this, app_);
    options.exec();
}

bool CCreateWizardDialog::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the field, not the window (another window or a popup taking the focus).
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (watched == package_edit_) OnPackageKillFocus();
        if (watched == source_edit_) OnSourceKillFocus();
    }
    // The event is passed on after the checks, since the edit needs its own focus-out handling as
    // well.
    return QDialog::eventFilter(watched, event);
}

// ---- OK and Cancel ---------------------------------------------------------------------------

void CCreateWizardDialog::accept() {
    Prompter& prompter = GetPrompter();
    const QString caption = LoadString(57344);
    QString package = package_edit_->text().trimmed();
    if (package.isEmpty()) {
        prompter.Message(this, LoadString(131), caption, MsgIcon::kInformation);
        package_edit_->setFocus();
        return;
    }
    if (!MakeAbsolute(package, &package)) return;
    package = WithPackageExtension(package);
    package_edit_->setText(package);
    if (!ValidatePath(package, true)) return;

    const bool from_path = path_mode_->isChecked();
    QString source;
    bool source_is_folder = false;
    if (from_path) {
        source = source_edit_->text().trimmed();
        if (source.isEmpty()) {
            prompter.Message(this, LoadString(132), caption, MsgIcon::kInformation);
            source_edit_->setFocus();
            return;
        }
        if (!MakeAbsolute(source, &source) || !ValidatePath(source, false)) return;
        source_is_folder = QFileInfo(source).isDir();
        // Packed into a new package that then replaces it, the source would be lost.
        if (SameLocalFile(package.toStdString(), source.toStdString())) {
            prompter.Message(this, SourceIsPackageText(package), caption, MsgIcon::kStop);
            source_edit_->setFocus();
            return;
        }
    }

    // The entries of a folder packed without its own level are known before anything changes.
    std::vector<std::string> entries;
    // The check box matters only for folders; a single file never takes this branch.
    const bool entries_only = from_path && source_is_folder && !include_dir_->isChecked();
    QString reason;
    if (entries_only && !FolderItems(source.toStdString(), &entries, &reason)) {
        prompter.Message(this, source + QStringLiteral("\n\n") + reason, caption, MsgIcon::kStop);
        return;
    }

    // An empty field converts to 0 and so becomes 1024, while 9999999999 is cut to 2147483646.
    uint64_t max_count = count_edit_->text().toULongLong();
    if (max_count == 0) max_count = kDefaultMaxFileCount;
    max_count = std::min(max_count, kMaxFileCountLimit);

    // The new package is created in the same document context, so the old one has to be closed
    // first. Closing can be refused, which shows only in the context still being open.
    frame_->OnCloseFile();
    CPackagerDoc* doc = frame_->GetDocument();
    if (doc->GetContext().IsOpen()) return;  // the frame is busy: nothing changed

    // An existing file is not removed here: the new package is written beside it and replaces
    // it in one rename when it is saved, so a pack that fails or is cancelled, a save that
    // fails and a killed run all leave it as it was.
    const bool replacing = QFileInfo(package).exists() || QFileInfo(package).isSymLink();
    // A link whose target is gone fails exists() but still occupies the name, so it counts as a
    // file to replace too.
    if (replacing) {
        if (prompter.Message(this, LoadString(548), LoadString(549), MsgIcon::kQuestion,
                             MsgButtons::kOkCancel) != MsgAnswer::kOk) {
            return;
        }
        if (!services::CanReplaceOutput(package.toStdString())) {
            prompter.Message(this, LoadString(550), LoadString(542), MsgIcon::kStop);
            return;
        }
    }
    // Reached only after the user has agreed to a replacement, so declining removes nothing.
    RemoveAndNameStaleTemporaries(this, package);
    const uint32_t code = doc->GetContext().Create(package.toStdString(),
                                                   static_cast<uint32_t>(max_count), replacing);
    if (code != 0) {
        prompter.Message(
            this,
            Filled(133, package) + QStringLiteral("\n\n") +
                QString::fromStdString(packager::CPackagerApp::FormatErrorMessage(code)),
            caption, MsgIcon::kStop);
        return;
    }
    // The title, the recent list and the views follow only a successful Create, so they never name
    // a package that could not be made.
    doc->SetPathName(package);
    frame_->AddRecentFile(package);
    frame_->SetFrameTitle(package);
    frame_->UpdateAllViews();

    if (from_path) {
        auto task = std::make_unique<services::PackageTask>();
        task->kind = services::kTaskPack;
        task->context = &doc->GetContext();
        const std::string local = source.toStdString();
        if (!source_is_folder) {
            // A single file packs under its own name, whatever the check box says.
            task->items.push_back(local);
        } else if (include_dir_->isChecked()) {
            // The trailing '/' marks a folder, as in FolderItems: "/a/b" becomes "/a/b/", and a
            // path already ending in '/' gets no second one.
            task->items.push_back(local.back() == '/' ? local : local + "/");
        } else {
            task->items = std::move(entries);
            task->folder_entries = true;
        }
        // Read at this point so that changes made through the filter setup during this wizard take
        // effect.
        task->filters = app_->GetFilters();
        task->rules = ServiceRules(app_->GetPackRules());
        // The count of this source already walked it; a source typed since is walked here.
        if (counted_path_ == source) {
            // Equal text is enough here, because OnSourceKillFocus stored the path after the same
            // MakeAbsolute step.
            pack_total_ = counted_total_;
        } else {
            services::CountTask size;
            services::CountFiles(local, &size);
            pack_total_ = size.total_size;
        }
        // The task points into the document's context, so the document must stay alive until
        // RunPack has finished.
        pack_task_ = std::move(task);
        pack_replaces_ = replacing;
    }
    // A count may still be running if accept() was reached other than by the disabled button; its
    // worker must not outlast the wizard.
    StopCount();
    QDialog::accept();
}

void CCreateWizardDialog::reject() {
    StopCount();
    QDialog::reject();
}

// Runs the task accept() prepared and gives back its code. For an empty package there is no task,
// and the answer is 0.
uint32_t CCreateWizardDialog::RunPack() {
    if (!pack_task_) return 0;
    // Taken now, because the task is handed over below and the closing message still needs the
    // path.
    const QString package = QString::fromStdString(pack_task_->context->GetPackagePath());
    bool cancelled = false;
    const uint32_t result =
        frame_->RunTask(std::move(pack_task_), 135, true, pack_total_, 200, &cancelled);
    // Cancelling is tested separately, so a cancelled run is dropped whatever code it returned. A
    // failed pack under a new name skips this branch, as there is no older package to protect.
    if (pack_replaces_ && (cancelled || result != 0)) {
        // An incomplete package does not replace the one the user had: it is dropped unsaved.
        frame_->GetDocument()->GetContext().Discard();
        frame_->OnCloseFile();
        GetPrompter().Message(frame_->FrameWidget(), NotReplacedText(package), LoadString(57344),
                              MsgIcon::kInformation);
    }
    return result;
}

}  // namespace zpk::ui
