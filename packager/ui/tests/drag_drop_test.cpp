// Drag and drop in the package view, headless: the parts a real drag runs are called directly
// (offscreen, QDrag::exec returns at once with no drop), and drops are synthetic QDropEvents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dialogs.h"
#include "dnd/package_drop_source.h"
#include "dnd/tree_ctrl_ex.h"
#include "main_frame.h"
#include "progress_dialog.h"
#include "services/work_folder.h"
#include "ui_strings.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// Keeps the lists handed to the pack confirmation.
struct RecordingPrompter : ScriptedPrompter {
    std::vector<QStringList> confirmed;
    // Shows the real file list dialog, answered with OK by a click after a moment.
    bool real_file_list = false;
    bool ConfirmFileList(QWidget*, QStringList* files) override {
        confirmed.push_back(*files);
        if (!real_file_list) return true;
        CFileListDialog dialog(files);
        QTimer::singleShot(700, &dialog, [&dialog] {
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("button_1")),
                              Qt::LeftButton);
        });
        return dialog.exec() == QDialog::Accepted;
    }
};

// Runs a program; answers its exit code (-1 when it did not finish) and its output.
int RunProgram(const QString& program, const QStringList& arguments, QString* out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) return -1;
    if (out != nullptr) *out = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int Python(const QString& script, const QStringList& arguments, QString* out = nullptr) {
    return RunProgram(QStringLiteral("python3"),
                      QStringList{QStringLiteral("-c"), script} + arguments, out);
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Copies the regular, non-empty files below `from` to `to`, leaving out links and any name
// that differs only in case from one already copied (byte order decides).
void CopyPlainTree(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_symlink() || !entry.is_regular_file() || entry.file_size() == 0) continue;
        if (access(entry.path().c_str(), R_OK) != 0) continue;
        found.push_back(fs::relative(entry.path(), from));
    }
    std::sort(found.begin(), found.end());
    std::set<std::string> lowered;
    for (const fs::path& rel : found) {
        std::string low = rel.string();
        std::transform(low.begin(), low.end(), low.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!lowered.insert(low).second) continue;
        fs::create_directories((to / rel).parent_path());
        fs::copy_file(from / rel, to / rel);
    }
}

}  // namespace

class DragDropTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto prompter = std::make_unique<RecordingPrompter>();
        recorder_ = prompter.get();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
    }

    CPackagerView* View() { return frame_->GetView(); }
    void SelectRows(const QStringList& names) {
        QItemSelectionModel* selection = View()->list()->selectionModel();
        selection->clearSelection();
        for (const QString& name : names) {
            const int row = RowNamed(name);
            ASSERT_GE(row, 0) << name.toStdString();
            selection->select(View()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    void SelectTreeFolder(const QString& name) {
        QTreeWidgetItem* root = View()->tree()->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == name) {
                View()->tree()->setCurrentItem(root->child(i));
                return;
            }
        }
        FAIL() << "no folder " << name.toStdString();
    }
    // A synthetic drop on `target`: the drag enters (which makes the target the drop's receiver
    // when it accepts), then drops. Answers whether the drop was accepted.
    static bool DropOnly(QWidget* target, const QMimeData* data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
        drop.setAccepted(false);
        QApplication::sendEvent(target, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }
    // The same, then what the drop left to run once it has ended (the file list and the pack,
    // or the open of a package).
    static bool Drop(QWidget* target, const QMimeData* data) {
        const bool accepted = DropOnly(target, data);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return accepted;
    }
    // The same with `paths` as file URLs, and the private type when `own`.
    static bool Drop(QWidget* target, const QStringList& paths, bool own = false) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        if (own) data.setData(QString::fromLatin1(kPackageDragMimeType), QByteArray(1, '\0'));
        return Drop(target, &data);
    }
    // Closes the package (saving) so the command-line tool reads what was written.
    void ClosePackage() { ASSERT_TRUE(frame_->TriggerCommand(33116)); }

    RecordingPrompter* recorder_ = nullptr;
};

TEST_F(DragDropTest, TwoFilesAndAFolderAreExtractedOnceAtTheFirstRequest) {
    Open();
    SelectRows({"a.txt", "b9.bin", "sub"});
    std::unique_ptr<CPackageDragData> data = View()->MakeDragData();
    ASSERT_TRUE(data);
    CPackageDropSource* source = data->source();
    EXPECT_TRUE(data->formats().contains("text/uri-list"));
    EXPECT_TRUE(data->formats().contains(QString::fromLatin1(kPackageDragMimeType)));
    EXPECT_EQ(data->data(QString::fromLatin1(kPackageDragMimeType)), QByteArray(1, '\0'));
    const fs::path folder = source->GetTempDirectory();
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(folder));  // nothing before a target asks
    std::string work;
    ASSERT_TRUE(zpk::services::GetWorkFolder(&work));
    EXPECT_EQ(folder.parent_path().parent_path(), fs::path(work));
    EXPECT_EQ(source->Extractions(), 0);

    const QByteArray uris = data->data(QStringLiteral("text/uri-list"));
    EXPECT_EQ(source->Extractions(), 1);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    // Each URI names an existing path in the private folder whose contents equal the source.
    const char* check = R"(
