// The search dialog, headless: searches over a real package started through the view's Find
// command, extraction and copying from the results, closing refused while a worker runs, the
// number checks of its data exchange; and the property dialog's pages.
#include "dialogs/search_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "dialogs/property_dialog.h"
#include "models/search_request.h"
#include "window_test_support.h"
#include "zpk/flags.h"

// Readable failures.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// GoogleTest looks up PrintTo through the namespace of the argument's type. Qt's types are global
// here, so this overload stays at global scope, ahead of the anonymous namespace. A list of a and
// b prints as [a | b].
static void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace fs = std::filesystem;
using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

// One file of the test package. Its bytes are written twice, to disk and into the package, so that
// an extracted copy can be compared with the disk one.
struct SourceFile {
    std::string name;  // package name ('\' separated)
    std::string data;
    // Passed when the file is created in the package; the flag searches select on the outcome.
    uint32_t flags;
    // Passed with the data when it is written; 0 for the files whose flags do not ask for
    // compression.
    uint32_t compression;
};

// Repeatable lower-case text: the same size and seed give the same bytes on each run. The i / 7
// term shifts the sequence by one letter every seven bytes. With seed 1, index 6 gives 'g' (6 + 0)
// and index 7 gives 'i' (7 + 1).
std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * seed + i / 7) % 26);
    return data;
}

// The names and sizes are picked for the search cases. Two names start with "abc" in different
// case, one holds it only at its end, and one has it at the start of its last component. Sizes run
// from 10 bytes to 3 MB, with 2048 exactly on a range limit. Changing an entry means rechecking
// the expected lists and the row count of 8, which is these seven and the list file.
const std::vector<SourceFile>& Sources() {
    static const std::vector<SourceFile> files = {
        {"abcd.txt", Pattern(100, 1), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
        {"ABC.dat", Pattern(2048, 3), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
        {"xabc", Pattern(10, 5), 0, 0},
        {"docs\\abcz.md", Pattern(5000, 7), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
        {"enc.bin", Pattern(3000, 11), NZPK_FILE_ENCRYPTED, 0},
        {"single.bin", Pattern(4000, 13), NZPK_FILE_SINGLE_UNIT, 0},
        {"big.bin", Pattern(3 << 20, 17), NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB},
    };
    return files;
}

// The sources on disk below `root` and in a package at `path`, through the library's public
// functions, each file with its own flags and compression.
bool BuildSearchPackage(const fs::path& root, const std::string& path) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, 64, &ha, 4096)) return false;
    bool ok = true;
    for (const SourceFile& file : Sources()) {
        std::string local = file.name;
        // Package names separate folders with '\', the disk path with '/': docs\abcz.md is written
        // as docs/abcz.md, and its parent folder is created first.
        std::replace(local.begin(), local.end(), '\\', '/');
        fs::create_directories((root / local).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the same bytes go into the package.
        std::ofstream(root / local, std::ios::binary) << file.data;
        TNZPKFile* hf = nullptr;
        ok = SFileCreateFile(ha, file.name.c_str(), 0, static_cast<uint32_t>(file.data.size()),
                             file.flags, &hf);
        // Writes only if the file could be created; a failed creation skips the call through the
        // short circuit.
        ok = ok && SFileWriteFile(hf, file.data.data(), static_cast<uint32_t>(file.data.size()),
                                  file.compression);
        // The call stands left of && so that a file which was created is finished even when its
        // write failed.
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) break;
    }
    // Past a successful creation every path ends here. The close stands left of && so it runs
    // after a failure too, and it is told whether the files went in.
    return SFileCloseArchive(ha, ok) && ok;
}

// Finds a control by type and object name. GoogleTest's ASSERT macros need a void function, so a
// missing control is recorded as a failure with its name and null is returned.
template <typename T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The names are sorted so that a comparison does not depend on the list's row order. Duplicates
// are kept, so a file reported twice, or a row left from the previous search, makes the comparison
// fail.
QStringList Column0(CSearchDialog* dialog) {
    QStringList names;
    for (int row = 0; row < dialog->results()->rowCount(); ++row)
        names << dialog->results()->item(row, 0)->text();
    names.sort();
    return names;
}

