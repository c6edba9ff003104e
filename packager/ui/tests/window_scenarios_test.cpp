// The window face end to end, headless: a real header tree with case twins packed from the
// window, a case-only replacement, clearing as an outside reader sees it, a password set by the
// command line, and the window's pictures, file types and popup updates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "main_frame.h"
#include "menu_update.h"
#include "modal_driver.h"
#include "progress_dialog.h"
#include "services/package_context.h"
#include "shell_images.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

struct ProgramRun {
    int code = -1;
    QString out;
};

ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                      const QString& folder = {}) {
    QProcess process;
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000)) return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The package's names from `nzpk list` (the list file aside).
std::set<std::string> NzpkNames(const std::string& package) {
    std::set<std::string> names;
#ifdef ZPK_NZPK_PATH
    const ProgramRun run = RunProgram(QStringLiteral(ZPK_NZPK_PATH),
                                      {QStringLiteral("list"), QString::fromStdString(package)});
    EXPECT_EQ(run.code, 0);
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        names.insert(line.section(QLatin1Char('\t'), 0, 0).toStdString());
    }
#endif
    return names;
}

// Reads the header with Python (no code of ours): the bitmap's bytes and, when a marker file
// is given, where its bytes lie in the package; with an offset, whether that range is zeros.
QStringList InspectWithPython(const std::string& package, const std::string& marker,
                              long long offset) {
    static const char kScript[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
marker = open(sys.argv[2], 'rb').read()
offset = int(sys.argv[3])
assert data[:4] == b'nzpk'
pos, = struct.unpack_from('<Q', data, 44)
size, = struct.unpack_from('<Q', data, 76)
bitmap = data[pos:pos + size]
print(size, sum(1 for b in bitmap if b == 1), sum(1 for b in bitmap if b == 0))
print(data.find(marker))
print(offset >= 0 and data[offset:offset + len(marker)] == bytes(len(marker)))
)";
    const ProgramRun run = RunProgram(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QString::fromLatin1(kScript), QString::fromStdString(package),
         QString::fromStdString(marker), QString::number(offset)});
    EXPECT_EQ(run.code, 0) << run.out.toStdString();
    return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The SHA-256 of a file, computed by Python.
QString Sha256WithPython(const std::string& path) {
    const ProgramRun run = RunProgram(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import hashlib, sys\n"
                        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())"),
         QString::fromStdString(path)});
    EXPECT_EQ(run.code, 0);
    return run.out.trimmed();
}

}  // namespace

class WindowScenarioTest : public WindowTest {
  protected:
    // A new, empty package opened in the window.
    void OpenEmpty(const std::string& name) {
        package_ = (fs::path(dir_) / name).string();
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package_, 4096), 0u);
        ASSERT_EQ(context.Close(true), 0u);
        Open();
    }
    // Closed (written out) and opened again: the piece digests of data packed in this session
    // are written when the package is saved, and extraction checks uncompressed data by them.
    void Reopen() {
        ASSERT_TRUE(frame_->TriggerCommand(33116));
        Open();
    }
    // Extract all (33004) from the root into a new folder; answers the files there.
    std::map<std::string, std::string> ExtractAll(const std::string& name) {
        const fs::path out = fs::path(dir_) / name;
        fs::create_directories(out);
        frame_->UpdateAllViews();  // what the refresh after a task does, without waiting for it
        frame_->GetView()->tree()->setCurrentItem(frame_->GetView()->tree()->topLevelItem(0));
        prompter_->folder = QString::fromStdString(out.string());
        const qsizetype shown = prompter_->messages.size();
        EXPECT_TRUE(frame_->TriggerCommand(33004));
        EXPECT_EQ(prompter_->messages.size(), shown) << prompter_->messages.join("|").toStdString();
        fs::remove(out / "(listfile)");
        return Tree(out);
    }
};

