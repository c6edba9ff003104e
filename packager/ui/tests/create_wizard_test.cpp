// The create wizard, headless: path checks, the count of a source on its worker (and stopping
// it), and packages created from local trees read back with nzpk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "dialogs/create_wizard_dialog.h"
#include "modal_driver.h"
#include "progress_dialog.h"
#include "services/tasks/package_task.h"
#include "ui_strings.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// Answers the overwrite question from a list (OK when it runs out).
struct AnsweringPrompter : ScriptedPrompter {
    // Taken from the front, one for each OK/Cancel box; a box with other buttons leaves the list
    // as it is.
    std::deque<MsgAnswer> answers;
    // Returned to any request for a save path, whatever its arguments; a null string until a test
    // sets it.
    QString save_as;
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return save_as;
    }
    MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons, bool no_default) override {
        // The base runs first even when its answer is then dropped: it is what records the text in
        // messages, which the tests read to see that a question was asked at all.
        const MsgAnswer scripted =
            ScriptedPrompter::Message(parent, text, caption, icon, buttons, no_default);
        if (buttons != MsgButtons::kOkCancel || answers.empty()) return scripted;
        const MsgAnswer next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Runs each test with dir_ as the working directory and with fixed filters and pack rules. These
// belong to the whole process, so they are saved in SetUp and put back in TearDown; a test may
// overwrite them freely in between.
class CreateWizardTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // SetPrompter takes ownership, so the raw pointers are taken before the move. They stay
        // valid only while this prompter is the installed one.
        auto prompter = std::make_unique<AnsweringPrompter>();
        answering_ = prompter.get();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
        old_cwd_ = fs::current_path();
        // Relative paths typed into a wizard, such as "data/new", are resolved against the working
        // directory. Without this step they would land wherever the test program was started. It
        // needs dir_, so it comes after the base's SetUp.
        fs::current_path(dir_);
        zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
        saved_filters_ = app.GetFilters();
        saved_rules_ = app.GetPackRules();
        // Replaces whatever settings the application holds, so that what gets packed does not
        // depend on the machine.
        app.GetFilters() = {"_ZERO_"};
        app.GetPackRules() = {{"*", {"*", 0x200, 2}}};
    }
    void TearDown() override {
        zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
        app.GetFilters() = saved_filters_;
        app.GetPackRules() = saved_rules_;
        // Done before the base tears down, so the process no longer stands inside dir_ by then.
        fs::current_path(old_cwd_);
        WindowTest::TearDown();
    }
    // A plain join with no clean-up of the path, so an expected value is exactly the text a field
    // should show: Here("data/new.zpk") is dir_ + "/data/new.zpk".
    QString Here(const std::string& relative) const {
        return QString::fromStdString(dir_ + "/" + relative);
    }
    // Creates through the frame's "New" command: the wizard is filled, then OK.
    void CreateThroughFrame(const QString& package, const QString& source, bool include_dir) {
        // The hook is handed the wizard while TriggerCommand is running. It captures copies, and
        // it fills the fields just as a user would before pressing OK.
        frame_->on_create_wizard = [=](CCreateWizardDialog* wizard) {
            wizard->PackageEdit()->setText(package);
            // With an empty source the wizard stays in the mode it opens in and makes a package
            // without files. Otherwise path mode comes first, since the source field is enabled
            // only in that mode.
            if (!source.isEmpty()) {
                wizard->PathMode()->setChecked(true);
                wizard->IncludeDirectory()->setChecked(include_dir);
                wizard->SourceEdit()->setText(source);
            }
            // Queued and not called here, so that OK arrives from the event loop after this hook
            // has returned. The wizard as context object drops the call if the dialog is gone by
            // then.
            QTimer::singleShot(0, wizard, [wizard] { wizard->accept(); });
        };
        ASSERT_TRUE(frame_->TriggerCommand(33001));
        // Cleared so that a later New command in the same test is not filled in with these values.
        frame_->on_create_wizard = nullptr;
        // The new package reaches its name when it is closed with saving.
        frame_->OnCloseFile();
    }

    // The same object as prompter_, kept under its own type so that tests can reach answers and
    // save_as. Not owned.
    AnsweringPrompter* answering_ = nullptr;
    // This and the two fields below hold the process state from before the test; TearDown writes
    // them back.
    fs::path old_cwd_;
    zpk::packager::FilterList saved_filters_;
    zpk::packager::PackRuleMap saved_rules_;
};

