/*
 * Maps listed files to the pieces of their packages, then widens pieces to blocks and joins equal
 * neighbours into byte ranges. GenerateRangeList keeps one priority array per package, lowers
 * entries as records cover them, and hands each array to CutPiecesIntoRanges once all records are
 * in. Smaller numbers win at every step, so the order of the records does not change the
 * priorities. A failure in the cutting phase leaves the ranges of earlier packages in the output.
 */
#include "range_list.h"

#include <algorithm>
#include <map>

#include "block_size.h"
#include "platform/errors.h"
#include "services/archive_guard.h"
#include "services/package_context.h"
#include "zpk/archive_interface.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::packager {

namespace {

// Working state of one package while records are applied; priorities has one entry per piece, in
// file order.
struct PackagePieces {
    uint32_t piece_size = 0;
    uint64_t file_size = 0;
    std::vector<uint16_t> priorities;
};

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

uint32_t CutPiecesIntoRanges(const std::vector<uint16_t>& piece_priorities, uint32_t piece_size,
                             uint32_t block_size, uint64_t file_size, const std::string& digest,
                             std::vector<RangeRecord>* ranges) {
    // The remainder test is needed because block sizes need not be powers of two: a block of 2176
    // KiB holds 17 pieces of 128 KiB, but 8.5 of 256 KiB, and is refused for the latter.
    if (!IsPowerOfTwo(piece_size) || piece_size > block_size || block_size % piece_size != 0)
        return ERROR_FILE_CORRUPT;
    const uint64_t per_block = block_size / piece_size;
    const uint64_t pieces = piece_priorities.size();
    // Rounds up so a partly filled last block counts: 10 pieces at 4 per block give 3 blocks. No
    // pieces give no blocks and no ranges.
    const uint64_t blocks = (pieces + per_block - 1) / per_block;
    std::vector<uint16_t> block_priority(blocks, kUncoveredPriority);
    for (uint64_t piece = 0; piece < pieces; ++piece) {
        uint16_t& block = block_priority[piece / per_block];
        // One urgent piece makes its whole block urgent: pieces 7, 2, 65534, 65534 give a block of
        // priority 2.
        block = std::min(block, piece_priorities[piece]);
    }
    for (uint64_t first = 0; first < blocks;) {
        uint64_t last = first;
        while (last + 1 < blocks && block_priority[last + 1] == block_priority[first]) ++last;
        RangeRecord range;
        range.start = first * block_size;
        // The end is exclusive and equals the next range's start. With 32768-byte blocks of
        // priorities 1, 1, 65534 and a file of 70000 bytes, the ranges are 0 to 65536 and 65536 to
        // 70000.
        range.end = last + 1 == blocks ? file_size : (last + 1) * block_size;
        range.priority = block_priority[first];
        range.digest = digest;
        ranges->push_back(std::move(range));
        first = last + 1;
    }
    return 0;
}

uint32_t GenerateRangeList(std::vector<RangeRecord>* ranges,
                           const std::vector<PrivFileRecord>& records,
                           services::CPackageContext& context) {
    services::CPackageArchiveGuard chain(context.GetArchive());
    std::map<std::string, PackagePieces> packages;  // by digest text, in ascending order
    for (const PrivFileRecord& record : records) {
        TNZPKArchive* package = chain.FindArchiveByDigest(record.digest);
        if (package == nullptr) return ERROR_FILE_NOT_FOUND;
        auto [it, inserted] = packages.try_emplace(record.digest);
        PackagePieces& pieces = it->second;
        if (inserted) {
            // The piece count is the header's: the bitmap holds one byte per piece.
            ZPKPackageLayout layout;
            if (!ZPKGetPackageLayout(package, &layout)) return ERROR_FILE_CORRUPT;
            if (!IsPowerOfTwo(layout.piece_size)) return ERROR_FILE_CORRUPT;
            // Bounds the array by the file's real size before it is allocated. A file of 70000
            // bytes with 16384-byte pieces may have at most 4 + 1 = 5 entries.
            if (layout.bitmap_size > layout.file_size / layout.piece_size + 1)
                return ERROR_FILE_CORRUPT;
            pieces.piece_size = layout.piece_size;
            pieces.file_size = layout.file_size;
            pieces.priorities.assign(layout.bitmap_size, kUncoveredPriority);
        }
        ZPKArchiveInterface* archive = GetPackageInterface(package);
        // The lookup is tied to this package's own path, as piece indexes mean nothing in another
        // package of the chain.
        TFileEntry* row = FindEntryInPackage(context.GetArchive(), record.path.c_str(),
                                             archive->GetArchivePath());
        ZPKFileEntryInterface* entry = GetEntryInterface(row);
        if (entry == nullptr) return ERROR_FILE_NOT_FOUND;
        const uint64_t first = entry->GetFirstPieceIndex();
        const uint64_t count = entry->GetPieceCount();
        // Testing first beforehand keeps the subtraction from wrapping, and comparing count with
        // the remainder avoids an overflow in first + count.
        if (first > pieces.priorities.size() || count > pieces.priorities.size() - first)
            return ERROR_FILE_CORRUPT;
        const uint16_t priority = static_cast<uint16_t>(record.priority & 0xFFFF);
        // The minimum settles pieces covered by several records: priorities 5 and 3 leave 3,
        // whichever comes first.
        for (uint64_t piece = first; piece < first + count; ++piece)
            pieces.priorities[piece] = std::min(pieces.priorities[piece], priority);
    }
    // Walking the map keeps each digest's ranges adjacent, as WriteRangeFile requires.
    for (const auto& [digest, pieces] : packages) {
        const uint32_t code = CutPiecesIntoRanges(pieces.priorities, pieces.piece_size,
                                                  GetBlockSizeForFileSize(pieces.file_size),
                                                  pieces.file_size, digest, ranges);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace zpk::packager
