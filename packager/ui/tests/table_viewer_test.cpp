// The table viewer (command 33117): its lists against Python's reading of the same package,
// the raw table's sort, the block map detail, a package with a short bitmap, and its texts fed
// a damaged snapshot.
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <set>

#include "dialogs/table_dialog.h"
#include "inspector_test_support.h"
#include "ui_strings.h"

namespace zpk::ui {
namespace {

using namespace test_support;

// Marks bitmap bytes as asked ("index:value" arguments), then prints the header rows as the
// viewer shows them, the bitmap as hex digits and the MD5 of every piece.
constexpr char kReadPackage[] = R"PY(
import hashlib, struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
(magic, hsize, ver, shift, asize, betpos, hetpos, md5pos, bmpos, hetsize, betsize, md5size,
 bmsize, piece, chunk, base, patched, betmd5, hetmd5, hdrmd5) = struct.unpack_from(
    '<IIHHQQQQQQQQQII16s16s16s16s16s', data, 0)
for mark in sys.argv[2:]:
    at, value = (int(x) for x in mark.split(':'))
    data[bmpos + at] = value
open(path, 'wb').write(data)
halves = lambda v: '%08X-%08X' % (v >> 32, v & 0xFFFFFFFF)
twice = lambda v: '%08X (%u)' % (v, v)
spaced = lambda b: ''.join('%02X ' % x for x in b)
rows = [('Signature', '%08X "ZPK2"' % magic), ('Header Size', twice(hsize)),
        ('Archive Size', '%08X (%u)' % (asize, asize)), ('Format Version', twice(ver)),
        ('Sector Size', twice(shift)), ('Block Table Offset', halves(betpos)),
        ('Block Table Size', halves(betsize)), ('Hash Table Offset', halves(hetpos)),
        ('Hash Table Size', halves(hetsize)), ('MD5 Table Offset', halves(md5pos)),
        ('MD5 Table Size', halves(md5size)), ('Bitmap Offset', halves(bmpos)),
        ('Bitmap Size', halves(bmsize)), ('MD5 Piece Size', twice(piece)),
        ('Raw Chunk Size', twice(chunk)), ('Block Table MD5', spaced(betmd5)),
        ('Hash Table MD5', spaced(hetmd5)), ('ZPK Header MD5', spaced(hdrmd5)),
        ('ZPK Patch Base MD5', spaced(base)), ('ZPK Patched MD5', spaced(patched))]
for label, value in rows:
    print('H\t%s\t%s' % (label, value))
print('B\t' + ''.join('%X' % b for b in data[bmpos:bmpos + bmsize]))
for i in range(0, asize, piece):
    print('P\t' + hashlib.md5(bytes(data[i:min(i + piece, asize)])).hexdigest().upper())
)PY";

// Makes the bitmap one byte shorter than the piece count, with a header digest that matches.
constexpr char kShortenBitmap[] = R"PY(
import hashlib, struct, sys
with open(sys.argv[1], 'r+b') as f:
    head = bytearray(f.read(172))
    struct.pack_into('<Q', head, 76, struct.unpack_from('<Q', head, 76)[0] - 1)
    head[156:172] = hashlib.md5(bytes(head[:156])).digest()
    f.seek(0)
    f.write(head)
)PY";

// Some subtrees of /usr/share/doc: regular, non-empty files only, no links, no case twins.
size_t CopyDocSubtrees(const fs::path& to) {
    // Lower-cased relative paths taken so far, shared across the packages, so two paths that
    // differ just in case are caught by the failed insert below and the first one stays.
    std::set<std::string> lowered;
    size_t copied = 0;
    for (const char* package : {"apt", "bash", "dpkg", "libgnutls30", "adduser"}) {
        const fs::path root = fs::path("/usr/share/doc") / package;
        std::error_code ec;
        std::vector<fs::path> found;
        // The error-code forms are used so that a package missing from this machine ends its loop
        // with ec set instead of throwing; the test then checks that enough files were found in
        // total.
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The link test comes first because is_regular_file() follows links; a link is skipped
            // before its target is looked at, and file_size() runs on regular files alone.
            if (it->is_symlink() || !it->is_regular_file() || it->file_size() == 0) continue;
            if (access(it->path().c_str(), R_OK) != 0) continue;
            found.push_back(fs::relative(it->path(), "/usr/share/doc"));
        }
        // Directory iteration has no defined order. Sorting within a package fixes which of two
        // case twins is copied, so repeated runs over the same tree build the same input.
        std::sort(found.begin(), found.end());
        for (const fs::path& rel : found) {
            std::string low = rel.string();
            std::transform(low.begin(), low.end(), low.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // The test later turns '/' into '\' to get the names in the package, so a '\' inside a
            // source name could not be told from a folder separator.
            if (rel.string().find('\\') != std::string::npos || !lowered.insert(low).second) {
                continue;
            }
            fs::create_directories((to / rel).parent_path());
            fs::copy_file(fs::path("/usr/share/doc") / rel, to / rel);
            ++copied;
        }
    }
    return copied;
}