TEST_F(WindowScenarioTest, PackDirectoryNamesEachLaterCaseTwinAndPacksTheRest) {
    const fs::path headers("/usr/include/linux/netfilter");
    if (!fs::is_directory(headers)) GTEST_SKIP() << "no kernel headers on this machine";
    const fs::path copy = fs::path(dir_) / "netfilter";
    fs::copy(headers, copy, fs::copy_options::recursive);
    // Expected: per folder, the first name in byte order of each case-blind group is packed,
    // each later one is named with the first.
    std::map<std::string, std::string> kept = Tree(copy);
    std::map<std::string, std::string> first_of;  // lower-cased relative path -> first name
    std::map<std::string, std::string> twins;     // later twin -> the name it clashes with
    for (const auto& [name, bytes] : Tree(copy)) {
        const auto [it, inserted] = first_of.emplace(Lower(name), name);
        if (!inserted) {
            twins[name] = it->second;
            kept.erase(name);
        }
    }
    ASSERT_GE(twins.size(), 1u) << "the copy holds no case twins";

    OpenEmpty("headers.zpk");
    prompter_->folder = QString::fromStdString(copy.string());
    ASSERT_TRUE(frame_->TriggerCommand(33010));
    // The pack ends as a failure that names every later twin with the name it clashes with.
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString report = prompter_->messages[0];
    EXPECT_TRUE(report.startsWith(QStringLiteral("The operation has failed")))
        << report.toStdString();
    for (const auto& [later, first] : twins) {
        const QString line = QString::fromStdString((copy / later).string());
        const QString clash = QStringLiteral("netfilter\\") +
                              QString::fromStdString(first).replace(QLatin1Char('/'), '\\');
        bool named = false;
        for (const QString& text : report.split(QLatin1Char('\n'))) {
            named = named || (text.contains(line) && text.contains(clash));
        }
        EXPECT_TRUE(named) << later << " is not named with " << clash.toStdString();
    }
    // Every other file reads back byte for byte, and nothing else is in the package.
    Reopen();
    std::map<std::string, std::string> out = ExtractAll("out");
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : kept) expected["netfilter/" + name] = bytes;
    EXPECT_TRUE(out == expected) << out.size() << " files read back, " << expected.size()
                                 << " expected";
    ASSERT_TRUE(frame_->TriggerCommand(33116));  // close, so another reader sees it all
    std::set<std::string> names;
    for (const auto& [name, bytes] : expected) {
        std::string stored = name;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        names.insert(stored);
    }
#ifdef ZPK_NZPK_PATH
    EXPECT_EQ(NzpkNames(package_), names);
#endif
}

TEST_F(WindowScenarioTest, PackFileReplacesAnEntryHeldInAnotherCase) {
    package_ = (fs::path(dir_) / "readme.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"README.TXT", "the old text"}}));
    const fs::path local = fs::path(dir_) / "new" / "readme.txt";
    fs::create_directories(local.parent_path());
    std::ofstream(local, std::ios::binary) << "the new text, longer than the old one\n";
    Open();
    prompter_->files = {QString::fromStdString(local.string())};
    ASSERT_TRUE(frame_->TriggerCommand(33009));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    Reopen();
    const std::map<std::string, std::string> out = ExtractAll("out");
    EXPECT_TRUE((out == std::map<std::string, std::string>{{"readme.txt", ReadFile(local)}}));
    ASSERT_TRUE(frame_->TriggerCommand(33116));
#ifdef ZPK_NZPK_PATH
    EXPECT_EQ(NzpkNames(package_), (std::set<std::string>{"readme.txt"}));
#endif
}

TEST_F(WindowScenarioTest, ClearZeroesDataAndBitmapAndVerifyThenFails) {
    // Stored without compression, so the data's own bytes can be found in the file.
    const fs::path marker = fs::path(dir_) / "raw" / "marker.bin";
    fs::create_directories(marker.parent_path());
    {
        std::string bytes(70000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(1 + (i * 7919) % 251);
        std::ofstream(marker, std::ios::binary) << bytes;
    }
    package_ = (fs::path(dir_) / "clear.zpk").string();
    {
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package_, 64), 0u);
        ASSERT_EQ(context.PackItems("", {marker.string()}, {}, {{"*", {0, 0}}}, 0, false, nullptr),
                  0u);
        ASSERT_EQ(context.Close(true), 0u);
    }
    QStringList before = InspectWithPython(package_, marker.string(), -1);
    ASSERT_EQ(before.size(), 3);
    const QStringList counts = before[0].split(QLatin1Char(' '));
    ASSERT_GT(counts[0].toInt(), 0);
    EXPECT_EQ(counts[1], counts[0]);  // every piece verified
    const long long offset = before[1].toLongLong();
    ASSERT_GT(offset, 0);

    Open();
    ASSERT_TRUE(frame_->TriggerCommand(33132));
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages[0], "Data verify pass");

    // Clear data asks first, in a real box whose default is No: Enter changes nothing.
    const QString unchanged = Sha256WithPython(package_);
    std::unique_ptr<Prompter> scripted = SetPrompter(nullptr);
    QString question;
    bool no_is_default = false;
    bool progress_shown = false;
    frame_->on_progress_dialog = [&](CProgressDialog*) { progress_shown = true; };
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        no_is_default =
            box->defaultButton() == static_cast<QPushButton*>(box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    ASSERT_TRUE(frame_->TriggerCommand(33126));
    SetPrompter(std::move(scripted));
    EXPECT_TRUE(question.contains(QString::fromStdString(package_))) << question.toStdString();
    EXPECT_TRUE(question.contains("file data of this package will be removed"))
        << question.toStdString();
    EXPECT_TRUE(no_is_default);
    EXPECT_FALSE(progress_shown);
    EXPECT_TRUE(frame_->GetDocument()->GetContext().IsOpen());
    ASSERT_TRUE(frame_->TriggerCommand(33116));
    EXPECT_EQ(Sha256WithPython(package_), unchanged);
    Open();

    // Yes clears as before.
    ASSERT_TRUE(frame_->TriggerCommand(33126));
    ASSERT_EQ(prompter_->messages.size(), 3);
    EXPECT_EQ(prompter_->messages[1], question);
    EXPECT_EQ(prompter_->messages[2], "Clear data completely");
    EXPECT_TRUE(progress_shown);
    ASSERT_TRUE(frame_->TriggerCommand(33132));
    ASSERT_EQ(prompter_->messages.size(), 4);
    EXPECT_TRUE(prompter_->messages[3].startsWith(QString::fromUtf8(
        "Data verify failed\xef\xbc\x8cplease make sure whether the data has clear")))
        << prompter_->messages[3].toStdString();
    ASSERT_TRUE(frame_->TriggerCommand(33116));

    const QStringList after = InspectWithPython(package_, marker.string(), offset);
    ASSERT_EQ(after.size(), 3);
    const QStringList zeroed = after[0].split(QLatin1Char(' '));
    EXPECT_EQ(zeroed[2], zeroed[0]) << "bitmap bytes left non-zero: " << after[0].toStdString();
    EXPECT_EQ(after[1], "-1");    // the data is nowhere any more
    EXPECT_EQ(after[2], "True");  // and zeros stand where it was
}

