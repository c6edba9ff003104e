// The table viewer's copies and texts.
#include "models/table_snapshot.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "services/natural_order.h"
#include "services/package_context.h"

namespace zpk::ui {

namespace {

// The two numbers are the 1-based places of the format string and of the first value after it;
// with them the compiler checks each call's values against its format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs, which can be more than the buffer holds.
    // A 300-character result is therefore cut to 255 characters below, and an error (negative) or
    // an empty text gives an empty string.
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length <= 0) return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof(buffer) - 1));
}

// A labelled text row: the label padded with blanks to 25 characters, then the value.
std::string Labelled(const std::string& label, const std::string& value) {
    std::string text = label;
    // "Map Offset:" has 11 characters and gets 14 blanks. A label of 25 or more gets none, and the
    // value follows it directly; the test also keeps the subtraction from wrapping.
    if (text.size() < 25) text.append(25 - text.size(), ' ');
    return text + value;
}

// High half first, each padded to eight digits: 0x123456789 gives "00000001-23456789".
std::string Halves(uint64_t value) {
    return Format("%08" PRIX32 "-%08" PRIX32, static_cast<uint32_t>(value >> 32),
                  static_cast<uint32_t>(value));
}

// Hexadecimal, then the same value in decimal: 512 gives "00000200 (512)".
std::string Twice(uint32_t value) { return Format("%08" PRIX32 " (%" PRIu32 ")", value, value); }

// Reads exactly 16 bytes, so the caller must own that many from `bytes` on. Each pair is followed
// by a blank, the last one too, which makes 48 characters.
std::string SpacedDigest(const uint8_t* bytes) {
    std::string text;
    for (int i = 0; i < 16; ++i) text += Format("%02X ", bytes[i]);
    return text;
}

// The one place where a row index is turned into a file row. The pointer leads into the snapshot's
// own vector and lasts until that vector changes; null means that the index lies outside the
// table.
const ZPKRawFileRow* RowOf(const TableSnapshot& snapshot, const EntryRow& row) {
    return row.row < snapshot.rows.size() ? &snapshot.rows[row.row] : nullptr;
}

const std::string& NameOf(const TableSnapshot& snapshot, const EntryRow& row) {
    // Static because a reference is returned: it must still be valid after the call when the row
    // has no entry.
    static const std::string kNone;
    const ZPKRawFileRow* r = RowOf(snapshot, row);
    return r != nullptr ? r->name : kNone;
}

}  // namespace

TableSnapshot TakeTableSnapshot(services::CPackageContext& context) {
    TableSnapshot snapshot;
    context.ReadArchive([&snapshot](TNZPKArchive* archive) {
        if (archive == nullptr) return;
        // The header decides: without it the snapshot stays empty and has_archive false, which
        // makes ItemText, BitmapLines and FileInfoLines return nothing.
        if (!ZPKCopyRawHeader(archive, &snapshot.header)) return;
        snapshot.has_archive = true;
        // A HET table that can't be copied doesn't end the work; the header, the rows and the
        // bitmap are still shown, and CollectRows returns no rows.
        snapshot.has_het = ZPKCopyRawHetTable(archive, &snapshot.het);
        // After a failed copy no partly filled rows may stay. With an empty vector RowOf returns
        // null for each index.
        if (!ZPKCopyRawFileRows(archive, &snapshot.rows)) snapshot.rows.clear();
        // The counts are tested after the call that fills them. A bitmap without pieces or with
        // pieces of size zero counts as none, and BitmapLines then stops after the map's offset.
        snapshot.has_bitmap = ZPKCopyBitmap(archive, &snapshot.bitmap, &snapshot.piece_count,
                                            &snapshot.piece_size, &snapshot.last_piece_size) &&
                              snapshot.piece_count != 0 && snapshot.piece_size != 0;
    });
    return snapshot;
}

bool LoadPieceDigests(services::CPackageContext& context, TableSnapshot* snapshot) {
    // A loaded table is kept, so later calls cost nothing. After a failure the flag stays false
    // and the next call tries again.
    if (snapshot->has_digests) return true;
    context.ReadArchive([snapshot](TNZPKArchive* archive) {
        if (archive != nullptr)
            snapshot->has_digests = ZPKCopyPieceDigests(archive, &snapshot->digests);
    });
    return snapshot->has_digests;
}