// Replaces the selection. The old one is cleared first because Select only adds to what is there,
// and the Rows flag widens each hit to its whole row. A name that is not in the list is passed
// over silently.
void SelectRows(CSearchDialog* dialog, const QStringList& names) {
    QTableWidget* list = dialog->results();
    list->clearSelection();
    for (int row = 0; row < list->rowCount(); ++row) {
        if (names.contains(list->item(row, 0)->text())) {
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// The centre of the named row's first cell, in viewport coordinates, as the right-click handler is
// given them. A name that is not listed gives the point (0, 0).
QPoint RowPoint(CSearchDialog* dialog, const QString& name) {
    QTableWidget* list = dialog->results();
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 0)->text() == name) {
            return list->visualRect(list->model()->index(row, 0)).center();
        }
    }
    return {};
}

// Each test gets a freshly built package, opened in the frame's document. RunDialog opens the
// search dialog and hands it to a script, and Find, called from such a script, performs one search
// in it.
class SearchDialogTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        search_sources_ = fs::path(dir_) / "search-src";
        search_package_ = (fs::path(dir_) / "s.zpk").string();
        ASSERT_TRUE(BuildSearchPackage(search_sources_, search_package_));
        ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(QString::fromStdString(search_package_)));
        frame_->UpdateAllViews();
    }

    // Triggers the view's Find command; `script` runs in the modal dialog, which is then closed.
    void RunDialog(const std::function<void(CSearchDialog*)>& script) {
        // Stays false when the timer finds no search dialog, so a script that never ran cannot
        // pass unnoticed.
        bool ran = false;
        // The timer is set before the command is triggered because the trigger returns only once
        // the modal dialog has closed. The dialog's own event loop fires it. That blocking also
        // keeps the locals captured by reference alive while the script runs.
        QTimer::singleShot(0, frame_.get(), [&] {
            auto* dialog = frame_->findChild<CSearchDialog*>();
            if (dialog == nullptr) {
                // Some other modal window came up instead. It is closed so that the trigger can
                // return and the test fails rather than hangs.
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                return;
            }
            script(dialog);
            ran = true;
            // A failed ASSERT in a script leaves only the script, perhaps with a worker still
            // running. The dialog refuses to close while one runs, so the wait has to come before
            // the reject.
            WaitFor([dialog] { return !dialog->IsBusy(); });
            dialog->reject();
        });
        QAction* find = frame_->Action(33007);
        ASSERT_NE(find, nullptr);
        ASSERT_TRUE(find->isEnabled());
        find->trigger();
        EXPECT_TRUE(ran);
        EXPECT_EQ(frame_->findChild<CSearchDialog*>(), nullptr);  // gone with its run
    }

    // Fills the criteria, presses Find File and waits for the search's end.
    struct Criteria {
        // The defaults describe a search for everything: the name pattern "*", no flag box, and 0
        // to 0, which Find takes as no size limit.
        QString text = QStringLiteral("*");
        bool case_sensitive = false;
        bool match_file_name = false;
        std::vector<const char*> flag_boxes;
        bool attributes = false;  // File Attributes left on after the boxes are set
        QString min = QStringLiteral("0");
        QString max = QStringLiteral("0");
        // Index in the unit box: 0 is bytes, 1 KB, 2 MB. The default of 1 is the unit the dialog
        // itself starts with.
        int min_unit = 1;
        int max_unit = 1;
    };
    // Sets every criterion, also those left at their defaults, so that nothing carries over from
    // an earlier search in the same dialog.
    static void Find(CSearchDialog* dialog, const Criteria& c) {
        Child<QLineEdit>(dialog, "edit_1000")->setText(c.text);
        Child<QCheckBox>(dialog, "check_1002")->setChecked(c.case_sensitive);
        Child<QCheckBox>(dialog, "check_1003")->setChecked(c.match_file_name);
        // The flag boxes are set while File Attributes enables them; their values count
        // whether it stays on or not.
        QCheckBox* attributes = Child<QCheckBox>(dialog, "check_1006");
        // A click on a disabled box does nothing in Qt, so File Attributes has to be on before the
        // four flag boxes can be changed. Clicks also emit the clicked signal, which setChecked
        // does not.
        if (!attributes->isChecked()) attributes->click();
        for (const char* name : {"check_1009", "check_1010", "check_1011", "check_1012"}) {
            const bool on =
                std::find_if(c.flag_boxes.begin(), c.flag_boxes.end(), [name](const char* box) {
                    // Compares the characters; comparing the two pointers would depend on how the
                    // literals are stored.
                    return std::string(box) == name;
                }) != c.flag_boxes.end();
            QCheckBox* box = Child<QCheckBox>(dialog, name);
            EXPECT_TRUE(box->isEnabled());
            if (box->isChecked() != on) box->click();
        }
        // Brings File Attributes to the wanted state last. If it went off earlier, the flag boxes
        // would be disabled before they were set.
        if (attributes->isChecked() != c.attributes) attributes->click();
        EXPECT_EQ(Child<QCheckBox>(dialog, "check_1012")->isEnabled(), c.attributes);
        QCheckBox* size = Child<QCheckBox>(dialog, "check_1013");
        // Decided on the text, not on a number, so a bad entry such as "abc" or "-3" also switches
        // the size test on and reaches the dialog's number check.
        const bool sized = c.max != QStringLiteral("0") || c.min != QStringLiteral("0");
        // The size box enables the edits, so it is switched before they are filled in.
        if (size->isChecked() != sized) size->click();
        EXPECT_EQ(Child<QLineEdit>(dialog, "edit_1014")->isEnabled(), sized);
        Child<QLineEdit>(dialog, "edit_1014")->setText(c.min);
        Child<QLineEdit>(dialog, "edit_1015")->setText(c.max);
        Child<QComboBox>(dialog, "combo_1016")->setCurrentIndex(c.min_unit);
        Child<QComboBox>(dialog, "combo_1017")->setCurrentIndex(c.max_unit);
        Child<QPushButton>(dialog, "button_1001")->click();
        // If the dialog refuses the input no search starts, and the wait ends at once.
        EXPECT_TRUE(WaitFor([dialog] { return !dialog->IsSearching(); }));
    }

    // The disk copies of the package's files, against which extracted files are compared.
    fs::path search_sources_;
    std::string search_package_;
};

}  // namespace

