// The read-only copies of a package's raw structures (what the table viewer shows): what they
// hold against the package's own records and bytes, and their bounds over a HET table whose
// header values no longer fit its arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/chain_test_util.h"
#include "zpk/packager_edition.h"
#include "zpk/primitives.h"

using namespace chain_test;

namespace {

// Each test gets its own package of three files, built in a temporary folder and opened through
// the library. The first test compares the copies with two independent sources, the library's live
// structures and the bytes read straight from disk. The second alters the live HET table and
// checks what the copy then returns.
class RawCopiesTest : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests use package_ without
    // checking it.
    void SetUp() override {
        ASSERT_TRUE(BuildPackage(dir_.File("p.zpk"), {{"a.txt", Contents(300, 1)},
                                                      {"dir\\b.txt", Contents(40000, 2)},
                                                      {"c.txt", Contents(70000, 3)}}));
        package_.reset(Open(dir_.File("p.zpk"), true));
        ASSERT_TRUE(package_);
    }
    std::string Bytes() {
        std::ifstream in(dir_.File("p.zpk"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Members are destroyed in reverse order, so package_ is released before dir_; keep this
    // declaration order.
    TempDir dir_;
    PackagePtr package_;
};

TEST_F(RawCopiesTest, TheCopiesHoldWhatThePackageHolds) {
    TNZPKArchive* ha = package_.get();
    const std::string file = Bytes();
    ZPKRawHeader header;
    ASSERT_TRUE(ZPKCopyRawHeader(ha, &header));
    EXPECT_EQ(header.magic, 0x6B707A6Eu);
    EXPECT_EQ(header.header_size, 172u);
    EXPECT_EQ(header.sector_shift, ha->Header.wSectorSize);
    uint64_t bitmap_position = 0;
    // Offset 44 is not a multiple of 8, so the value is copied out rather than read through a cast
    // pointer. The comparison expects the stored byte order to match the host's.
    std::memcpy(&bitmap_position, file.data() + 44, 8);
    EXPECT_EQ(header.bitmap_position, bitmap_position);
    // The digest closes the header: 156 + 16 = 172, the header_size checked above.
    EXPECT_EQ(std::memcmp(header.header_md5, file.data() + 156, 16), 0);

    ZPKRawHetTable het;
    ASSERT_TRUE(ZPKCopyRawHetTable(ha, &het));
    EXPECT_EQ(het.tags.size(), het.hash_table_size);
    EXPECT_EQ(het.indexes.size(), het.hash_table_size);
    std::vector<ZPKRawFileRow> rows;
    ASSERT_TRUE(ZPKCopyRawFileRows(ha, &rows));
    ASSERT_EQ(rows.size(), ha->dwFileTableSize);
    std::set<std::string> names;
    for (uint32_t i = 0; i < rows.size(); ++i) {
        const TFileEntry& row = ha->Rows()[i];
        if (!row.IsInUse()) {
            EXPECT_TRUE(rows[i].name.empty());
            continue;
        }
        // Checks the link both ways: the row names its slot, and that slot's index must lead back
        // to the same row.
        EXPECT_EQ(het.indexes[row.dwHetIndex], i);
        EXPECT_NE(het.tags[row.dwHetIndex], 0);
        EXPECT_EQ(rows[i].offset, row.ByteOffset);
        EXPECT_EQ(rows[i].name_hash, row.FileNameHash);
        EXPECT_EQ(rows[i].file_size, row.dwFileSize);
        EXPECT_EQ(rows[i].stored_size, row.dwCmpSize);
        EXPECT_EQ(rows[i].flags, row.dwFlags);
        EXPECT_EQ(std::memcmp(rows[i].md5, row.md5, 16), 0);
        names.insert(rows[i].name);
    }
    // "dir" was never passed to BuildPackage; it is expected because the folder of dir\b.txt has a
    // row of its own.
    for (const char* name : {"a.txt", "dir\\b.txt", "c.txt", "dir"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }

    // The digests are the pieces' MD5s; loading them reads no piece and marks nothing.
    std::vector<uint8_t> before, after, digests;
    uint32_t count = 0, size = 0, last = 0;
    ASSERT_TRUE(ZPKCopyBitmap(ha, &before, &count, &size, &last));
    ASSERT_EQ(before.size(), count);
    ASSERT_EQ(size, 16384u);
    ASSERT_TRUE(ZPKCopyPieceDigests(ha, &digests));
    // The table holds one digest more than there are pieces; the loop below compares only the
    // first count.
    ASSERT_EQ(digests.size(), (count + 1) * 16u);
    for (uint32_t piece = 0; piece < count; ++piece) {
        uint8_t md5[16];
        // The final piece may be shorter than 16384 bytes, so its digest covers only last bytes.
        const size_t length = piece + 1 == count ? last : size;
        ASSERT_TRUE(CalculateMD5(file.data() + size_t{piece} * size, length, md5));
        EXPECT_EQ(std::memcmp(md5, digests.data() + piece * 16, 16), 0) << piece;
    }
    ASSERT_TRUE(ZPKCopyBitmap(ha, &after, nullptr, nullptr, nullptr));
    EXPECT_EQ(after, before);

    // Cleared first, so that the 6 below can only come from the failing call.
    zpk::SetLastError(0);
    EXPECT_FALSE(ZPKCopyRawHeader(nullptr, &header));
    EXPECT_EQ(zpk::GetLastError(), 6u);
    EXPECT_FALSE(ZPKCopyRawHetTable(ha, nullptr));
    EXPECT_FALSE(ZPKCopyBitmap(nullptr, &after, nullptr, nullptr, nullptr));
}

TEST_F(RawCopiesTest, IndexesThatCannotBeReadStayAllOnes) {
    // This is a reference into the open package, so each change must be undone from saved before
    // the next case and before teardown.
    HetTable& table = *package_->pHetTable;
    const HetTable saved = table;
    ZPKRawHetTable het;
    auto all_ones = [&het] {
        return std::all_of(het.indexes.begin(), het.indexes.end(),
                           [](uint32_t index) { return index == 0xFFFFFFFFu; });
    };
    // The widths tried are none, two that exceed a 32-bit index, and one bit more than a whole
    // entry occupies. The copy must still succeed.
    for (uint32_t bits : {0u, 33u, 64u, saved.dwIndexBitsTotal + 1}) {
        table.dwIndexBits = bits;
        ASSERT_TRUE(ZPKCopyRawHetTable(package_.get(), &het));
        EXPECT_TRUE(all_ones()) << bits;
    }
    table = saved;
    // A slot count beyond the tags copies the slots there are.
    table.dwHashTableSize = static_cast<uint32_t>(saved.Tags.size()) + 1000;
    ASSERT_TRUE(ZPKCopyRawHetTable(package_.get(), &het));
    EXPECT_EQ(het.tags.size(), saved.Tags.size());
    EXPECT_EQ(het.indexes.size(), saved.Tags.size());
    table = saved;
    // An index array cut short: the slots past its end have no index.
    table.IndexArray.Elements.resize(saved.IndexArray.Elements.size() / 2);
    ASSERT_TRUE(ZPKCopyRawHetTable(package_.get(), &het));
    // Rounds down, so a slot with only some of its bits left counts as unreadable. With 5 bytes
    // and 7 bits per entry, 40 / 7 gives 5: slots 0 to 4 are whole, and slot 5 onward must be all
    // ones.
    const size_t readable = table.IndexArray.Elements.size() * 8 / saved.dwIndexBitsTotal;
    for (size_t slot = readable; slot < het.indexes.size(); ++slot) {
        EXPECT_EQ(het.indexes[slot], 0xFFFFFFFFu) << slot;
    }
    table = saved;
}

}  // namespace
