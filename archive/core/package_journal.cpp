#include "package_journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive_internal.h"
#include "byte_order.h"
#include "file_stream.h"
#include "package_header.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "try_resize.h"
#include "zpk/primitives.h"

namespace {

using zpk::Fail;

// The journal reads and writes the package's stream itself: the package's own write path
// calls the journal first.
bool ReadPackage(TNZPKArchive* ha, uint64_t offset, void* buffer, size_t length) {
    uint64_t position = offset;
    return ha->pStream->StreamRead(&position, buffer, static_cast<uint32_t>(length));
}

bool WriteStream(TFileStream* stream, uint64_t offset, const void* buffer, size_t length) {
    uint64_t position = offset;
    return stream->StreamWrite(&position, buffer, static_cast<uint32_t>(length));
}

bool PackageSize(TNZPKArchive* ha, uint64_t* size) { return ha->pStream->StreamGetSize(size); }

constexpr char kJournalMagic[8] = {'Z', 'P', 'K', 'J', 'R', 'N', 'L', '1'};
constexpr char kRecordMagic[4] = {'Z', 'P', 'K', 'R'};
constexpr size_t kJournalHeadSize = 8 + 8 + 3 * 8 + 16;
constexpr size_t kRecordHeadSize = 4 + 8 + 8 + 16;
// Bytes copied per step while saving or restoring.
constexpr uint64_t kCopyBlock = 1 << 20;

// Where the bytes the last flush wrote at the end of the file begin: the first of the tables,
// the piece table and the bitmap (the file size when the header names none).
uint64_t TailStart(const TNZPKArchive* ha, uint64_t file_size) {
    const ZPKPackageHeader& h = ha->Header;
    uint64_t tail = file_size;
    auto consider = [&](uint64_t position, uint64_t size) {
        if (size != 0 && position < tail) tail = position;
    };
    if (h.HetTablePos64 <= UINT64_MAX - ha->HeaderPos)
        consider(ha->HeaderPos + h.HetTablePos64, h.HetTableSize64);
    if (h.BetTablePos64 <= UINT64_MAX - ha->HeaderPos)
        consider(ha->HeaderPos + h.BetTablePos64, h.BetTableSize64);
    consider(h.MD5TablePos64, h.MD5TableSize64);
    consider(h.BitmapPos64, h.BitmapSize64);
    return tail;
}

bool WriteAll(zpk::PosixFile& file, uint64_t* at, const void* data, size_t length) {
    if (!file.WriteAt(*at, data, length)) return false;
    *at += length;
    return true;
}

// Appends one record holding the package's bytes [start, end) and syncs the journal.
bool WriteRecord(TNZPKArchive* ha, uint64_t at, uint64_t start, uint64_t end) {
    zpk::PosixFile& file = ha->Journal.File;
    std::vector<uint8_t> bytes;
    if (!TryResize(bytes, static_cast<size_t>(std::min(end - start, kCopyBlock)))) return false;
    // The digest covers the record's place and length as well as its bytes. Two passes keep
    // memory to one block for a large tail.
    uint8_t head[kRecordHeadSize];
    std::memcpy(head, kRecordMagic, 4);
    StoreLE64(head + 4, start);
    StoreLE64(head + 12, end - start);
    MD5Context md5;
    if (!md5.Init() || !md5.Update(head, 20)) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    for (uint64_t pos = start; pos < end;) {
        const size_t n = static_cast<size_t>(std::min(end - pos, kCopyBlock));
        if (!ReadPackage(ha, pos, bytes.data(), n) || !md5.Update(bytes.data(), n)) return false;
        pos += n;
    }
    if (!md5.Final(head + 20)) return Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    if (!WriteAll(file, &at, head, sizeof(head))) return false;
    for (uint64_t pos = start; pos < end;) {
        const size_t n = static_cast<size_t>(std::min(end - pos, kCopyBlock));
        if (!ReadPackage(ha, pos, bytes.data(), n) || !WriteAll(file, &at, bytes.data(), n))
            return false;
        pos += n;
    }
    return file.Sync();
}

// WriteRecord at the journal's end; a record that fails is cut off again, so that the records
// behind it stay readable. When even that fails the journal is broken: every later write of the
// change is refused (the change can still be closed without saving or rolled back).
bool AppendRecord(TNZPKArchive* ha, uint64_t start, uint64_t end) {
    auto& journal = ha->Journal;
    uint64_t at = 0;
    if (!journal.File.Size(&at)) return false;
    if (WriteRecord(ha, at, start, end)) return true;
    const uint32_t error = zpk::GetLastError();
    if (!journal.File.Truncate(at) || !journal.File.Sync()) journal.bBroken = true;
    return Fail(error != 0 ? error : zpk::ERROR_WRITE_FAULT);
}

// Saves the parts of [start, end) below the committed size that the journal lacks.
bool SaveMissing(TNZPKArchive* ha, uint64_t start, uint64_t end) {
    auto& journal = ha->Journal;
    end = std::min(end, journal.ullCommittedSize);
    while (start < end) {
        // Skip what a saved range covers; stop a piece where the next saved range begins.
        uint64_t piece_end = end;
        bool covered = false;
        for (const auto& [s, e] : journal.Saved) {
            if (s <= start && start < e) {
                start = e;
                covered = true;
                break;
            }
            if (start < s && s < piece_end) piece_end = s;
        }
        if (covered) continue;
        if (!AppendRecord(ha, start, piece_end)) return false;
        journal.Saved.emplace_back(start, piece_end);
        start = piece_end;
    }
    return true;
}

// Starts the journal: the saved size, the header and the tail as the last flush left them.
bool StartJournal(TNZPKArchive* ha) {
    auto& journal = ha->Journal;
    if (!journal.File.Open(journal.szPath, zpk::FileOpenMode::CreateNew, true, 0600)) {
        // Another writer's journal (or a stale one the open should have rolled back).
        if (zpk::GetLastError() == zpk::ERROR_ALREADY_EXISTS)
            return Fail(zpk::ERROR_SHARING_VIOLATION, "journal: one exists already");
        return false;
    }
    // The package file's identity: a journal left beside a path that now holds another file is
    // never applied to it.
    uint64_t identity[3] = {};
    ha->pStream->FileIdentity(identity);
    uint8_t head[kJournalHeadSize];
    std::memcpy(head, kJournalMagic, 8);
    StoreLE64(head + 8, journal.ullCommittedSize);
    for (int i = 0; i < 3; ++i) StoreLE64(head + 16 + 8 * i, identity[i]);
    uint64_t at = 0;
    bool ok = CalculateMD5(head, 40, head + 40) && WriteAll(journal.File, &at, head, sizeof(head));
    journal.Saved.clear();
    if (ok) ok = SaveMissing(ha, ha->HeaderPos, ha->HeaderPos + ZPK_HEADER_SIZE);
    if (ok) ok = SaveMissing(ha, journal.ullTailStart, journal.ullCommittedSize);
    if (ok) ok = journal.File.Sync() && zpk::SyncParentDirectory(journal.szPath);
    if (!ok) {
        const uint32_t error = zpk::GetLastError();
        journal.File.Close();
        zpk::RemoveFile(journal.szPath);
        journal.Saved.clear();
        return Fail(error != 0 ? error : zpk::ERROR_WRITE_FAULT);
    }
    return true;
}

// Removes the journal: the change is over. Should the removal fail, the journal stays active
// (the change is not ended, and a later flush or close tries again).
bool EndJournal(TNZPKArchive* ha) {
    auto& journal = ha->Journal;
    if (!zpk::RemoveFile(journal.szPath)) return false;
    journal.File.Close();
    journal.Saved.clear();
    journal.bBroken = false;
    return zpk::SyncParentDirectory(journal.szPath);
}

struct JournalRecord {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t data_at = 0;  // where the bytes lie in the journal
};

enum class JournalRead { kGood, kTorn, kError };

// Reads the journal's saved size, the package identity and its complete records. kTorn: the
// head is incomplete (the journal was still being started; the package was not touched yet).
// kError: the journal could not be read, and must stay.
JournalRead ReadJournal(const zpk::PosixFile& file, uint64_t* saved_size, uint64_t identity[3],
                        std::vector<JournalRecord>* records) {
    uint64_t size = 0;
    uint8_t head[kJournalHeadSize];
    uint8_t digest[16];
    if (!file.Size(&size)) return JournalRead::kError;
    if (size < kJournalHeadSize) return JournalRead::kTorn;
    if (!file.ReadAt(0, head, sizeof(head))) return JournalRead::kError;
    if (std::memcmp(head, kJournalMagic, 8) != 0) return JournalRead::kTorn;
    if (!CalculateMD5(head, 40, digest)) return JournalRead::kError;
    if (std::memcmp(digest, head + 40, 16) != 0) return JournalRead::kTorn;
    *saved_size = LoadLE64(head + 8);
    for (int i = 0; i < 3; ++i) identity[i] = LoadLE64(head + 16 + 8 * i);
    std::vector<uint8_t> bytes;
    for (uint64_t at = kJournalHeadSize; size - at >= kRecordHeadSize;) {
        uint8_t rec[kRecordHeadSize];
        if (!file.ReadAt(at, rec, sizeof(rec))) return JournalRead::kError;
        if (std::memcmp(rec, kRecordMagic, 4) != 0) break;  // a torn last record
        JournalRecord r{LoadLE64(rec + 4), LoadLE64(rec + 12), at + kRecordHeadSize};
        if (r.length > size - r.data_at || r.offset > UINT64_MAX - r.length) break;
        // The record is whole only when its place, length and bytes match their digest.
        MD5Context md5;
        if (!md5.Init() || !md5.Update(rec, 20) ||
            !TryResize(bytes, static_cast<size_t>(std::min(r.length, kCopyBlock))))
            return JournalRead::kError;
        for (uint64_t done = 0; done < r.length;) {
            const size_t n = static_cast<size_t>(std::min(r.length - done, kCopyBlock));
            if (!file.ReadAt(r.data_at + done, bytes.data(), n) || !md5.Update(bytes.data(), n))
                return JournalRead::kError;
            done += n;
        }
        if (!md5.Final(digest)) return JournalRead::kError;
        if (std::memcmp(digest, rec + 20, 16) != 0) break;  // a torn last record
        records->push_back(r);
        at = r.data_at + r.length;
    }
    return JournalRead::kGood;
}

// Reads the journal at `journal_path` and, with `apply`, rolls its change back through
// `stream` and removes it. A torn journal and one of another file are removed when applying.
JournalFound ApplyOrInspect(TFileStream* stream, const std::string& journal_path, bool apply) {
    zpk::PosixFile file;
    if (!file.Open(journal_path, zpk::FileOpenMode::ReadOnly, true)) {
        if (zpk::GetLastError() == zpk::ERROR_FILE_NOT_FOUND) return JournalFound::kNone;
        return JournalFound::kError;
    }
    uint64_t saved_size = 0;
    uint64_t identity[3] = {};
    std::vector<JournalRecord> records;
    const JournalRead read = ReadJournal(file, &saved_size, identity, &records);
    if (read == JournalRead::kError) {
        Fail(zpk::ERROR_FILE_CORRUPT, "journal: cannot be read; it is kept");
        return JournalFound::kError;
    }
    uint64_t file_identity[3] = {};
    const bool ours = read == JournalRead::kGood && stream->FileIdentity(file_identity) &&
                      std::equal(file_identity, file_identity + 3, identity);
    if (!apply) return ours ? JournalFound::kApplied : JournalFound::kStale;
    if (ours) {
        std::vector<uint8_t> bytes;
        for (const JournalRecord& r : records) {
            if (!TryResize(bytes, static_cast<size_t>(std::min(r.length, kCopyBlock))))
                return JournalFound::kError;
            for (uint64_t done = 0; done < r.length;) {
                const size_t n = static_cast<size_t>(std::min(r.length - done, kCopyBlock));
                if (!file.ReadAt(r.data_at + done, bytes.data(), n) ||
                    !WriteStream(stream, r.offset + done, bytes.data(), n)) {
                    Fail(zpk::ERROR_FILE_CORRUPT, "journal: cannot write the saved bytes back");
                    return JournalFound::kError;
                }
                done += n;
            }
        }
        if (!stream->StreamSetSize(saved_size) || !stream->SyncToDisk()) {
            Fail(zpk::ERROR_FILE_CORRUPT, "journal: cannot restore the saved size");
            return JournalFound::kError;
        }
    }
    // Applied, torn while it was being started (the package was not touched yet), or left by
    // a file that no longer lies at this path: its work is done.
    file.Close();
    if (!zpk::RemoveFile(journal_path) || !zpk::SyncParentDirectory(journal_path))
        return JournalFound::kError;
    return ours ? JournalFound::kApplied : JournalFound::kStale;
}

}  // namespace

