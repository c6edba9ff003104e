#include "patch_merge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "archive_internal.h"
#include "file_entry.h"
#include "file_id_map.h"
#include "file_stream.h"
#include "name_hash.h"
#include "package_io.h"
#include "patch_chain.h"
#include "patch_create.h"
#include "piece_store.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "try_resize.h"

namespace {

bool WriteAllBitmapsOf(TNZPKArchive* chain) {
    for (TNZPKArchive* ha : ChainPackagesOldestFirst(chain)) {
        if (!SFileWriteBitmap(ha)) return false;
    }
    return true;
}

// Answers false after writing the target's bitmaps (so that the pieces repaired so far stay
// recorded); the error that ended the merge is kept.
bool FailAfterBitmaps(TNZPKArchive* target) {
    const uint32_t error = zpk::GetLastError();
    WriteAllBitmapsOf(target);
    return zpk::Fail(error != 0 ? error : zpk::ERROR_CAN_NOT_COMPLETE);
}

struct PieceGeometry {
    uint32_t count = 0;
    uint32_t size = 0;
    uint32_t last_size = 0;
    uint32_t LengthOf(uint32_t index) const { return index + 1 == count ? last_size : size; }
};

bool GetGeometry(TNZPKArchive* ha, PieceGeometry* g) {
    return SFileGetPieceCount(ha, &g->count, &g->size, &g->last_size) && g->size != 0 &&
           g->count != 0;
}

// Pieces [first, last] that a row's stored extent spans; false for an empty extent or one that
// reaches past the package's pieces.
bool PieceRangeOf(TNZPKArchive* ha, const TFileEntry* entry, const PieceGeometry& g,
                  uint32_t* first, uint32_t* last) {
    const uint64_t extent = StoredExtentOf(ha, entry);
    if (extent == 0) return false;
    // A damaged row's offset must not wrap around into pieces it does not reach.
    if (entry->ByteOffset > UINT64_MAX - ha->HeaderPos) return false;
    const uint64_t start = ha->HeaderPos + entry->ByteOffset;
    if (extent > UINT64_MAX - start) return false;
    const uint64_t first64 = start / g.size;
    const uint64_t last64 = (start + extent - 1) / g.size;
    if (last64 >= g.count) return false;
    *first = static_cast<uint32_t>(first64);
    *last = static_cast<uint32_t>(last64);
    return true;
}

// Every piece of the row is marked verified in the bitmap and its digest holds.
bool EntryComplete(TNZPKArchive* ha, TFileEntry* entry) {
    PieceGeometry g;
    uint32_t first = 0, last = 0;
    if (!GetGeometry(ha, &g) || !PieceRangeOf(ha, entry, g, &first, &last)) return false;
    uint32_t bitmap_size = 0;
    const uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
    if (bitmap == nullptr || last >= bitmap_size) return false;
    for (uint32_t p = first; p <= last; ++p) {
        if (bitmap[p] != ZPK_PIECE_VERIFIED) return false;
    }
    return VerifyEntryPieces(entry, nullptr, true);
}

bool SamePackage(TNZPKArchive* a, TNZPKArchive* b) {
    if (a == b) return true;
    if (a->pStream == nullptr || b->pStream == nullptr) return false;
    const char* pa = a->pStream->GetFileName();
    const char* pb = b->pStream->GetFileName();
    return pa != nullptr && pb != nullptr && std::strcmp(pa, pb) == 0;
}

class MergeRun {
  public:
    MergeRun(TNZPKArchive* source, TNZPKArchive* target, ZPKMergeProgress* progress)
        : source_(source), target_(target), progress_(progress) {}

    enum class Outcome { kDone, kCancelled, kFailed };

