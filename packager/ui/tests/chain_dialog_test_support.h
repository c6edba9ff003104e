#pragma once
// What the patch, merge and multi-open dialog tests share: a prompter that answers the
// Yes/No/Cancel questions from a list, real drop events, right-click points on rows, and a
// fixture with a base package made by nzpk from a tree (no links, no empty files) and a newer
// copy of that tree with files changed and added.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <deque>
#include <optional>
#include <random>

#include "dialogs/list_ctrl_ex.h"
#include "dialogs/multi_open_dialog.h"
#include "services/package_context.h"
#include "window_test_support.h"

namespace zpk::ui::test_support {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

struct AnsweringPrompter : ScriptedPrompter {
    std::deque<MsgAnswer> answers;  // for Yes/No/Cancel boxes; none left: Cancel
    MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons, bool no_default) override {
        const MsgAnswer shown =
            ScriptedPrompter::Message(parent, text, caption, icon, buttons, no_default);
        if (buttons != MsgButtons::kYesNoCancel) return shown;
        if (answers.empty()) return MsgAnswer::kCancel;
        const MsgAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Drags local paths over a list and drops them, as the platform delivers it.
inline void DropOn(QAbstractItemView* list, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPoint pos = list->viewport()->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    ASSERT_TRUE(drop.isAccepted());
}

// The screen point of a row's middle.
inline QPoint RowPoint(QTreeWidget* list, int row) {
    return list->viewport()->mapToGlobal(list->visualItemRect(list->topLevelItem(row)).center());
}

// Empty when the patch's base tag (bytes 92-108) is the base's version tag (bytes 108-124,
// or 156-172 when those are zero) and not zero; else what Python read.
inline std::string CompareTags(const std::string& base, const std::string& patch) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(import sys
b = open(sys.argv[1], 'rb').read(172)
p = open(sys.argv[2], 'rb').read(172)
tag = b[108:124] if any(b[108:124]) else b[156:172]
ok = len(b) == 172 and len(p) == 172 and any(tag) and p[92:108] == tag
print('' if ok else 'base %s patch %s' % (tag.hex(), p[92:108].hex()), end='')
)"),
                                             Q(base), Q(patch)});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return "python failed";
    return python.readAllStandardOutput().toStdString();
}

// nzpk's standard output; nothing when it failed or is not built.
inline std::optional<QString> RunNzpkTool(const QStringList& arguments) {
#ifdef ZPK_NZPK_PATH
    QProcess process;
    process.start(QStringLiteral(ZPK_NZPK_PATH), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
#else
    (void)arguments;
    return std::nullopt;
#endif
}

// Zeroes a file's stored data in a package and marks its pieces missing, as the clear tool
// does; false when that failed.
inline bool ClearStoredFile(const std::string& package, const std::string& name) {
    zpk::services::CPackageContext context;
    if (context.Open(package, false) != 0) return false;
    const bool cleared = SFileClearFileData(context.GetArchive(), name.c_str());
    return context.Close(true) == 0 && cleared;
}

// True when cmp finds the two files byte for byte the same.
inline bool SameBytes(const std::string& a, const std::string& b) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {Q(a), Q(b)});
    return cmp.waitForFinished(30000) && cmp.exitStatus() == QProcess::NormalExit &&
           cmp.exitCode() == 0;
}

// The names in a folder that hold ".partial-" (temporaries of an output not yet published).
inline QStringList PartialFiles(const std::string& folder) {
    QStringList found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) found << Q(name);
    }
    return found;
}

// Opens rows as a chain through the multi-open dialog's drop and OK.
inline void OpenThroughMultiOpen(CMainFrame* frame, const QStringList& rows, bool read_only) {
    CMultiOpenDialog dialog(frame->GetDocument());
    dialog.show();
    DropOn(dialog.PackageList(), rows);
    ASSERT_EQ(dialog.PackageList()->Rows(), rows);
    dialog.ReadOnlyBox()->setChecked(read_only);
    dialog.accept();
}

class ChainDialogTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto prompter = std::make_unique<AnsweringPrompter>();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
        const fs::path source = fs::path(dir_) / "base_src";
        std::minstd_rand random(7);
        for (int i = 0; i < 24; ++i) {
            const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "docs/" : "lib/deep/");
            WriteText(source / (folder + "f" + std::to_string(i) + ".txt"), 1 + (i * 4099) % 70000,
                      &random);
        }
        base_ = dir_ + "/base.zpk";
        latest_ = fs::path(dir_) / "latest";
        fs::copy(source, latest_, fs::copy_options::recursive);
#ifdef ZPK_NZPK_PATH
        ASSERT_TRUE(RunNzpkTool({"create", Q(source.string()), Q(base_)}).has_value());
#endif
        // Changed: another size, and the same size with other bytes; added: a new folder too.
        WriteText(latest_ / "f0.txt", 5000, &random);
        std::string same = ReadFile(latest_ / "docs" / "f1.txt");
        same[same.size() / 2] ^= 0x20;
        std::ofstream(latest_ / "docs" / "f1.txt", std::ios::binary) << same;
        WriteText(latest_ / "lib" / "deep" / "f2.txt", 90000, &random);
        WriteText(latest_ / "added.txt", 777, &random);
        WriteText(latest_ / "new" / "folder" / "g.bin", 20000, &random);
    }

    static void WriteText(const fs::path& path, size_t size, std::minstd_rand* random) {
        static const char kWords[][8] = {"alpha ", "beta ", "gamma\n", "delta ", "zpk\t"};
        std::string text;
        while (text.size() < size) text += kWords[(*random)() % 5];
        text.resize(size);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Extract all from the window's root; answers the extracted tree without the list file.
    std::map<std::string, std::string> ExtractAll() {
        CPackagerView* view = frame_->GetView();
        view->tree()->setCurrentItem(view->tree()->topLevelItem(0));
        const fs::path out = fs::path(dir_) / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        prompter_->folder = Q(out.string());
        EXPECT_TRUE(frame_->TriggerCommand(33004));
        fs::remove(out / "(listfile)");
        return Tree(out);
    }

    AnsweringPrompter* prompter_ = nullptr;
    std::string base_;
    fs::path latest_;
};

}  // namespace zpk::ui::test_support