import os, subprocess, sys, urllib.parse
uris, src = sys.argv[1], sys.argv[2]
lines = [l for l in uris.splitlines() if l and not l.startswith('#')]
assert len(lines) == 3, lines
for uri in lines:
    parsed = urllib.parse.urlparse(uri)
    assert parsed.scheme == 'file', uri
    path = urllib.parse.unquote(parsed.path)
    assert os.path.exists(path), path
    assert os.stat(os.path.dirname(path)).st_mode & 0o7777 == 0o700, path
    name = os.path.basename(path)
    origin = os.path.join(src, name)
    pairs = [(path, origin)]
    if os.path.isdir(path):
        pairs = []
        for top, dirs, files in os.walk(origin):
            for f in files:
                rel = os.path.relpath(os.path.join(top, f), origin)
                pairs.append((os.path.join(path, rel), os.path.join(origin, rel)))
        assert pairs
    for got, want in pairs:
        subprocess.run(['cmp', got, want], check=True)
    print(name)
)";
    QString out;
    ASSERT_EQ(Python(QString::fromLatin1(check), {QString::fromUtf8(uris), Q(source_)}, &out), 0)
        << uris.toStdString();
    QStringList offered = out.split('\n', Qt::SkipEmptyParts);
    offered.sort();
    EXPECT_EQ(offered, QStringList({"a.txt", "b9.bin", "sub"}));

    // A second request extracts nothing more: a removed copy stays removed.
    fs::remove(folder / "a.txt");
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), uris);
    EXPECT_EQ(source->Extractions(), 1);
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    // The copies stay after the drag.
    RemoveDragFolderIfEmpty(source->GetTempDirectory());
    EXPECT_TRUE(fs::exists(folder / "b9.bin"));
}

TEST_F(DragDropTest, NoRequestNoExtractionAndOurOwnDataIsRefused) {
    Open();
    SelectRows({"a.txt"});
    std::unique_ptr<CPackageDragData> data = View()->MakeDragData();
    ASSERT_TRUE(data);
    const std::string folder = data->source()->GetTempDirectory();
    // Our own drag dropped on our view: refused without asking for the files.
    EXPECT_FALSE(Drop(View(), data.get()));
    EXPECT_EQ(data->source()->Extractions(), 0);
    EXPECT_TRUE(recorder_->confirmed.empty());
    // Any data with the private type is refused, whatever URLs it carries.
    EXPECT_FALSE(Drop(View(), {Q(source_ / "a.txt")}, true));
    EXPECT_TRUE(recorder_->confirmed.empty());
    // The drag ends without a request: its empty folder goes at once.
    data.reset();
    RemoveDragFolderIfEmpty(folder);
    EXPECT_FALSE(fs::exists(folder));
    // A whole drag offscreen (exec returns at once, no drop) leaves no folder behind either.
    std::string work;
    ASSERT_TRUE(zpk::services::GetWorkFolder(&work));
    auto folders = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.insert(entry.path());
        return names;
    };
    const std::set<std::string> before = folders();
    View()->OnListBeginDrag();
    EXPECT_EQ(folders(), before);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
}

TEST_F(DragDropTest, ADragTaskRecordThatCannotBeAllocatedSays519OnceAndNothingRuns) {
    Open();
    SelectRows({"a.txt", "sub"});
    std::unique_ptr<CPackageDragData> data = View()->MakeDragData();
    ASSERT_TRUE(data);
    bool ran = false;
    frame_->on_progress_dialog = [&](CProgressDialog*) { ran = true; };
    frame_->on_task_allocation = [] { throw std::bad_alloc(); };
    // The target asks for the files, twice, as targets do.
    EXPECT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls().size(), 2);
    frame_->on_task_allocation = nullptr;
    EXPECT_EQ(data->source()->Extractions(), 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(fs::is_empty(data->source()->GetTempDirectory()));
    // Shown once the drop is over, as a failed extraction is, and only once.
    EXPECT_TRUE(prompter_->messages.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !prompter_->messages.isEmpty(); }));
    QApplication::processEvents();
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(519)});
}

TEST_F(DragDropTest, ARowNamedDotDotIsLeftOutAndNamed) {
    const std::string hostile = "bytes of the row that must not be offered";
    package_ = (fs::path(dir_) / "dots.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"..", hostile}, {"good.txt", "good"}}));
    Open();
    ASSERT_GE(RowNamed(".."), 0);
    SelectRows({"..", "good.txt"});
    std::string work;
    ASSERT_TRUE(zpk::services::GetWorkFolder(&work));
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(work)) before.insert(entry.path());
    std::unique_ptr<CPackageDragData> data = View()->MakeDragData();
    ASSERT_TRUE(data);
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].contains("\n.. (")) << prompter_->messages[0].toStdString();
    const QList<QUrl> urls = data->urls();  // the request: extraction runs here
    ASSERT_EQ(urls.size(), 1);
    const fs::path folder = data->source()->GetTempDirectory();
    EXPECT_EQ(fs::path(urls[0].toLocalFile().toStdString()), folder / "good.txt");
    EXPECT_EQ(data->source()->EntryPaths(), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(ReadFile(folder / "good.txt"), "good");
    EXPECT_EQ(prompter_->messages.size(), 1);
    // Only the drag's folder is new in the work folder, and the row's bytes are nowhere.
    std::set<fs::path> after;
    for (const auto& entry : fs::directory_iterator(work)) after.insert(entry.path());
    before.insert(folder.parent_path());
    EXPECT_EQ(after, before);
    for (const auto& [name, bytes] : Tree(work)) EXPECT_NE(bytes, hostile) << name;
}

