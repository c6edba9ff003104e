#include "zpk/package_check.h"

#include <algorithm>
#include <vector>

#include "archive_internal.h"
#include "file_stream.h"
#include "open_archive.h"
#include "parallel_for.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// Bytes of pieces read at once by one worker of the check.
constexpr uint64_t kRunBytes = 256 << 10;

// Reads and checks every piece against the piece digest table, reporting and collecting the
// failed ones and, apart, the missing ones. False when the pieces cannot be walked at all.
bool CheckPieces(TNZPKArchive* ha, ZPKPackageCheckReport* report, std::vector<uint32_t>* failed,
                 std::vector<uint32_t>* missing, uint32_t* total) {
    uint32_t count = 0, size = 0, last = 0;
    if (!SFileGetPieceCount(ha, &count, &size, &last)) {
        report->PiecesUnreadable(ZPKPackageCheckReport::PIECES_NO_GEOMETRY, zpk::GetLastError());
        return false;
    }
    *total = count;
    if (count == 0) return true;
    if (!SFileLoadMd5(ha)) {
        report->PiecesUnreadable(ZPKPackageCheckReport::PIECES_NO_DIGESTS, zpk::GetLastError());
        return false;
    }
    // The largest piece must lie in bytes the stream really holds, so that a damaged or
    // hostile header cannot ask for a buffer beyond the package itself.
    const uint64_t largest = count > 1 ? size : last;
    if (ha->pStream == nullptr || largest > ha->pStream->GetDataEnd()) {
        report->PiecesUnreadable(ZPKPackageCheckReport::PIECES_TOO_LARGE, zpk::ERROR_FILE_CORRUPT);
        return false;
    }
    // Pieces are read and hashed on every core, a run of about kRunBytes at a time (one read and
    // one hold of the package lock per run, not per piece); failures are reported in piece order.
    std::vector<uint8_t> good(count, 0);
    const uint32_t per_run =
        static_cast<uint32_t>(std::max<uint64_t>(1, kRunBytes / std::max<uint64_t>(1, size)));
    const size_t runs = (size_t{count} + per_run - 1) / per_run;
    ParallelFor(runs, [&](size_t run) {
        thread_local std::vector<uint8_t> buffer;
        const uint32_t first = static_cast<uint32_t>(run * per_run);
        const uint32_t n = std::min(per_run, count - first);
        if (!VerifyPieceRun(ha, first, n, &buffer, good.data() + first, MissingMarks::kKeep))
            std::fill(good.begin() + first, good.begin() + first + n, 0);
    });
    // A piece that does not verify while the bitmap still marks it missing holds no data yet
    // (the check kept that mark); any other is damaged.
    uint32_t run_start = 0, run_length = 0;
    auto end_run = [&] {
        if (run_length != 0) report->PiecesMissing(run_start, run_length);
        run_length = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (good[i]) continue;
        if (GetBitmapByte(ha, i, ZPK_PIECE_FAILED) == ZPK_PIECE_MISSING) {
            missing->push_back(i);
            if (run_length != 0 && run_start + run_length == i) {
                ++run_length;
            } else {
                end_run();
                run_start = i;
                run_length = 1;
            }
            continue;
        }
        end_run();
        failed->push_back(i);
        report->PieceFailed(i);
    }
    end_run();
    return true;
}

// The first of `pieces` (sorted) in [first, first + count), or UINT32_MAX.
uint32_t FirstIn(const std::vector<uint32_t>& pieces, uint32_t first, uint32_t count) {
    auto hit = std::lower_bound(pieces.begin(), pieces.end(), first);
    if (count != 0 && hit != pieces.end() && *hit - first < count) return *hit;
    return UINT32_MAX;
}

const char* RowName(TFileEntry& row) {
    const char* name = row.GetFileName();  // the stored name, else a pseudo one; under the lock
    return name != nullptr ? name : "";
}

}  // namespace

bool ZPKCheckPackage(ZPKArchiveInterface* package, ZPKPackageCheckReport* report,
                     ZPKPackageCheckResult* result) {
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(package);
    if (ha == nullptr || report == nullptr || result == nullptr || !IsValidZPKHandle(ha)) {
        return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    }
    *result = ZPKPackageCheckResult{};
    std::vector<uint32_t> failed_pieces, missing_pieces;
    result->pieces_walked =
        CheckPieces(ha, report, &failed_pieces, &missing_pieces, &result->piece_count);
    result->failed_pieces = static_cast<uint32_t>(failed_pieces.size());
    result->missing_pieces = static_cast<uint32_t>(missing_pieces.size());

    // Name the files whose data lies in a failed piece, and check the raw-chunk digests behind
    // every stored file (on every core; reported in row order).
    TFileEntry* rows = ha->Rows();
    const uint32_t limit = rows != nullptr ? std::min(ha->dwFileTableSize, ha->dwMaxFileCount) : 0;
    auto checked = [](const TFileEntry& row) {
        return row.IsInUse() && (row.dwFlags & NZPK_FILE_DIRECTORY) == 0;
    };
    std::vector<uint32_t> raw_codes(limit, 0);
    uint64_t file_size = 0;
    const bool sized = ha->pStream != nullptr && ha->pStream->StreamGetSize(&file_size);
    ParallelFor(limit, [&](size_t i) {
        thread_local std::vector<uint8_t> buffer;
        if (!checked(rows[i])) return;
        raw_codes[i] =
            sized ? VerifyRawDataIn(ha, rows[i].ByteOffset, rows[i].dwCmpSize, file_size, &buffer)
                  : VerifyRawData(ha, rows[i].ByteOffset, rows[i].dwCmpSize);
    });
    for (uint32_t i = 0; i < limit; ++i) {
        TFileEntry& row = rows[i];
        if (!checked(row)) continue;
        bool bad = false;
        const uint32_t first = row.GetFirstPieceIndex();
        const uint32_t pieces = row.GetPieceCount();
        const uint32_t damaged = FirstIn(failed_pieces, first, pieces);
        const uint32_t absent = FirstIn(missing_pieces, first, pieces);
        if (damaged != UINT32_MAX) {
            report->FileInFailedPiece(RowName(row), damaged);
            bad = true;
        } else if (absent != UINT32_MAX) {
            report->FileInMissingPiece(RowName(row), absent);
            bad = true;
        }
        // Data that is not there cannot match its raw-chunk digests: the missing piece says why.
        if (raw_codes[i] != 0 && (absent == UINT32_MAX || damaged != UINT32_MAX)) {
            report->FileRawDataFailed(RowName(row), raw_codes[i]);
            bad = true;
        }
        if (bad) ++result->failed_files;
    }
    return true;
}

uint32_t ZPKDamagedTables(ZPKArchiveInterface* package) {
    TNZPKArchive* ha = dynamic_cast<TNZPKArchive*>(package);
    if (ha == nullptr || !IsValidZPKHandle(ha)) return ZPK_TABLE_HET | ZPK_TABLE_BET;
    const ZPKPackageHeader& h = ha->Header;
    uint32_t damaged = 0;
    if (!CheckTableDigest(ha, h.HetTablePos64, h.HetTableSize64, h.MD5_HetTable))
        damaged |= ZPK_TABLE_HET;
    if (!CheckTableDigest(ha, h.BetTablePos64, h.BetTableSize64, h.MD5_BetTable))
        damaged |= ZPK_TABLE_BET;
    return damaged;
}
