// Every caption and message of the window face that holds a character outside ASCII, read back
// from the widget that shows it (the real message box, label, header or tab) and compared with
// the text as it is meant to read, full-width punctuation and all.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "dialogs/completeness_dialog.h"
#include "dialogs/create_wizard_dialog.h"
#include "dialogs/list_ctrl_ex.h"
#include "dialogs/options_dialog.h"
#include "dialogs/patch_dialog.h"
#include "dialogs/property_dialog.h"
#include "main_frame.h"
#include "packager_app.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// Scripted answers to every question but the messages, which the product's own dialog
// prompter shows as real message boxes.
struct RealBoxPrompter : ScriptedPrompter {
    std::unique_ptr<Prompter> dialogs;
    MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgIcon icon,
                      MsgButtons buttons, bool no_default) override {
        messages << text;
        return dialogs->Message(parent, text, caption, icon, buttons, no_default);
    }
};

// Reads the text of every message box that comes up, from the box, and answers it with Escape
// (OK for a box with one button, else Cancel or No).
class BoxReader : public QObject {
  public:
    BoxReader() {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            texts << box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        timer->start(10);
    }
    QStringList texts;
};

class WindowTextsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto prompter = std::make_unique<RealBoxPrompter>();
        real_ = prompter.get();
        prompter_ = prompter.get();
        SetPrompter(nullptr);  // the dialog prompter comes back; it is lent to ours
        real_->dialogs = SetPrompter(std::move(prompter));
    }
    // The text of the one message box that `act` brings up.
    QString BoxText(const std::function<void()>& act) {
        BoxReader reader;
        act();
        WaitFor([&] { return !reader.texts.isEmpty(); });
        return reader.texts.join(QStringLiteral("\n--\n"));
    }

    RealBoxPrompter* real_ = nullptr;
};

TEST_F(WindowTextsTest, MessageBoxesOfTheMainWindow) {
    Open();
    const QString real = QString::number(frame_->GetDocument()->GetContext().GetMaxFileCount());
    EXPECT_EQ(BoxText([&] { frame_->TriggerCommand(33203); }),
              QString::fromUtf8("The real file count is：") + real);
    prompter_->input = "1";
    EXPECT_EQ(BoxText([&] { frame_->TriggerCommand(33124); }),
              QString::fromUtf8("The max file count must be bigger than the real file count.The "
                                "real file count is：\"") +
                  real + "\"");
    // Cleared under the window's feet, the package fails its verification.
    ASSERT_EQ(frame_->GetDocument()->GetContext().Clear(), 0u);
    EXPECT_EQ(BoxText([&] { frame_->TriggerCommand(33132); }),
              QString::fromUtf8("Data verify failed，please make sure whether the data has clear "
                                "or modified."));
    // A file that is no package.
    const std::string other = dir_ + "/not-a-package.zpk";
    WriteFile(other, 4096, 'n');
    const QString open_fail =
        BoxText([&] { frame_->GetDocument()->OpenPackage(QString::fromStdString(other), false); });
    EXPECT_TRUE(open_fail.startsWith(QString::fromUtf8("Open package fail\n\nfail detail：")))
        << open_fail.toStdString();
    EXPECT_GT(open_fail.size(), QString::fromUtf8("Open package fail\n\nfail detail：").size());
}

TEST_F(WindowTextsTest, TheCreateWizardsOverwriteQuestion) {
    const std::string existing = dir_ + "/old.zpk";
    WriteFile(existing, 10, 'x');
    CCreateWizardDialog wizard(frame_.get(), nullptr);
    wizard.show();
    wizard.PackageEdit()->setText(QString::fromStdString(existing));
    EXPECT_EQ(BoxText([&] { wizard.accept(); }),
              QString::fromUtf8("File existing,would you overwrite it?？"));
    EXPECT_EQ(ReadFile(existing), std::string(10, 'x'));  // Cancel: nothing removed
}