// Each case gets its own wizard and calls the focus handler directly, so no window has to be shown
// or active. It then checks the text left in the field, the number of boxes and which message came
// up.
TEST_F(CreateWizardTest, PackagePathsAreMadeAbsoluteAndChecked) {
    fs::create_directories(fs::path(dir_) / "data");
    // A folder whose name ends like a package, for the case where the extension must be looked for
    // in the last part of the path only.
    fs::create_directories(fs::path(dir_) / "dir.zpk");
    const char* data_home = getenv("XDG_DATA_HOME");
    // Copied, because the pointer from getenv may no longer be good once setenv has changed the
    // variable.
    const std::string saved_data_home = data_home != nullptr ? data_home : "";
    // Moves the user's trash folder to dir_/share/Trash, so that the share/Trash case is refused
    // on any machine. That folder is not created, and the case still expects 141 and not the 142
    // of a missing folder: the trash check comes before the check that the folder exists.
    setenv("XDG_DATA_HOME", (dir_ + "/share").c_str(), 1);
    // With "data/" in front this makes 166 characters, below the 260 of the absolute case. It is
    // refused as typed, before a folder or an extension is added, which is why its expected text
    // has neither.
    const std::string long_name = std::string(161, 'n');
    struct Case {
        QString typed;
        QString shown;   // the field afterwards
        int message_id;  // 0: none
    };
    // Spaces around the text are dropped, an extension is recognised in either case and kept as
    // typed, and a missing one is added. A refused path is mostly still rewritten: "data/a*b"
    // gives message 140, yet the field shows the absolute path with ".zpk".
    const Case cases[] = {
        {"data/new", Here("data/new.zpk"), 0},
        {"  data/Upper.ZPK ", Here("data/Upper.ZPK"), 0},
        // ".zpk" in a folder name is no extension.
        {"dir.zpk/p", Here("dir.zpk/p.zpk"), 0},
        {Here("data/abs"), Here("data/abs.zpk"), 0},
        // A colon is an ordinary character.
        {"data/a:b", Here("data/a:b.zpk"), 0},
        {"data/what?.zpk", Here("data/what?.zpk"), 140},
        {"data/a*b", Here("data/a*b.zpk"), 140},
        {"data/a|b", Here("data/a|b.zpk"), 140},
        {"missing/new", Here("missing/new.zpk"), 142},
        {"data/$Recycle.Bin/x", Here("data/$Recycle.Bin/x.zpk"), 141},
        {Here("share/Trash/files/x.zpk"), Here("share/Trash/files/x.zpk"), 141},
        {QString("/media/u/.Trash-%1/x.zpk").arg(getuid()),
         QString("/media/u/.Trash-%1/x.zpk").arg(getuid()), 141},
        // A long relative path is refused, not cut: the field keeps what was typed.
        {QString::fromStdString("data/" + long_name), QString::fromStdString("data/" + long_name),
         139},
        // So is an absolute one past 260 characters, whole: a field cut to 260 would name
        // another folder.
        {Here(std::string(300, 'x')), Here(std::string(300, 'x') + ".zpk"), 139},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompter_->messages.clear();
        CCreateWizardDialog wizard(frame_.get(), nullptr);
        wizard.PackageEdit()->setText(c.typed);
        wizard.OnPackageKillFocus();
        EXPECT_EQ(wizard.PackageEdit()->text(), c.shown);
        // An ASSERT, because front() below must not be called on an empty list.
        ASSERT_EQ(prompter_->messages.size(), c.message_id == 0 ? 0 : 1);
        if (c.message_id != 0) {
            // Only the first line of the string is compared, so text that follows it in the box
            // does not matter.
            EXPECT_TRUE(prompter_->messages.front().startsWith(
                LoadString(c.message_id).section('\n', 0, 0)));
        }
    }
    // An unset variable and an empty one are different states, so the two are restored in
    // different ways.
    if (data_home != nullptr) {
        setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    // Nothing was created by checking.
    EXPECT_TRUE(fs::is_empty(fs::path(dir_) / "data"));
}

TEST_F(CreateWizardTest, LeavingAFieldChecksItAndTheButtonsFillOrOpen) {
    fs::create_directories(fs::path(dir_) / "data");
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    wizard.show();
    // Qt delivers focus changes within the active window. Without this, moving to the count field
    // would not send the package field the event that starts its check.
    QApplication::setActiveWindow(&wizard);
    wizard.PackageEdit()->setFocus();
    // Setting the text alone checks nothing; the check comes when the focus leaves.
    wizard.PackageEdit()->setText("data/new");
    wizard.CountEdit()->setFocus();  // leaves the package field
    EXPECT_EQ(wizard.PackageEdit()->text(), Here("data/new.zpk"));

    answering_->save_as = Here("data/chosen.zpk");
    wizard.OnBrowsePackage();
    EXPECT_EQ(wizard.PackageEdit()->text(), Here("data/chosen.zpk"));
    wizard.PathMode()->setChecked(true);
    prompter_->folder = Here("data");
    wizard.OnBrowseSource();
    EXPECT_EQ(wizard.SourceEdit()->text(), Here("data"));
    bool seen = false;
    // Has to be arranged before the click below, which does not return until the options dialog
    // has been closed. The callback rejects that dialog, so no settings are changed.
    WhenModal<QDialog>([&](QDialog* options) {
        seen = options->windowTitle() == "Application Options";
        options->reject();
    });
    wizard.findChild<QPushButton*>("button_1050")->click();
    EXPECT_TRUE(seen);
    wizard.reject();
    EXPECT_TRUE(prompter_->messages.isEmpty());
}

TEST_F(CreateWizardTest, APathWithAQuestionMarkCreatesNothing) {
    // A snapshot of the whole folder, names and contents, so that a stray temporary would show up
    // as well as a package.
    const auto before = Tree(dir_);
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    wizard.show();
    wizard.PackageEdit()->setText("new?.zpk");
    wizard.accept();
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(140)});
    // A refused path leaves the dialog open for another try, and the document is left without a
    // package.
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
}