TEST_F(WindowScenarioTest, APasswordSetByTheCommandLineOpensWithItsTypedCase) {
#ifndef ZPK_PACKAGER_PATH
    GTEST_SKIP() << "built without the program";
#else
    package_ = (fs::path(dir_) / "locked.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"a.txt", "alpha"}}));
    const ProgramRun encrypt = RunProgram(
        QStringLiteral(ZPK_PACKAGER_PATH),
        {QStringLiteral("encrypt"), QString::fromStdString(package_), QStringLiteral("Secret")},
        QString::fromStdString(dir_));
    ASSERT_EQ(encrypt.code, 0) << encrypt.out.toStdString();
    prompter_->inputs = {QStringLiteral("Secret")};
    ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(QString::fromStdString(package_)));
    EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    frame_->UpdateAllViews();
    bool listed = false;
    for (int row = 0; row < frame_->GetView()->model()->rowCount(); ++row) {
        listed = listed || Cell(row, 0) == "a.txt";
    }
    EXPECT_TRUE(listed);
    // The window goes, its profile written; grep finds the password in none of it.
    frame_.reset();
    const char* config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    ASSERT_FALSE(Tree(config).empty());
    const ProgramRun grep = RunProgram(QStringLiteral("grep"),
                                       {QStringLiteral("-r"), QStringLiteral("-i"),
                                        QStringLiteral("secret"), QString::fromLocal8Bit(config)});
    EXPECT_EQ(grep.code, 1) << grep.out.toStdString();  // 1: no line matched
#endif
}