std::string JournalPathFor(const std::string& package_file) { return package_file + "-journal"; }

bool ArmPackageJournal(TNZPKArchive* ha, const std::string& package_file) {
    auto& journal = ha->Journal;
    uint64_t size = 0;
    if (!PackageSize(ha, &size)) return false;
    journal.bEnabled = true;
    journal.szPath = JournalPathFor(package_file);
    journal.ullCommittedSize = size;
    journal.ullTailStart = TailStart(ha, size);
    return true;
}

bool JournalBeforeWrite(TNZPKArchive* ha, uint64_t offset, uint64_t length, bool resize) {
    auto& journal = ha->Journal;
    if (!journal.bEnabled) return true;
    if (journal.bBroken) return Fail(zpk::ERROR_WRITE_FAULT, "journal: a record could not be kept");
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    // Appending behind everything the last flush wrote changes nothing it needs until the
    // tables or the size change, which start the journal themselves.
    if (!resize && offset >= journal.ullCommittedSize) return true;
    if (!journal.IsActive() && !StartJournal(ha)) return false;
    // Bytes below the saved size that the start did not cover (data rewritten in place, the
    // list file or deleted files whose space a new file takes, or what a cut removes) are saved
    // before they change.
    return resize ? SaveMissing(ha, offset, UINT64_MAX) : SaveMissing(ha, offset, end);
}