// ---- the request ------------------------------------------------------------------------------

TEST(SearchRequestTest, NumberEditsAndUnits) {
    // Two kinds of refusal: a run of digits beyond 4294967295 gets the range message, while
    // everything else that is not plain digits, including a sign, a unit suffix or an empty field,
    // gets the positive integer message. Spaces around the digits are accepted.
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"0", true, 0, ""},
        {" 12 ", true, 12, ""},
        {"4294967295", true, 4294967295u, ""},
        {"4294967296", false, 0, "Please enter an integer between 0 and 4294967295."},
        {"99999999999999999999999", false, 0, "Please enter an integer between 0 and 4294967295."},
        {"abc", false, 0, "Please enter a positive integer."},
        {"-1", false, 0, "Please enter a positive integer."},
        {"12kb", false, 0, "Please enter a positive integer."},
        {"+5", false, 0, "Please enter a positive integer."},
        {"", false, 0, "Please enter a positive integer."},
    };
    for (const Case& c : cases) {
        // A start value that none of the accepted cases yields, so that both a missing store and a
        // store made on refusal show up.
        uint32_t value = 7;
        QString message;
        EXPECT_EQ(ParseUnsignedField(QString::fromLatin1(c.text), &value, &message), c.ok)
            << c.text;
        EXPECT_EQ(message, QString::fromLatin1(c.message)) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 7u) << c.text;  // a refusal leaves the value alone
    }
    // Multiplies by the unit and stops at the largest 32-bit value. 4095 MB is 4293918720 and
    // still fits; 4096 MB would be 4294967296, one too many, and becomes 4294967295.
    struct Unit {
        uint32_t value;
        const char* unit;
        uint32_t bytes;
    } units[] = {
        {3, "B", 3},
        {1, "KB", 1024},
        {4095, "MB", 4095u << 20},
        {4096, "MB", 4294967295u},  // the largest size, never 0 ("no size test")
        {5000, "MB", 4294967295u},  // no wrap to 904 MB
        {4294967295u, "KB", 4294967295u},
        {4294967295u, "B", 4294967295u},
    };
    for (const Unit& u : units) {
        EXPECT_EQ(ApplySizeUnit(u.value, QString::fromLatin1(u.unit)), u.bytes)
            << u.value << u.unit;
    }
    // The result is the message itself and an empty one means accepted. Both limits belong to the
    // range, so 1 passes in 0 to 1.
    EXPECT_EQ(CheckRange(5, 0, 1), "Please enter an integer between 0 and 1.");
    EXPECT_EQ(CheckRange(1, 0, 1), "");
}

