// The options and pack rule dialogs, headless: the in-place filter editor's checks, the rule
// rows, what OK and Cancel leave in the application, and Packager.ini read back by Python.
#include "dialogs/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "dialogs.h"
#include "dialogs/create_wizard_dialog.h"
#include "dialogs/edit_rule_dialog.h"
#include "modal_driver.h"
#include "ui_strings.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// Runs the options dialog against known filters and pack rules put into the application object,
// which all tests in the process share, so SetUp saves its contents and TearDown puts them back.
// The two lists behave differently: filter edits stay in the dialog until OK, whereas a rule goes
// into the application as soon as its own dialog is accepted, and Cancel does not undo it. Tests
// change the lists through the same handlers as the menus, and answer nested dialogs with
// WhenModal, queued before the call that opens them.
class OptionsDialogTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);  // Packager.ini lives in the working directory
        zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
        // Copies, not references, since the lines below overwrite the originals.
        saved_filters_ = app.GetFilters();
        saved_rules_ = app.GetPackRules();
        app.GetFilters() = {"_ZERO_", ".svn"};
        // Each rule repeats its key as its name, followed by flags and methods. For txt, 0x10200
        // is compressed (0x200) plus encrypted (0x10000), and 0x12 is ZLIB (0x02) plus BZIP2
        // (0x10).
        app.GetPackRules() = {{"*", {"*", 0x200, 2}}, {"txt", {"txt", 0x10200, 0x12}}};
    }
    void TearDown() override {
        zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
        app.GetFilters() = saved_filters_;
        app.GetPackRules() = saved_rules_;
        fs::current_path(old_cwd_);
        WindowTest::TearDown();
    }
    // Finds a row by the exact text of its first column, so the tests need not assume where a rule
    // is sorted in. Returns -1 when there is none, which must be checked before the row is used.
    static int RowOf(QTableWidget* list, const QString& text) {
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->item(row, 0)->text() == text) return row;
        }
        return -1;
    }

    fs::path old_cwd_;
    zpk::packager::FilterList saved_filters_;
    zpk::packager::PackRuleMap saved_rules_;
};