TEST_F(WindowScenarioTest, ToolBarAndImageListUseOurPictures) {
    // The tool bar: six buttons, each with a 64-pixel picture, and a different one when off.
    QToolBar* bar = frame_->findChild<QToolBar*>(QStringLiteral("toolbar_59392"));
    ASSERT_NE(bar, nullptr);
    int buttons = 0;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) continue;
        ++buttons;
        const QIcon icon = action->icon();
        ASSERT_FALSE(icon.isNull()) << action->objectName().toStdString();
        EXPECT_EQ(icon.pixmap(64, 64).size(), QSize(64, 64));
        EXPECT_NE(icon.pixmap(64, 64, QIcon::Normal).toImage(),
                  icon.pixmap(64, 64, QIcon::Disabled).toImage());
        EXPECT_FALSE(action->isIconVisibleInMenu());
    }
    EXPECT_EQ(buttons, 6);
    EXPECT_FALSE(frame_->windowIcon().isNull());

    // The shared list: four fixed pictures first, then one per extension met.
    CShellImageList& list = GetImageList();
    ASSERT_GE(list.Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(list.Icon(i).isNull()) << i;
    EXPECT_TRUE(list.Icon(-1).isNull());
    QString type;
    int index = kImageFile;
    GetFileTypeInfo(QStringLiteral("docs\\readme"), &type, &index);
    EXPECT_EQ(type, "File");
    EXPECT_EQ(index, kImageFile);  // no extension: left as the caller set it
    GetFileTypeInfo(QStringLiteral("docs\\notes.txt"), &type, &index);
    EXPECT_NE(type, "File");  // the MIME database's comment
    EXPECT_GE(index, 4);
    const int count = list.Count();
    int again = kImageFile;
    QString again_type;
    GetFileTypeInfo(QStringLiteral("OTHER.TXT"), &again_type, &again);
    EXPECT_EQ(again, index);  // cached per extension, whatever its case
    EXPECT_EQ(again_type, type);
    EXPECT_EQ(list.Count(), count);

    // The view: a folder row shows image 1, a file row its extension's picture, the type
    // column the same type text; the tree's root image 0.
    Open();
    CPackagerView* view = frame_->GetView();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QIcon shown =
            view->model()->data(view->model()->index(row, 0), Qt::DecorationRole).value<QIcon>();
        if (!view->RowIsFile(row)) {
            EXPECT_EQ(shown.cacheKey(), list.Icon(kImageFolder).cacheKey());
            continue;
        }
        QString row_type;
        int row_index = kImageFile;
        GetFileTypeInfo(Cell(row, 0), &row_type, &row_index);
        EXPECT_EQ(shown.cacheKey(), list.Icon(row_index).cacheKey()) << Cell(row, 0).toStdString();
        EXPECT_EQ(Cell(row, 3), row_type);
    }
    EXPECT_EQ(view->tree()->topLevelItem(0)->icon(0).cacheKey(), list.Icon(kImageRoot).cacheKey());
}

TEST(PopupUpdateTest, ItemsFollowTheirHandlersAndSubmenusTheirFirstCommand) {
    App();
    QMenu popup;
    auto add = [](QMenu* menu, int id) {
        QAction* action = menu->addAction(QString::number(id));
        action->setObjectName(QStringLiteral("cmd_%1").arg(id));
        return action;
    };
    QAction* off = add(&popup, 1);   // handler: disabled
    QAction* free = add(&popup, 2);  // no handler: keeps its state
    popup.addSeparator();
    QAction* removed = add(&popup, 5);  // the handler of 1 removes it
    QMenu* live = popup.addMenu(QStringLiteral("live"));
    live->addSeparator();
    add(live, 3);  // handler: enabled
    QMenu* dead = popup.addMenu(QStringLiteral("dead"));
    add(dead, 4);  // no handler: the submenu goes grey
    QAction* plain = popup.addAction(QStringLiteral("no id"));
    plain->setEnabled(false);
    QPointer<QAction> removed_guard(removed);
    std::vector<int> asked;
    OnInitMenuPopup(&popup, [&](int id) -> std::optional<bool> {
        asked.push_back(id);
        if (id == 1) {
            delete removed_guard.data();
            return false;
        }
        if (id == 3) return true;
        return std::nullopt;
    });
    EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(free->isEnabled());
    EXPECT_TRUE(removed_guard.isNull());
    EXPECT_TRUE(live->menuAction()->isEnabled());
    EXPECT_FALSE(dead->menuAction()->isEnabled());
    EXPECT_FALSE(plain->isEnabled());
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(CommandIdOf(off), 1);
    EXPECT_EQ(CommandIdOf(plain), 0);
}

TEST_F(WindowScenarioTest, TheRecentPopupIsFilledAndUpdatedBeforeItShows) {
    Open();
    ASSERT_TRUE(frame_->TriggerCommand(33116));  // closing adds it to the recent files
    QMenu* recent = frame_->RecentMenu();
    ASSERT_NE(recent, nullptr);
    emit recent->aboutToShow();
    ASSERT_FALSE(recent->actions().isEmpty());
    QAction* first = recent->actions().front();
    EXPECT_EQ(first->objectName(), "cmd_57616");
    EXPECT_TRUE(first->text().endsWith(QString::fromStdString(package_)));
    EXPECT_TRUE(first->isEnabled());
    // While a task holds the context the entries show disabled.
    frame_->starter = [&](std::unique_ptr<zpk::services::PackageTask> task) -> uint32_t {
        emit recent->aboutToShow();
        EXPECT_FALSE(recent->actions().front()->isEnabled());
        EXPECT_EQ(frame_->UpdateCommandState(57616), false);
        task->notify->OnTaskDone(0);
        return 0;
    };
    Open();
    frame_->UpdateAllViews();
    prompter_->folder = QString::fromStdString(dir_);
    ASSERT_TRUE(frame_->TriggerCommand(33004));
    emit recent->aboutToShow();
    EXPECT_TRUE(recent->actions().front()->isEnabled());
    EXPECT_EQ(frame_->UpdateCommandState(99999), std::nullopt);
}