TEST(SearchRequestTest, BoxesBecomeMaskAndMatchFlags) {
    SearchForm form;
    form.text = QStringLiteral("abc");
    // With no box checked the mask is 0, which leaves the flags out of the search.
    EXPECT_EQ(BuildSearchCriteria(form).flag_mask, 0u);
    form.compressed = form.encrypted = form.deleted_mark = form.single_unit = true;
    form.case_sensitive = form.match_file_name = true;
    form.min_size = 2;
    form.min_unit = QStringLiteral("KB");
    form.max_size = 4096;
    form.max_unit = QStringLiteral("MB");
    const zpk::services::SearchCriteria criteria = BuildSearchCriteria(form);
    // The boxes are combined with OR into one mask; the four parts share no bits, so each box
    // stays distinguishable.
    EXPECT_EQ(criteria.flag_mask, 0xFF00u | 0x10000u | 0x40000000u | 0x01000000u);
    // The two name options are separate bits, and both together give 3.
    EXPECT_EQ(criteria.match_flags, 3u);
    EXPECT_EQ(criteria.text, "abc");
    EXPECT_EQ(criteria.min_size, 2048u);
    // 4096 MB passes through the same cap as in the unit test, while 2 KB above comes out as
    // exactly 2048.
    EXPECT_EQ(criteria.max_size, 4294967295u);
}

// ---- searches through the view's Find command -------------------------------------------------

TEST_F(SearchDialogTest, SearchesByNameFlagsAndSize) {
    const QStringList all = {"(listfile)",    "ABC.dat", "abcd.txt",   "big.bin",
                             "docs\\abcz.md", "enc.bin", "single.bin", "xabc"};
    struct Case {
        const char* label;
        Criteria criteria;
        QStringList expected;
    };
    // The three helpers start from the default criteria and change one group each, so a case tests
    // names, flags or sizes on their own.
    auto criteria = [](QString text, bool case_sensitive, bool match) {
        Criteria c;
        c.text = std::move(text);
        c.case_sensitive = case_sensitive;
        c.match_file_name = match;
        return c;
    };
    auto flags = [](std::vector<const char*> boxes, bool attributes = true) {
        Criteria c;
        c.flag_boxes = std::move(boxes);
        c.attributes = attributes;
        return c;
    };
    auto sizes = [](QString min, int min_unit, QString max, int max_unit) {
        Criteria c;
        c.min = std::move(min);
        c.max = std::move(max);
        c.min_unit = min_unit;
        c.max_unit = max_unit;
        return c;
    };
    // Names are matched on the last component, which is why "abc" finds docs\abcz.md but neither
    // xabc nor, for "docs", anything. Several flag boxes must all hold: compressed and encrypted
    // leaves only the list file. Size limits are inclusive: 2 KB to 4 KB is 2048 to 4096, so it
    // takes ABC.dat at 2048 as well as 3000 and 4000, and drops docs\abcz.md at 5000.
    const std::vector<Case> cases = {
        {"everything", criteria("*", false, false), all},
        {"prefix, any case",
         criteria("abc", false, false),
         {"ABC.dat", "abcd.txt", "docs\\abcz.md"}},
        {"prefix, case", criteria("abc", true, false), {"abcd.txt", "docs\\abcz.md"}},
        {"upper prefix, case", criteria("ABC", true, false), {"ABC.dat"}},
        {"whole name, any case", criteria("abc.DAT", false, true), {"ABC.dat"}},
        {"whole name, case", criteria("abc.DAT", true, true), {}},
        {"a prefix is no whole name", criteria("abc", false, true), {}},
        {"last component only", criteria("docs", false, false), {}},
        {"compressed",
         flags({"check_1009"}),
         {"(listfile)", "ABC.dat", "abcd.txt", "big.bin", "docs\\abcz.md"}},
        {"encrypted", flags({"check_1010"}), {"(listfile)", "enc.bin"}},
        {"compressed and encrypted", flags({"check_1009", "check_1010"}), {"(listfile)"}},
        {"single unit", flags({"check_1012"}), {"single.bin"}},
        // File Attributes only enables the boxes: a checked one still counts.
        {"single unit, boxes disabled", flags({"check_1012"}, false), {"single.bin"}},
        // The search never reports marked entries, so this box finds nothing.
        {"deleted mark", flags({"check_1011"}), {}},
        {"KB range", sizes("2", 1, "4", 1), {"ABC.dat", "enc.bin", "single.bin"}},
        {"bytes", sizes("10", 0, "50", 0), {"xabc"}},
        {"1 MB to 4096 MB", sizes("1", 2, "4096", 2), {"big.bin"}},
        {"0 B to 4096 MB", sizes("0", 0, "4096", 2), all},
    };
    RunDialog([&](CSearchDialog* dialog) {
        // Collapsed to the criteria until the first search.
        EXPECT_EQ(dialog->height(), dialog->FullHeight() - CSearchDialog::kCollapse);
        EXPECT_EQ(Child<QLineEdit>(dialog, "edit_1000")->text(), "*");
        EXPECT_EQ(Child<QComboBox>(dialog, "combo_1016")->currentText(), "KB");
        EXPECT_FALSE(Child<QPushButton>(dialog, "button_1004")->isVisible());
        // All cases run in the same dialog, so they also check that each search replaces the
        // results of the one before.
        for (const Case& c : cases) {
            Find(dialog, c.criteria);
            QStringList expected = c.expected;
            expected.sort();
            EXPECT_EQ(Column0(dialog), expected) << c.label;
        }
        // The first search unfolded the result part, and it stays open.
        EXPECT_EQ(dialog->height(), dialog->FullHeight());
        // A row's texts.
        Find(dialog, criteria("ABC.dat", true, true));
        ASSERT_EQ(dialog->results()->rowCount(), 1);
        // 2048 bytes are shown with two decimals in the unit that fits.
        EXPECT_EQ(dialog->results()->item(0, 1)->text(), "2.00 KB");
        EXPECT_EQ(dialog->results()->item(0, 3)->text(), "Compressed");
        // Painting of the list is held back during a search and has to be on again after it.
        EXPECT_TRUE(dialog->results()->updatesEnabled());
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    });
}