bool JournalSaveRange(TNZPKArchive* ha, uint64_t offset, uint64_t length) {
    auto& journal = ha->Journal;
    if (!journal.bEnabled) return true;
    if (journal.bBroken) return Fail(zpk::ERROR_WRITE_FAULT, "journal: a record could not be kept");
    if (!journal.IsActive() && !StartJournal(ha)) return false;
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    return SaveMissing(ha, offset, end);
}

bool CommitPackageChange(TNZPKArchive* ha) {
    auto& journal = ha->Journal;
    if (!journal.bEnabled) return true;
    if (journal.IsActive()) {
        if (!ha->pStream->SyncToDisk() || !EndJournal(ha)) return false;
    }
    uint64_t size = 0;
    if (!PackageSize(ha, &size)) return false;
    journal.ullCommittedSize = size;
    journal.ullTailStart = TailStart(ha, size);
    return true;
}

bool RollBackPackageChange(TNZPKArchive* ha) {
    auto& journal = ha->Journal;
    if (!journal.bEnabled || !journal.IsActive()) return true;
    journal.File.Close();
    journal.Saved.clear();
    journal.bBroken = false;
    return ApplyJournal(ha->pStream.get(), journal.szPath) == JournalFound::kApplied;
}

JournalFound InspectJournal(TFileStream* stream, const std::string& journal_path) {
    return ApplyOrInspect(stream, journal_path, false);
}

JournalFound ApplyJournal(TFileStream* stream, const std::string& journal_path) {
    return ApplyOrInspect(stream, journal_path, true);
}