TEST_F(OptionsDialogTest, TheFilterEditorRefusesBadTextsAndKeepsEditing) {
    // One action on a fresh dialog and the state it must leave. In the refused cases last_row is
    // empty because the typed text is still in the editor and has not reached the cell.
    struct Case {
        const char* name;
        std::function<void(COptionsDialog&)> act;
        int message_id;  // 0: none
        bool still_editing;
        const char* last_row;  // the text of the last row afterwards
    };
    const Case cases[] = {
        {"illegal character",
         [](COptionsDialog& d) {
             // Appends an empty row and opens the editor on it; ValidateFilter then tries to
             // commit what was typed.
             d.OnAppendItem();
             d.FilterEditor()->setEditText("a*b");
             d.ValidateFilter();
         },
         514, true, ""},
        {"repeated filter",
         [](COptionsDialog& d) {
             d.OnAppendItem();
             // The spaces are removed before the comparison, so " .svn " counts as a repeat of
             // ".svn".
             d.FilterEditor()->setEditText(" .svn ");
             d.ValidateFilter();
         },
         515, true, ""},
        {"row 0 cannot be edited",
         [](COptionsDialog& d) {
             // Row 0 holds "_ZERO_" and is fixed. The last row is still ".svn", so neither refusal
             // changed the list.
             d.FilterList()->selectRow(0);
             d.OnUpdateItem();
         },
         540, false, ".svn"},
        {"row 0 cannot be deleted",
         [](COptionsDialog& d) {
             d.FilterList()->selectRow(0);
             d.OnDeleteItem();
         },
         540, false, ".svn"},
        {"a combo item stores its key",
         [](COptionsDialog& d) {
             d.OnAppendItem();
             // The combo shows a readable name but the row stores the key behind it, ".pdb".
             d.FilterEditor()->setCurrentIndex(2);  // "Debug symbol file"
             d.ValidateFilter();
         },
         0, false, ".pdb"},
        {"a typed filter is trimmed",
         [](COptionsDialog& d) {
             d.OnAppendItem();
             d.FilterEditor()->setEditText("  thumbs.db ");
             d.ValidateFilter();
         },
         0, false, "thumbs.db"},
        {"Esc ends only the edit",
         [](COptionsDialog& d) {
             d.OnAppendItem();
             d.FilterEditor()->setEditText("x.tmp");
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // Sent to the line edit inside the combo, where typing goes. Esc throws away "x.tmp"
             // and closes the editor, but the new row stays, empty, and the dialog stays open.
             QApplication::sendEvent(d.FilterEditor()->lineEdit(), &esc);
         },
         0, false, ""},
        {"Enter commits",
         [](COptionsDialog& d) {
             d.OnAppendItem();
             d.FilterEditor()->setEditText("x.tmp");
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             // Enter must be used up by the editor: it commits the text and does not press the
             // dialog's OK, as the visibility check after each case shows.
             QApplication::sendEvent(d.FilterEditor()->lineEdit(), &enter);
         },
         0, false, "x.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prompter outlives the cases, so messages of the one before have to go.
        prompter_->messages.clear();
        // No case accepts the dialog, so each new one starts again from the two filters set in
        // SetUp.
        COptionsDialog dialog(frame_.get());
        dialog.show();
        dialog.SelectTab(COptionsDialog::kTabFilter);
        c.act(dialog);
        EXPECT_EQ(prompter_->messages,
                  c.message_id == 0 ? QStringList() : QStringList{LoadString(c.message_id)});
        // EditingRow() is -1 when no row is being edited. The editor's visibility has to agree
        // with it.
        EXPECT_EQ(dialog.EditingRow() >= 0, c.still_editing);
        EXPECT_EQ(dialog.FilterEditor()->isVisible(), c.still_editing);
        QTableWidget* list = dialog.FilterList();
        EXPECT_EQ(list->item(list->rowCount() - 1, 0)->text(), QString(c.last_row));
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_EQ(LoadString(514), QString("Input invalid: contains illegal characters(\\/:<>\"|?*)"));
}

TEST_F(OptionsDialogTest, ADefaultKeyShowsItsItemAgainAndARefusedCommitHoldsTheTab) {
    COptionsDialog dialog(frame_.get());
    dialog.show();
    dialog.SelectTab(COptionsDialog::kTabFilter);
    dialog.OnAppendItem();
    dialog.FilterEditor()->setCurrentIndex(2);
    ASSERT_TRUE(dialog.ValidateFilter());
    const int row = dialog.FilterList()->rowCount() - 1;
    // Editing the stored ".pdb" again must translate the key back into the name the combo shows.
    dialog.BeginEditFilter(row);
    EXPECT_EQ(dialog.FilterEditor()->currentText(), QString("Debug symbol file"));
    // A refused text on a tab change keeps the editor open on the filter tab.
    dialog.FilterEditor()->setEditText("a/b");
    // Changing the tab tries to commit the open edit first; since "a/b" is refused for its slash,
    // the change is taken back.
    dialog.SelectTab(COptionsDialog::kTabRule);
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(514)});
    EXPECT_EQ(dialog.CurrentTab(), int(COptionsDialog::kTabFilter));
    EXPECT_TRUE(dialog.FilterEditor()->isVisible());
    // OK does not close over it either; a second Esc closes.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    // The first reject only ends the edit, and the cell keeps its former value, not "a/b". Only
    // with no edit open does reject close the dialog.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.EditingRow(), -1);
    EXPECT_EQ(dialog.FilterList()->item(row, 0)->text(), QString(".pdb"));
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    // Cancel left the application's filters alone.
    EXPECT_EQ(zpk::packager::GetPackagerApp().GetFilters(),
              (zpk::packager::FilterList{"_ZERO_", ".svn"}));
}

