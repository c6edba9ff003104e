#pragma once
// What the table viewer shows, as plain copies of an open package's raw structures (header, HET
// slots, file rows, piece digests, bitmap), and the texts of every list of the viewer made from
// them. Every index in the copies came from a file: each is checked against what the copies
// hold before it is used, so a damaged snapshot gives shorter output, never a bad read.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zpk/packager_edition.h"

namespace zpk::services {
class CPackageContext;
}

namespace zpk::ui {

struct TableSnapshot {
    bool has_archive = false;
    ZPKRawHeader header;
    bool has_het = false;
    ZPKRawHetTable het;
    std::vector<ZPKRawFileRow> rows;  // the file table
    bool has_bitmap = false;
    std::vector<uint8_t> bitmap;
    uint32_t piece_count = 0;  // from the header's geometry
    uint32_t piece_size = 0;
    uint32_t last_piece_size = 0;
    bool has_digests = false;  // the piece digest table, loaded on first need
    std::vector<uint8_t> digests;
};

// Copies the context's open package under the context's lock; an empty snapshot without one.
// The piece digests are left for LoadPieceDigests.
TableSnapshot TakeTableSnapshot(services::CPackageContext& context);
// Loads the piece digest table into the snapshot when it is not there yet; false when the
// package has none that can be used.
bool LoadPieceDigests(services::CPackageContext& context, TableSnapshot* snapshot);

// A used HET slot and the file-table row it points at.
struct EntryRow {
    uint32_t slot = 0;
    uint32_t row = 0;
    uint32_t position = 0;  // low half of the row's data offset
};

// Every slot below the slot count with a non-zero tag whose row lies inside the file table
// (a deleted slot's all-ones index does not), in slot order.
std::vector<EntryRow> CollectRows(const TableSnapshot& snapshot);
// Ascending by name, case-insensitive over at most 250 bytes.
void SortItemRows(const TableSnapshot& snapshot, std::vector<EntryRow>* rows);
// The raw table's sortable columns: 0 slot, 2 row, 4 position, 9 name (natural order).
bool IsSortableRawColumn(int column);
void SortRawRows(const TableSnapshot& snapshot, int column, bool descending,
                 std::vector<EntryRow>* rows);

// Left list: 0 the header, 1..n the item rows, n + 1 the hash table (at `het_address`), n + 2
// the bitmap.
std::string ItemText(const TableSnapshot& snapshot, const std::vector<EntryRow>& items,
                     size_t index, const void* het_address);

using ParameterRows = std::vector<std::pair<std::string, std::string>>;
ParameterRows HeaderRows(const ZPKRawHeader& header);
ParameterRows HashTableRows(const ZPKRawHetTable& het);

inline constexpr int kRawColumns = 10;
// Column names of the raw table and their widths.
const char* RawColumnName(int column);
int RawColumnWidth(int column);
std::string RawCell(const TableSnapshot& snapshot, const EntryRow& row, int column);

// The bitmap view's text rows: rows 0 to 4 are its header, every row from 5 on is one block
// map line of 64 pieces ("?" for a byte above 0xF).
inline constexpr int kFirstBlockMapLine = 5;
std::vector<std::string> BitmapLines(const TableSnapshot& snapshot);
// The detail of one block map line: one row per piece with its byte range.
std::string BlockDetailText(const std::string& line);

// What opening the file by name told: its piece values, and the row the newest package that
// holds it gives for it (0 when none).
struct FileDetail {
    bool opened = false;
    uint32_t piece_size = 0;
    uint32_t piece_count = 0;
    uint32_t first_piece = 0;
    uint32_t data_block_index = 0;
};
// The file view's text rows; the raw MD5 rows only when the snapshot has the digests.
std::vector<std::string> FileInfoLines(const TableSnapshot& snapshot, const EntryRow& row,
                                       const FileDetail& detail);

}  // namespace zpk::ui
