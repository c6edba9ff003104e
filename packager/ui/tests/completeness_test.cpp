// The completeness bar: its columns from the bitmap, and the dialog of command 33136 as drawn.
#include <QImage>
#include <QPixmap>
#include <set>

#include "dialogs/completeness_dialog.h"
#include "inspector_test_support.h"
#include "models/completeness_bar.h"

namespace zpk::ui {
namespace {

using namespace test_support;

// One bad piece among n: exactly the listed columns are red.
TEST(CompletenessColumnsTest, OneBadPieceReddensExactlyTheColumnsThatCoverIt) {
    struct Case {
        size_t n;
        size_t bad;
        std::set<int> red;  // empty with all_red
        bool all_red = false;
    };
    const Case cases[] = {
        {1, 0, {}, true},     {549, 0, {0, 1}},  {549, 274, {275}},      {549, 548, {549}},
        {550, 0, {0}},        {550, 275, {275}}, {550, 549, {549}},      {551, 0, {0}},
        {551, 275, {275}},    {551, 550, {549}}, {10000, 0, {0}},        {10000, 5000, {275}},
        {10000, 9999, {549}}, {100000, 0, {0}},  {100000, 50000, {275}}, {100000, 99999, {549}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bitmap(c.n, 1);
        bitmap[c.bad] = 2;
        const std::vector<bool> columns = CompletenessColumns(bitmap.data(), bitmap.size());
        ASSERT_EQ(columns.size(), 550u) << c.n;
        for (int x = 0; x < 550; ++x) {
            const bool red = c.all_red || c.red.count(x) != 0;
            EXPECT_EQ(columns[x], !red) << "n " << c.n << " bad " << c.bad << " column " << x;
        }
    }
    // No pieces: nothing to draw; every piece whole: all green; 0 (missing) is not complete.
    EXPECT_TRUE(CompletenessColumns(nullptr, 0).empty());
    const std::vector<uint8_t> whole(100000, 1);
    const std::vector<bool> green = CompletenessColumns(whole.data(), whole.size());
    EXPECT_EQ(std::count(green.begin(), green.end(), true), 550);
    const std::vector<uint8_t> missing = {1, 0, 1};
    const std::vector<bool> mixed = CompletenessColumns(missing.data(), missing.size());
    EXPECT_TRUE(mixed[0]);
    EXPECT_FALSE(mixed[275]);
    EXPECT_TRUE(mixed[549]);
}

constexpr char kMarkPiece[] = R"PY(
import struct, sys
path, k = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    head = f.read(172)
    pos, size = struct.unpack_from('<Q', head, 44)[0], struct.unpack_from('<Q', head, 76)[0]
    f.seek(pos + k)
    f.write(b'\x02')
print(size)
)PY";

using CompletenessDialogTest = WindowTest;

// 'G' for the bar's green, 'R' for its red, '-' for anything else; a screen of six bits per
// channel (as the offscreen one) drops the two low bits.
char ColourAt(const QImage& image, int x, int y) {
    const QRgb pixel = image.pixel(x, y);
    auto near = [pixel](QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) <= 3 &&
               std::abs(qGreen(pixel) - qGreen(colour)) <= 3 &&
               std::abs(qBlue(pixel) - qBlue(colour)) <= 3;
    };
    return near(CPackagerInfoDialog::kGreen) ? 'G' : near(CPackagerInfoDialog::kRed) ? 'R' : '-';
}

TEST_F(CompletenessDialogTest, AGrabShowsRedExactlyWhereThePieceMarkedByPythonLies) {
    // 12 MiB that do not compress: more pieces than columns.
    std::string data(12 << 20, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& c : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    package_ = (fs::path(dir_) / "big.zpk").string();
    ASSERT_TRUE(BuildPackage(package_, {{"big.bin", data}}));
    const int k = 400;
    const QString out =
        RunPython(kMarkPiece, {QString::fromStdString(package_), QString::number(k)});
    const size_t n = out.trimmed().toULongLong();
    ASSERT_GT(n, 550u);
    Open();
    QImage image;
    ASSERT_TRUE(InspectModal(frame_.get(), 33136, [&](QWidget* modal) {
        auto* dialog = dynamic_cast<CPackagerInfoDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Completeness"));
        image = dialog->grab().toImage();
    }));
    ASSERT_FALSE(image.isNull());
    // The columns that cover piece k, from the rule: x*n/550 up to (x+1)*n/550, at least one.
    int reds = 0;
    for (int x = 0; x < 550; ++x) {
        const size_t first = x * n / 550;
        const size_t end = std::max((x + 1) * n / 550, first + 1);
        const bool red = first <= static_cast<size_t>(k) && static_cast<size_t>(k) < end;
        reds += red;
        for (int y : {49, 64, 78}) {
            EXPECT_EQ(ColourAt(image, 40 + x, y), red ? 'R' : 'G')
                << "x " << x << " y " << y << " pixel " << std::hex << image.pixel(40 + x, y);
        }
    }
    EXPECT_GT(reds, 0);
    // Nothing outside the bar's 550 x 30 pixels.
    EXPECT_EQ(ColourAt(image, 39, 64), '-');
    EXPECT_EQ(ColourAt(image, 590, 64), '-');
    EXPECT_EQ(ColourAt(image, 100, 48), '-');
    EXPECT_EQ(ColourAt(image, 100, 79), '-');
}

TEST_F(CompletenessDialogTest, WithoutAPackageOnlyTheTemplateShows) {
    CPackagerInfoDialog dialog(frame_->GetDocument());
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(dialog.paints(), 0);
    EXPECT_EQ(ColourAt(image, 300, 64), '-');
}

}  // namespace
}  // namespace zpk::ui