TEST_F(DragDropTest, AFailedDragExtractionReachesTheMainWindowNamingTheFile) {
    Open();
    SelectRows({"a.txt"});
    std::unique_ptr<CPackageDragData> data = View()->MakeDragData();
    ASSERT_TRUE(data);
    const fs::path folder = data->source()->GetTempDirectory();
    // A folder where the file should go: the extraction cannot put it in place.
    fs::create_directories(folder / "a.txt" / "x");
    data->data(QStringLiteral("text/uri-list"));
    EXPECT_TRUE(prompter_->messages.isEmpty());  // posted: shown once the drop is over
    ASSERT_TRUE(WaitFor([&] { return !prompter_->messages.isEmpty(); }));
    EXPECT_TRUE(prompter_->messages[0].startsWith("The operation has failed"));
    EXPECT_TRUE(prompter_->messages[0].contains("a.txt")) << prompter_->messages[0].toStdString();
}

TEST_F(DragDropTest, ADropEndsBeforeItsPackAndADragOutAfterItDeliversItsFiles) {
    Open();
    const fs::path dropped = fs::path(dir_) / "drop" / "new.txt";
    WriteFile(dropped, 4000, 'n');
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(dropped))});
    bool progress_shown = false;
    frame_->on_progress_dialog = [&](CProgressDialog*) { progress_shown = true; };
    // The drop is accepted and returns before anything is asked or packed.
    ASSERT_TRUE(DropOnly(View(), &data));
    EXPECT_TRUE(recorder_->confirmed.empty());
    EXPECT_FALSE(progress_shown);
    // Then the file list and the pack run, and the list shows the new file.
    ASSERT_TRUE(WaitFor([&] { return RowNamed("new.txt") >= 0; }));
    ASSERT_EQ(recorder_->confirmed.size(), 1u);
    EXPECT_EQ(recorder_->confirmed[0], QStringList{Q(dropped)});
    EXPECT_TRUE(progress_shown);
    // A drag out of the same window afterwards delivers the dropped file and an old one.
    SelectRows({"new.txt", "a.txt"});
    std::unique_ptr<CPackageDragData> drag = View()->MakeDragData();
    ASSERT_TRUE(drag);
    const QList<QUrl> urls = drag->urls();  // the target's request: the extraction runs here
    ASSERT_EQ(urls.size(), 2);
    QStringList pairs;
    for (const QUrl& url : urls) {
        const QString got = url.toLocalFile();
        const QString name = QFileInfo(got).fileName();
        pairs << got << (name == "new.txt" ? Q(dropped) : Q(source_ / "a.txt"));
    }
    EXPECT_EQ(Python(QStringLiteral("import filecmp, sys\n"
                                    "a = sys.argv[1:]\n"
                                    "assert all(filecmp.cmp(a[i], a[i + 1], shallow=False) "
                                    "for i in range(0, len(a), 2))"),
                     pairs),
              0)
        << pairs.join(' ').toStdString();
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
}

TEST_F(DragDropTest, ADroppedPackageOpensInAnyLetterCase) {
    for (const char* name : {"x.zpk", "X.ZPK"}) {
        const std::string path = (fs::path(dir_) / name).string();
        ASSERT_TRUE(BuildPackage(path, {{std::string("in_") + name, "data"}}));
        EXPECT_TRUE(Drop(View(), {QString::fromStdString(path)}));
        EXPECT_EQ(frame_->windowTitle(), QString::fromStdString(path));
        EXPECT_EQ(frame_->GetDocument()->GetPathName(), QString::fromStdString(path));
        EXPECT_GE(RowNamed(QStringLiteral("in_") + name), 0);
    }
    EXPECT_TRUE(recorder_->confirmed.empty());
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
}

TEST_F(DragDropTest, NothingHappensWithNoPackageOpen) {
    const QString title = frame_->windowTitle();
    EXPECT_TRUE(Drop(View(), {Q(source_ / "a.txt"), Q(source_ / "sub")}));
    EXPECT_TRUE(recorder_->confirmed.empty());
    EXPECT_TRUE(prompter_->messages.isEmpty());
    EXPECT_EQ(frame_->windowTitle(), title);
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    // A drop that holds no local file is refused.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.invalid/a.txt"))});
    EXPECT_FALSE(Drop(View(), &remote));
}

