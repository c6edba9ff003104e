// Flushing a package: the list file, then the tables and the tail of the file in the order
// the format lays it out (tables behind the data, zero fill to a whole piece, MD5 piece
// table, bitmap), with the header written before the pieces are digested so that piece 0
// covers the final header.
#include "flush_archive.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "file_entry.h"
#include "het_bet_tables.h"
#include "listfile.h"
#include "open_archive.h"
#include "package_io.h"
#include "package_journal.h"
#include "parallel_for.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "try_resize.h"

namespace {

using zpk::Fail;

// Bytes read per step while the pieces are digested, whatever the piece size.
constexpr size_t kDigestReadSize = 1 << 20;

// The MD5 of every piece of [0, end) (end a multiple of the piece size), then the MD5 of
// those digests, as one table. The pieces are digested on every core, a run of whole pieces (or
// one large piece in fixed blocks) at a time, so a large piece size never asks for a large
// buffer; the table is the same whatever the thread count.
bool DigestPieces(TNZPKArchive* ha, uint64_t end, uint32_t piece_size, uint64_t pieces,
                  std::vector<uint8_t>* table) {
    if (piece_size == 0 || pieces > end / piece_size || pieces * piece_size != end)
        return Fail(zpk::ERROR_FILE_CORRUPT);
    if (!TryResize(*table, static_cast<size_t>((pieces + 1) * 16))) return false;
    const uint64_t per_run = std::max<uint64_t>(1, kDigestReadSize / piece_size);
    const uint64_t runs = (pieces + per_run - 1) / per_run;
    std::atomic<uint32_t> first_error{0};
    ParallelFor(static_cast<size_t>(runs), [&](size_t run) {
        if (first_error.load() != 0) return;
        thread_local std::vector<uint8_t> block;
        const size_t block_size = static_cast<size_t>(std::min<uint64_t>(kDigestReadSize, end));
        if (block.size() < block_size && !TryResize(block, block_size)) {
            first_error = zpk::ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        const uint64_t first = run * per_run;
        const uint64_t last = std::min(pieces, first + per_run);
        auto fail = [&] {
            uint32_t none = 0;
            const uint32_t e = zpk::GetLastError();
            first_error.compare_exchange_strong(none, e != 0 ? e : zpk::ERROR_FILE_CORRUPT);
        };
        if (piece_size <= block.size()) {
            // Whole pieces: one read for the run, then a digest per piece.
            const size_t len = static_cast<size_t>((last - first) * piece_size);
            if (!PackageReadAt(ha, first * piece_size, block.data(), len)) return fail();
            for (uint64_t p = first; p < last; ++p) {
                if (!CalculateMD5(block.data() + (p - first) * piece_size, piece_size,
                                  table->data() + p * 16)) {
                    return fail();
                }
            }
            return;
        }
        // One large piece, read in blocks.
        MD5Context md5;
        if (!md5.Init()) return fail();
        for (uint64_t pos = first * piece_size, left = piece_size; left != 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            if (!PackageReadAt(ha, pos, block.data(), n) || !md5.Update(block.data(), n))
                return fail();
            pos += n;
            left -= n;
        }
        if (!md5.Final(table->data() + first * 16)) fail();
    });
    if (first_error.load() != 0) return Fail(first_error.load());
    return CalculateMD5(table->data(), static_cast<size_t>(pieces * 16),
                        table->data() + pieces * 16);
}

// A bitmap kept across the flush keeps its missing marks (0: cleared or absent data stays
// absent) and its verified ones. A failed mark (2) of a piece that the writer changed since
// the last flush may have been measured against bytes that are gone: a verified read between
// a change and the flush (a renamed file's re-keyed sectors, the gap written before a new file
// over the old tables) finds the piece unlike the old table. When such a piece's digest
// changed, the new table describes the bytes the writer left, so it is verified now. A failed
// piece that nobody wrote keeps its mark: its new digest only repeats the damage.
void ClearStaleFailedMarks(uint8_t* bitmap, uint32_t n, const std::vector<uint8_t>& previous,
                           const std::vector<uint8_t>& current, const std::vector<bool>& written) {
    if (previous.size() < 32 || previous.size() % 16 != 0) return;
    const size_t previous_pieces = previous.size() / 16 - 1;
    const size_t limit =
        std::min<size_t>({n, previous_pieces, current.size() / 16, written.size()});
    for (size_t i = 0; i < limit; ++i) {
        if (bitmap[i] == ZPK_PIECE_FAILED && written[i] &&
            std::memcmp(previous.data() + i * 16, current.data() + i * 16, 16) != 0) {
            bitmap[i] = ZPK_PIECE_VERIFIED;
        }
    }
}

// A missing piece (bitmap 0: a package rebuilt from its backup, cleared data) holds zeros or
// holes, not its bytes. When no write touched it since the last flush its digest stays the one
// of the bytes it is to hold, so that a merge can still fill and verify it; digesting the holes
// would make it unrepairable. Only with a bitmap that the flush keeps (one byte per piece).
bool KeepMissingDigests(const uint8_t* bitmap, uint32_t n, const std::vector<uint8_t>& previous,
                        const std::vector<bool>& written, std::vector<uint8_t>* table) {
    if (bitmap == nullptr || previous.size() < 32 || previous.size() % 16 != 0) return true;
    const size_t limit = std::min<size_t>(n, previous.size() / 16 - 1);
    bool kept = false;
    for (size_t i = 0; i < limit; ++i) {
        if (bitmap[i] == ZPK_PIECE_MISSING && (i >= written.size() || !written[i])) {
            std::memcpy(table->data() + i * 16, previous.data() + i * 16, 16);
            kept = true;
        }
    }
    return !kept || CalculateMD5(table->data(), size_t(n) * 16, table->data() + size_t(n) * 16);
}

}  // namespace

bool SaveFileTables(TNZPKArchive* ha) ZPK_UNCHECKED_PACKAGE_CHANGE {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);
    ZPKPackageHeader& h = ha->Header;
    const uint32_t piece_size = h.dwMD5PieceSize;
    if (piece_size == 0) return Fail(zpk::ERROR_FILE_CORRUPT);
    // The digests of missing pieces are read before the new tables may cover the old piece
    // table. A table that cannot be read keeps nothing, as before.
    const bool has_missing =
        ha->pbBitmap != nullptr && std::find(ha->pbBitmap, ha->pbBitmap + ha->dwBitmapSize,
                                             ZPK_PIECE_MISSING) != ha->pbBitmap + ha->dwBitmapSize;
    if (has_missing && !SFileLoadMd5(ha)) zpk::SetLastError(0);