std::vector<EntryRow> CollectRows(const TableSnapshot& snapshot) {
    std::vector<EntryRow> out;
    if (!snapshot.has_het) return out;
    const ZPKRawHetTable& het = snapshot.het;
    // The slot count is a stored number and need not match the two arrays. The smallest of the
    // three bounds the loop, so a count of 1000 with 800 tags and 900 indexes reads 800 slots.
    const size_t slots =
        std::min<size_t>({het.hash_table_size, het.tags.size(), het.indexes.size()});
    for (size_t slot = 0; slot < slots; ++slot) {
        // A zero tag marks a slot that holds no file; its index is not looked at.
        if (het.tags[slot] == 0) continue;
        const uint32_t row = het.indexes[slot];
        // With 10 rows an index of 0xFFFFFFFF or of 10 is dropped here, before it is used to read
        // the row's offset below.
        if (row >= snapshot.rows.size()) continue;
        // The cast keeps the low 32 bits of the offset: 0x100000200 is stored as 0x200.
        out.push_back(
            {static_cast<uint32_t>(slot), row, static_cast<uint32_t>(snapshot.rows[row].offset)});
    }
    return out;
}

void SortItemRows(const TableSnapshot& snapshot, std::vector<EntryRow>* rows) {
    // std::sort keeps no order between equal names, so two rows whose names differ in case alone
    // may come out either way round. An entry without a file row counts as an empty name and goes
    // to the front.
    std::sort(rows->begin(), rows->end(), [&snapshot](const EntryRow& a, const EntryRow& b) {
        return strncasecmp(NameOf(snapshot, a).c_str(), NameOf(snapshot, b).c_str(), 250) < 0;
    });
}

// Must stay in step with the switch in SortRawRows: a column allowed here without a case of its
// own there would be sorted by name.
bool IsSortableRawColumn(int column) {
    return column == 0 || column == 2 || column == 4 || column == 9;
}

void SortRawRows(const TableSnapshot& snapshot, int column, bool descending,
                 std::vector<EntryRow>* rows) {
    if (!IsSortableRawColumn(column)) return;
    // Gives a three-way result instead of a plain "less", so that one comparison can serve both
    // directions below.
    auto compare = [&snapshot, column](const EntryRow& a, const EntryRow& b) -> int {
        switch (column) {
            case 0:
                return a.slot < b.slot ? -1 : a.slot > b.slot ? 1 : 0;
            case 2:
                return a.row < b.row ? -1 : a.row > b.row ? 1 : 0;
            case 4:
                return a.position < b.position ? -1 : a.position > b.position ? 1 : 0;
            default:
                // Reached for column 9 alone, as the check at the top lets only 0, 2, 4 and 9
                // through.
                return services::CompareNatural(NameOf(snapshot, a), NameOf(snapshot, b));
        }
    };
    std::sort(rows->begin(), rows->end(),
              [&compare, descending](const EntryRow& a, const EntryRow& b) {
                  // Descending swaps the two rows instead of negating the result. Negating would
                  // make equal rows each come before the other, which breaks the strict order
                  // std::sort relies on.
                  return descending ? compare(b, a) < 0 : compare(a, b) < 0;
              });
}