#ifdef ZPK_NZPK_PATH
namespace {
// name -> bytes of everything `nzpk extract` writes for `package`, the list file aside.
std::map<std::string, std::string> ExtractWithNzpk(const std::string& package,
                                                   const fs::path& out) {
    EXPECT_EQ(RunProgram(QStringLiteral(ZPK_NZPK_PATH),
                         {QStringLiteral("extract"), QString::fromStdString(package), Q(out)}),
              0);
    fs::remove(out / "(listfile)");
    return Tree(out);
}
}  // namespace

TEST_F(DragDropTest, APackageNameWithAnotherFileIsPackedWithIt) {
    Open();
    const fs::path zpk_file = fs::path(dir_) / "drop" / "x.zpk";
    WriteFile(zpk_file, 300, 'z');
    WriteFile(fs::path(dir_) / "drop" / "t.txt", 200, 't');
    const QStringList paths = {Q(zpk_file), Q(fs::path(dir_) / "drop" / "t.txt")};
    EXPECT_TRUE(Drop(View(), paths));
    ASSERT_EQ(recorder_->confirmed.size(), 1u);
    EXPECT_EQ(recorder_->confirmed[0], paths);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    EXPECT_EQ(frame_->GetDocument()->GetPathName(), QString::fromStdString(package_));
    ClosePackage();
    const auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    EXPECT_EQ(files.at("x.zpk"), std::string(300, 'z'));
    EXPECT_EQ(files.at("t.txt"), std::string(200, 't'));
}

TEST_F(DragDropTest, AFolderNamedLikeAPackageIsPacked) {
    Open();
    const fs::path folder = fs::path(dir_) / "drop" / "y.zpk";
    WriteFile(folder / "inside.txt", 100, 'i');
    EXPECT_TRUE(Drop(View(), {Q(folder)}));
    ASSERT_EQ(recorder_->confirmed.size(), 1u);
    EXPECT_EQ(frame_->GetDocument()->GetPathName(), QString::fromStdString(package_));
    ClosePackage();
    const auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    EXPECT_EQ(files.at("y.zpk/inside.txt"), std::string(100, 'i'));
}

TEST_F(DragDropTest, ANameDifferingOnlyInCaseReplacesTheEntry) {
    package_ = (fs::path(dir_) / "readme.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"README.TXT", "old content"}}));
    Open();
    const fs::path readme = fs::path(dir_) / "drop" / "readme.txt";
    WriteFile(readme, 77, 'n');
    EXPECT_TRUE(Drop(View(), {Q(readme)}));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    ClosePackage();
    QString listing;
    ASSERT_EQ(RunProgram(QStringLiteral(ZPK_NZPK_PATH),
                         {QStringLiteral("list"), QString::fromStdString(package_)}, &listing),
              0);
    QStringList names;
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        const QString name = line.section('\t', 0, 0);
        if (name != "(listfile)") names << name;
    }
    EXPECT_EQ(names, QStringList{"readme.txt"}) << listing.toStdString();
    const auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "readme.txt");
    EXPECT_EQ(files.begin()->second, std::string(77, 'n'));
}

TEST_F(DragDropTest, ADroppedDocTreeLandsUnchangedBelowTheSelectedFolder) {
    const fs::path from =
        fs::exists("/usr/share/doc/git") ? "/usr/share/doc/git" : "/usr/share/doc";
    const fs::path copy = fs::path(dir_) / "drop" / "doctree";
    CopyPlainTree(from, copy);
    ASSERT_GT(Tree(copy).size(), 20u);
    Open();
    SelectTreeFolder("sub");
    uint64_t total = 0;
    frame_->on_progress_dialog = [&](CProgressDialog* dialog) { total = dialog->Total(); };
    EXPECT_TRUE(Drop(View(), {Q(copy)}));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    QString sum;
    ASSERT_EQ(Python(QStringLiteral("import os,sys\n"
                                    "print(sum(os.path.getsize(os.path.join(t, f)) "
                                    "for t, d, fs in os.walk(sys.argv[1]) for f in fs))"),
                     {Q(copy)}, &sum),
              0);
    EXPECT_EQ(total, sum.trimmed().toULongLong());
    ClosePackage();
    const fs::path out = fs::path(dir_) / "out";
    ExtractWithNzpk(package_, out);
    EXPECT_EQ(RunProgram(QStringLiteral("diff"),
                         {QStringLiteral("-r"), Q(copy), Q(out / "sub" / "doctree")}),
              0);
    // What was there before stays as it was.
    EXPECT_EQ(ReadFile(out / "sub" / "d.dat"), std::string(1048576, 'd'));
}