// Each refusal has to show exactly one message and leave the results of the last good search
// standing.
TEST_F(SearchDialogTest, TheDataExchangeRefusesBadNumbersAndStartsNothing) {
    RunDialog([&](CSearchDialog* dialog) {
        // A valid search first, so there are rows whose survival can be checked.
        Find(dialog, Criteria{});
        const int rows = dialog->results()->rowCount();
        ASSERT_GT(rows, 0);
        struct Case {
            const char* min;
            int min_unit;
            const char* max;
            int max_unit;
            const char* message;
        } cases[] = {
            {"5", 1, "1", 1, "Please enter an integer between 0 and 1."},
            {"5", 1, "1", 2, "Please enter an integer between 0 and 1."},  // 5 KB against 1 MB
            {"abc", 1, "1", 1, "Please enter a positive integer."},
            {"1", 1, "-3", 1, "Please enter a positive integer."},
            {"1", 1, "4294967296", 1, "Please enter an integer between 0 and 4294967295."},
        };
        for (const Case& c : cases) {
            // The prompter collects messages, so it is emptied for each case to let the count
            // below refer to this case alone.
            prompter_->messages.clear();
            Criteria criteria;
            criteria.min = QString::fromLatin1(c.min);
            criteria.max = QString::fromLatin1(c.max);
            criteria.min_unit = c.min_unit;
            criteria.max_unit = c.max_unit;
            // The upper field serves as the limit for the lower one before units are applied. That
            // is why 5 KB against 1 MB is refused: 5 is compared with 1, although 5120 bytes are
            // less than 1048576.
            Find(dialog, criteria);
            // Stops the script here if there is no message, since the next line reads the first
            // one.
            ASSERT_EQ(prompter_->messages.size(), 1) << c.min << " " << c.max;
            EXPECT_EQ(prompter_->messages[0], QString::fromLatin1(c.message));
            EXPECT_EQ(dialog->results()->rowCount(), rows);  // nothing started
        }
    });
}