TEST_F(WindowTextsTest, TheOptionsDialogsRefusals) {
    zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
    const zpk::packager::FilterList saved = app.GetFilters();
    const zpk::packager::PackRuleMap saved_rules = app.GetPackRules();
    app.GetFilters() = {"_ZERO_", ".svn"};
    app.GetPackRules() = {{"*", {"*", 0x200, 2}}};
    {
        COptionsDialog dialog(frame_.get());
        dialog.show();
        dialog.SelectTab(COptionsDialog::kTabRule);
        for (int row = 0; row < dialog.RuleList()->rowCount(); ++row) {
            if (dialog.RuleList()->item(row, 0)->text() == "*") dialog.RuleList()->selectRow(row);
        }
        EXPECT_EQ(BoxText([&] { dialog.OnDeleteItem(); }),
                  QString::fromUtf8("Tips:\nIt is the default rule，can't delete."));
        dialog.SelectTab(COptionsDialog::kTabFilter);
        dialog.OnAppendItem();
        dialog.FilterEditor()->setEditText(".svn");
        EXPECT_EQ(BoxText([&] { dialog.ValidateFilter(); }),
                  QString::fromUtf8("Filter repeat，please input again."));
        dialog.reject();
    }
    app.GetFilters() = saved;
    app.GetPackRules() = saved_rules;
}

TEST_F(WindowTextsTest, ThePatchDialogsMessages) {
    // A folder already in the list.
    CPatchDialog dialog(nullptr);
    dialog.show();
    prompter_->folder = QString::fromStdString(dir_);
    dialog.OnAppendDirectory();
    EXPECT_EQ(BoxText([&] { dialog.OnAppendDirectory(); }),
              QString::fromUtf8("Invalid path：path has exist\n") + QString::fromStdString(dir_));
    // A patch made: the question to open it (answered Cancel).
    const fs::path latest = fs::path(dir_) / "latest";
    WriteFile(latest / "a.txt", 1500, 'z');
    dialog.BaseList()->AppendRow(QString::fromStdString(package_));
    dialog.LatestList()->AppendRow(QString::fromStdString(latest.string()));
    dialog.PatchFileEdit()->setText(QString::fromStdString(dir_ + "/p_patch.zpk"));
    const QString asked = BoxText([&] {
        dialog.OnGeneratePatch();
        WaitFor([&] { return !dialog.IsGenerating(); });
    });
    EXPECT_EQ(asked, QString::fromUtf8("Create patch success，open it now?"));
}

TEST_F(WindowTextsTest, LabelsHeadersAndTabs) {
    Open();
    {
        CPackagerInfoDialog completeness(frame_->GetDocument());
        completeness.show();
        QStringList labels;
        for (QLabel* label : completeness.findChildren<QLabel*>()) labels << label->text();
        EXPECT_TRUE(labels.contains(QString::fromUtf8("Green：finished             red:damaged")))
            << labels.join('|').toStdString();
    }
    // The sort arrows of the list's header, clicked with the mouse.
    QHeaderView* header = frame_->GetView()->list()->header();
    const QPoint name_column(header->sectionViewportPosition(0) + 20, header->height() / 2);
    QStringList shown;
    for (int click = 0; click < 3; ++click) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, name_column);
        shown << header->model()->headerData(0, Qt::Horizontal).toString();
    }
    EXPECT_EQ(shown,
              (QStringList{"Name", QString::fromUtf8("Name   ↑"), QString::fromUtf8("Name   ↓")}));
    // The property window's tabs and column headers.
    CPropertyDialog properties(true);
    properties.show();
    EXPECT_EQ(properties.tabs()->tabText(0), QString::fromUtf8("文件属性"));
    EXPECT_EQ(properties.tabs()->tabText(1), QString::fromUtf8("虚拟包属性"));
    for (QTreeWidget* list : {properties.file_page()->list(), properties.archive_page()->list()}) {
        EXPECT_EQ(list->headerItem()->text(0), QString::fromUtf8("参数项"));
        EXPECT_EQ(list->headerItem()->text(1), QString::fromUtf8("参数值"));
    }
}

}  // namespace