// With three items, index 0 is the header, 1 to 3 are the items, 4 is the hash table, 5 is the
// bitmap, and 6 or more gives an empty text.
std::string ItemText(const TableSnapshot& snapshot, const std::vector<EntryRow>& items,
                     size_t index, const void* het_address) {
    if (!snapshot.has_archive) return {};
    const size_t n = items.size();
    if (index == 0) return Format("%08" PRIX64 ": %s", uint64_t{0}, "ZPK Header");
    if (index <= n) {
        // The header takes index 0, so the items are shifted by one.
        const EntryRow& item = items[index - 1];
        const ZPKRawFileRow* row = RowOf(snapshot, item);
        // An item without a file row is shown as a file with an empty name.
        const bool directory = row != nullptr && (row->flags & NZPK_FILE_DIRECTORY) != 0;
        // Only the slot number goes through Format. The name is joined on as a string, so a long
        // path is not cut at Format's 255 characters.
        return Format("%08" PRIX32 ": ", item.slot) + (directory ? "Path \"" : "File \"") +
               NameOf(snapshot, item) + "\"";
    }
    // "%p" of the platform: sixteen upper-case hex digits.
    if (index == n + 1) {
        return Format("%016" PRIXPTR ": %s", reinterpret_cast<uintptr_t>(het_address),
                      "Hash Table");
    }
    // The bitmap has no address to show; its row prints sixteen zeros.
    if (index == n + 2) return Format("%016" PRIXPTR ": %s", uintptr_t{0}, "ZPK Bitmap");
    return {};
}

// The quoted "ZPK2" is fixed text, and only the number before it is read from the header.
// Positions and sizes of 64 bits are split by Halves, most 32-bit fields go through Twice, and
// each digest must be a 16-byte field for SpacedDigest.
ParameterRows HeaderRows(const ZPKRawHeader& h) {
    return {
        {"Signature", Format("%08" PRIX32 " \"ZPK2\"", h.magic)},
        {"Header Size", Twice(h.header_size)},
        {"Archive Size", Format("%08" PRIX64 " (%" PRIu64 ")", h.archive_size, h.archive_size)},
        {"Format Version", Twice(h.format_version)},
        {"Sector Size", Twice(h.sector_shift)},
        {"Block Table Offset", Halves(h.bet_position)},
        {"Block Table Size", Halves(h.bet_size)},
        {"Hash Table Offset", Halves(h.het_position)},
        {"Hash Table Size", Halves(h.het_size)},
        {"MD5 Table Offset", Halves(h.md5_table_position)},
        {"MD5 Table Size", Halves(h.md5_table_size)},
        {"Bitmap Offset", Halves(h.bitmap_position)},
        {"Bitmap Size", Halves(h.bitmap_size)},
        {"MD5 Piece Size", Twice(h.piece_size)},
        {"Raw Chunk Size", Twice(h.raw_chunk_size)},
        {"Block Table MD5", SpacedDigest(h.bet_md5)},
        {"Hash Table MD5", SpacedDigest(h.het_md5)},
        {"ZPK Header MD5", SpacedDigest(h.header_md5)},
        {"ZPK Patch Base MD5", SpacedDigest(h.patch_base_tag)},
        {"ZPK Patched MD5", SpacedDigest(h.patched_tag)},
    };
}

// Prints the numbers as they are stored. They are not compared with the copied arrays here;
// CollectRows does that for the slots it reads.
ParameterRows HashTableRows(const ZPKRawHetTable& het) {
    return {
        {"Hash Table Size", Twice(het.hash_table_size)},
        {"Hash Entry Size", Twice(het.hash_bits)},
        {"Maximum File Count", Twice(het.max_file_count)},
        {"Index Size Total", Twice(het.index_bits_total)},
        {"Index Size Extra", Twice(het.index_bits_extra)},
        {"Index Size", Twice(het.index_bits)},
    };
}

// The place in the array is the column number that RawCell and SortRawRows switch on, so a new or
// moved column must change in all of them. A number out of range gives an empty name.
const char* RawColumnName(int column) {
    static const char* const kNames[kRawColumns] = {
        "HET No",    "HET Hash",  "Block Index", "Block Hash", "File Pos",
        "File Size", "Cmpr Size", "Flags",       "MD5",        "File Name"};
    return column >= 0 && column < kRawColumns ? kNames[column] : "";
}

int RawColumnWidth(int column) {
    static const int kWidths[kRawColumns] = {80, 80, 110, 130, 70, 80, 80, 80, 240, 300};
    return column >= 0 && column < kRawColumns ? kWidths[column] : 0;
}