TEST_F(DragDropTest, ADroppedFileWhoseNameIsNotUtf8IsPackedUnderItsOwnBytes) {
    // A name made under another locale (Latin-1 "é"), and a folder of such names: dropped as a
    // file manager sends them (percent-encoded bytes), shown in the real file list dialog, and
    // packed under the same bytes.
    const std::string drop = dir_ + "/drop";
    const std::string file = drop + "/caf\xe9.txt";
    const std::string folder = drop + "/d\xff";
    WriteFile(file, 3000, 'c');
    WriteFile(folder + "/in\xfe.bin", 2000, 'i');
    Open();
    recorder_->real_file_list = true;
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(file).toPercentEncoding("/") +
                     "\r\nfile://" + QByteArray::fromStdString(folder).toPercentEncoding("/") +
                     "\r\n");
    EXPECT_TRUE(Drop(View(), &data));
    ASSERT_EQ(recorder_->confirmed.size(), 1u);
    EXPECT_EQ(recorder_->confirmed[0].size(), 2);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    ClosePackage();
    const fs::path out = fs::path(dir_) / "out";
    ASSERT_EQ(
        RunProgram(QStringLiteral(ZPK_NZPK_PATH), {QStringLiteral("extract"), Q(package_), Q(out)}),
        0);
    // Python reads the names as bytes and compares the contents by their digests.
    EXPECT_EQ(Python(QStringLiteral(
                         "import hashlib, os, sys\n"
                         "out, drop = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])\n"
                         "def digest(p): return hashlib.sha256(open(p, 'rb').read()).digest()\n"
                         "assert digest(os.path.join(out, b'caf\\xe9.txt')) == "
                         "digest(os.path.join(drop, b'caf\\xe9.txt'))\n"
                         "assert os.listdir(os.path.join(out, b'd\\xff')) == [b'in\\xfe.bin']\n"
                         "assert digest(os.path.join(out, b'd\\xff', b'in\\xfe.bin')) == "
                         "digest(os.path.join(drop, b'd\\xff', b'in\\xfe.bin'))\n"),
                     {Q(out), Q(drop)}),
              0);
}

TEST_F(DragDropTest, ALinkLoopInADroppedFolderIsLeftOutAndNamed) {
    const fs::path folder = fs::path(dir_) / "drop" / "loop";
    WriteFile(folder / "f.txt", 10, 'f');
    fs::create_directory_symlink(".", folder / "self");
    fs::create_directory_symlink("..", folder / "up");
    Open();
    EXPECT_TRUE(Drop(View(), {Q(folder)}));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_TRUE(prompter_->messages[0].contains(Q(folder / "self")))
        << prompter_->messages[0].toStdString();
    EXPECT_TRUE(prompter_->messages[0].contains(Q(folder / "up")));
    ClosePackage();
    const auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    EXPECT_EQ(files.at("loop/f.txt"), std::string(10, 'f'));
    for (const auto& [name, bytes] : files) {
        (void)bytes;
        EXPECT_TRUE(name.rfind("loop/", 0) != 0 || name == "loop/f.txt") << name;
    }
}

TEST_F(DragDropTest, CaseTwinsOfADroppedFolderAreNamedAndTheRestReadsBack) {
    const fs::path from = "/usr/include/linux/netfilter";
    if (!fs::exists(from)) GTEST_SKIP() << "no kernel headers";
    const fs::path copy = fs::path(dir_) / "drop" / "netfilter";
    fs::create_directories(copy);
    fs::copy(from, copy, fs::copy_options::recursive);
    // The later ones in byte order and the names they clash with.
    std::map<std::string, std::string> first_of;  // lowered -> first name
    std::vector<std::pair<std::string, std::string>> later;
    std::vector<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), copy));
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> kept;
    for (const fs::path& rel : names) {
        std::string low = rel.string();
        std::transform(low.begin(), low.end(), low.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto [it, fresh] = first_of.emplace(low, rel.string());
        if (fresh) {
            kept["netfilter/" + rel.string()] = ReadFile(copy / rel);
        } else {
            later.emplace_back((copy / rel).string(), it->second);
        }
    }
    ASSERT_FALSE(later.empty());
    Open();
    EXPECT_TRUE(Drop(View(), {Q(copy)}));
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString& box = prompter_->messages[0];
    EXPECT_TRUE(box.startsWith("The operation has failed")) << box.toStdString();
    for (const auto& [path, clash] : later) {
        std::string clash_name = "netfilter\\" + clash;
        std::replace(clash_name.begin(), clash_name.end(), '/', '\\');
        const QString line = QString::fromStdString(path) + " its name differs only in case from " +
                             QString::fromStdString(clash_name);
        EXPECT_TRUE(box.contains(line)) << line.toStdString() << "\n" << box.toStdString();
    }
    ClosePackage();
    auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    for (auto it = files.begin(); it != files.end();) {
        it = it->first.rfind("netfilter/", 0) == 0 ? std::next(it) : files.erase(it);
    }
    EXPECT_TRUE(files == kept) << files.size() << " vs " << kept.size();
}

TEST_F(DragDropTest, ADropOnTheForwardingTreeReachesTheMainWindow) {
    Open();
    CTreeCtrlEx tree;
    tree.show();
    const fs::path drop = fs::path(dir_) / "drop";
    WriteFile(drop / "n.txt", 12, 'n');
    WriteFile(drop / "folder" / "m.bin", 5000, 'm');
    const QStringList paths = {Q(drop / "n.txt"), Q(drop / "folder")};
    EXPECT_TRUE(Drop(tree.viewport(), paths));
    ASSERT_TRUE(WaitFor([&] { return !recorder_->confirmed.empty(); }));
    EXPECT_EQ(recorder_->confirmed[0], paths);
    // Our own drag's data is refused there too.
    EXPECT_FALSE(Drop(tree.viewport(), paths, true));
    ClosePackage();
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    const auto files = ExtractWithNzpk(package_, fs::path(dir_) / "out");
    EXPECT_EQ(files.at("n.txt"), std::string(12, 'n'));
    EXPECT_EQ(files.at("folder/m.bin"), std::string(5000, 'm'));
}
#endif