TEST_F(SearchDialogTest, ExtractWritesTheSelectedFilesAndAddsNoRows) {
    const fs::path out = fs::path(dir_) / "found";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    RunDialog([&](CSearchDialog* dialog) {
        Find(dialog, Criteria{});
        const int rows = dialog->results()->rowCount();
        SelectRows(dialog, {"abcd.txt", "docs\\abcz.md", "big.bin"});
        dialog->OnExtractFile();
        // Holds for a worker of any speed: either the task is still running, or it has ended and
        // the row count is as before.
        EXPECT_TRUE(dialog->IsBusy() || dialog->results()->rowCount() == rows);
        ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsBusy(); }));
        EXPECT_EQ(dialog->results()->rowCount(), rows);  // task records are no results
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
    });
    // cmp against the sources; each file lands under its own leaf name.
    for (const auto& [leaf, source] :
         {std::pair{"abcd.txt", "abcd.txt"}, std::pair{"abcz.md", "docs/abcz.md"},
          std::pair{"big.bin", "big.bin"}}) {
        // The cmp tool exits with 0 only when both files have the same bytes. The folder part of
        // the package name is dropped on extraction, so docs\abcz.md is looked for as abcz.md
        // directly in the output folder.
        const int code = QProcess::execute(
            QStringLiteral("cmp"), {QString::fromStdString((out / leaf).string()),
                                    QString::fromStdString((search_sources_ / source).string())});
        EXPECT_EQ(code, 0) << leaf;
    }
    // Listed but not selected, so it must not have been written.
    EXPECT_FALSE(fs::exists(out / "ABC.dat"));
    // Every record went back to the pool.
    zpk::services::FileInfoPool* pool = frame_->GetDocument()->GetContext().GetFileInfoPool();
    // Checked once the dialog is gone: as many free records as allocated ones means that neither
    // the search nor the extraction still holds one.
    EXPECT_EQ(pool->GetFreeCount(), pool->GetAllocatedCount());
}

TEST_F(SearchDialogTest, AFailedExtractionNamesTheFile) {
    const fs::path out = fs::path(dir_) / "blocked";
    // A file cannot be created where a folder of that name stands, so the extraction fails
    // whatever rights the test runs with.
    fs::create_directories(out / "abcd.txt" / "inside");  // a folder where the file would go
    prompter_->folder = QString::fromStdString(out.string());
    RunDialog([&](CSearchDialog* dialog) {
        Find(dialog, Criteria{});
        SelectRows(dialog, {"abcd.txt"});
        dialog->OnExtractFile();
        ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsBusy(); }));
    });
    ASSERT_EQ(prompter_->messages.size(), 1);
    const QString message = prompter_->messages[0];
    EXPECT_TRUE(message.startsWith(
        "The operation has failed\nPlease verify package to make sure the file is ok.\n\n"))
        << message.toStdString();
    // The space after the name shows that the name is followed by more text, the reason for the
    // failure.
    EXPECT_TRUE(message.contains("abcd.txt ")) << message.toStdString();
    // The folder in the way and its content are left as they were.
    EXPECT_TRUE(fs::is_directory(out / "abcd.txt" / "inside"));
}

TEST_F(SearchDialogTest, OpenWithRunsTheChosenProgramAndNamesAFailure) {
    RunDialog([&](CSearchDialog* dialog) {
        Find(dialog, Criteria{});
        const int rows = dialog->results()->rowCount();
        SelectRows(dialog, {"abcd.txt", "xabc"});
        // The prompter's answer to the choice of a program: one that exits at once with success.
        prompter_->files = {QStringLiteral("/bin/true")};
        dialog->OnOpenWith();
        ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsBusy(); }));
        EXPECT_TRUE(prompter_->messages.isEmpty()) << prompter_->messages.join("|").toStdString();
        // A program that cannot start: the first file is named with the reason.
        prompter_->files = {QString::fromStdString(dir_ + "/no-such-program")};
        dialog->OnOpenWith();
        ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsBusy(); }));
        // Two files are selected, yet the failure is reported once.
        ASSERT_EQ(prompter_->messages.size(), 1);
        // The expected name is taken from the dialog's own order, because the message names the
        // first selected file in the list, not the first one passed to SelectRows.
        const QStringList in_list_order = dialog->SelectedNames();
        ASSERT_EQ(in_list_order.size(), 2);
        EXPECT_TRUE(prompter_->messages[0].startsWith("The operation has failed\n"));
        EXPECT_TRUE(prompter_->messages[0].contains("\n\n" + in_list_order.front() + " error 2"))
            << prompter_->messages[0].toStdString();
        EXPECT_EQ(dialog->results()->rowCount(), rows);
    });
}