TEST_F(OptionsDialogTest, RuleRowsReadAsTheFlagsAndMethods) {
    struct Case {
        uint32_t flags, compression;
        const char* flags_text;
        const char* methods_text;
    };
    // The flag names are joined by commas and followed by the whole value in hex; with no known
    // flag only the hex remains. With flags 0 the methods read NONE(0x00) although 0x12 was passed
    // in, and a method without a name, 0x20, shows only its number.
    const Case cases[] = {
        {0x200, 2, "Compressed(0x00000200)", "ZLIB(0x02)"},
        {0x10200, 0x12, "Compressed,Encrypted(0x00010200)", "ZLIB+BZIP2(0x12)"},
        {0x200, 0x10, "Compressed(0x00000200)", "BZIP2(0x10)"},
        {0, 0x12, "0x00000000", "NONE(0x00)"},
        {0x41010000, 0x20, "Encrypted,Deleted mark,Single Unit(0x41010000)", "(0x20)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COptionsDialog::FlagsText(c.flags), QString(c.flags_text));
        EXPECT_EQ(COptionsDialog::CompressionText(c.flags, c.compression), QString(c.methods_text));
    }
    COptionsDialog dialog(frame_.get());
    QTableWidget* rules = dialog.RuleList();
    ASSERT_EQ(rules->rowCount(), 2);
    EXPECT_EQ(rules->item(0, 0)->text(), QString("*"));
    EXPECT_EQ(rules->item(0, 1)->text(), QString("All files"));
    // The row is searched for, as only the place of "*" at the top is relied on.
    const int txt = RowOf(rules, "txt");
    ASSERT_GE(txt, 0);
    EXPECT_EQ(rules->item(txt, 2)->text(), QString("Compressed,Encrypted(0x00010200)"));
    EXPECT_EQ(rules->item(txt, 3)->text(), QString("ZLIB+BZIP2(0x12)"));
}

TEST_F(OptionsDialogTest, RulesAreStoredAtOnceAndSurviveCancel) {
    // A reference to the application's own map, so it shows what is stored while the dialog is
    // still open.
    zpk::packager::PackRuleMap& rules = zpk::packager::GetPackagerApp().GetPackRules();
    {
        COptionsDialog dialog(frame_.get());
        dialog.show();
        dialog.SelectTab(COptionsDialog::kTabRule);
        // A new rule typed with its dot, compressed with bzip2.
        bool seen = false;
        // Must be queued before OnAppendItem, which blocks until the rule dialog is closed. `seen`
        // proves that it did come up, since the poll gives up without a word.
        WhenModal<CEditRuleDialog>([&](CEditRuleDialog* rule) {
            seen = true;
            EXPECT_TRUE(rule->Button(CEditRuleDialog::kCompress)->isChecked());
            EXPECT_TRUE(rule->Button(CEditRuleDialog::kZlib)->isChecked());
            EXPECT_FALSE(rule->ExtensionEdit()->isReadOnly());
            rule->ExtensionEdit()->setText(".log");
            EXPECT_TRUE(rule->TypeLine().startsWith("extension: "));
            // Checking BZIP2 on a new rule replaces the ZLIB default instead of adding to it: the
            // stored value is 0x10, not 0x12.
            rule->Button(CEditRuleDialog::kBzip2)->setChecked(true);
            rule->accept();
        });
        dialog.OnAppendItem();
        ASSERT_TRUE(seen);
        // Asserted before the lookups below, because operator[] would insert an empty rule for a
        // missing key. The dot typed in ".log" is not part of the key.
        ASSERT_EQ(rules.count("log"), 1u);
        EXPECT_EQ(rules.count(".log"), 0u);
        EXPECT_EQ(rules["log"].name, "log");
        EXPECT_EQ(rules["log"].file_flags, 0x200u);
        EXPECT_EQ(rules["log"].compression, 0x10u);
        const int log = RowOf(dialog.RuleList(), "log");
        ASSERT_GE(log, 0);
        EXPECT_EQ(dialog.RuleList()->item(log, 3)->text(), QString("BZIP2(0x10)"));

        // Update reads the row back into the rule dialog; OK unchanged keeps both methods.
        dialog.RuleList()->selectRow(RowOf(dialog.RuleList(), "txt"));
        seen = false;
        WhenModal<CEditRuleDialog>([&](CEditRuleDialog* rule) {
            seen = true;
            EXPECT_EQ(rule->ExtensionEdit()->text(), QString("txt"));
            // The extension is the key of the rule, so it cannot be changed while updating.
            EXPECT_TRUE(rule->ExtensionEdit()->isReadOnly());
            EXPECT_TRUE(rule->Button(CEditRuleDialog::kEncrypt)->isChecked());
            EXPECT_FALSE(rule->Button(CEditRuleDialog::kDeleteMark)->isChecked());
            EXPECT_TRUE(rule->Button(CEditRuleDialog::kZlib)->isChecked());
            // Both methods are checked here, so a combined value read from a rule is kept even
            // though a click on one replaces the other.
            EXPECT_TRUE(rule->Button(CEditRuleDialog::kBzip2)->isChecked());
            rule->accept();
        });
        dialog.OnUpdateItem();
        ASSERT_TRUE(seen);
        EXPECT_EQ(rules["txt"].file_flags, 0x10200u);
        EXPECT_EQ(rules["txt"].compression, 0x12u);

        // Compress off: no method, the rule reads NONE.
        dialog.RuleList()->selectRow(RowOf(dialog.RuleList(), "log"));
        WhenModal<CEditRuleDialog>([&](CEditRuleDialog* rule) {
            // Switching compression off disables the method buttons, and the rule is stored with
            // flags and methods both 0.
            rule->Button(CEditRuleDialog::kCompress)->setChecked(false);
            EXPECT_FALSE(rule->Button(CEditRuleDialog::kZlib)->isEnabled());
            rule->accept();
        });
        dialog.OnUpdateItem();
        EXPECT_EQ(rules["log"].file_flags, 0u);
        EXPECT_EQ(rules["log"].compression, 0u);

        // "*" cannot be deleted.
        dialog.RuleList()->selectRow(RowOf(dialog.RuleList(), "*"));
        dialog.OnDeleteItem();
        // This is the only message so far: the additions and updates above went through silently.
        EXPECT_EQ(prompter_->messages, QStringList{LoadString(506)});
        EXPECT_EQ(rules.count("*"), 1u);
        dialog.reject();  // Cancel keeps the rules already stored
    }
    EXPECT_EQ(rules.count("log"), 1u);
    {
        COptionsDialog dialog(frame_.get());
        dialog.show();
        dialog.SelectTab(COptionsDialog::kTabRule);
        dialog.RuleList()->selectRow(RowOf(dialog.RuleList(), "log"));
        // Deletes without asking, and the row has to vanish from the list as well as from the map.
        dialog.OnDeleteItem();  // at once, in the application too
        EXPECT_EQ(rules.count("log"), 0u);
        EXPECT_EQ(RowOf(dialog.RuleList(), "log"), -1);
    }
    EXPECT_EQ(QString::fromUtf8("Tips:\nIt is the default rule\xef\xbc\x8c"
                                "can't delete."),
              LoadString(506));
}

#ifdef ZPK_NZPK_PATH
// Returns standard output, or "failed: " and the error text on a timeout or a non-zero exit code,
// so that a failed run shows its reason in the comparison.
QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(OptionsDialogTest, AnEmptyFilterSurvivesOkPacksNothingAwayAndIsWrittenEmpty) {
    {
        COptionsDialog dialog(frame_.get());
        dialog.show();
        EXPECT_TRUE(dialog.ShowListCheck()->isChecked());  // "YES" when the key is missing
        dialog.SelectTab(COptionsDialog::kTabFilter);
        dialog.OnAppendItem();
        // A click elsewhere in the list commits the empty row as it is.
        QTableWidget* list = dialog.FilterList();
        // The centre of the first cell in viewport coordinates, which the mouse event needs
        // besides the global position.
        const QPoint inside = list->visualItemRect(list->item(0, 0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, inside, list->viewport()->mapToGlobal(inside),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &press);
        EXPECT_EQ(dialog.EditingRow(), -1);
        dialog.SelectTab(COptionsDialog::kTabGeneral);
        dialog.ShowListCheck()->setChecked(false);
        // Accepting is what carries the filters, the empty one included, into the application.
        dialog.accept();
        EXPECT_TRUE(prompter_->messages.isEmpty());
    }
    zpk::packager::CPackagerApp& app = zpk::packager::GetPackagerApp();
    EXPECT_EQ(app.GetFilters(), (zpk::packager::FilterList{"_ZERO_", ".svn", ""}));

    // A pack with the empty filter in the list still takes every non-empty file.
    const fs::path tree = fs::path(dir_) / "tree";
    // The empty text occurs in any name, so a filter that took it literally would leave out all
    // the files. empty.txt has no bytes and is the one that must be missing from the package.
    WriteFile(tree / "a.txt", 100, 'a');
    WriteFile(tree / "sub" / "b.bin", 5000, 'b');
    WriteFile(tree / "empty.txt", 0, 'e');
    const std::string package = dir_ + "/f.zpk";
    {
        // A context apart from the window's. It is closed, with its result checked, before nzpk
        // reads the file.
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package, 64), 0u);
        ASSERT_EQ(context.PackItems("", {(tree / "").string()}, app.GetFilters(),
                                    {{"*", {0x200, 2}}}, 0, false, nullptr),
                  0u);
        ASSERT_EQ(context.Close(true), 0u);
    }
    const QString listing =
        RunTool(QStringLiteral(ZPK_NZPK_PATH), {"list", QString::fromStdString(package)});
    QStringList names;
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        names << line.section('\t', 0, 0);
    }
    // Sorted so that the order in which nzpk lists the entries does not matter.
    names.sort();
    EXPECT_EQ(names, (QStringList{"tree\\a.txt", "tree\\sub\\b.bin"})) << listing.toStdString();

    // At exit the empty row is an empty Filter line; the check box wrote NO at once.
    app.SaveOptions(zpk::packager::OptionsFilePath());
    // configparser turns key names into lower case, so the expected "filter01" says nothing about
    // the case in the file. repr makes the empty third value visible.
    const QString script = QStringLiteral(
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.read(sys.argv[1],encoding='utf-8')\n"
        "print(repr([(k,v) for k,v in c.items('FilterOptions')]))\n"
        "print(c.get('UIOptions','UpdateRuleAnyTime'))\n");
    const QString out = RunTool(QStringLiteral("python3"),
                                {"-c", script, QString::fromStdString(dir_ + "/Packager.ini")});
    EXPECT_EQ(out, QString("[('filter01', '_ZERO_'), ('filter02', '.svn'), ('filter03', '')]\n"
                           "NO\n"));
}
#endif