    // 1-2: the tables behind the last stored data, each followed by its raw-chunk digests.
    const uint64_t data_end = ComputeDataEnd(ha);
    uint64_t tables_end = 0;
    if (!WriteStoredTables(ha, data_end, &tables_end)) return false;

    // 3: cut behind the BET digests, zero-fill to the next whole piece.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (ha->HeaderPos > kMax - piece_size || tables_end > kMax - piece_size - ha->HeaderPos) {
        return Fail(zpk::ERROR_FILE_CORRUPT);
    }
    const uint64_t end = ha->HeaderPos + tables_end;
    const uint64_t p = (end + piece_size - 1) / piece_size * piece_size;
    const uint64_t pieces = p / piece_size;
    if (pieces > std::numeric_limits<uint32_t>::max()) return Fail(zpk::ERROR_FILE_CORRUPT);
    if (!PackageSetSize(ha, end) || !PackageSetSize(ha, p)) return false;

    // 4-5: piece geometry, header digest, header.
    h.MD5TablePos64 = p;
    h.ArchieveSize = p;
    h.MD5TableSize64 = (pieces + 1) * 16;
    h.BitmapPos64 = p + h.MD5TableSize64;
    h.BitmapSize64 = pieces;
    if (!ZPKUpdateHeaderDigest(&h)) return false;
    uint8_t header_bytes[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(h, header_bytes);
    if (!PackageWriteAt(ha, ha->HeaderPos, header_bytes, sizeof(header_bytes))) return false;

    // 6: piece digests over [0, P), the header just written included.
    std::vector<uint8_t> table;
    if (!DigestPieces(ha, p, piece_size, pieces, &table)) return false;
    if (ha->dwBitmapSize == pieces &&
        !KeepMissingDigests(ha->pbBitmap, static_cast<uint32_t>(pieces), ha->PieceMD5Table,
                            ha->PiecesWrittenSinceFlush, &table)) {
        return false;
    }
    if (!PackageWriteAt(ha, p, table.data(), table.size())) return false;
    const std::vector<uint8_t> previous = std::move(ha->PieceMD5Table);
    ha->PieceMD5Table = std::move(table);

    // 7: the bitmap in memory when it has one byte per piece, else a new one of verified
    // pieces.
    const uint32_t n = static_cast<uint32_t>(pieces);
    if (ha->pbBitmap == nullptr || ha->dwBitmapSize != n) {
        std::vector<uint8_t> fresh;
        try {
            fresh.assign(n, 1);
        } catch (const std::bad_alloc&) {
            return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
        }
        if (ha->pBitmapMapView != nullptr) {
            munmap(ha->pBitmapMapView, ha->cbBitmapMapView);
            ha->pBitmapMapView = nullptr;
            ha->cbBitmapMapView = 0;
        }
        ha->BitmapBuffer = std::move(fresh);
        ha->pbBitmap = ha->BitmapBuffer.data();
        ha->dwBitmapSize = n;
        ha->bBitmapWritable = 1;
    } else {
        ClearStaleFailedMarks(ha->pbBitmap, n, previous, ha->PieceMD5Table,
                              ha->PiecesWrittenSinceFlush);
    }
    ha->dwBitmapPieceCount = n;
    if (n != 0 && !PackageWriteAt(ha, h.BitmapPos64, ha->pbBitmap, n)) return false;
    ha->PiecesWrittenSinceFlush.clear();

    ha->dwFlags &= ~NZPK_FLAG_CHANGED;
    return true;
}

bool SFileFlushArchive(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha)) return Fail(zpk::ERROR_INVALID_HANDLE);
    const uint32_t pending = ha->dwFlags & (NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED);
    // Nothing left to write: a change whose tables were written but not yet committed (its
    // commit failed) is committed now.
    if (pending == 0) return ha->IsReadOnly() || CommitPackageChange(ha);
    if (ha->IsReadOnly()) return Fail(zpk::ERROR_ACCESS_DENIED);

    // The first error wins: a list file that could not be saved fails the flush even when the
    // tables are then written (they must be, so that the package stays consistent).
    uint32_t error = 0;
    if (ha->dwFlags & NZPK_FLAG_LISTFILE_CHANGED) {
        const uint32_t e = SaveListFile(ha);
        if (e != 0) error = e;
    }
    if (ha->dwFlags & NZPK_FLAG_CHANGED) {
        zpk::SetLastError(0);
        if (!SaveFileTables(ha) && error == 0) {
            error = zpk::GetLastError() != 0 ? zpk::GetLastError() : zpk::ERROR_CAN_NOT_COMPLETE;
        }
    }
    if (error != 0) return Fail(error);
    // The flushed state is the one a rollback returns to from now on.
    return CommitPackageChange(ha);
}