std::string RawCell(const TableSnapshot& snapshot, const EntryRow& row, int column) {
    const ZPKRawFileRow* r = RowOf(snapshot, row);
    if (r == nullptr) return {};
    // The slot is checked against the tag array apart from the row check above, since the two
    // indexes bound different arrays; out of range it shows as 00.
    const uint8_t tag =
        row.slot < snapshot.het.tags.size() ? snapshot.het.tags[row.slot] : uint8_t{0};
    switch (column) {
        case 0:
            return Format("%08" PRIX32, row.slot);
        case 1:
            return Format("%02X", tag);
        case 2:
            return Format("%08" PRIX32, row.row);
        case 3:
            // Not padded, unlike the other numbers: 0xAB prints as "AB".
            return Format("%" PRIX64, r->name_hash);
        case 4:
            // A zero is shown as a dash here and in the size and flags columns.
            return r->offset == 0 ? "-" : Format("%08" PRIX64, r->offset);
        case 5:
            return r->file_size == 0 ? "-" : Format("%08" PRIX32, r->file_size);
        case 6:
            return r->stored_size == 0 ? "-" : Format("%08" PRIX32, r->stored_size);
        case 7:
            return r->flags == 0 ? "-" : Format("%08" PRIX32, r->flags);
        case 8: {
            std::string text;
            // No blanks between the pairs, unlike SpacedDigest: 32 characters in all.
            for (uint8_t byte : r->md5) text += Format("%02X", byte);
            return text;
        }
        case 9:
            return r->name.empty() ? "-" : r->name;
        default:
            return {};
    }
}

std::vector<std::string> BitmapLines(const TableSnapshot& snapshot) {
    std::vector<std::string> lines;
    if (!snapshot.has_archive) return lines;
    // The title, two values, a blank and the map's title make rows 0 to 4. kFirstBlockMapLine
    // depends on that count, so a row added here must change it too.
    lines.push_back("*** ZPK Bitmap Header ***");
    lines.push_back(Labelled("Map Offset:", Halves(snapshot.header.bitmap_position)));
    // Without a usable bitmap there are just two rows and no block map.
    if (!snapshot.has_bitmap) return lines;
    lines.push_back(Labelled("Block Size:", Format("%08" PRIX32 "(%" PRIu32 ")",
                                                   snapshot.piece_size, snapshot.piece_size)));
    lines.push_back("");
    lines.push_back("*** ZPK Block Map ***");
    // One digit per piece the bitmap really holds; a label of 1 MiB per 64 pieces.
    const size_t pieces = std::min<size_t>(snapshot.piece_count, snapshot.bitmap.size());
    uint64_t start = 0;
    std::string line;
    for (size_t piece = 0; piece < pieces; ++piece) {
        if (piece % 64 == 0) {
            // Pushes the line that is now full; at the first piece there is none yet.
            if (!line.empty()) lines.push_back(line);
            // The label is 10 + 1 + 10 + 1 = 22 characters, the number BlockDetailText skips.
            // Piece 64 starts the second line, labelled "0000100000-0000200000 "; the end is the
            // first byte past the line.
            line = Format("%010" PRIX64 "-%010" PRIX64 " ", start, start + 0x100000);
            start += 0x100000;
        }
        const uint8_t byte = snapshot.bitmap[piece];
        // Exactly one character per piece, whatever the byte, because BlockDetailText finds a
        // piece by its place in the line.
        line += byte > 0xF ? '?' : "0123456789ABCDEF"[byte];
    }
    // The last line has no following one to push it. With no pieces at all the line is empty and
    // is left out.
    if (line.size() > 22) lines.push_back(line);
    return lines;
}