TEST_F(OptionsDialogTest, TheFrameAndTheFileListOpenTheOptionsDialog) {
    bool seen = false;
    WhenModal<COptionsDialog>([&](COptionsDialog* dialog) {
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), QString("Application Options"));
        dialog->reject();
    });
    ASSERT_TRUE(frame_->TriggerCommand(33110));
    EXPECT_TRUE(seen);

    seen = false;
    QStringList files{QString::fromStdString((source_ / "a.txt").string())};
    // Shown with show(), not exec(), so the test keeps control and can press the button itself.
    CFileListDialog list(&files, frame_.get());
    list.show();
    auto* button = list.findChild<QPushButton*>("button_1084");
    // Checked before the poll is queued and the button used, so a missing button ends the test
    // instead of crashing it.
    ASSERT_NE(button, nullptr);
    WhenModal<COptionsDialog>([&](COptionsDialog* dialog) {
        seen = true;
        dialog->reject();
    });
    // Returns only after the options dialog opened from it has been closed by the queued answer.
    button->click();
    EXPECT_TRUE(seen);

    seen = false;
    WhenModal<CCreateWizardDialog>([&](CCreateWizardDialog* dialog) {
        seen = true;
        dialog->reject();
    });
    // Leaving the wizard by reject must be quiet: no message may have appeared by the end.
    ASSERT_TRUE(frame_->TriggerCommand(33001));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(prompter_->messages.isEmpty());
}

}  // namespace