    // Repairs one file of the target from the source.
    Outcome MergeFile(uint64_t hash) {
        TFileTransferRecord s_rec;
        if (!TNZPKOpenPatchedFileByHash(source_, hash, &s_rec)) return Outcome::kDone;
        TFileTransferRecord t_rec;
        if (!TNZPKOpenPatchedFileByHash(target_, hash, &t_rec)) return Outcome::kFailed;
        TNZPKArchive* s_ha = s_rec.m_pSrcArchive;
        TNZPKArchive* t_ha = t_rec.m_pSrcArchive;
        TFileEntry* s = s_rec.m_pSrcEntry;
        TFileEntry* t = t_rec.m_pSrcEntry;
        if (SamePackage(s_ha, t_ha)) return Outcome::kDone;
        if ((t->dwFlags & NZPK_FILE_MARKED) != 0 || StoredExtentOf(t_ha, t) == 0) {
            return Outcome::kDone;
        }
        if (EntryComplete(t_ha, t)) return Outcome::kDone;
        // The source's copy stands in only when it is the same stored file cut the same way,
        // lies inside its package and is itself complete.
        if (s->dwCmpSize != t->dwCmpSize || s->dwFileSize != t->dwFileSize ||
            std::memcmp(s->md5, t->md5, 16) != 0 || !PackagesCompatible(s_ha, t_ha) ||
            !EntryExtentInsideStream(s_ha, s) || !EntryExtentInsideStream(t_ha, t) ||
            !EntryComplete(s_ha, s)) {
            return Outcome::kDone;
        }
        const Outcome outcome = RepairPieces(s_ha, s, t_ha, t);
        if (outcome != Outcome::kDone) return outcome;
        // The bitmaps go to disk as repairs accumulate, so that an interrupted merge keeps its
        // progress, but not after every small file: each write is a whole bitmap.
        repaired_since_write_ += StoredExtentOf(t_ha, t);
        if (repaired_since_write_ >= kBitmapWriteInterval) {
            if (!WriteAllBitmapsOf(target_)) return Outcome::kFailed;
            repaired_since_write_ = 0;
        }
        return outcome;
    }

    // The list file and the stored tables of every target package: their pieces are marked
    // verified when their digests hold.
    bool MarkTablePieces() {
        std::vector<uint8_t> piece;
        for (TNZPKArchive* ha : ChainPackagesOldestFirst(target_)) {
            TFileEntry* list = PackageFindEntryByHash(ha, GetNameHash(LISTFILE_NAME));
            if (list == nullptr) return zpk::Fail(zpk::ERROR_FILE_NOT_FOUND);
            PieceGeometry g;
            if (!GetGeometry(ha, &g)) return false;
            // The header's own piece holds no file data either; a rebuilt package gets it back
            // the same way once its bytes match.
            const uint64_t header_end = ha->HeaderPos + ZPK_HEADER_SIZE;
            if (!MarkPiecesThatHold(ha, g, ha->HeaderPos, header_end, piece)) return false;
            const uint64_t start = ha->HeaderPos + list->ByteOffset;
            const uint64_t end = ha->Header.MD5TablePos64;
            if (!MarkPiecesThatHold(ha, g, start, end, piece)) return false;
        }
        return true;
    }

    // Marks verified every piece touching [start, end) whose bytes match its digest.
    static bool MarkPiecesThatHold(TNZPKArchive* ha, const PieceGeometry& g, uint64_t start,
                                   uint64_t end, std::vector<uint8_t>& piece) {
        if (end <= start || g.count == 0) return true;
        const uint64_t first = start / g.size;
        const uint64_t last = std::min<uint64_t>((end - 1) / g.size, g.count - 1);
        uint32_t bitmap_size = 0;
        const uint8_t* bitmap = SFileGetBitmap(ha, &bitmap_size);
        if (bitmap == nullptr) return false;
        for (uint64_t p = first; p <= last; ++p) {
            if (p < bitmap_size && bitmap[p] == ZPK_PIECE_VERIFIED) continue;
            const uint32_t index = static_cast<uint32_t>(p);
            const uint32_t length = g.LengthOf(index);
            piece.resize(length);
            if (!PackageReadAt(ha, static_cast<uint64_t>(index) * g.size, piece.data(), length)) {
                return false;
            }
            if (SFileVerifyPiece(ha, index, piece.data(), length)) {
                SetBitmapByte(ha, index, ZPK_PIECE_VERIFIED);
            }
        }
        return true;
    }