TEST_F(CreateWizardTest, CheckingAPathChangesNothingAndOverwritingWaitsForOk) {
    const std::string existing = dir_ + "/old.zpk";
    // Ten known bytes that are no package, so any write to the file can be seen by comparing its
    // content.
    WriteFile(existing, 10, 'x');
    chmod(existing.c_str(), 0444);
    {
        CCreateWizardDialog wizard(frame_.get(), nullptr);
        EXPECT_TRUE(wizard.ValidatePath(QString::fromStdString(existing), true));
        // The file mode is read back because a check for write access could have altered it: a
        // read-only file has to pass the check and still be read-only afterwards.
        struct stat st {};
        ASSERT_EQ(stat(existing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        // Cancel to the overwrite question: the file stays, the wizard stays open, and the
        // package the window held stays closed.
        Open();
        answering_->answers = {MsgAnswer::kCancel};
        wizard.show();
        // Resolves to dir_ + "/old.zpk", the existing file, by the same rules as any other typed
        // name.
        wizard.PackageEdit()->setText("old");
        wizard.accept();
        EXPECT_EQ(prompter_->messages, QStringList{LoadString(548)});
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(ReadFile(existing), std::string(10, 'x'));
        EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
        // OK: created anew, empty, beside the old file, which stays as it was until the new
        // package is saved (its own read-only bits do not stop the replacement).
        prompter_->messages.clear();
        // The one Cancel has been used up, so the base prompter's own answer, OK, goes through
        // this time. The emptied count field is what the comparison with the reference package
        // below relies on.
        wizard.CountEdit()->clear();
        wizard.accept();
        EXPECT_EQ(prompter_->messages, QStringList{LoadString(548)});
        EXPECT_FALSE(wizard.isVisible());
        // An empty package has nothing to pack, so no task is handed on to the frame.
        EXPECT_FALSE(wizard.HasPackTask());
        EXPECT_EQ(ReadFile(existing), std::string(10, 'x'));
    }
    // The document already goes by the final path, although the new data still lies in another
    // file until the save.
    EXPECT_EQ(frame_->GetDocument()->GetPathName(), QString::fromStdString(existing));
    EXPECT_EQ(frame_->windowTitle(), QString::fromStdString(existing));
    // An empty count field gives 1024, as a package made for 1024 files has it.
    zpk::services::CPackageContext reference;
    // The count is held against a package created with 1024, not against the literal, so the test
    // does not depend on how a requested number becomes the stored one.
    ASSERT_EQ(reference.Create(dir_ + "/reference.zpk", 1024), 0u);
    EXPECT_EQ(frame_->GetDocument()->GetContext().GetFileCount(), reference.GetFileCount());
    reference.Discard();
    // Closing saves, and only then does the new package take the place of the ten bytes.
    frame_->OnCloseFile();
    EXPECT_NE(ReadFile(existing), std::string(10, 'x'));
}

TEST_F(CreateWizardTest, ASourceOfTenFilesProposesTwelve) {
    const fs::path ten = fs::path(dir_) / "ten";
    for (int i = 0; i < 10; ++i) WriteFile(ten / ("f" + std::to_string(i)), 5, 'x');
    fs::create_symlink(ten / "f0", ten / "link");  // not followed, not counted
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    wizard.show();
    wizard.PathMode()->setChecked(true);
    EXPECT_TRUE(wizard.IncludeDirectory()->isChecked());
    EXPECT_TRUE(wizard.SourceEdit()->isEnabled());
    wizard.SourceEdit()->setText("ten");
    // Makes the path absolute and starts the count on a worker thread; the call returns before the
    // result is in.
    wizard.OnSourceKillFocus();
    EXPECT_EQ(wizard.SourceEdit()->text(), Here("ten"));
    // The result is delivered as an event, and no events are processed between the start and these
    // checks, so even a very fast count cannot make them fail.
    EXPECT_FALSE(wizard.OkButton()->isEnabled());
    EXPECT_EQ(wizard.PathMode()->text(), "Create package from path--> Scanning files......");
    // Lets events through until the count has arrived. Ten files give a proposal of 12, so the
    // field holds a figure with some room and not the bare count.
    ASSERT_TRUE(WaitFor([&] { return wizard.CountEdit()->text() == "12"; }));
    EXPECT_TRUE(wizard.OkButton()->isEnabled());
    EXPECT_EQ(wizard.PathMode()->text(), "Create package from path");
    EXPECT_FALSE(wizard.IsCounting());
    // Back to the empty mode: 1024 again.
    wizard.EmptyMode()->setChecked(true);
    // The default returns when the mode changes, so a proposal made for a folder does not stay
    // behind for an empty package.
    EXPECT_EQ(wizard.CountEdit()->text(), "1024");
    EXPECT_FALSE(wizard.SourceEdit()->isEnabled());
    EXPECT_TRUE(prompter_->messages.isEmpty());
    // A source that does not exist.
    wizard.PathMode()->setChecked(true);
    wizard.SourceEdit()->setText("nothing-here");
    // The path is checked before a worker is started, so a missing source gives message 143 and
    // leaves no count running.
    wizard.OnSourceKillFocus();
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(143)});
    EXPECT_FALSE(wizard.IsCounting());
}

