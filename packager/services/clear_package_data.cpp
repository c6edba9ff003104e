/*
 * Zeroes what a package holds apart from chosen files and the package's own tables.
 * ClearPackageData turns the entries and tables into ranges to keep and sorts them; FillGaps then
 * zeroes what lies between them, from the end of the header to the end of the bitmap.
 */
#include "services/clear_package_data.h"

#include <strings.h>

#include <algorithm>
#include <limits>

#include "platform/fail.h"
#include "platform/last_error.h"

namespace zpk::services {

namespace {

constexpr char kListFileName[] = "(listfile)";
constexpr uint64_t kDigestBytesPerChunk = 16;

// Stops at the largest value instead of wrapping, so a damaged position plus size cannot turn into
// a small, plausible end.
uint64_t AddSaturating(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// A range from a stored position and size, cut to the file.
KeepRange Clamped(uint64_t start, uint64_t size, uint64_t file_size) {
    // A start past the file's end gives an empty range at file_size, which keeps nothing.
    const uint64_t begin = std::min(start, file_size);
    return KeepRange{begin, std::min(AddSaturating(start, size), file_size)};
}

}  // namespace

// Ranges with the same start may come in either order, since FillGaps keeps the furthest end it
// has seen.
bool KeepRangeBefore(const KeepRange& a, const KeepRange& b) { return a.start < b.start; }

// Expects ranges sorted by start; they may overlap. With the header ending at 100, a limit of 1000
// and ranges 200-300 and 250-400, the gaps are 100-200 and 400-1000.
bool FillGaps(TNZPKArchive* archive, const ZPKPackageLayout& layout,
              const std::vector<KeepRange>& sorted) {
    if (archive == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const uint64_t bitmap_end = AddSaturating(layout.bitmap_position, layout.bitmap_size);
    if (bitmap_end > layout.file_size) return Fail(ERROR_FILE_CORRUPT);
    const uint64_t limit = bitmap_end;
    // Nothing before the package's own header is touched (it may lie behind other data).
    uint64_t cursor = AddSaturating(layout.header_position, layout.header_size);
    std::vector<KeepRange> gaps;
    auto gap = [&](uint64_t start, uint64_t end) {
        end = std::min(end, limit);
        if (start < end) gaps.push_back({start, end});
    };
    for (const KeepRange& range : sorted) {
        if (range.start > cursor) gap(cursor, range.start);
        // The larger end wins, or a short range inside a longer one would move the cursor back and
        // expose kept bytes.
        cursor = std::max(cursor, range.end);
    }
    gap(cursor, limit);

    // The bitmap bytes of the gaps: zeroed in memory and written (synced) before any data goes.
    std::vector<KeepRange> data;
    bool marks = false;
    uint32_t bitmap_size = 0;
    uint8_t* bitmap = nullptr;
    for (const KeepRange& g : gaps) {
        const uint64_t mark_start = std::max(g.start, layout.bitmap_position);
        const uint64_t mark_end = std::min(g.end, bitmap_end);
        if (mark_start < mark_end) {
            if (bitmap == nullptr) bitmap = SFileGetBitmap(archive, &bitmap_size);
            if (bitmap == nullptr) return false;
            for (uint64_t at = mark_start; at < mark_end; ++at) {
                const uint64_t index = at - layout.bitmap_position;
                if (index < bitmap_size) bitmap[index] = 0;
            }
            marks = true;
        }
        if (g.start < std::min(g.end, layout.bitmap_position))
            data.push_back({g.start, std::min(g.end, layout.bitmap_position)});
        if (std::max(g.start, bitmap_end) < g.end)
            data.push_back({std::max(g.start, bitmap_end), g.end});
    }
    // In this order an interruption leaves data whose marks are cleared, not zeroed data still
    // marked as present.
    if (marks && !SFileWriteBitmap(archive)) return false;
    for (const KeepRange& d : data) {
        if (!ZPKZeroFillPackageRange(archive, d.start, d.end - d.start)) return false;
    }
    return true;
}

bool ClearPackageData(TNZPKArchive* archive, const std::vector<ZPKFileEntryInterface*>& entries) {
    if (archive == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    ZPKPackageLayout layout;
    if (!ZPKGetPackageLayout(archive, &layout)) return false;
    const uint64_t piece = layout.piece_size;
    if (piece == 0) return Fail(ERROR_FILE_CORRUPT);
    const uint64_t file_size = layout.file_size;
    ZPKArchiveInterface* self = GetPackageInterface(archive);
    std::vector<KeepRange> keep;
    // Every entry is checked before anything is written.
    for (ZPKFileEntryInterface* entry : entries) {
        if (entry == nullptr || entry->IsDirectory() != 0 || entry->GetArchive() != self)
            return Fail(ERROR_INVALID_PARAMETER);
        const uint64_t stored = entry->GetCompressedSize();
        const uint64_t chunk = layout.raw_chunk_size;
        // One digest for each started chunk: 40000 stored bytes in chunks of 16384 make 3 chunks
        // and 48 digest bytes.
        const uint64_t digests =
            chunk != 0 ? (stored + chunk - 1) / chunk * kDigestBytesPerChunk : 0;
        const uint64_t start = entry->GetFileOffset();
        const uint64_t extent = stored + digests;
        // A file with no stored bytes that starts on a piece boundary covers no piece.
        if (extent == 0 && start % piece == 0) continue;
        // With pieces of 16384, a start of 20000 and an extent of 40048 give pieces 1 to 3, so
        // bytes 16384 to 65536 and three bitmap bytes are kept.
        const uint64_t first = start / piece;
        const uint64_t last = (AddSaturating(start, extent) - 1) / piece;
        const char* name = entry->GetFileName();
        // The list file keeps its data but adds no bitmap bytes, so its marks stay only where
        // another entry shares its pieces.
        if (name == nullptr || strcasecmp(name, kListFileName) != 0) {
            keep.push_back(
                Clamped(AddSaturating(layout.bitmap_position, first), last - first + 1, file_size));
        }
        // The data rounded out to whole pieces (first * piece never exceeds start).
        keep.push_back(Clamped(first * piece, (last - first + 1) * piece, file_size));
    }
    // The MD5 table's position counts from the file's start, those of the BET and HET tables from
    // the header.
    keep.push_back(Clamped(layout.md5_table_position, layout.md5_table_size, file_size));
    keep.push_back(Clamped(AddSaturating(layout.header_position, layout.bet_position),
                           layout.bet_size, file_size));
    keep.push_back(Clamped(AddSaturating(layout.header_position, layout.het_position),
                           layout.het_size, file_size));
    keep.push_back(Clamped(0, piece, file_size));
    std::sort(keep.begin(), keep.end(), KeepRangeBefore);
    return FillGaps(archive, layout, keep);
}

}  // namespace zpk::services