TEST_F(SearchDialogTest, TheContextMenuCopiesThreePathsOnlyOverARow) {
    RunDialog([&](CSearchDialog* dialog) {
        Find(dialog, Criteria{});
        QTableWidget* list = dialog->results();
        SelectRows(dialog, {"abcd.txt", "docs\\abcz.md", "xabc"});
        // Below the last row: no menu, and the commands are disabled.
        dialog->OnResultRClick(QPoint(5, list->viewport()->height() - 2));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        std::unique_ptr<QMenu> menu = dialog->CreateContextMenu();
        // The menu is built and prepared by hand here because the click opened none. Three rows
        // are still selected, so the disabled commands show that the place of the last right click
        // decides, not the selection.
        dialog->OnInitMenuPopup(menu.get());
        for (int id : {33005, 32804, 33004, 33120}) {
            EXPECT_FALSE(
                menu->findChild<QAction*>(QStringLiteral("menu_cmd_%1").arg(id))->isEnabled())
                << id;
        }
        // On a row: menu 205 with every command enabled; Copy file path runs from it.
        QApplication::clipboard()->clear();
        std::map<int, bool> enabled;
        // Set before the right click, because the popup runs its own event loop and the click
        // handler returns only after the menu has closed. The callback reads the state of the
        // commands, runs one and closes the menu.
        QTimer::singleShot(50, dialog, [&] {
            auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (shown == nullptr) return;
            EXPECT_EQ(shown->objectName(), "menu_205");
            for (int id : {33005, 32804, 33004, 33120}) {
                enabled[id] =
                    shown->findChild<QAction*>(QStringLiteral("menu_cmd_%1").arg(id))->isEnabled();
            }
            shown->findChild<QAction*>(QStringLiteral("menu_cmd_33120"))->trigger();
            shown->close();
        });
        dialog->OnResultRClick(RowPoint(dialog, "xabc"));
        // Proves that the callback reached the menu. Without this the loop below would pass on an
        // empty map.
        EXPECT_EQ(enabled.size(), 4u);
        for (const auto& [id, on] : enabled) EXPECT_TRUE(on) << id;
        // The selected names in row order, rebuilt from the list, since the copied paths follow
        // the rows and not the order in which they were selected.
        QStringList in_list_order;
        for (int row = 0; row < list->rowCount(); ++row) {
            const QString name = list->item(row, 0)->text();
            if (name == "abcd.txt" || name == "docs\\abcz.md" || name == "xabc")
                in_list_order << name;
        }
        ASSERT_EQ(in_list_order.size(), 3);
        EXPECT_EQ(QApplication::clipboard()->text(), in_list_order.join('\n'));
        EXPECT_FALSE(QApplication::clipboard()->text().endsWith('\n'));
        dialog->OnLocateFile();
        // With several rows selected, the first one in the list is located.
        EXPECT_EQ(dialog->LocatedName(), in_list_order.front());
    });
}

TEST_F(SearchDialogTest, EscAndCloseAreIgnoredWhileTheSearchOrATaskRuns) {
    // Holds the workers back. It is atomic because the window thread sets it while a worker polls
    // it.
    std::atomic<bool> go{false};
    std::thread worker;
    const fs::path out = fs::path(dir_) / "held";
    fs::create_directories(out);
    prompter_->folder = QString::fromStdString(out.string());
    RunDialog([&](CSearchDialog* dialog) {
        // The real worker procedures, held back until the dialog has been asked to close.
        dialog->search_starter = [&](std::unique_ptr<zpk::services::SearchTask> task) {
            // Ownership leaves the unique_ptr here, and the raw record goes to the real thread
            // procedure, just as a started worker would receive it.
            worker = std::thread([&go, record = task.release()] {
                while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                zpk::services::SearchThreadProc(record);
            });
            // Reports a successful start, so the dialog goes into its searching state although the
            // worker is still waiting.
            return 0u;
        };
        dialog->task_starter = [&](std::unique_ptr<zpk::services::PackageTask> task) {
            worker = std::thread([&go, record = task.release()] {
                while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                zpk::services::PackageTaskThreadProc(record);
            });
            return 0u;
        };
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Tries both ways out, the Esc key and the window's close, and lets queued events run, so
        // that a close that was merely postponed would show too.
        auto try_to_close = [&] {
            QApplication::sendEvent(dialog, &esc);
            dialog->close();
            QApplication::processEvents();
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(Child<QPushButton>(dialog, "button_1001")->isEnabled());
        };
        Child<QPushButton>(dialog, "button_1001")->click();
        EXPECT_TRUE(dialog->IsSearching());
        try_to_close();
        EXPECT_FALSE(dialog->results()->updatesEnabled());  // locked until the end
        go = true;
        EXPECT_TRUE(WaitFor([dialog] { return !dialog->IsSearching(); }));
        // Assigning to a std::thread that is still joinable terminates the program, so the
        // search's thread is joined before the extraction puts its own into the same variable.
        if (worker.joinable()) worker.join();
        // The seven source files and the list file.
        EXPECT_EQ(dialog->results()->rowCount(), 8);
        EXPECT_TRUE(dialog->results()->updatesEnabled());

        // Has to be reset before the extraction starts, or the second worker would run straight
        // through and the dialog might no longer be busy when it is asked to close.
        go = false;
        SelectRows(dialog, {"xabc"});
        dialog->OnExtractFile();
        EXPECT_TRUE(dialog->IsBusy());
        try_to_close();
        go = true;
        EXPECT_TRUE(WaitFor([dialog] { return !dialog->IsBusy(); }));
        if (worker.joinable()) worker.join();
        // The extraction that was held back still completed, and the refused closing did not
        // damage its output.
        EXPECT_EQ(ReadFile(out / "xabc"), ReadFile(search_sources_ / "xabc"));
        QApplication::sendEvent(dialog, &esc);  // now it closes
        EXPECT_FALSE(dialog->isVisible());
    });
    // Destroying a joinable std::thread ends the process, so a worker that is still held is let go
    // and joined here, however the script ended.
    go = true;
    if (worker.joinable()) worker.join();
}