TEST_F(CreateWizardTest, CancelWhileCountingALargeTreeReturnsAtOnce) {
    auto wizard = std::make_unique<CCreateWizardDialog>(frame_.get(), nullptr);
    wizard->show();
    wizard->PathMode()->setChecked(true);
    // Large enough that the count is still running when the next lines look at it.
    wizard->SourceEdit()->setText("/usr");
    wizard->OnSourceKillFocus();
    ASSERT_TRUE(wizard->IsCounting());
    QElapsedTimer timer;
    timer.start();
    wizard->reject();
    // The limit tells stopping from waiting: the worker has to notice the request part way through
    // the tree, since reject also waits for it to end.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(wizard->IsCounting());
    EXPECT_TRUE(wizard->OkButton()->isEnabled());
    // Destruction while counting stops and joins too.
    wizard = std::make_unique<CCreateWizardDialog>(frame_.get(), nullptr);
    wizard->PathMode()->setChecked(true);
    wizard->SourceEdit()->setText("/usr");
    wizard->OnSourceKillFocus();
    ASSERT_TRUE(wizard->IsCounting());
    timer.restart();
    wizard.reset();
    EXPECT_LT(timer.elapsed(), 1000);
    QApplication::processEvents();  // a late count event finds no dialog
}

TEST_F(CreateWizardTest, ACountThreadThatCannotStartRestoresOk) {
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    // Throws what std::thread itself throws when the system has no more threads to give, so the
    // failure can be tested without using up the machine's limit.
    wizard.starter = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    wizard.PathMode()->setChecked(true);
    wizard.SourceEdit()->setText(QString::fromStdString(source_.string()));
    wizard.OnSourceKillFocus();
    // The state set for counting has to be undone on this path too. Otherwise OK would stay
    // disabled with no worker left to enable it again.
    EXPECT_FALSE(wizard.IsCounting());
    EXPECT_TRUE(wizard.OkButton()->isEnabled());
    EXPECT_EQ(wizard.PathMode()->text(), "Create package from path");
}

#ifdef ZPK_NZPK_PATH
// The SHA-256 of a file as Python's hashlib reads it; empty when it cannot be read.
QString Sha256(const std::string& path) {
    // A separate program does the reading, so the result does not rest on the package code under
    // test. The path goes in as an argument and needs no quoting.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import hashlib, sys\n"
                        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())"),
         QString::fromStdString(path)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) return {};
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// The names `nzpk list` prints for a package, sorted; empty when it fails.
QStringList ListedNames(const std::string& package) {
    // A failed run and a package that lists nothing both give an empty list, so callers compare
    // with the names they expect.
    QProcess list;
    list.start(QStringLiteral(ZPK_NZPK_PATH), {"list", QString::fromStdString(package)});
    if (!list.waitForFinished(60000) || list.exitCode() != 0) return {};
    QStringList names;
    for (const QString& line :
         QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // The name is the part of the line before the first tab.
        names << line.section('\t', 0, 0);
    }
    names.sort();
    return names;
}

// The names in `folder` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name, which makes
        // this a prefix test.
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