// Text of a row in the item list. Row 0 is the header, rows 1 to n are the entries, n + 1 is the
// hash table and n + 2 the bitmap; the tests count from n in this way.
QString Item(CTableDialog& dialog, int row) {
    return dialog.item_list()->model()->index(row, 0).data().toString();
}

// Text of a raw table cell, in the order now shown, so after a sort the same row number can name
// another slot. Columns used here: 0 "HET No", 4 the position in hex, 8 the MD5, 9 "File Name".
QString Raw(CTableDialog& dialog, int row, int column) {
    return dialog.raw_table()->model()->index(row, column).data().toString();
}

// The heading as displayed, including the sort arrow when there is one.
QString Header(CTableDialog& dialog, int column) {
    return dialog.raw_table()->model()->headerData(column, Qt::Horizontal).toString();
}

// Entries plus three: the header, the hash table and the bitmap have a row too, which is why
// callers subtract 3 to get n.
int ItemCount(CTableDialog& dialog) { return dialog.item_list()->model()->rowCount(); }

using TableViewerTest = HiddenModeTest;

#ifdef ZPK_NZPK_PATH
// Compares the viewer with two independent readers: Python decodes the header, bitmap and pieces
// from the raw bytes, and md5sum hashes the source files. The package is marked before Open(), so
// the viewer and Python see the same bytes.
TEST_F(TableViewerTest, ADocTreePackageReadsAsPythonAndMd5sumReadIt) {
    const fs::path doc = fs::path(dir_) / "doc";
    const size_t files = CopyDocSubtrees(doc);
    ASSERT_GT(files, 20u);
    package_ = (fs::path(dir_) / "doc.zpk").string();
    QProcess nzpk;
    nzpk.start(QStringLiteral(ZPK_NZPK_PATH),
               {QStringLiteral("create"), QString::fromStdString(doc.string()),
                QString::fromStdString(package_)});
    ASSERT_TRUE(nzpk.waitForFinished(60000));
    ASSERT_EQ(nzpk.exitCode(), 0);
    // Two pieces marked by Python, so the block map has more than ones to show.
    const QString python = RunPython(kReadPackage, {QString::fromStdString(package_),
                                                    QStringLiteral("3:2"), QStringLiteral("70:0")});
    // The script tags its output lines H, B or P followed by a tab. mid(2) drops the tag and its
    // tab but leaves the tab between label and value, the form in which ParameterTexts() returns a
    // row.
    QStringList header_rows, piece_md5;
    QString bitmap;
    for (const QString& line : python.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("H\t"))) header_rows << line.mid(2);
        if (line.startsWith(QStringLiteral("B\t"))) bitmap = line.mid(2);
        if (line.startsWith(QStringLiteral("P\t"))) piece_md5 << line.mid(2);
    }
    ASSERT_EQ(header_rows.size(), 20);
    // Index 70 must exist: the script marked that byte, and digits[70] is read at the end. The
    // next check ties one bitmap byte to one 'P' line, meaning one piece.
    ASSERT_GT(bitmap.size(), 70);
    ASSERT_EQ(bitmap.size(), piece_md5.size());
    // md5sum of every source file, by its name in the package.
    QStringList relative;
    // Names relative to the doc folder, which is also md5sum's working directory, so its output
    // carries the names as the package holds them, apart from the separator.
    for (const auto& [name, bytes] : Tree(doc)) relative << QString::fromStdString(name);
    QProcess md5sum;
    md5sum.setWorkingDirectory(QString::fromStdString(doc.string()));
    md5sum.start(QStringLiteral("md5sum"), relative);
    ASSERT_TRUE(md5sum.waitForFinished(60000));
    std::map<QString, QString> source_md5;
    for (const QString& line :
         QString::fromUtf8(md5sum.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // An md5sum line is 32 hex digits, two separator characters and the name, hence left(32)
        // and mid(34). md5sum puts a backslash in front of a line whose name contains one, which
        // would shift both cuts; CopyDocSubtrees leaves such names out.
        source_md5[line.mid(34).replace(QLatin1Char('/'), QLatin1Char('\\'))] =
            line.left(32).toUpper();
    }
    // Equal counts show that no file was unreadable to md5sum and that no two names fell together
    // in the map. Without this the later comparison could pass on a smaller set.
    ASSERT_EQ(source_md5.size(), files);

    Open();
    CTableDialog dialog(frame_->GetDocument());
    dialog.show();
    const int n = ItemCount(dialog) - 3;
    // Not an equality, since folders and the package's own list file can take rows besides the
    // copied files.
    ASSERT_GE(n, static_cast<int>(files));
    EXPECT_EQ(Item(dialog, 0), QStringLiteral("00000000: ZPK Header"));
    EXPECT_TRUE(Item(dialog, n + 1).endsWith(QStringLiteral(": Hash Table")));
    EXPECT_EQ(Item(dialog, n + 2), QStringLiteral("0000000000000000: ZPK Bitmap"));

    // The header, as Python decodes the first 172 bytes; the sector size as its shift.
    EXPECT_EQ(dialog.ParameterTexts(), header_rows);
    EXPECT_EQ(dialog.ParameterTexts()[4], QStringLiteral("Sector Size\t00000005 (5)"));
    EXPECT_EQ(dialog.ParameterTexts()[0], QStringLiteral("Signature\t6B707A6E \"ZPK2\""));
    EXPECT_FALSE(dialog.raw_table()->isVisible());

    // The raw table: every source file's MD5 column is its md5sum.
    dialog.item_list()->selectRow(n + 1);
    EXPECT_TRUE(dialog.raw_table()->isVisible());
    std::map<QString, QString> shown_md5;
    std::map<QString, uint64_t> position;
    for (int row = 0; row < dialog.raw_table()->model()->rowCount(); ++row) {
        const QString name = Raw(dialog, row, 9);
        // Rows for anything but a copied source file are passed over; a source file absent from
        // the table still shows up, because the whole maps are compared below.
        if (source_md5.count(name) == 0) continue;
        shown_md5[name] = Raw(dialog, row, 8);
        // The cell is hex text without a prefix, so base 16 is given explicitly. The position is
        // later divided by the piece size to find the file's first piece.
        position[name] = Raw(dialog, row, 4).toULongLong(nullptr, 16);
    }
    EXPECT_EQ(shown_md5, source_md5);

    // The largest file's raw MD5 rows are the MD5s of the 16384-byte pieces it covers.
    QString largest;
    size_t largest_size = 0;
    for (const auto& [name, bytes] : Tree(doc)) {
        if (bytes.size() > largest_size) {
            largest_size = bytes.size();
            largest = QString::fromStdString(name).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
    }
    // Guards the choice of input: the file must be longer than three pieces (49152 bytes) to give
    // the MD5 rows something to show. The stored piece count is checked separately below.
    ASSERT_GT(largest_size, 3u * 16384);
    int item = -1;
    for (int i = 1; i <= n; ++i) {
        // The opening ': File "' and the closing quote are part of the match, so a longer path
        // that merely ends in the same name is not taken for it.
        if (Item(dialog, i).endsWith(QStringLiteral(": File \"") + largest + QLatin1Char('"')))
            item = i;
    }
    ASSERT_GT(item, 0);
    dialog.item_list()->selectRow(item);
    const QStringList info = dialog.ParameterTexts();
    const qsizetype raw_at = info.indexOf(QStringLiteral("*** Raw File MD5 ***"));
    // indexOf() gives -1 when the heading is absent, and the rows below are addressed relative to
    // it, so the test has to stop here.
    ASSERT_GT(raw_at, 0);
    const QStringList count_row = info.filter(QStringLiteral("Data Block Count:"));
    ASSERT_EQ(count_row.size(), 1);
    // Values start at character 25, after the padded label. Text that is no number would give 0
    // and fail the check for at least three pieces.
    const int pieces = count_row.front().mid(25).toInt();
    EXPECT_EQ(info.size() - raw_at - 1, pieces);
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(info.filter(QStringLiteral("Data Block Size:")).value(0).mid(25),
              QStringLiteral("16384 (16KB)"));
    // Integer division finds the piece in which the file starts: a position of 0x8010 is 32784,
    // and 32784 / 16384 gives piece 2. The file need not start on a piece boundary.
    const uint64_t first = position[largest] / 16384;
    for (int k = 0; k < pieces; ++k) {
        // The viewer numbers a file's rows from 0, while Python numbers pieces from the start of
        // the package, so row k belongs to piece first + k. value() returns an empty string past
        // the list's end, which makes the comparison fail rather than read outside it.
        const QString row = info[raw_at + 1 + k];
        EXPECT_EQ(row.left(9), QString::asprintf("%08d ", k));
        EXPECT_EQ(row.mid(9).remove(QLatin1Char(' ')), piece_md5.value(first + k)) << k;
    }

    // The block map: every digit is the bitmap byte Python read, 64 to a line of 1 MiB.
    dialog.item_list()->selectRow(n + 2);
    const QStringList map = dialog.ParameterTexts();
    ASSERT_GT(map.size(), 5);
    EXPECT_EQ(map[2], QStringLiteral("Block Size:              00004000(16384)"));
    QString digits;
    for (int line = 5; line < map.size(); ++line) {
        const uint64_t start = uint64_t(line - 5) * 0x100000;
        // The range takes 22 characters: ten hex digits, a dash, ten hex digits and a space. The
        // digits follow from character 22.
        EXPECT_EQ(map[line].left(22),
                  QString::asprintf("%010llX-%010llX ", (unsigned long long)start,
                                    (unsigned long long)(start + 0x100000)));
        EXPECT_LE(map[line].size(), 22 + 64);
        // Joining the lines drops the breaks, so an index in digits is a piece number. The marked
        // piece 70 sits on the second line, at 70 - 64 = digit 6 counted from 0.
        digits += map[line].mid(22);
    }
    EXPECT_EQ(digits, bitmap);
    EXPECT_EQ(digits[3], QLatin1Char('2'));
    EXPECT_EQ(digits[70], QLatin1Char('0'));
}
#endif

TEST_F(TableViewerTest, APackageWithAShortBitmapDoesNotOpen) {
    // The script recomputes the header digest after shortening the size field, so the refusal is
    // due to the bitmap's length and not to a digest mismatch.
    RunPython(kShortenBitmap, {QString::fromStdString(package_)});
    EXPECT_FALSE(frame_->GetDocument()->OnOpenDocument(QString::fromStdString(package_)));
    // Exactly one message is expected: string 530 with the text for error 1392 in place of its
    // "%s".
    ASSERT_EQ(prompter_->messages.size(), 1);
    EXPECT_EQ(prompter_->messages.front(),
              LoadString(530).replace(
                  QStringLiteral("%s"),
                  QString::fromStdString(packager::CPackagerApp::FormatErrorMessage(1392))));
    // A refused package must leave nothing half open: the context stays closed and the viewer
    // command disabled.
    EXPECT_FALSE(frame_->GetDocument()->GetContext().IsOpen());
    EXPECT_FALSE(frame_->Action(33117)->isEnabled());
}

TEST_F(TableViewerTest, TheCommandOpensTheViewerOnlyInHiddenModeAndTheBlockMapOpensItsDetail) {
    Open();
    frame_->UpdateCommands();
    // Both results are filled in by the callbacks while the dialogs are up and checked once the
    // command has returned. An ASSERT inside a lambda leaves just that lambda, so the starting
    // values here are chosen to fail the checks at the end.
    QStringList detail_rows;
    bool nothing_for_label = false;
    ASSERT_TRUE(InspectModal(frame_.get(), 33117, [&](QWidget* modal) {
        auto* dialog = dynamic_cast<CTableDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ZPK Table Viewer"));
        EXPECT_NE(dialog->findChild<QSplitter*>(QStringLiteral("splitter_50004")), nullptr);
        EXPECT_NE(dialog->findChild<QSplitter*>(QStringLiteral("splitter_50005")), nullptr);
        const int n = ItemCount(*dialog) - 3;
        EXPECT_GE(n, 5);  // four files and a folder at least
        // The number before "Hash Table" is the address of the dialog's snapshot in memory. It
        // changes from run to run, so the expected text is built from the live object.
        EXPECT_EQ(Item(*dialog, n + 1),
                  QString::asprintf(
                      "%016llX: Hash Table",
                      (unsigned long long)reinterpret_cast<uintptr_t>(&dialog->snapshot())));
        // Sorted by name, folders as "Path".
        QStringList names;
        // Skips the ten characters in front of the entry's text: eight hex digits, a colon and a
        // space.
        for (int i = 1; i <= n; ++i) names << Item(*dialog, i).mid(10);
        EXPECT_TRUE(names.contains(QStringLiteral("Path \"sub\"")));
        EXPECT_TRUE(names.contains(QStringLiteral("File \"sub\\d.dat\"")));
        dialog->item_list()->selectRow(n + 2);
        // "Block Size:" is no block map line.
        dialog->OnDetailDblClk(2);
        // The viewer still being the active modal widget shows that no detail window was left on
        // top of it.
        nothing_for_label = QApplication::activeModalWidget() == dialog;
        // Must be queued before the double click is emitted: the detail is modal and holds up that
        // call, so its own event loop has to run this timer. If no detail appears, the early
        // return leaves detail_rows empty and the size check fails.
        QTimer::singleShot(0, [&] {
            QWidget* detail = QApplication::activeModalWidget();
            if (detail == nullptr || detail == dialog) return;
            EXPECT_EQ(detail->windowTitle(), QStringLiteral("Data block map detail"));
            if (auto* edit = detail->findChild<QPlainTextEdit*>()) {
                detail_rows = edit->toPlainText().split(QLatin1Char('\n'));
            }
            detail->close();
        });
        QTreeWidget* list = dialog->parameter_list();
        // Item 5 is the first map line, after the five headings.
        emit list->itemDoubleClicked(list->topLevelItem(5), 0);
    }));
    EXPECT_TRUE(nothing_for_label);
    ASSERT_GT(detail_rows.size(), 4);
    // The line with its digits moved right, a rule, one row per digit, a rule.
    const QStringList per_digit = detail_rows.filter(QStringLiteral(")===> "));
    // The three remaining lines are the repeated map line on top and the two rules.
    EXPECT_EQ(per_digit.size(), detail_rows.size() - 3);
    // The digits start at column 32 here and in the rows below, where the range, a space, "(#01)",
    // "===>" and a space take 21 + 1 + 5 + 4 + 1 characters. With 64 digits the line is 96 wide,
    // the length of the rules.
    EXPECT_TRUE(detail_rows[0].startsWith(QStringLiteral("0000000000-0000100000           1")));
    EXPECT_EQ(detail_rows[1], QString(96, QLatin1Char('=')));
    // A digit keeps its column from the top line, with blanks in the other places. Piece 1 has its
    // digit first and 63 blanks after it; piece 2, starting at 0x4000, has its digit one column
    // further right.
    EXPECT_EQ(per_digit.value(0),
              QStringLiteral("0000000000-0000004000 (#01)===> 1") + QString(63, QLatin1Char(' ')));
    EXPECT_TRUE(
        per_digit.value(1).startsWith(QStringLiteral("0000004000-0000008000 (#02)===>  1")));
    EXPECT_EQ(detail_rows.back(), QString(96, QLatin1Char('=')));
}

// Uses the plain window fixture instead of the hidden mode one. Command 33136 is enabled in the
// same state, so an open package is not what keeps 33117 disabled.
TEST_F(WindowTest, WithoutTheMarkerFileTheViewerStaysDisabled) {
    Open();
    frame_->UpdateCommands();
    EXPECT_FALSE(frame_->GetView()->IsHiddenMode());
    EXPECT_FALSE(frame_->Action(33117)->isEnabled());
    EXPECT_FALSE(frame_->TriggerCommand(33117));
    EXPECT_TRUE(frame_->Action(33136)->isEnabled());
}

TEST_F(TableViewerTest, UnsavedChangesAreRefusedAsForVerify) {
    Open();
    // The deletion is left unsaved on purpose; the command must then show string 547 and open no
    // dialog, which is why InspectModal returns false.
    ASSERT_EQ(frame_->GetDocument()->GetContext().Delete("a.txt"), 0u);
    ASSERT_TRUE(frame_->GetDocument()->GetContext().HasUnsavedChanges());
    EXPECT_FALSE(InspectModal(frame_.get(), 33117, [](QWidget*) {}));
    EXPECT_EQ(prompter_->messages, QStringList{LoadString(547)});
}

TEST_F(TableViewerTest, TheSplittersKeepTheirPlacesInTheProfile) {
    Open();
    {
        // remove() on a group also removes the keys below it, here the saved positions. A value
        // left by an earlier run would otherwise replace the default widths checked next.
        QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
        settings.remove(QStringLiteral("splt/init_v50004"));
        settings.remove(QStringLiteral("splt/init_h50005"));
    }
    // The first dialog lives inside this lambda so that it is destroyed before the profile is read
    // and the second one is built. Unlike in the other tests, n is the full row count here, so the
    // hash table is row n - 2.
    const int n = [&] {
        CTableDialog dialog(frame_->GetDocument());
        dialog.resize(900, 600);
        dialog.show();
        // Splitter sizes mean little until the layout has run, so the test waits for a width near
        // the requested 900.
        EXPECT_TRUE(WaitFor([&] { return dialog.left_splitter()->width() > 800; }));
        EXPECT_EQ(dialog.left_splitter()->sizes().front(), 200);  // 2 x the left minimum
        dialog.item_list()->selectRow(ItemCount(dialog) - 2);     // the hash table: both panes
        EXPECT_EQ(dialog.right_splitter()->sizes().back(), 200);
        const QList<int> left = dialog.left_splitter()->sizes();
        // The two sizes keep their old sum. QSplitter shares out any difference from the available
        // width among the panes, so another sum could move the bar away from exactly 260.
        dialog.left_splitter()->setSizes({260, left[0] + left[1] - 260});
        const QList<int> right = dialog.right_splitter()->sizes();
        dialog.right_splitter()->setSizes({right[0] + right[1] - 240, 240});
        dialog.reject();
        return ItemCount(dialog);
    }();
    QSettings settings(QStringLiteral("Varnhold"), QStringLiteral("Packager"));
    // The left splitter stores the width of its first pane and the right one that of its last
    // pane, matching front() and back() above.
    EXPECT_EQ(settings.value(QStringLiteral("splt/init_v50004/VertSplitPos")).toInt(), 260);
    EXPECT_EQ(settings.value(QStringLiteral("splt/init_h50005/HorizSplitPos")).toInt(), 240);
    CTableDialog again(frame_->GetDocument());
    again.resize(900, 600);
    again.show();
    ASSERT_TRUE(WaitFor([&] { return again.left_splitter()->width() > 800; }));
    EXPECT_EQ(again.left_splitter()->sizes().front(), 260);
    // The hash table has to be selected again, since it is the item that shows both right panes.
    again.item_list()->selectRow(n - 2);
    EXPECT_EQ(again.right_splitter()->sizes().back(), 240);
}

TEST_F(TableViewerTest, TheRawTableSortsByFourColumnsInTheViewsCycle) {
    package_ = (fs::path(dir_) / "names.zpk").string();
    // The names separate the possible orders: plain text order would put f10 before f2, and a
    // case-sensitive one would put F3 ahead of the lower-case names.
    ASSERT_TRUE(BuildPackage(
        package_,
        {{"f10", "a"}, {"g", "bb"}, {"f2", "ccc"}, {"f1", "d"}, {"F3", "e"}, {"f20", "ff"}}));
    Open();
    CTableDialog dialog(frame_->GetDocument());
    dialog.show();
    const int n = ItemCount(dialog) - 3;
    dialog.item_list()->selectRow(n + 1);
    QHeaderView* header = dialog.raw_table()->horizontalHeader();
    const int rows = dialog.raw_table()->model()->rowCount();
    // Reads the column afresh from the model at each call, so it gives the order after the latest
    // click.
    auto column = [&](int c) {
        QStringList texts;
        for (int row = 0; row < rows; ++row) texts << Raw(dialog, row, c);
        return texts;
    };
    const QStringList slot_order = column(0);
    QStringList ascending = slot_order, descending = slot_order;
    std::sort(ascending.begin(), ascending.end());
    // Sorting through reverse iterators leaves the list in descending order.
    std::sort(descending.rbegin(), descending.rend());
    ASSERT_EQ(slot_order, ascending);  // slot order is ascending slots

    // "HET Hash" is no sort key.
    emit header->sectionClicked(1);
    EXPECT_EQ(dialog.sort_state(), 0);
    EXPECT_EQ(Header(dialog, 1), QStringLiteral("HET Hash"));
    // "HET No" is the remembered column: one click sorts ascending, the next descending.
    emit header->sectionClicked(0);
    EXPECT_EQ(Header(dialog, 0), QStringLiteral("HET No \u2191"));
    EXPECT_EQ(column(0), ascending);
    emit header->sectionClicked(0);
    EXPECT_EQ(Header(dialog, 0), QStringLiteral("HET No \u2193"));
    EXPECT_EQ(column(0), descending);
    emit header->sectionClicked(0);  // back to slot order
    EXPECT_EQ(Header(dialog, 0), QStringLiteral("HET No"));

    // "File Name": the first click only picks the column; then natural order up and down; then
    // slot order again without an arrow.
    emit header->sectionClicked(9);
    EXPECT_EQ(Header(dialog, 9), QStringLiteral("File Name"));
    EXPECT_EQ(column(0), slot_order);
    // The list file's row (named or not) is not one of ours.
    auto not_ours = [](const QString& name) {
        // Filtering keeps the relative order of the remaining names, so the sort can be checked
        // without knowing where the list file's row lands.
        return !QStringList{"f1", "f2", "F3", "f10", "f20", "g"}.contains(name);
    };
    emit header->sectionClicked(9);
    EXPECT_EQ(Header(dialog, 9), QStringLiteral("File Name \u2191"));
    QStringList names = column(9);
    names.removeIf(not_ours);
    EXPECT_EQ(names, (QStringList{"f1", "f2", "F3", "f10", "f20", "g"}));
    emit header->sectionClicked(9);
    EXPECT_EQ(Header(dialog, 9), QStringLiteral("File Name \u2193"));
    names = column(9);
    names.removeIf(not_ours);
    EXPECT_EQ(names, (QStringList{"g", "f20", "f10", "F3", "f2", "f1"}));
    emit header->sectionClicked(9);
    EXPECT_EQ(Header(dialog, 9), QStringLiteral("File Name"));
    EXPECT_EQ(column(0), slot_order);
    // Sorting is for the hash table only.
    dialog.item_list()->selectRow(0);
    emit header->sectionClicked(9);
    // Column 9 is still the remembered one, so a click that counted would have started an
    // ascending sort; a state of 0 shows it was ignored.
    EXPECT_EQ(dialog.sort_state(), 0);
    EXPECT_EQ(dialog.sort_column(), 9);
}

// A snapshot as a damaged package could leave it: every text stays inside what it holds.
TEST(TableSnapshotTest, DamagedCopiesGiveBoundedTexts) {
    // Filled in by hand and passed straight to the text functions, without a package or a dialog,
    // so that its counts can contradict the sizes of its arrays.
    TableSnapshot s;
    s.has_archive = true;
    s.has_het = true;
    s.het.hash_table_size = 9;  // more slots than the copies hold
    // Slot 0 points to row 0 and slot 2 to row 1. Slot 1 has an index of all ones, slot 3 points
    // to row 57 of two, and slot 4 has a tag but no index; these three must give no row.
    s.het.tags = {0x81, 0x80, 0x90, 0x99, 0x00};
    s.het.indexes = {0, 0xFFFFFFFF, 1, 57};
    s.rows.resize(2);
    s.rows[0].name = "a";
    s.rows[0].flags = 0x80000000;
    s.rows[1].name = "big";
    s.rows[1].flags = 0x80000200;
    // Needs more than 32 bits. The row's position keeps the low 32, 0x23456789, while the raw
    // table's column 4 shows the full 123456789.
    s.rows[1].offset = 0x123456789;
    s.has_bitmap = true;
    s.piece_count = 10;  // the bitmap holds only three
    s.piece_size = 16384;
    s.bitmap = {1, 0x12, 2};
    s.has_digests = true;
    s.digests.assign(5 * 16, 0xAB);  // four pieces and the digest of digests

    const std::vector<EntryRow> rows = CollectRows(s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].slot, 0u);
    EXPECT_EQ(rows[1].slot, 2u);
    EXPECT_EQ(rows[1].position, 0x23456789u);

    const std::vector<std::string> map = BitmapLines(s);
    // Five headings and one map line. Of the ten pieces claimed, the three held are shown, and
    // 0x12, too large for one hex digit, appears as '?'.
    ASSERT_EQ(map.size(), 6u);
    EXPECT_EQ(map[5], "0000000000-0000100000 1?2");

    // Pieces that run past the digest table stop at its end (pieces 2 and 3 only).
    FileDetail detail;
    detail.opened = true;
    detail.piece_size = 16384;
    detail.first_piece = 2;
    detail.piece_count = 50;
    std::vector<std::string> info = FileInfoLines(s, rows[1], detail);
    // Pieces 2 and 3 become rows 00000000 and 00000001, so the heading is third from the end
    // although 50 pieces were asked for.
    ASSERT_EQ(info.back().substr(0, 9), "00000001 ");
    EXPECT_EQ(info[info.size() - 3], "*** Raw File MD5 ***");
    // Extreme values for the bounds check: in 32 bits 0xFFFFFFFF + 1 wraps to 0, which would bring
    // piece 0 back into range. The heading must stay last, with no rows under it.
    detail.first_piece = 0xFFFFFFFF;
    detail.piece_count = 0xFFFFFFFF;
    info = FileInfoLines(s, rows[1], detail);
    EXPECT_EQ(info.back(), "*** Raw File MD5 ***");
    // A row index outside the rows gives no texts at all.
    EXPECT_TRUE(FileInfoLines(s, EntryRow{3, 57, 0}, detail).empty());
    EXPECT_EQ(RawCell(s, EntryRow{3, 57, 0}, 9), "");
    EXPECT_EQ(RawCell(s, EntryRow{7, 1, 0}, 1), "00");  // a slot past the tags
    EXPECT_EQ(RawCell(s, rows[1], 4), "123456789");
    // Two rows make five items, 0 to 4, so 99 is past the end and gives empty text. Item 3 is the
    // hash table, and the null pointer passed as its address prints as sixteen zeros.
    EXPECT_EQ(ItemText(s, rows, 99, nullptr), "");
    EXPECT_EQ(ItemText(s, rows, 3, nullptr), "0000000000000000: Hash Table");

    // Index bits outside 1..32 never reach a row: the copy leaves those indexes all ones.
    s.het.indexes = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // An index of all ones means no row, even in slots whose tags are set.
    EXPECT_TRUE(CollectRows(s).empty());

    // The detail of lines of any length keeps its rows inside the text it was given.
    for (const std::string& line :
         {std::string(), std::string("0000000000-0000100000 "), std::string("garbage"),
          "0000000000-0000100000 " + std::string(70, '1')}) {
        // The inputs are an empty line, a range without digits, a text too short to hold a range,
        // and 70 digits where a line has room for 64. The rule must be there in each case.
        const std::string text = BlockDetailText(line);
        EXPECT_NE(text.find(std::string(96, '=')), std::string::npos);
    }
}

}  // namespace
}  // namespace zpk::ui