// ---- properties ------------------------------------------------------------------------------

TEST(PropertyDialogTest, PagesTabsAndMargins) {
    // Qt needs its application object before any widget is made, and this plain TEST has no
    // fixture to see to that.
    App();
    const QString package_tab = QString::fromUtf8("虚拟包属性");
    const QString file_tab = QString::fromUtf8("文件属性");
    {
        // Without a file there is only the package page; with true, further down, the file page
        // comes first and the package page second.
        CPropertyDialog dialog(false);
        dialog.show();
        QApplication::processEvents();
        ASSERT_EQ(dialog.tabs()->count(), 1);
        EXPECT_EQ(dialog.tabs()->tabText(0), package_tab);
        EXPECT_TRUE(dialog.archive_page()->isVisible());
        EXPECT_FALSE(dialog.file_page()->isVisible());
        QTreeWidget* list = dialog.archive_page()->list();
        EXPECT_EQ(list->headerItem()->text(0), QString::fromUtf8("参数项"));
        EXPECT_EQ(list->headerItem()->text(1), QString::fromUtf8("参数值"));
        EXPECT_EQ(list->columnWidth(0), 120);
        EXPECT_GT(list->columnWidth(1), 0);       // the client width less 140
        EXPECT_EQ(list->topLevelItemCount(), 0);  // layout only
        EXPECT_EQ(dialog.windowTitle(), "View Properties");
    }
    CPropertyDialog dialog(true);
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(dialog.tabs()->count(), 2);
    EXPECT_EQ(dialog.tabs()->tabText(0), file_tab);
    EXPECT_EQ(dialog.tabs()->tabText(1), package_tab);
    EXPECT_TRUE(dialog.file_page()->isVisible());
    EXPECT_FALSE(dialog.archive_page()->isVisible());
    EXPECT_EQ(dialog.file_page()->list()->headerItem()->text(0), QString::fromUtf8("参数项"));
    // The flag boxes of a dialog that was given no file data start out clear.
    for (const char* name :
         {"check_1034", "check_1035", "check_1036", "check_1037", "check_1038"}) {
        auto* box = dialog.file_page()->findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_FALSE(box->isChecked()) << name;
    }
    // Switching tabs shows one page and hides the other; the geometry checks below need the
    // package page in front.
    dialog.tabs()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.archive_page()->isVisible());
    EXPECT_FALSE(dialog.file_page()->isVisible());
    // QRect's right and bottom are inclusive, the last pixel inside. At 700 by 520 the dialog's
    // own right edge is 699, the tabs end at 693 and the page at 689; both end at 513 at the
    // bottom. The second, smaller size shows that the margins are kept when the dialog shrinks.
    for (const QSize& size : {QSize(700, 520), QSize(420, 360)}) {
        dialog.resize(size);
        // Lets pending resize and layout events be handled before the geometry is read.
        QApplication::processEvents();
        EXPECT_EQ(dialog.tabs()->geometry(), dialog.rect().adjusted(6, 6, -6, -6));
        const QRect page = dialog.archive_page()->geometry();
        EXPECT_EQ(page, dialog.PageRect());
        EXPECT_EQ(page.left(), 12);
        EXPECT_EQ(page.right(), dialog.tabs()->geometry().right() - 4);
        EXPECT_EQ(page.bottom(), dialog.tabs()->geometry().bottom());
    }
}