bool Extract(const std::string& package, const fs::path& out) {
    // False when the tool does not start, takes longer than a minute or reports an error.
    QProcess process;
    process.start(QStringLiteral(ZPK_NZPK_PATH),
                  {"extract", QString::fromStdString(package), QString::fromStdString(out)});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// `diff -r` of two folders: its output (empty when they match).
QString DiffTrees(const fs::path& a, const fs::path& b) {
    // The exit code is not looked at, because diff also returns non-zero when the trees merely
    // differ. A run that does not finish gives a text, so it cannot pass for a match.
    QProcess process;
    process.start(QStringLiteral("diff"),
                  {"-r", QString::fromStdString(a.string()), QString::fromStdString(b.string())});
    if (!process.waitForFinished(60000)) return QStringLiteral("diff did not finish");
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::string Lower(std::string text) {
    // The character is taken as unsigned, since tolower is undefined for negative values such as
    // the bytes of UTF-8 names.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A copy of a subtree of /usr/share/doc: regular non-empty readable files only, no links, and
// no two paths (nor folders on their way) that differ only in case.
size_t CopyDocSubtree(const fs::path& to, size_t limit) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The link test comes first because is_regular_file follows links. Empty files are passed
        // over because the fixture's filters keep them out of a package, and the extracted tree
        // would then differ from the source.
        if (it->is_symlink() || !it->is_regular_file() || it->file_size() == 0) continue;
        if (access(it->path().c_str(), R_OK) != 0) continue;
        const fs::path rel = fs::relative(it->path(), "/usr/share/doc");
        // Packages use the backslash as their separator, so a name that contains one would come
        // back as a folder and a file.
        if (rel.string().find('\\') != std::string::npos) continue;
        found.push_back(rel);
    }
    // Directory order is not defined. Sorting fixes both which files fall within the limit and
    // which of two clashing names is kept.
    std::sort(found.begin(), found.end());
    std::map<std::string, std::string> kept;  // lowered path or folder -> as spelled
    size_t copied = 0;
    for (const fs::path& rel : found) {
        if (copied == limit) break;
        bool clash = false;
        fs::path prefix;
        // Each leading folder is looked up as well as the full path. After "Foo/a" has been kept,
        // "foo/b" clashes: its first part is lowered to "foo", which is on record as "Foo".
        for (const fs::path& part : rel) {
            prefix /= part;
            const auto at = kept.find(Lower(prefix.string()));
            if (at != kept.end() && at->second != prefix.string()) clash = true;
        }
        if (clash) continue;
        // A second pass, made only once the whole path is known to be free, so a path that is
        // passed over leaves no entries that would block later ones.
        prefix.clear();
        for (const fs::path& part : rel) {
            prefix /= part;
            kept[Lower(prefix.string())] = prefix.string();
        }
        fs::create_directories((to / rel).parent_path());
        fs::copy_file(fs::path("/usr/share/doc") / rel, to / rel);
        ++copied;
    }
    return copied;
}

TEST_F(CreateWizardTest, ADocTreePacksAndExtractsIdentically) {
    const fs::path doc = fs::path(dir_) / "doc";
    // A lower bound, so that the test cannot pass on a nearly empty documentation folder.
    ASSERT_GT(CopyDocSubtree(doc, 300), 20u);
    for (const bool include_dir : {false, true}) {
        SCOPED_TRACE(include_dir);
        const std::string package = dir_ + (include_dir ? "/with.zpk" : "/without.zpk");
        CreateThroughFrame(include_dir ? "with" : "without", "doc", include_dir);
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
        const fs::path out = fs::path(dir_) / (include_dir ? "out_with" : "out_without");
        ASSERT_TRUE(Extract(package, out));
        // With the directory included, the packed files sit one level down, under "doc". The trees
        // are compared in memory here and once more by diff, which shares no code with the tests.
        EXPECT_EQ(Tree(include_dir ? out / "doc" : out), Tree(doc));
        EXPECT_EQ(DiffTrees(doc, include_dir ? out / "doc" : out), QString());
    }
}

TEST_F(CreateWizardTest, ASingleFileSourcePacksThatFile) {
    WriteFile(fs::path(dir_) / "one" / "only.txt", 3000, 'o');
    // A neighbour that must stay out: naming one file as the source does not pull in its folder,
    // and the packed name carries no "one/".
    WriteFile(fs::path(dir_) / "one" / "other.txt", 3000, 'p');
    CreateThroughFrame("single", "one/only.txt", false);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
    const fs::path out = fs::path(dir_) / "out";
    ASSERT_TRUE(Extract(dir_ + "/single.zpk", out));
    EXPECT_EQ(Tree(out),
              (std::map<std::string, std::string>{{"only.txt", std::string(3000, 'o')}}));
}

TEST_F(CreateWizardTest, WhatThePackLeftOutIsNamedAtItsEnd) {
    // A top-level link, a FIFO and a link below: none is packed, each is named.
    const fs::path odd = fs::path(dir_) / "odd";
    WriteFile(odd / "a.txt", 100, 'a');
    WriteFile(odd / "sub" / "b.txt", 200, 'b');
    fs::create_symlink("a.txt", odd / "top-link");
    ASSERT_EQ(mkfifo((odd / "pipe").c_str(), 0600), 0);
    fs::create_symlink("../a.txt", odd / "sub" / "deep-link");
    // Each line is the full path on disk, a space and the reason. The same lines are expected in
    // both rounds, since the paths do not depend on whether the folder's own level is packed.
    const QStringList named = {
        QString::fromStdString((odd / "top-link").string()) +
            " a symbolic link: skipped, not followed",
        QString::fromStdString((odd / "pipe").string()) + " not a regular file or folder: skipped",
        QString::fromStdString((odd / "sub" / "deep-link").string()) +
            " a symbolic link: skipped, not followed",
    };
    for (const bool include_dir : {false, true}) {
        SCOPED_TRACE(include_dir);
        prompter_->messages.clear();
        const std::string name = include_dir ? "with" : "without";
        CreateThroughFrame(QString::fromStdString(name), "odd", include_dir);
        ASSERT_EQ(prompter_->messages.size(), 1);
        const QString& box = prompter_->messages[0];
        EXPECT_TRUE(box.startsWith("These files were left out:\n\n")) << box.toStdString();
        // Lines are looked up without regard to their order, which follows the walk through the
        // folder.
        for (const QString& line : named) {
            EXPECT_TRUE(box.split('\n').contains(line)) << line.toStdString() << "\n"
                                                        << box.toStdString();
        }
        // The heading and the blank line after it make two, so three entries give five lines; an
        // additional entry would show here.
        EXPECT_EQ(box.split('\n').size(), 2 + named.size()) << box.toStdString();
        const fs::path out = fs::path(dir_) / ("out_" + name);
        ASSERT_TRUE(Extract(dir_ + "/" + name + ".zpk", out));
        // The package's own list of names is no file of the source.
        fs::remove(out / "(listfile)");
        const std::string top = include_dir ? "odd/" : "";
        EXPECT_EQ(Tree(out),
                  (std::map<std::string, std::string>{{top + "a.txt", std::string(100, 'a')},
                                                      {top + "sub/b.txt", std::string(200, 'b')}}));
    }
}

TEST_F(CreateWizardTest, WithoutItsOwnLevelAFoldersEntriesFollowTheFilterRules) {
    // Entries the filter rules leave out, at the top and below: the package holds the same
    // files with "Include directory" off as with it on (the folder's level aside), and no
    // entry is named or fails.
    const fs::path tree = fs::path(dir_) / "tree";
    WriteFile(tree / "a.txt", 100, 'a');
    WriteFile(tree / "empty.txt", 0, 'e');
    WriteFile(tree / ".hidden", 10, 'h');
    // A hidden folder with an ordinary file in it: the rule has to stop at the folder and not
    // judge only the file's name.
    WriteFile(tree / ".hdir" / "in.txt", 10, 'i');
    WriteFile(tree / ".svn" / "entries", 10, 's');
    WriteFile(tree / "sub" / "b.txt", 200, 'b');
    WriteFile(tree / "sub" / "empty.txt", 0, 'e');
    WriteFile(tree / "sub" / ".svn" / "entries", 10, 's');
    // Overrides the fixture's filters for this test; TearDown puts the saved ones back.
    zpk::packager::GetPackagerApp().GetFilters() = {"_ZERO_", "_HIDDEN_", ".svn"};
    for (const bool include_dir : {true, false}) {
        SCOPED_TRACE(include_dir);
        prompter_->messages.clear();
        const std::string name = include_dir ? "with" : "without";
        CreateThroughFrame(QString::fromStdString(name), "tree", include_dir);
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
        const fs::path out = fs::path(dir_) / ("out_" + name);
        ASSERT_TRUE(Extract(dir_ + "/" + name + ".zpk", out));
        fs::remove(out / "(listfile)");
        const std::string top = include_dir ? "tree/" : "";
        EXPECT_EQ(Tree(out),
                  (std::map<std::string, std::string>{{top + "a.txt", std::string(100, 'a')},
                                                      {top + "sub/b.txt", std::string(200, 'b')}}));
    }
}

TEST_F(CreateWizardTest, APackageMadeInsideItsSourceHoldsNothingOfItself) {
    const fs::path self = fs::path(dir_) / "self";
    WriteFile(self / "a.txt", 3000, 'a');
    WriteFile(self / "deep" / "b.txt", 4000, 'b');
    // The order matters: the first round leaves in.zpk in the source, and the second round expects
    // to find it there.
    for (const bool include_dir : {true, false}) {
        SCOPED_TRACE(include_dir);
        const std::string package = (self / (include_dir ? "in.zpk" : "in2.zpk")).string();
        CreateThroughFrame(QString::fromStdString(package), "self", include_dir);
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
        QProcess list;
        list.start(QStringLiteral(ZPK_NZPK_PATH), {"list", QString::fromStdString(package)});
        ASSERT_TRUE(list.waitForFinished(60000));
        EXPECT_EQ(list.exitCode(), 0);
        QStringList names;
        for (const QString& line :
             QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            names << line.section('\t', 0, 0);
        }
        names.sort();
        // Names in a package are joined with backslashes, also when the source uses slashes.
        const QString top = include_dir ? "self\\" : "";
        QStringList want = {top + "a.txt", top + "deep\\b.txt"};
        if (!include_dir) want << "in.zpk";  // the first package, now a file of the source
        want.sort();
        EXPECT_EQ(names, want) << names.join('|').toStdString();
        // While a package is being made, its temporary file lies beside the target, here inside
        // the folder being packed, where the walk could meet it.
        for (const QString& name : names)
            EXPECT_FALSE(name.contains(".partial-")) << name.toStdString();
    }
}

TEST_F(CreateWizardTest, CaseTwinsAreNamedAndTheRestReadsBack) {
    const fs::path from = "/usr/include/linux/netfilter";
    // These kernel headers hold real pairs such as xt_TCPMSS.h and xt_tcpmss.h. The test is
    // skipped on machines without them.
    if (!fs::is_directory(from)) GTEST_SKIP() << "no " << from;
    const fs::path copy = fs::path(dir_) / "netfilter";
    fs::copy(from, copy, fs::copy_options::recursive);
    // The later of each pair in byte order, and the name it clashes with.
    std::map<std::string, std::string> first_of;  // lowered -> first spelling
    std::vector<std::pair<std::string, std::string>> twins;
    // The map runs in byte order, where capitals come before small letters, so of such a pair the
    // capital spelling is met first and the small one counts as the twin.
    auto expected = Tree(copy);
    for (const auto& [name, data] : expected) {
        // emplace does not replace an existing entry; when it finds one, it returns the spelling
        // met first, which is the name the message has to mention.
        const auto [at, fresh] = first_of.emplace(Lower(name), name);
        if (!fresh) twins.emplace_back(name, at->second);
    }
    // Without a pair the rest of the test would prove nothing.
    ASSERT_FALSE(twins.empty());
    // Erased after the loop above, which was still walking through this map.
    for (const auto& [twin, first] : twins) expected.erase(twin);
    CreateThroughFrame("nf", "netfilter", false);
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString box = prompter_->messages.front();
    EXPECT_TRUE(box.startsWith(LoadString(167))) << box.toStdString();
    for (const auto& [twin, first] : twins) {
        QString first_name = QString::fromStdString(first);
        first_name.replace('/', '\\');
        // The space after the path makes sure the whole path is matched and not the beginning of a
        // longer one.
        EXPECT_TRUE(box.contains(QString::fromStdString((copy / twin).string()) + " ") &&
                    box.contains(first_name))
            << twin << " / " << first;
    }
    const fs::path out = fs::path(dir_) / "out";
    // There was no earlier package to protect here, so the one holding the remaining files is
    // saved in spite of the clash. When a package is to be replaced, the same kind of clash keeps
    // the old one.
    ASSERT_TRUE(Extract(dir_ + "/nf.zpk", out));
    EXPECT_EQ(Tree(out), expected);
    // diff -r tells only of the twins left out.
    QStringList only;
    for (const auto& [twin, first] : twins) {
        const fs::path at = copy / twin;
        // Written the way diff reports a file that exists on one side only. Both lists are sorted
        // below, since diff goes folder by folder.
        only << QString::fromStdString("Only in " + at.parent_path().string() + ": " +
                                       at.filename().string());
    }
    QStringList diff = DiffTrees(copy, out).split('\n', Qt::SkipEmptyParts);
    diff.sort();
    only.sort();
    EXPECT_EQ(diff, only);
}

TEST_F(CreateWizardTest, ATemporaryOfAKilledRunIsRemovedAndNamedBeforeTheCreate) {
    // Sixteen digits follow ".partial-", the form of a leftover temporary. The file below shares
    // the beginning of the name but not that form, and has to survive.
    const std::string stale = dir_ + "/new.zpk.partial-0000000000000123";
    WriteFile(stale, 4096, 't');
    WriteFile(dir_ + "/new.zpk.partial-notes.txt", 10, 'n');  // the user's own file
    // An empty source, so nothing is packed and the one box expected can only be about the
    // removal.
    CreateThroughFrame("new", {}, false);
    EXPECT_EQ(prompter_->messages,
              QStringList{"These files were removed:\n\n" + QString::fromStdString(stale) +
                          " a temporary file left by a run that did not finish: removed"});
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir_ + "/new.zpk.partial-notes.txt"));
    EXPECT_TRUE(fs::exists(dir_ + "/new.zpk"));
    // Nothing left to remove: nothing is said.
    prompter_->messages.clear();
    CreateThroughFrame("other", {}, false);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
}