std::string BlockDetailText(const std::string& line) {
    std::string out = line;
    const size_t blank = out.find(' ');
    // Moves the digits from column 22 to column 32, where the rows below start their digit area
    // after a 32-character prefix: 22 of label and 10 of "(#01)===> ". With 64 digits this fills
    // the 96 characters of the rule.
    if (blank != std::string::npos) out.insert(blank + 1, 10, ' ');
    out += "\n" + std::string(96, '=') + "\n";
    uint64_t start = 0;
    // Reads the line's start back from its label; text that does not begin with a hex number
    // counts from 0.
    if (std::sscanf(line.c_str(), "%10" SCNx64, &start) != 1) start = 0;
    std::string digits = line.size() > 22 ? line.substr(22) : std::string();
    for (size_t i = 0; i < digits.size(); ++i) {
        // One piece spans 0x4000 bytes, 1 MiB / 64. In a line that starts at 0x100000, the third
        // digit (i = 2) gets "0000108000-000010C000 (#03)===> ".
        out += Format("%010" PRIX64 "-%010" PRIX64 " (#%02zu)===> ", start, start + 0x4000, i + 1);
        // Blanks before and after the digit fill 64 columns, so each digit stands under its place
        // in the top line and the rows form a diagonal. Past the 64th digit no blanks follow,
        // which keeps 63 - i from wrapping.
        out.append(i, ' ');
        out += digits[i];
        out.append(i < 63 ? 63 - i : 0, ' ');
        out += '\n';
        start += 0x4000;
    }
    out += std::string(96, '=');
    return out;
}

std::vector<std::string> FileInfoLines(const TableSnapshot& snapshot, const EntryRow& item,
                                       const FileDetail& detail) {
    std::vector<std::string> lines;
    const ZPKRawFileRow* r = RowOf(snapshot, item);
    if (!snapshot.has_archive || r == nullptr) return lines;
    lines.push_back("*** File Information ***");
    lines.push_back(Labelled("File Flags:", Format("%08" PRIX32 " ", r->flags)));
    lines.push_back(
        Labelled("File Size:", Format("%08" PRIX32 "(%" PRIu32 ")", r->file_size, r->file_size)));
    lines.push_back(Labelled("Cmpr Size:",
                             Format("%08" PRIX32 "(%" PRIu32 ")", r->stored_size, r->stored_size)));
    // The name hash in decimal, while RawCell shows it in hexadecimal.
    lines.push_back(Labelled("File Hash:", Format("%" PRIu64, r->name_hash)));
    lines.push_back(Labelled("MD5:", SpacedDigest(r->md5)));
    // The piece values come from opening the file, so without that both rows are left out. 16384
    // prints as "16384 (16KB)"; the division drops the rest, so 512 prints as "512 (0KB)".
    if (detail.opened) {
        lines.push_back(
            Labelled("Data Block Size:", Format("%d (%dKB)", static_cast<int>(detail.piece_size),
                                                static_cast<int>(detail.piece_size / 1024))));
        lines.push_back(
            Labelled("Data Block Count:", Format("%d", static_cast<int>(detail.piece_count))));
    }
    lines.push_back(
        Labelled("Data Block Index:", Format("%08" PRIX32 "(%" PRId32 ")", detail.data_block_index,
                                             static_cast<int32_t>(detail.data_block_index))));
    lines.push_back("");
    lines.push_back("*** Raw File MD5 ***");
    // The title stays even when no digest row follows. The snapshot is const here, so
    // LoadPieceDigests must have run before this call.
    if (!snapshot.has_digests || !detail.opened) return lines;
    // Only pieces of the package whose digest the table holds (its last entry is the digest of
    // the digests, never a piece's).
    const uint64_t table_pieces =
        snapshot.digests.size() >= 16 ? snapshot.digests.size() / 16 - 1 : 0;
    const uint64_t limit = std::min<uint64_t>(snapshot.piece_count, table_pieces);
    for (uint64_t k = 0; k < detail.piece_count; ++k) {
        // Added in 64 bits, so a first piece near the top of 32 bits can't wrap round to a small,
        // wrong piece.
        const uint64_t piece = uint64_t{detail.first_piece} + k;
        // Pieces only go up, so the first one past the limit ends the list. Below it, piece * 16
        // plus 16 bytes lies inside the digests.
        if (piece >= limit) break;
        // The number shown counts from the file's first piece, while the digest is found by the
        // package's piece: package piece 3 is read from bytes 48 to 63.
        lines.push_back(Format("%08" PRIu32 " ", static_cast<uint32_t>(k)) +
                        SpacedDigest(snapshot.digests.data() + piece * 16));
    }
    return lines;
}

}  // namespace zpk::ui
