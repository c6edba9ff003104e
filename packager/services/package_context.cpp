// The package context's life (open, chain open, create, close) and its counters. The listings
// and the search are in package_listing.cpp.
#include "services/package_context.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/ini_file.h"
#include "services/logger.h"
#include "services/package_additions.h"
#include "services/share_probe.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

namespace zpk::services {

namespace {

// Packager.ini in the program directory (CIniFile takes a relative name there).
constexpr char kProgramOptions[] = "Packager.ini";

// The last error of a step that failed, or `fallback` when the step left none.
uint32_t FailureCode(uint32_t fallback) {
    const uint32_t code = GetLastError();
    return code != ERROR_SUCCESS ? code : fallback;
}

// The sum is formed in 64 bits and then capped, so a count never wraps to a small number:
// 0xFFFFFFFE plus 3 gives 0xFFFFFFFF, not 1. The 64-bit `b` lets callers add 2 to a table size
// before the call without wrapping either.
uint32_t AddSaturating(uint32_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

// A path as logs and messages may show it: without options (they can carry a password).
std::string Shown(const std::string& path) { return StripPathOptions(path); }

// Logging leaves the caller's last error and its reason as they were.
void LogResult(const char* operation, const std::string& path, uint32_t result) {
    const uint32_t code = GetLastError();
    const char* reason = GetLastErrorReason();
    if (result == ERROR_SUCCESS) {
        Velk1xCmdsLogger().Trace("[%s][%s] done", operation, Shown(path).c_str());
    } else {
        Velk1xCmdsLogger().Error("[%s][%s] failed: %u (%s)", operation, Shown(path).c_str(), result,
                                 ErrorText(result));
    }
    RestoreLastError(code, reason);
}

}  // namespace

// The setting is read once, here: a later change to the ini file does not reach a context that
// already exists. Any value above 0 switches the share probe off.
CPackageContext::CPackageContext()
    : open_mode_debug_(CIniFile(kProgramOptions).GetInt("Debug", "OpenMode", 0) > 0) {}

// The pool frees its records when the last of them is back (a receiver may still hold some).
CPackageContext::~CPackageContext() { Close(true); }

// ---- life --------------------------------------------------------------------------------

void CPackageContext::CloseLocked(bool save, uint32_t* result) {
    *result = ERROR_SUCCESS;
    if (archive_ != nullptr && !SFileCloseArchive(archive_, save))
        *result = FailureCode(ERROR_WRITE_FAULT);
    // The handle is dropped even when the close failed, so a second close finds nothing to do. The
    // path, the patch list and `modified_` stay as they were: Close still logs the path
    // afterwards, and the opening methods set all three anew.
    archive_ = nullptr;
    read_only_ = false;
    sort_state_ = kSortPackageOrder;
    sort_column_ = kColumnName;
    accumulated_count_ = 0;
    file_list_.clear();
    directory_list_.clear();
    listed_directory_.reset();
}

void CPackageContext::ResetForOpen(const std::string& path) {
    // Also when closed: a listing asked for meanwhile must not pass for one of the new package.
    const bool was_open = archive_ != nullptr;
    uint32_t closed = ERROR_SUCCESS;
    // The old package is saved, and a failure to do so is only logged: the open that follows goes
    // ahead. The log line must come before `package_path_` takes the new path.
    CloseLocked(true, &closed);
    if (was_open) LogResult("Close", package_path_, closed);
    patch_list_.clear();
    package_path_ = StripPathOptions(path);
}

bool CPackageContext::ProbeUnlessSkipped(const std::string& path, bool read_only,
                                         uint32_t* result) {
    // `result` is written only on a refusal, so callers set it to success beforehand.
    if (read_only || open_mode_debug_) return true;
    if (ProbeShareMode(StripPathOptions(path))) return true;
    *result = FailureCode(ERROR_SHARING_VIOLATION);
    return false;
}

uint32_t CPackageContext::Open(const std::string& path, bool read_only,
                               const std::string& password) {
    CAutoLock hold(&lock_);
    // From here the former package is gone, whether or not the new one opens.
    ResetForOpen(path);
    uint32_t result = ERROR_SUCCESS;
    if (ProbeUnlessSkipped(path, read_only, &result)) {
        // The password goes to the library on its own, never through the path's option
        // syntax, which ends a value at '&': every password that locks a package opens it.
        const uint32_t flags = read_only ? NZPK_OPEN_READ_ONLY : 0;
        TNZPKArchive* opened = nullptr;
        // Without a password the path goes in whole, with any options it carries; with one, the
        // options are stripped first.
        const bool done = password.empty()
                              ? SFileOpenArchive(path.c_str(), flags, &opened, 0)
                              : SFileOpenArchiveWithPassword(StripPathOptions(path).c_str(),
                                                             password.c_str(), flags, &opened, 0);
        if (done) {
            archive_ = opened;
            read_only_ = read_only;
        } else {
            result = FailureCode(ERROR_OPEN_FAILED);
        }
    }
    // A package that lacks pieces (or none at all) counts as changed.
    modified_ = !CPackageArchiveGuard(archive_).IsComplete();
    LogResult("Open", path, result);
    return result;
}

uint32_t CPackageContext::OpenWithPatches(const std::string& base,
                                          const std::vector<std::string>& patches, bool read_only,
                                          bool strict) {
    CAutoLock hold(&lock_);
    ResetForOpen(base);
    for (const std::string& patch : patches) patch_list_.push_back(StripPathOptions(patch));
    // One patch is enough to make the chain read-only, yet the probes go by the caller's own
    // `read_only`. With false and one patch, the base is still probed for sharing and then opened
    // read-only.
    const bool chain_read_only = read_only || !patches.empty();
    uint32_t result = ERROR_SUCCESS;
    if (ProbeUnlessSkipped(base, read_only, &result)) {
        TNZPKArchive* opened = nullptr;
        if (SFileOpenArchive(base.c_str(), chain_read_only ? NZPK_OPEN_READ_ONLY : 0, &opened, 0)) {
            archive_ = opened;
            read_only_ = chain_read_only;
            // Starts the running count that AttachPatches continues. A base table of 100 rows
            // gives 102; if the head still has 100 rows after a patch joins, that patch makes it
            // 204.
            accumulated_count_ = AddSaturating(0, uint64_t{GetFileTableSize(archive_)} + 2);
            result = AttachPatches(patches, read_only, strict);
        } else {
            result = FailureCode(ERROR_OPEN_FAILED);
        }
    }
    // AttachPatches may have closed the chain by now, so `archive_` can be null here. A chain
    // counts as changed from the start, which makes Delete and SetMaxFileCount refuse it.
    modified_ = !patches.empty() || !CPackageArchiveGuard(archive_).IsComplete();
    LogResult("OpenWithPatches", base, result);
    return result;
}

uint32_t CPackageContext::AttachPatches(const std::vector<std::string>& patches, bool read_only,
                                        bool strict) {
    // All or nothing: a patch that fails closes the whole chain, patches already joined included,
    // and its code is returned. What the close itself reports goes to `ignored`, so that it cannot
    // hide the reason.
    for (const std::string& patch : patches) {
        uint32_t result = ERROR_SUCCESS;
        uint32_t ignored = ERROR_SUCCESS;
        if (!ProbeUnlessSkipped(patch, read_only, &result)) {
            CloseLocked(false, &ignored);
            return result;
        }
        // The chain's version tag before this patch joins (it is the newest package's).
        uint8_t chain_tag[MD5_DIGEST_SIZE] = {};
        if (const uint8_t* tag = SFileGetChainVersionTag(archive_); tag != nullptr)
            std::memcpy(chain_tag, tag, sizeof(chain_tag));
        if (!SFileOpenPatchArchive(archive_, patch.c_str(), nullptr, 0, true)) {
            // Taken before the close, which may change the last error.
            result = FailureCode(ERROR_OPEN_FAILED);
            CloseLocked(true, &ignored);
            LogResult("OpenPatch", patch, result);
            return result;
        }
        // The patch just joined is the last of the chain, and the tag of the base it was made for
        // must equal the one copied before the join. The second patch is therefore checked against
        // the chain ending in the first, so the order of the list matters. Without `strict` no
        // tags are compared here.
        if (strict) {
            const std::vector<TNZPKArchive*> chain = ChainPackages(archive_);
            const uint8_t* base_tag = chain.empty() ? nullptr : SFileGetPatchBaseTag(chain.back());
            if (base_tag == nullptr || !SFileIsSameTag(base_tag, chain_tag)) {
                CloseLocked(false, &ignored);
                LogResult("OpenPatch", patch, ERROR_PATCH_PACKAGE_INVALID);
                return ERROR_PATCH_PACKAGE_INVALID;
            }
        }
        // The head's own table size, read after the patch joined, as each open of the chain
        // adds it.
        accumulated_count_ =
            AddSaturating(accumulated_count_, uint64_t{GetFileTableSize(archive_)} + 2);
    }
    return ERROR_SUCCESS;
}

uint32_t CPackageContext::Create(const std::string& path, uint32_t max_file_count,
                                 bool replace_existing) {
    CAutoLock hold(&lock_);
    ResetForOpen(path);
    modified_ = false;
    const int configured =
        CIniFile(kProgramOptions).GetInt("SectorOptions", "SectorSize", kDefaultSectorSize);
    // Zero or a negative setting falls back to the default; cast directly, -1 would become a
    // sector size of 4294967295.
    const uint32_t sector_size =
        configured > 0 ? static_cast<uint32_t>(configured) : kDefaultSectorSize;
    uint32_t result = ERROR_SUCCESS;
    TNZPKArchive* created = nullptr;
    const uint32_t flags = replace_existing ? ZPK_CREATE_REPLACE_EXISTING : 0;
    if (ZPKCreateArchive(path.c_str(), flags, max_file_count, &created, sector_size))
        archive_ = created;
    else
        result = FailureCode(ERROR_OPEN_FAILED);
    LogResult("Create", path, result);
    return result;
}

uint32_t CPackageContext::Close(bool save) {
    CAutoLock hold(&lock_);
    // Noted first because CloseLocked clears the handle. Closing with nothing open succeeds and
    // logs nothing.
    const bool was_open = archive_ != nullptr;
    uint32_t result = ERROR_SUCCESS;
    CloseLocked(save, &result);
    if (was_open) LogResult(save ? "Close" : "CloseWithoutSaving", package_path_, result);
    return result;
}

uint32_t CPackageContext::Discard() { return Close(false); }

uint32_t CPackageContext::Save() {
    CAutoLock hold(&lock_);
    // A chain with patches is read-only too, so it is never flushed from here; the caller sees
    // success, as nothing was to be written.
    if (archive_ == nullptr || read_only_) return ERROR_SUCCESS;
    uint32_t result = ERROR_SUCCESS;
    if (!SFileFlushArchive(archive_)) result = FailureCode(ERROR_WRITE_FAULT);
    LogResult("Save", package_path_, result);
    return result;
}

bool CPackageContext::IsOpen() {
    CAutoLock hold(&lock_);
    return archive_ != nullptr;
}

TNZPKArchive* CPackageContext::GetArchive() {
    CAutoLock hold(&lock_);
    return archive_;
}

// The reader runs under the lock, so the package cannot be closed by another thread meanwhile, as
// it could after GetArchive returns. It gets null when no package is open.
void CPackageContext::ReadArchive(const std::function<void(TNZPKArchive*)>& reader) {
    CAutoLock hold(&lock_);
    reader(archive_);
}

std::string CPackageContext::GetPackagePath() {
    CAutoLock hold(&lock_);
    return package_path_;
}

std::vector<std::string> CPackageContext::GetPatchList() {
    CAutoLock hold(&lock_);
    return patch_list_;
}

bool CPackageContext::IsReadOnly() {
    CAutoLock hold(&lock_);
    return read_only_;
}

bool CPackageContext::IsModified() {
    CAutoLock hold(&lock_);
    return modified_;
}

bool CPackageContext::IsIdle() {
    // Does not wait: a lock held by another thread means an operation is running. The answer holds
    // only for the moment it is given.
    if (!lock_.TryLock()) return false;
    lock_.Unlock();
    return true;
}

void CPackageContext::SetNotifyTarget(std::shared_ptr<EventSink> sink,
                                      std::shared_ptr<CancelFlag> cancel) {
    // Operations hold this lock until they end, so a new sink or flag takes effect only for the
    // next one. A null flag means extraction cannot be cancelled.
    CAutoLock hold(&lock_);
    notify_.Attach(std::move(sink));
    cancel_ = std::move(cancel);
}

std::shared_ptr<CancelFlag> CPackageContext::GetCancelFlag() {
    CAutoLock hold(&lock_);
    return cancel_;
}

// Asks the library's own flags, not `modified_`: a package just opened with pieces missing counts
// as modified but may have nothing unsaved. The lock can be taken again by its holder, as
// ClearFiles does through this call.
bool CPackageContext::HasUnsavedChanges() {
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) return false;
    return (GetPackageFlags(archive_) & (NZPK_FLAG_LISTFILE_CHANGED | NZPK_FLAG_CHANGED)) != 0;
}

// ---- counters ----------------------------------------------------------------------------

uint32_t CPackageContext::GetFileCount() {
    CAutoLock hold(&lock_);
    return archive_ != nullptr ? GetArchiveMaxFileCount(archive_) : 0;
}

uint32_t CPackageContext::GetMaxFileCount() {
    CAutoLock hold(&lock_);
    // After Open or Create the running count is 0 and the table decides; for a chain the running
    // count can be the larger, as 204 against 102 for a head of 100 rows with one patch.
    const uint32_t open_count =
        archive_ != nullptr ? AddSaturating(GetFileTableSize(archive_), 2) : 0;
    return std::max(open_count, accumulated_count_);
}

uint32_t CPackageContext::GetTotalMaxFileCount() {
    CAutoLock hold(&lock_);
    if (archive_ == nullptr) return 0;
    // The 2 is added once for the whole chain, not per package as in the running count: tables of
    // 100 and 50 rows give 152.
    uint32_t total = 2;
    for (TNZPKArchive* package : ChainPackages(archive_))
        total = AddSaturating(total, GetFileTableSize(package));
    return total;
}

}  // namespace zpk::services