// A package for the wizard to replace, and a source to pack into its successor.
class ReplaceTest : public CreateWizardTest {
  protected:
    void SetUp() override {
        CreateWizardTest::SetUp();
        // The file that "old" resolves to when a test types it as the package name.
        old_ = dir_ + "/old.zpk";
        ASSERT_TRUE(BuildPackage(old_, {{"old\\kept.txt", std::string(5000, 'k')}}));
        old_hash_ = Sha256(old_);
        // An empty hash means that Python failed; without this check, two failed runs could later
        // count as a match.
        ASSERT_FALSE(old_hash_.isEmpty());
        for (int i = 0; i < 5; ++i)
            WriteFile(fs::path(dir_) / "src2" / ("f" + std::to_string(i)), 70000, 'f');
        answering_->answers = {MsgAnswer::kOk};  // to the overwrite question
    }
    // The old package, byte for byte, and it still lists its file.
    void ExpectOldPackage() {
        // The hash shows that no byte has changed, and the listing that the package tool can still
        // open it.
        EXPECT_EQ(Sha256(old_), old_hash_);
        EXPECT_EQ(ListedNames(old_), QStringList{"old\\kept.txt"});
    }
    static QString NotReplaced(const std::string& package) {
        // The full text of the box, kept in one place because the cancelled pack and the failed
        // pack must both end with it.
        return "The pack failed or was cancelled, so the package was not replaced: it is as it "
               "was.\n" +
               QString::fromStdString(package);
    }
    std::string old_;
    QString old_hash_;
};

