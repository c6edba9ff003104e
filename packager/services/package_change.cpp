// Deleting, clearing, verifying and re-sizing the context's package.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "package_tree.h"
#include "platform/last_error.h"
#include "services/clear_package_data.h"
#include "services/file_report.h"
#include "services/logger.h"
#include "services/pack_progress.h"
#include "services/package_context.h"
#include "services/verify_callback.h"
#include "zpk/package_check.h"
#include "zpk/packager_edition.h"
#include "zpk/safe_path.h"
#include "zpk/zpk_errors.h"

namespace zpk::services {

namespace {

// The largest count SetMaxFileCount takes: the library holds two rows more.
constexpr uint32_t kLargestMaxFileCount = 0xFFFFFFFD;
// VerifyFile's answer for a piece that fails.
constexpr uint32_t kVerifyFileFailed = 128;

// The last error of a step that failed, or `fallback` when the step left none.
uint32_t FailureCode(uint32_t fallback) {
    const uint32_t code = GetLastError();
    return code != ERROR_SUCCESS ? code : fallback;
}

// Writes down what the check finds when the caller asks for it (the library reports on the
// calling thread, files in row order).
class FindingsReport : public ZPKPackageCheckReport {
  public:
    explicit FindingsReport(VerifyFindings* findings) : findings_(findings) {}
    void PiecesUnreadable(uint32_t, uint32_t code) override {
        if (findings_ != nullptr && findings_->code == ERROR_SUCCESS) findings_->code = code;
    }
    void PieceFailed(uint32_t) override {}
    void PiecesMissing(uint32_t, uint32_t) override {}
    void FileInFailedPiece(const char* name, uint32_t piece) override {
        Damaged(name, "damaged data in piece " + std::to_string(piece));
    }
    void FileInMissingPiece(const char* name, uint32_t piece) override {
        Damaged(name, "missing data in piece " + std::to_string(piece));
    }
    void FileRawDataFailed(const char* name, uint32_t code) override {
        Damaged(name, std::string("its data does not match its digests (error ") +
                          std::to_string(code) + ": " + ErrorText(code) + ")");
    }

  private:
    // One line per file: the piece it lies in says enough when its digests fail too.
    void Damaged(const char* name, std::string why) {
        if (findings_ == nullptr) return;
        auto& files = findings_->damaged_files;
        if (!files.empty() && files.back().first == name) return;
        files.emplace_back(name, std::move(why));
    }

