#include "zpk/package_check.h"

#include <algorithm>
#include <vector>

#include "archive_internal.h"
#include "file_stream.h"
#include "open_archive.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

// Reads and checks every piece against the piece digest table, reporting and collecting the
// failed ones. False when the pieces cannot be walked at all.
bool CheckPieces(TNZPKArchive* ha, ZPKPackageCheckReport* report, std::vector<uint32_t>* failed,
                 uint32_t* total) {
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
    std::vector<uint8_t> buffer(largest);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = i + 1 == count ? last : size;
        if (!SFileReadPieceVerified(ha, i, buffer.data(), length)) {
            failed->push_back(i);
            report->PieceFailed(i);
        }
    }
    return true;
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
    std::vector<uint32_t> failed_pieces;
    result->pieces_walked = CheckPieces(ha, report, &failed_pieces, &result->piece_count);
    result->failed_pieces = static_cast<uint32_t>(failed_pieces.size());

    // Name the files whose data lies in a failed piece, and check the raw-chunk digests behind
    // every stored file.
    TFileEntry* rows = ha->Rows();
    const uint32_t limit = std::min(ha->dwFileTableSize, ha->dwMaxFileCount);
    for (uint32_t i = 0; rows != nullptr && i < limit; ++i) {
        TFileEntry& row = rows[i];
        if (!row.IsInUse() || row.IsDirectory() != 0) continue;
        bool bad = false;
        const uint32_t first = row.GetFirstPieceIndex();
        const uint32_t pieces = row.GetPieceCount();
        auto hit = std::lower_bound(failed_pieces.begin(), failed_pieces.end(), first);
        if (pieces != 0 && hit != failed_pieces.end() && *hit - first < pieces) {
            report->FileInFailedPiece(RowName(row), *hit);
            bad = true;
        }
        const uint32_t code = VerifyRawData(ha, row.ByteOffset, row.dwCmpSize);
        if (code != 0) {
            report->FileRawDataFailed(RowName(row), code);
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