TEST_F(ReplaceTest, ACancelledPackLeavesThePackageItWasToReplace) {
    // The worker starts only once Cancel has been clicked, so the pack is cut short for sure.
    frame_->starter = [](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        if (task->kind != zpk::services::kTaskPack)
            return zpk::services::StartPackageTask(std::move(task));
        // A share of the flag is taken before the task is given away, so the waiting thread does
        // not have to reach into the record for it.
        std::shared_ptr<zpk::services::CancelFlag> cancel = task->cancel;
        zpk::services::PackageTask* record = task.release();
        // Detached, because the starter has to return at once for the progress dialog to come up
        // and be clicked. The thread waits until the flag is set and then runs the real procedure,
        // which finds itself cancelled from the beginning.
        std::thread([record, cancel] {
            while (!cancel->IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            zpk::services::PackageTaskThreadProc(record);
        }).detach();
        return 0;
    };
    frame_->on_progress_dialog = [](CProgressDialog* dialog) {
        // Delayed a little so that the dialog is on screen when its button is clicked.
        QTimer::singleShot(100, dialog, [dialog] {
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        });
    };
    CreateThroughFrame("old", "src2", true);
    // Put back before the checks, as the hooks are meant for this one command.
    frame_->starter = nullptr;
    frame_->on_progress_dialog = nullptr;
    // The question comes first and the notice last; nothing about single files is reported in
    // between.
    EXPECT_EQ(prompter_->messages, (QStringList{LoadString(548), NotReplaced(old_)}));
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_EQ(frame_->windowTitle(), LoadString(57344));
    ExpectOldPackage();
    // The dot at the end of the prefix leaves out old.zpk itself, so this finds only temporaries
    // such as "old.zpk.partial-...".
    EXPECT_TRUE(NamesStartingWith(dir_, "old.zpk.").empty());
}

TEST_F(ReplaceTest, APackThatFailsLeavesThePackageItWasToReplace) {
    // Case twins: the pack names the later one and fails, as a run that fails it does not
    // replace the package the user had.
    WriteFile(fs::path(dir_) / "src2" / "T.txt", 10, 'T');
    // In byte order "T.txt" comes before "t.txt", so "t.txt" is the later twin, the one the
    // message has to name.
    WriteFile(fs::path(dir_) / "src2" / "t.txt", 10, 't');
    CreateThroughFrame("old", "src2", true);
    // The overwrite question, the list of what failed and the notice that the package was not
    // replaced, in that order.
    ASSERT_EQ(prompter_->messages.size(), 3) << prompter_->messages.join('|').toStdString();
    EXPECT_EQ(prompter_->messages[0], LoadString(548));
    EXPECT_TRUE(prompter_->messages[1].startsWith(LoadString(167)));
    EXPECT_TRUE(prompter_->messages[1].contains(
        QString::fromStdString((fs::path(dir_) / "src2" / "t.txt").string())));
    EXPECT_EQ(prompter_->messages[2], NotReplaced(old_));
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    ExpectOldPackage();
    EXPECT_TRUE(NamesStartingWith(dir_, "old.zpk.").empty());
}

TEST_F(ReplaceTest, ASaveThatFailsLeavesThePackageItWasToReplace) {
    // Filled in here and not through CreateThroughFrame, which closes the file at its end: this
    // test needs the moment between a finished pack and the save.
    frame_->on_create_wizard = [this](CCreateWizardDialog* wizard) {
        wizard->PackageEdit()->setText("old");
        wizard->PathMode()->setChecked(true);
        wizard->SourceEdit()->setText("src2");
        QTimer::singleShot(0, wizard, [wizard] { wizard->accept(); });
    };
    ASSERT_TRUE(frame_->TriggerCommand(33001));
    frame_->on_create_wizard = nullptr;
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(548)});
    ASSERT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    // Packed and not yet saved: the old package is untouched beside the new one.
    ExpectOldPackage();
    const std::vector<std::string> temporaries = NamesStartingWith(dir_, "old.zpk.partial-");
    ASSERT_EQ(temporaries.size(), 1u);
    // The save may not grow the new package: it fails, says why, and keeps the package open.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file grows past its limit. Ignored, it lets
    // the write fail with an error that the save can report.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The limit is the size the temporary has now, so any growth during the save fails. Only the
    // soft value is lowered, because it can be raised again without special rights.
    limited.rlim_cur = fs::file_size(fs::path(dir_) / temporaries[0]);
    prompter_->messages.clear();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ASSERT_TRUE(frame_->TriggerCommand(33116));  // &Close file
    // Lifted before any check, since the limit holds for the whole process, including the test's
    // own output files.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].startsWith(LoadString(167)));
    EXPECT_TRUE(prompter_->messages[0].contains("cannot be saved"))
        << prompter_->messages[0].toStdString();
    // A failed save keeps the package open, so the packed data is not lost and the same command
    // can be given again.
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    ExpectOldPackage();
    // Saved at last: the new package takes the old one's place in one move.
    prompter_->messages.clear();
    ASSERT_TRUE(frame_->TriggerCommand(33116));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join('|').toStdString();
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    // The names start with "src2" because "Include directory" is checked when the wizard opens and
    // this test leaves it so.
    EXPECT_EQ(ListedNames(old_),
              (QStringList{"src2\\f0", "src2\\f1", "src2\\f2", "src2\\f3", "src2\\f4"}));
    EXPECT_TRUE(NamesStartingWith(dir_, "old.zpk.").empty());
}

TEST_F(ReplaceTest, ASourceThatIsThePackageItselfIsRefusedBeforeAnythingChanges) {
    Open();
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    wizard.show();
    wizard.PackageEdit()->setText("old");
    wizard.PathMode()->setChecked(true);
    // Written with its extension, unlike the package field. Both come out as the same absolute
    // path, and it is that path which is compared.
    wizard.SourceEdit()->setText("old.zpk");
    wizard.accept();
    // The refusal is the only box: the overwrite question is not reached, although an OK for it is
    // waiting in the list.
    EXPECT_EQ(prompter_->messages, QStringList{"Invalid path: the source is the package itself\n" +
                                               QString::fromStdString(old_)});
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(wizard.HasPackTask());
    // The package the window held stays open.
    EXPECT_EQ(frame_->GetDocument()->GetContext().GetPackagePath(), package_);
    ExpectOldPackage();
}
#endif

}  // namespace