    // Notes the pieces that a live file of the target's view covers; those are the file
    // pass's business (and stay alone below a resumed merge's start number).
    void NoteViewFile(TNZPKArchive* holder, TFileEntry* entry) {
        if ((entry->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0) return;
        PieceGeometry g;
        uint32_t first = 0, last = 0;
        if (!GetGeometry(holder, &g) || !PieceRangeOf(holder, entry, g, &first, &last)) return;
        uint32_t bitmap_size = 0;
        if (SFileGetBitmap(holder, &bitmap_size) == nullptr) return;
        std::vector<bool>& covered = covered_[holder];
        if (covered.size() != bitmap_size) covered.assign(bitmap_size, false);
        for (uint32_t p = first; p <= last && p < bitmap_size; ++p) covered[p] = true;
    }

    // Pieces that no live file of the view covers (bytes of removed or replaced files, of
    // older versions in a chain, of an earlier list file) are not repaired file by file. A
    // source package of the same piece size whose own digest of such a piece equals the
    // target's gives its bytes at the same place; they are written, and the piece marked,
    // only when they match the target's digest. Unrelated sources cost one digest comparison
    // per piece and are never read.
    Outcome RestoreUncoveredPieces() ZPK_UNCHECKED_PACKAGE_CHANGE {
        std::vector<uint8_t> piece;
        const std::vector<TNZPKArchive*> sources = ChainPackagesOldestFirst(source_);
        for (TNZPKArchive* t_ha : ChainPackagesOldestFirst(target_)) {
            PieceGeometry tg;
            uint32_t bitmap_size = 0;
            if (!GetGeometry(t_ha, &tg) || SFileGetBitmap(t_ha, &bitmap_size) == nullptr ||
                !SFileLoadMd5(t_ha)) {
                continue;
            }
            const std::vector<bool>& covered = covered_[t_ha];
            for (TNZPKArchive* s_ha : sources) {
                PieceGeometry sg;
                if (SamePackage(s_ha, t_ha) || !GetGeometry(s_ha, &sg) || sg.size != tg.size ||
                    !SFileLoadMd5(s_ha)) {
                    continue;
                }
                const uint32_t count = std::min({tg.count, sg.count, bitmap_size});
                for (uint32_t p = 0; p < count; ++p) {
                    const uint8_t* bitmap = SFileGetBitmap(t_ha, &bitmap_size);
                    if (bitmap == nullptr || p >= bitmap_size) break;
                    if (bitmap[p] == ZPK_PIECE_VERIFIED || (p < covered.size() && covered[p])) {
                        continue;
                    }
                    const size_t at = static_cast<size_t>(p) * 16;
                    if (at + 16 > t_ha->PieceMD5Table.size() ||
                        at + 16 > s_ha->PieceMD5Table.size() ||
                        std::memcmp(t_ha->PieceMD5Table.data() + at,
                                    s_ha->PieceMD5Table.data() + at, 16) != 0) {
                        continue;
                    }
                    const uint32_t length = tg.LengthOf(p);
                    if (sg.LengthOf(p) != length) continue;
                    const uint64_t start = static_cast<uint64_t>(p) * tg.size;
                    uint64_t s_size = 0;
                    if (!PackageGetSize(s_ha, &s_size) ||
                        !ZPKRegionFits(0, start, length, s_size)) {
                        continue;
                    }
                    if (!TryResize(piece, length)) return Outcome::kFailed;
                    if (!PackageReadAt(s_ha, start, piece.data(), length)) return Outcome::kFailed;
                    if (!SFileVerifyPiece(t_ha, p, piece.data(), length)) continue;
                    if (!PackageWriteUnsaved(t_ha, start, piece.data(), length)) {
                        return Outcome::kFailed;
                    }
                    SetBitmapByte(t_ha, p, ZPK_PIECE_VERIFIED);
                    if (progress_ != nullptr && progress_->IsCancelled()) {
                        return Outcome::kCancelled;
                    }
                }
            }
        }
        return Outcome::kDone;
    }

  private:
    // Every target piece that the row's extent touches is rebuilt from the target's own bytes
    // with the source's bytes laid over the extent. A piece is written, and marked verified,
    // only when the result matches the target's piece digest: the source is never trusted.
    Outcome RepairPieces(TNZPKArchive* s_ha, TFileEntry* s, TNZPKArchive* t_ha, TFileEntry* t) {
        PieceGeometry g;
        uint32_t first = 0, last = 0;
        if (!GetGeometry(t_ha, &g)) return Outcome::kFailed;
        if (!PieceRangeOf(t_ha, t, g, &first, &last)) return Outcome::kDone;
        const uint64_t extent = StoredExtentOf(t_ha, t);
        const uint64_t t_start = t_ha->HeaderPos + t->ByteOffset;
        const uint64_t s_start = s_ha->HeaderPos + s->ByteOffset;
        std::vector<uint8_t> piece;
        if (!TryResize(piece, g.size)) return Outcome::kFailed;
        for (uint32_t p = first; p <= last; ++p) {
            const uint32_t length = g.LengthOf(p);
            const uint64_t piece_start = static_cast<uint64_t>(p) * g.size;
            if (!PackageReadAt(t_ha, piece_start, piece.data(), length)) return Outcome::kFailed;
            const uint64_t lo = std::max(piece_start, t_start);
            const uint64_t hi = std::min(piece_start + length, t_start + extent);
            if (hi > lo) {
                if (!PackageReadAt(s_ha, s_start + (lo - t_start),
                                   piece.data() + (lo - piece_start),
                                   static_cast<size_t>(hi - lo))) {
                    return Outcome::kFailed;
                }
                if (SFileVerifyPiece(t_ha, p, piece.data(), length)) {
                    if (!PackageWriteUnsaved(t_ha, piece_start, piece.data(), length)) {
                        return Outcome::kFailed;
                    }
                    SetBitmapByte(t_ha, p, ZPK_PIECE_VERIFIED);
                }
                if (progress_ != nullptr) {
                    if (progress_->IsCancelled()) return Outcome::kCancelled;
                    since_report_ += static_cast<uint32_t>(hi - lo);
                    if (since_report_ > threshold_) {
                        threshold_ = progress_->OnProgress(since_report_);
                        since_report_ = 0;
                    }
                }
            }
        }
        return Outcome::kDone;
    }

    static constexpr uint64_t kBitmapWriteInterval = 16ull << 20;

    TNZPKArchive* source_;
    TNZPKArchive* target_;
    uint64_t repaired_since_write_ = 0;
    ZPKMergeProgress* progress_;
    uint32_t threshold_ = 0;
    uint32_t since_report_ = 0;
    // Per target package: the pieces a live file of the view covers (by bitmap index).
    std::map<TNZPKArchive*, std::vector<bool>> covered_;
};

}  // namespace

bool MergeArchive(TNZPKArchive* source, TNZPKArchive* target, ZPKMergeProgress* progress,
                  uint32_t start_number) {
    if (!IsValidZPKHandle(source) || !IsValidZPKHandle(target))
        return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    for (TNZPKArchive* ha : ChainPackagesOldestFirst(target)) {
        if (ha->IsReadOnly()) return zpk::Fail(zpk::ERROR_ACCESS_DENIED);
        // Repairs are judged by the piece table of the last flush; with changes pending that
        // table describes bytes that are gone, and "repairing" would write old bytes over new
        // data. The caller flushes (or drops the changes) first.
        if (ha->dwFlags & (NZPK_FLAG_CHANGED | NZPK_FLAG_LISTFILE_CHANGED))
            return zpk::Fail(zpk::ERROR_SHARING_VIOLATION);
    }
    if (progress != nullptr) {
        uint64_t total = 0;
        for (TNZPKArchive* ha : ChainPackagesOldestFirst(target)) total += ha->Header.HetTablePos64;
        progress->OnBegin(total);
    }

    MergeRun run(source, target, progress);
    uint32_t number = 0;
    bool cancelled = false;
    bool failed = false;
    const bool walked = WalkChainFiles(
        target,
        [&](uint64_t hash, TFileEntry* entry, TNZPKArchive* holder) ZPK_UNCHECKED_PACKAGE_CHANGE {
            ++number;
            run.NoteViewFile(holder, entry);
            if (number < start_number) return true;
            // The list file is no file of the view; its pieces are handled with the tables.
            if (IsInternalZPKFileName(entry->StoredName()) || hash == GetNameHash(LISTFILE_NAME)) {
                return true;
            }
            switch (run.MergeFile(hash)) {
                case MergeRun::Outcome::kDone:
                    return true;
                case MergeRun::Outcome::kCancelled:
                    cancelled = true;
                    return false;
                case MergeRun::Outcome::kFailed:
                    failed = true;
                    return false;
            }
            return false;
        });
    // A cancelled merge stops at once; its last bitmap changes stay in memory.
    if (cancelled) return true;
    if (failed || !walked) return FailAfterBitmaps(target);
    if (!run.MarkTablePieces()) return FailAfterBitmaps(target);
    switch (run.RestoreUncoveredPieces()) {
        case MergeRun::Outcome::kDone:
            break;
        case MergeRun::Outcome::kCancelled:
            return true;
        case MergeRun::Outcome::kFailed:
            return FailAfterBitmaps(target);
    }
    return WriteAllBitmapsOf(target);
}

bool ZPKMerger::MergeArchive(ZPKArchiveInterface* source, ZPKArchiveInterface* target,
                             ZPKMergeProgress* progress, uint32_t start_number) {
    return ::MergeArchive(dynamic_cast<TNZPKArchive*>(source), dynamic_cast<TNZPKArchive*>(target),
                          progress, start_number);
}