    VerifyFindings* findings_;
};

// The package root has no name: an empty name or separators alone would reach every file of
// the package, which no one means by naming nothing. Named and refused (87).
bool RefuseRoot(EventSinkHolder* notify, const std::string& name, const char* what) {
    if (!PackageDirectory(name).empty()) return false;
    ReportFileProblem(
        notify, name,
        std::string("the package root has no name: name the file or folder to ") + what);
    return true;
}

}  // namespace

uint32_t CPackageContext::Delete(const std::string& name) {
    CAutoLock hold(&lock_);
    // A flush after a clear, of an incomplete package or of a chain would digest zeroed pieces.
    if (archive_ == nullptr || modified_) return ERROR_ACCESS_DENIED;
    if (RefuseRoot(&notify_, name, "delete")) return ERROR_INVALID_PARAMETER;
    ZPKArchiveInterface* archive = GetPackageInterface(archive_);
    const std::string wanted = PackageDirectory(name);
    ZPKFileEntryInterface* entry = archive->FindFileEntry(wanted.c_str());
    if (entry == nullptr) {
        // The deletion marker: an empty entry of that name that carries the mark. Its name is
        // stored as any packed name is, so the one rule of what a package may name decides: a
        // name no packing takes ("..", a control character, a drive) is no file to delete.
        std::string reason;
        if (!CanStoreName(wanted, &reason)) {
            ReportFileProblem(&notify_, name, reason);
            return ERROR_INVALID_PARAMETER;
        }
        TNZPKFile* file = nullptr;
        bool ok = SFileCreateFile(archive_, wanted.c_str(), 0, 0, NZPK_FILE_MARKED, &file);
        uint32_t code = ok ? ERROR_SUCCESS : FailureCode(ERROR_CAN_NOT_COMPLETE);
        if (file != nullptr && !SFileFinishFile(file) && ok) {
            ok = false;
            code = FailureCode(ERROR_CAN_NOT_COMPLETE);
        }
        if (!ok) return code;
        SetPackageChangedFlag(archive_);
        return ERROR_SUCCESS;
    }
    // Files get the mark; folders are opened and their children handled, each entry once.
    DirWalker walker(archive);
    std::vector<ZPKFileEntryInterface*> stack{entry};
    std::unordered_set<ZPKFileEntryInterface*> seen{entry};
    while (!stack.empty()) {
        ZPKFileEntryInterface* current = stack.back();
        stack.pop_back();
        if (current->IsDirectory() == 0) {
            SetEntryDeleteMark(GetEntryHandle(current));
            continue;
        }
        const char* folder = current->GetFileName();
        if (walker.get() == nullptr || folder == nullptr || !walker.get()->OpenDir(folder)) {
            SetPackageChangedFlag(archive_);  // the marks made so far are kept
            return ERROR_INVALID_PARAMETER;
        }
        const uint32_t children = walker.get()->GetChildCount();
        for (uint32_t i = 0; i < children; ++i) {
            ZPKFileEntryInterface* child =
                archive->FindFileEntryByHash(walker.get()->GetChildHash(i));
            if (child != nullptr && seen.insert(child).second) stack.push_back(child);
        }
    }
    SetPackageChangedFlag(archive_);
    return ERROR_SUCCESS;
}

uint32_t CPackageContext::RemoveDirectory(const std::string& directory) {
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) return ERROR_ACCESS_DENIED;
    if (RefuseRoot(&notify_, directory, "clear")) return ERROR_INVALID_PARAMETER;
    modified_ = true;
    if (!SFileClearFileData(archive_, PackageDirectory(directory).c_str()))
        return FailureCode(ERROR_CAN_NOT_COMPLETE);
    return ERROR_SUCCESS;
}

uint32_t CPackageContext::Clear() {
    CAutoLock hold(&lock_);
    if (HasUnsavedChanges()) return ERROR_ACCESS_DENIED;
    modified_ = true;
    if (archive_ == nullptr) return ERROR_WRITE_FAULT;
    if (!notify_.IsCommandLine()) {
        SFileSetClearCallback(ProgressToWindow, this);
    } else {
        Velk1xCmdsLogger().Trace("ClearAction");
        SFileSetClearCallback(PrintClearProgress, this);
    }
    const bool cleared = GetPackageInterface(archive_)->Clear();
    const uint32_t code = cleared ? ERROR_SUCCESS : FailureCode(ERROR_WRITE_FAULT);
    SFileSetClearCallback(nullptr, nullptr);
    return code;
}