namespace {
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
}  // namespace

TEST_F(DragDropTest, APressOnSelectedRowsKeepsThemForTheDragAndAClickSelectsOne) {
    Open();
    SelectRows({"a.txt", "b9.bin"});
    QTreeView* list = View()->list();
    const QPoint at = list->visualRect(View()->model()->index(RowNamed("a.txt"), 0)).center();
    SendMouse(list->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    EXPECT_EQ(View()->SelectedRows().size(), 2u);  // both stay for a drag
    SendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    ASSERT_EQ(View()->SelectedRows().size(), 1u);  // a click without a drag
    EXPECT_EQ(Cell(View()->SelectedRows().front(), 0), "a.txt");
    // A press and a move beyond the drag distance start the drag (offscreen it ends at once,
    // with no drop: no folder stays behind, nothing is asked).
    std::string work;
    ASSERT_TRUE(zpk::services::GetWorkFolder(&work));
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.insert(entry.path());
        return names;
    };
    const std::set<std::string> before = entries();
    SendMouse(list->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(list->viewport(), QEvent::MouseMove,
              at + QPoint(QApplication::startDragDistance() + 5, 0), Qt::LeftButton);
    SendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
}

// A real drag under an X server (scripts/real-drag.sh runs it with ZPK_TEST_REAL_DISPLAY set and
// xdotool at hand): rows of the list are dragged onto a second window that takes text/uri-list.
namespace {
const QPoint kTargetAt(1000, 100);
constexpr int kTargetSize = 300;

class UriTarget : public QWidget {
  public:
    QList<QUrl> dropped;
    bool done = false;
    UriTarget() { setAcceptDrops(true); }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        dropped = event->mimeData()->urls();  // as a file manager asks for the files
        event->acceptProposedAction();
        done = true;
    }
};
// Drags with the real mouse (xdotool) from `from` to `to`, in screen coordinates, with small
// steps first so that the drag starts where it was pressed.
void StartRealDrag(QProcess* driver, QPoint from, QPoint to) {
    const QString script =
        QStringLiteral(
            "sleep 1; xdotool mousemove %1 %2; sleep 0.3; xdotool mousedown 1; sleep 0.3; "
            "for d in 5 10 20 40 80; do xdotool mousemove $((%1+d)) %2; sleep 0.1; done; "
            "xdotool mousemove %3 %4; sleep 0.5; xdotool mousemove $((%3+5)) $((%4+5)); "
            "sleep 0.5; xdotool mouseup 1")
            .arg(from.x())
            .arg(from.y())
            .arg(to.x())
            .arg(to.y());
    driver->start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

// Lets the windows reach the screen and the window system settle.
void Settle(int ms) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
}
}  // namespace

TEST_F(DragDropTest, RealDragOntoAnotherWindow) {
    if (getenv("ZPK_TEST_REAL_DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server";
    const char* mb = getenv("ZPK_REAL_DRAG_MB");
    const size_t big = (mb != nullptr ? std::stoul(mb) : 64) << 20;
    WriteFile(source_ / "big.bin", big, 'B');
    {
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Open(package_, false, ""), 0u);
        ASSERT_EQ(context.PackItems("", {(source_ / "big.bin").string()}, {}, {{"*", {0x200, 2}}},
                                    0, false, nullptr),
                  0u);
        ASSERT_EQ(context.Close(true), 0u);
    }
    Open();
    frame_->move(0, 0);
    frame_->resize(900, 600);
    // The target: a window of this process, or (ZPK_REAL_DRAG_EXTERNAL) of a second process,
    // which reads the files through the X selection and so waits for the extraction.
    const bool external = getenv("ZPK_REAL_DRAG_EXTERNAL") != nullptr;
    UriTarget target;
    QProcess other;
    const std::string listed = (fs::path(dir_) / "dropped.txt").string();
    if (external) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZPK_REAL_DRAG_TARGET_OUT"), QString::fromStdString(listed));
        other.setProcessEnvironment(env);
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DragDropTarget.RealDragTarget")});
        ASSERT_TRUE(
            WaitFor([&] { return other.canReadLine() && other.readLine().startsWith("ready"); }));
    } else {
        target.setWindowTitle(QStringLiteral("drop target"));
        target.resize(kTargetSize, kTargetSize);
        target.move(kTargetAt);
        target.show();
    }
    Settle(1500);
    SelectRows({"a.txt", "big.bin", "sub"});
    QTreeView* list = View()->list();
    const QPoint from = list->viewport()->mapToGlobal(
        list->visualRect(View()->model()->index(RowNamed("a.txt"), 0)).center());
    const QPoint to = kTargetAt + QPoint(kTargetSize / 2, kTargetSize / 2);
    QProcess driver;
    StartRealDrag(&driver, from, to);
    QElapsedTimer timer;
    timer.start();
    const auto arrived = [&] {
        return external ? other.state() == QProcess::NotRunning : target.done;
    };
    while (!arrived() && timer.elapsed() < 180000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    driver.waitForFinished(10000);
    QList<QUrl> dropped = target.dropped;
    if (external) {
        std::istringstream lines(ReadFile(listed));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) dropped << QUrl(QString::fromStdString(line));
        }
    }
    ASSERT_FALSE(dropped.isEmpty()) << "no drop arrived";
    std::map<std::string, std::string> got;
    for (const QUrl& url : dropped) {
        const fs::path path = url.toLocalFile().toStdString();
        if (fs::is_directory(path)) {
            for (const auto& [name, bytes] : Tree(path))
                got[(path.filename() / name).string()] = bytes;
        } else {
            got[path.filename().string()] = ReadFile(path);
        }
    }
    std::map<std::string, std::string> want;
    for (const auto& [name, bytes] : Tree(source_)) {
        if (name == "a.txt" || name == "big.bin" || name.rfind("sub/", 0) == 0) want[name] = bytes;
    }
    EXPECT_EQ(dropped.size(), 3);
    EXPECT_TRUE(got == want) << got.size() << " files arrived";
    std::printf("real drag (%s target): %zu MiB file among the rows arrived identical\n",
                external ? "other process" : "same process", big >> 20);
}

// A window of a second process that drags one local file out, as a file manager does.
namespace {
const QPoint kSourceAt(1000, 500);

class UriSource : public QWidget {
  public:
    explicit UriSource(QString file) : file_(std::move(file)) {}
    bool done = false;
    Qt::DropAction result = Qt::IgnoreAction;

  protected:
    void mousePressEvent(QMouseEvent* event) override { press_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (started_ || (event->buttons() & Qt::LeftButton) == 0 ||
            (event->position().toPoint() - press_).manhattanLength() <
                QApplication::startDragDistance()) {
            return;
        }
        started_ = true;
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file_)});
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        result = drag->exec(Qt::CopyAction);
        done = true;
    }

  private:
    QString file_;
    QPoint press_;
    bool started_ = false;
};
}  // namespace

// Under an X server: a file dragged from another program is dropped on the package view (the
// file list answered OK, the file packed), then rows are dragged out of the same window onto a
// third window: the second drag delivers its files.
TEST_F(DragDropTest, RealDropInThenDragOut) {
    if (getenv("ZPK_TEST_REAL_DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server";
    recorder_->real_file_list = true;
    Open();
    frame_->move(0, 0);
    frame_->resize(900, 600);
    const fs::path offered = fs::path(dir_) / "drop" / "dropped in.txt";
    WriteFile(offered, 70000, 'i');
    QProcess source;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZPK_REAL_DRAG_SOURCE_FILE"), Q(offered));
    source.setProcessEnvironment(env);
    // The other program: ZPK_REAL_DRAG_SOURCE_PROGRAM (given the file, it shows a window at
    // kSourceAt and prints "ready"), else a window of this test program in a second process.
    if (const char* program = getenv("ZPK_REAL_DRAG_SOURCE_PROGRAM")) {
        source.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QString::fromLocal8Bit(program) + " \"$0\"", Q(offered)});
    } else {
        source.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=DragDropSource.RealDragSource")});
    }
    // "ready", perhaps followed by the screen position of its centre (a window manager may
    // have placed it elsewhere than asked).
    QPoint source_at = kSourceAt + QPoint(kTargetSize / 2, kTargetSize / 2);
    ASSERT_TRUE(WaitFor([&] {
        if (!source.canReadLine()) return false;
        const QStringList ready = QString::fromUtf8(source.readLine()).split(' ');
        if (ready[0].trimmed() != "ready") return false;
        if (ready.size() == 3) source_at = QPoint(ready[1].toInt(), ready[2].toInt());
        return true;
    }));
    UriTarget target;
    target.setWindowTitle(QStringLiteral("drop target"));
    target.resize(kTargetSize, kTargetSize);
    target.move(kTargetAt);
    target.show();
    Settle(1500);

    // In: from the other program onto the list.
    QTreeView* list = View()->list();
    QProcess driver;
    StartRealDrag(&driver, source_at,
                  list->viewport()->mapToGlobal(list->viewport()->rect().center()));
    QElapsedTimer timer;
    timer.start();
    while (RowNamed("dropped in.txt") < 0 && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    driver.waitForFinished(10000);
    ASSERT_GE(RowNamed("dropped in.txt"), 0) << "the drop was not packed";
    ASSERT_EQ(recorder_->confirmed.size(), 1u);
    source.terminate();
    source.waitForFinished(20000);

    // Out: two rows onto the target window, put beside the main window wherever a window
    // manager has placed that one.
    const QRect main = frame_->frameGeometry();
    target.move(main.right() + 40, main.top());
    Settle(500);
    SelectRows({"a.txt", "dropped in.txt"});
    const QPoint from = list->viewport()->mapToGlobal(
        list->visualRect(View()->model()->index(RowNamed("a.txt"), 0)).center());
    StartRealDrag(&driver, from, target.mapToGlobal(target.rect().center()));
    timer.restart();
    while (!target.done && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    driver.waitForFinished(10000);
    ASSERT_TRUE(target.done) << "the drag out after the drop delivered nothing";
    std::map<std::string, std::string> got;
    for (const QUrl& url : target.dropped) {
        const fs::path path = url.toLocalFile().toStdString();
        got[path.filename().string()] = ReadFile(path);
    }
    const std::map<std::string, std::string> want = {{"a.txt", ReadFile(source_ / "a.txt")},
                                                     {"dropped in.txt", ReadFile(offered)}};
    EXPECT_TRUE(got == want) << got.size() << " files arrived";
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    std::printf("real drop in, then drag out: %zu files arrived identical\n", got.size());
}

// The source of the real drop above, in a process of its own.
TEST(DragDropSource, RealDragSource) {
    const char* file = getenv("ZPK_REAL_DRAG_SOURCE_FILE");
    if (file == nullptr) GTEST_SKIP() << "started by the real drop only";
    App();
    UriSource source{QString::fromLocal8Bit(file)};
    source.setWindowTitle(QStringLiteral("drag source"));
    source.resize(kTargetSize, kTargetSize);
    source.move(kSourceAt);
    source.show();
    Settle(1000);
    const QPoint centre = source.mapToGlobal(source.rect().center());
    std::printf("ready %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    while (!source.done && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(source.done);
    // The target reads the files after the drag has ended here: the data is served for a while
    // longer (a file manager keeps running), until the test that started this ends it.
    Settle(30000);
}

// The target of a real drag in a process of its own (started by the drag above).
TEST(DragDropTarget, RealDragTarget) {
    const char* out = getenv("ZPK_REAL_DRAG_TARGET_OUT");
    if (out == nullptr) GTEST_SKIP() << "started by the real drag only";
    App();
    UriTarget target;
    target.setWindowTitle(QStringLiteral("drop target"));
    target.resize(kTargetSize, kTargetSize);
    target.move(kTargetAt);
    target.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!target.done && timer.elapsed() < 170000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::ofstream list(out);
    for (const QUrl& url : target.dropped) list << url.toString().toStdString() << "\n";
    EXPECT_TRUE(target.done);
}

// A double click on a row that is already selected, with real input: the selection is made by
// the arrow keys, Ctrl+A or a shift-click range, then the row is double-clicked on the list.
TEST_F(DragDropTest, ADoubleClickOnAnAlreadySelectedRowOpensIt) {
    Open();
    QTreeView* list = View()->list();
    QWidget* viewport = list->viewport();
    const StandInProgram opener(dir_ + "/programs", "xdg-open");
    std::vector<std::vector<std::string>> opened;  // the items of each open task
    frame_->starter = [&](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        if (task->kind == zpk::services::kTaskOpenFile) opened.push_back(task->items);
        task->notify->OnTaskDone(0);
        return 0;
    };
    const auto centre = [&](const QString& name) {
        return list->visualRect(View()->model()->index(RowNamed(name), 0)).center();
    };
    const auto tree_folder = [&] { return View()->GetSelectedTreePath(); };
    // Back to the package root, nothing selected.
    const auto reset = [&] {
        View()->tree()->setCurrentItem(View()->tree()->topLevelItem(0));
        list->selectionModel()->clearSelection();
        list->setFocus();
        list->setCurrentIndex(QModelIndex());
    };

    struct Case {
        const char* how;
        std::function<void()> select;
    };
    const std::vector<Case> cases = {
        {"arrow keys",
         [&] {
             list->setCurrentIndex(View()->model()->index(0, 0));
             for (int i = 0; i < 8 && Cell(list->currentIndex().row(), 0) != "b9.bin"; ++i) {
                 QTest::keyClick(list, Qt::Key_Down);
             }
         }},
        {"Ctrl+A", [&] { QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier); }},
        {"shift-click range",
         [&] {
             QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centre("a.txt"));
             QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, centre("sub"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A file row opens the file.
        reset();
        c.select();
        ASSERT_TRUE(list->selectionModel()->isRowSelected(RowNamed("b9.bin")));
        opened.clear();
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, centre("b9.bin"));
        EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"b9.bin"}}));
        // A folder row opens the folder.
        reset();
        c.select();
        ASSERT_TRUE(list->selectionModel()->isRowSelected(RowNamed("sub")) ||
                    std::string(c.how) == "arrow keys");
        if (std::string(c.how) == "arrow keys") {
            for (int i = 0; i < 8 && Cell(list->currentIndex().row(), 0) != "sub"; ++i) {
                QTest::keyClick(list, Qt::Key_Up);
            }
        }
        ASSERT_TRUE(list->selectionModel()->isRowSelected(RowNamed("sub")));
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, centre("sub"));
        EXPECT_EQ(tree_folder(), "sub");
        EXPECT_GE(RowNamed("d.dat"), 0);
    }
    // The whole sequence a window system sends for a double click (press, release, press,
    // double click, release) opens the file once, and only it.
    reset();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    opened.clear();
    const QPoint at = centre("b9.bin");
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"b9.bin"}}));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
}