bool CPackageContext::CollectEntries(const std::vector<std::string>& names,
                                     std::vector<ZPKFileEntryInterface*>* entries, bool recurse) {
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ZPKArchiveInterface* archive = GetPackageInterface(archive_);
    DirWalker walker(archive);
    std::unordered_set<ZPKFileEntryInterface*> seen;
    for (const std::string& name : names) {
        ZPKFileEntryInterface* entry = archive->FindFileEntry(PackageDirectory(name).c_str());
        if (entry == nullptr) {
            // Named: a list of many names says which one the package lacks.
            ReportFileProblem(&notify_, name, "the package holds no file or folder of that name");
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (entry->IsDirectory() == 0) {
            if (seen.insert(entry).second) entries->push_back(entry);
            continue;
        }
        if (!recurse) continue;
        // Depth first in child order: children are pushed last first.
        std::vector<ZPKFileEntryInterface*> stack{entry};
        while (!stack.empty()) {
            ZPKFileEntryInterface* current = stack.back();
            stack.pop_back();
            if (!seen.insert(current).second) continue;
            if (current->IsDirectory() == 0) {
                entries->push_back(current);
                continue;
            }
            const char* folder = current->GetFileName();
            if (walker.get() == nullptr || folder == nullptr || !walker.get()->OpenDir(folder))
                continue;
            std::vector<ZPKFileEntryInterface*> children;
            for (uint32_t i = 0; i < walker.get()->GetChildCount(); ++i) {
                ZPKFileEntryInterface* child =
                    archive->FindFileEntryByHash(walker.get()->GetChildHash(i));
                if (child != nullptr) children.push_back(child);
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
    }
    return true;
}

bool CPackageContext::ClearFiles(const std::vector<std::string>& keep, bool recurse) {
    if (keep.empty()) return Clear() == ERROR_SUCCESS;
    CAutoLock hold(&lock_);
    // The keep ranges come from the tables as they are written in the file.
    if (HasUnsavedChanges()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::vector<ZPKFileEntryInterface*> entries;
    if (!CollectEntries(keep, &entries, recurse)) return false;
    // The name list keeps its data, as a clear of the whole package does: without it no name of
    // the package could be listed, not even those of the files kept. Its pieces still read as
    // missing unless a kept file shares them.
    ZPKFileEntryInterface* names = GetPackageInterface(archive_)->FindFileEntry("(listfile)");
    if (names != nullptr && names->IsDirectory() == 0 &&
        GetPackageHandle(names->GetArchive()) == archive_ &&
        std::find(entries.begin(), entries.end(), names) == entries.end()) {
        entries.push_back(names);
    }
    const bool cleared = ClearPackageData(archive_, entries);
    // Pieces are gone (or may be, after a failed write): the package counts as changed.
    modified_ = true;
    return cleared;
}

uint32_t CPackageContext::VerifyPackage(VerifyFindings* findings) {
    CAutoLock hold(&lock_);
    constexpr uint32_t kFailed = 1;
    if (findings != nullptr) *findings = VerifyFindings{};
    if (archive_ == nullptr) {
        if (findings != nullptr) findings->code = ERROR_INVALID_HANDLE;
        return kFailed;
    }
    FindingsReport report(findings);
    ZPKPackageCheckResult result;
    if (!ZPKCheckPackage(GetPackageInterface(archive_), &report, &result)) {
        if (findings != nullptr) findings->code = FailureCode(ERROR_FILE_CORRUPT);
        return kFailed;
    }
    // The check runs on every core and reports once it is done.
    CVerifyCallback progress(&notify_);
    if (result.piece_count != 0) progress.OnProgress(result.piece_count, result.piece_count - 1);
    const bool sound = result.pieces_walked && result.failed_pieces == 0 &&
                       result.missing_pieces == 0 && result.failed_files == 0;
    if (findings != nullptr) {
        findings->piece_count = result.piece_count;
        findings->failed_pieces = result.failed_pieces;
        findings->missing_pieces = result.missing_pieces;
        if (!sound && findings->code == ERROR_SUCCESS) findings->code = ERROR_FILE_CORRUPT;
    }
    return sound ? ERROR_SUCCESS : kFailed;
}

uint32_t CPackageContext::VerifyFile(const std::string& name, VerifyFindings* findings) {
    CAutoLock hold(&lock_);
    VerifyFindings found;
    // Whatever the answer, the findings say why (or nothing, when the file is sound).
    auto answer = [&](uint32_t result, uint32_t code) {
        if (result != ERROR_SUCCESS && found.code == ERROR_SUCCESS) found.code = code;
        if (findings != nullptr) *findings = std::move(found);
        return result;
    };
    if (archive_ == nullptr) return answer(ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE);
    ZPKFileEntryInterface* entry =
        GetPackageInterface(archive_)->FindFileEntry(PackageDirectory(name).c_str());
    if (entry == nullptr || entry->IsDirectory() != 0)
        return answer(ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND);
    const char* stored = entry->GetFileName();
    const std::string shown = stored != nullptr ? stored : name;
    // The pieces are read from the package of the chain that holds the file.
    TNZPKArchive* owner = GetPackageHandle(entry->GetArchive());
    ZPKPackageLayout layout;
    SetLastError(ERROR_SUCCESS);
    if (owner == nullptr || !ZPKGetPackageLayout(owner, &layout))
        return answer(kVerifyFileFailed, FailureCode(ERROR_FILE_CORRUPT));
    const uint32_t first = entry->GetFirstPieceIndex();
    const uint32_t count = entry->GetPieceCount();
    const uint32_t piece_size = entry->GetPieceSize();
    const uint32_t last_size = entry->GetLastPieceSize();
    found.piece_count = count;
    // A piece never holds more than the file does (a damaged header asks for no more memory).
    if (count != 0 && (piece_size == 0 || piece_size > layout.file_size))
        return answer(kVerifyFileFailed, ERROR_FILE_CORRUPT);
    std::vector<uint8_t> buffer(count != 0 ? piece_size : 0);
    CVerifyCallback progress(&notify_);
    // The first damaged piece says why; else the first missing one (data that is not there:
    // cleared, or not fetched yet). The counts say how many more there are.
    std::string damaged_why, missing_why;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t length = k + 1 == count ? last_size : piece_size;
        SetLastError(ERROR_SUCCESS);  // a digest that fails leaves none: the data is damaged
        bool missing = false;
        if (length > buffer.size()) {
            if (found.failed_pieces++ == 0) {
                found.code = ERROR_FILE_CORRUPT;
                damaged_why = "damaged data in piece " + std::to_string(first + k);
            }
        } else if (!SFileReadPieceChecked(owner, first + k, buffer.data(), length, &missing)) {
            if (missing) {
                if (found.missing_pieces++ == 0)
                    missing_why = "missing data in piece " + std::to_string(first + k);
            } else if (found.failed_pieces++ == 0) {
                const uint32_t code = FailureCode(ERROR_FILE_CORRUPT);
                found.code = code;
                damaged_why = code == ERROR_FILE_CORRUPT
                                  ? "damaged data in piece " + std::to_string(first + k)
                                  : "piece " + std::to_string(first + k) +
                                        " cannot be read (error " + std::to_string(code) + ": " +
                                        ErrorText(code) + ")";
            }
        }
        progress.OnProgress(count, k);
    }
    if (!damaged_why.empty()) {
        found.damaged_files.emplace_back(shown, std::move(damaged_why));
    } else if (!missing_why.empty()) {
        found.code = ERROR_FILE_CORRUPT;
        found.damaged_files.emplace_back(shown, std::move(missing_why));
    }
    const bool sound = found.failed_pieces == 0 && found.missing_pieces == 0;
    return answer(sound ? ERROR_SUCCESS : kVerifyFileFailed, ERROR_FILE_CORRUPT);
}

uint32_t CPackageContext::SetMaxFileCountLocked(uint32_t count) {
    if (modified_) return ERROR_ACCESS_DENIED;
    if (count > kLargestMaxFileCount || archive_ == nullptr) return ERROR_INVALID_PARAMETER;
    uint32_t result = ERROR_SUCCESS;
    if (!SFileSetMaxFileCount(archive_, count + 2)) result = FailureCode(ERROR_CAN_NOT_COMPLETE);
    // The tables were rebuilt: the view starts again from the root.
    ListDirectoryLocked(std::string());
    return result;
}

uint32_t CPackageContext::SetMaxFileCount(uint32_t count) {
    CAutoLock hold(&lock_);
    return SetMaxFileCountLocked(count);
}

}  // namespace zpk::services
