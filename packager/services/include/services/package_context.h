#pragma once
// Packager's handle on one open package, or on a base package with patch packages opened over
// it (a chain). Both faces of Packager reach packages only through a context: the window face's
// document keeps one for its whole life, each command of the command line makes one.
//
// The context owns the package handle, remembers the path and the patch list, keeps the two
// display lists of the directory the package view shows (entry pointers into the open
// package, valid until it closes), pools the listing records that travel in events, and
// serialises all of this with one re-entrant lock. Every operation that reads or changes that
// state takes the lock, so no entry pointer outlives a table rebuild; a thread that holds it
// (a running task) can call any operation again.
//
// Results are error codes: 0 on success, else the code the failing step left (2 missing, 5
// denied, 32 locked by another writer, the library's own codes), 87 without an open package,
// 1636 for a patch of another chain. Nothing is thrown.
//
// Paths are UTF-8 local paths without "?..." options (a password is passed on its own); names
// inside the package are virtual paths with '\' separators ('/' is accepted and turned).
//
// A program that uses contexts selects the Packager edition of the library once at start-up
// (ZPKSetLibraryEdition, zpk/library_edition.h), before its first open.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/cancel_flag.h"
#include "services/event_sink.h"
#include "services/file_info.h"
#include "services/file_info_pool.h"
#include "services/lock.h"
#include "services/pack_plan.h"
#include "services/pack_rules.h"
#include "services/search_match.h"
#include "zpk/package_api.h"

namespace zpk::services {

// A patch whose base tag is not the version tag of the chain it is opened over.
inline constexpr uint32_t ERROR_PATCH_PACKAGE_INVALID = 1636;

// The sector size of new packages when Packager.ini names none.
inline constexpr uint32_t kDefaultSectorSize = 16384;

// What a whole-package check found wrong.
struct VerifyFindings {
    // Why the check failed: 1392 (damaged data) when pieces or files failed, else the code that
    // kept the pieces from being read; 0 when it passed.
    uint32_t code = 0;
    uint32_t piece_count = 0;
    uint32_t failed_pieces = 0;   // present but damaged
    uint32_t missing_pieces = 0;  // marked missing (cleared, not fetched yet) and not there
    // Each damaged or incomplete file once, in the order of the package's rows: its name and
    // why ("damaged data in piece N", "missing data in piece N", ...).
    std::vector<std::pair<std::string, std::string>> damaged_files;
};

// How the display lists are ordered.
enum SortState : uint32_t {
    kSortPackageOrder = 0,  // as the package lists them; folders first
    kSortAscending = 1,     // folders first
    kSortDescending = 2,    // files first
};

// The column they are ordered by.
enum SortColumn : uint32_t {
    kColumnName = 0,        // natural order (natural_order.h)
    kColumnSize = 1,        // file size
    kColumnStoredSize = 2,  // compressed size
    kColumnType = 3,        // lower-cased extension, then name
    kColumnAttributes = 4,  // flag word as a number
};

class CPackageContext {
  public:
    // Reads [Debug] OpenMode from Packager.ini in the program directory: above 0, writable
    // opens skip the share-mode probe.
    CPackageContext();
    // Closes with saving.
    ~CPackageContext();
    CPackageContext(const CPackageContext&) = delete;
    CPackageContext& operator=(const CPackageContext&) = delete;

    // ---- life ------------------------------------------------------------------------------
    // Each of Open, OpenWithPatches and Create starts clean: a package still open is closed
    // with saving first, the accumulated entry count starts at 0, and the modified flag is
    // computed afresh.

    // Opens one package. Writable opens first pass the share-mode probe (share_probe.h) unless
    // [Debug] OpenMode is set. A non-empty `password` reaches the library only (it is never
    // stored, shown or logged); a wrong one gives 2000000008. Modified becomes 0 when every
    // piece is present, else 1. On failure the context is closed.
    uint32_t Open(const std::string& path, bool read_only, const std::string& password = {});

    // Opens `base` with `patches` attached in order. With any patch the chain is read-only
    // and modified is 1; without, modified comes from completeness as for Open. Unless the
    // caller asked for read-only (or OpenMode is set), every file passes the probe. With
    // `strict`, a patch whose base tag is not the version tag of the chain so far is refused
    // with 1636. On any failure the context is closed.
    uint32_t OpenWithPatches(const std::string& base, const std::vector<std::string>& patches,
                             bool read_only, bool strict);

    // Creates a new package for `max_file_count` files with the sector size of
    // [SectorOptions] SectorSize in Packager.ini in the program directory (16384 when none).
    // The package is written beside the target under a temporary name; Close(true) moves it
    // into place, Discard removes it. 183 when the target exists, unless `replace_existing`:
    // then the old file stays as it is until Close(true) moves the new one over it (32 while
    // another writer holds it). Modified and read-only are 0.
    uint32_t Create(const std::string& path, uint32_t max_file_count,
                    bool replace_existing = false);

    // Closes the package, flushing when `save`; 0 or the flush's error (a created package
    // then stays unpublished). Without a package, 0. Modified, the path and the patch list
    // stay as they are.
    uint32_t Close(bool save);

    // Closes without saving: a created package's temporary file is removed, changes to an
    // opened one are rolled back. For runs that failed.
    uint32_t Discard();

    // Writes the open package's changes and keeps it open; 0 (also with nothing to write, a
    // read-only package or none), or the flush's error. After a failure the package stays open
    // with its changes, so that a later save or close can still write them: the window saves
    // this way before it closes a package, and does not close one whose save failed.
    uint32_t Save();

    bool IsOpen();
    TNZPKArchive* GetArchive();
    // Runs `reader` with the open package (null when closed) under the context's lock, so that
    // what it copies out cannot change or close under it.
    void ReadArchive(const std::function<void(TNZPKArchive*)>& reader);
    std::string GetPackagePath();
    std::vector<std::string> GetPatchList();
    bool IsReadOnly();
    bool IsModified();
    FileInfoPool* GetFileInfoPool() { return pool_.get(); }
    // The pool for records that leave the context in events: each keeps the pool alive, so a
    // receiver may give its records back after the context is gone.
    const std::shared_ptr<FileInfoPool>& SharedFileInfoPool() { return pool_; }

    // True when no other thread holds the context (the calling thread may).
    bool IsIdle();

    // Where a task's events go and what cancels it; set by the task about to run. A null sink
    // is the command line (progress is printed).
    void SetNotifyTarget(std::shared_ptr<EventSink> sink, std::shared_ptr<CancelFlag> cancel);
    EventSinkHolder* GetNotifyTarget() { return &notify_; }
    std::shared_ptr<CancelFlag> GetCancelFlag();

    // True when the open package has tables or a list file still to write.
    bool HasUnsavedChanges();

    // ---- counters --------------------------------------------------------------------------

    // The open package's maximum file count (rows its table can hold); 0 when closed.
    uint32_t GetFileCount();
    // The entry count every budget starts from: the larger of the open package's file table
    // size + 2 (0 when closed) and the count accumulated by a chain open (the head's file
    // table size + 2, once for the base and once after each patch).
    uint32_t GetMaxFileCount();
    // The file table sizes of every package of the chain, plus 2; 0 when closed.
    uint32_t GetTotalMaxFileCount();

    // ---- listings (the package view) -------------------------------------------------------

    // Lists the children of a package directory ("" or "\" is the root) into the display
    // lists, in package order; answers how many. 0 with last error 87 when closed, 0 for a
    // name that is no directory.
    uint32_t ListDirectory(const std::string& directory);
    // Stores the order and applies it: kSortPackageOrder lists the directory afresh, the
    // others sort both lists by the column (any other state or column keeps package order).
    void SortList(const std::string& directory, SortState state, SortColumn column);
    // Lists the directory afresh: `count` gets the number of children, `subdirectories` (when
    // given) the names of its folders in package order; then the stored order is applied.
    void RefreshList(const std::string& directory, uint32_t* count,
                     std::vector<std::string>* subdirectories);
    // The item at `index` of the order `state` shows (folders first, files first when
    // descending); null past the end.
    TFileEntry* GetListItem(SortState state, uint32_t index);
    // Fills the record's name, flags, size and stored size from that item (the spare word is
    // left alone), listing and sorting the directory first when it or the order changed.
    bool GetItemText(const std::string& directory, uint32_t index, tagFileInfo* info,
                     SortState state, SortColumn column);
    // The attributes column's text (file_flags_text.h).
    static std::string FormatFileFlags(uint32_t flags);
    // One digit per piece of the file `name`, from its first piece: '1' when the bitmap of the
    // package that holds it says present and verified, '0' otherwise (also beyond the end of
    // the bitmap). False when closed or there is no such entry.
    bool GetPieceMap(uint32_t* piece_count, std::string* text, const std::string& name);

    // ---- search ----------------------------------------------------------------------------

    // Posts every entry of the chain that MatchSearch accepts to `results`, as a listing record
    // of the pool (an item event). Nothing is posted at the end; the task posts its done event.
    void Search(EventSinkHolder* results, const SearchCriteria& criteria);
    static bool MatchSearch(const ZPK_FIND_DATA& found, const SearchCriteria& criteria);

    // ---- packing (package_pack.cpp) --------------------------------------------------------
    // While modified is set (a chain, an incomplete package, a clear) packing answers 5: the
    // flush would digest pieces that are gone. The files go in the order of the walk
    // (pack_plan.h) through the library's parallel add where their rule is the one it stores
    // with, so the package is the same whatever the thread count; the entry budget grows by
    // 1026 rows whenever fewer than 260 would be left. What a package cannot hold (pack_plan.h),
    // and a file that cannot be read where the plan says so (Pack and PackItems always), are
    // named (file_report.h) and left out, and the rest goes in; any other failed add ends the
    // pack with its code, the files before it staying. The
    // package being written is never packed into itself. Progress: events to the notify target,
    // or with `show_progress` on the command line, printed lines.

    // Packs a local file, or a folder when `local_path` ends with '/', into `package_path` (see
    // PlanPackItem). "" packs nothing (0). When files were left out and nothing else failed, the
    // code of the first left out (183 a case twin, 87 a name or size a package cannot hold, the
    // read error of a file that cannot be read); 2 for a local path that does not exist; 87
    // without a package.
    uint32_t Pack(const std::string& package_path, const std::string& local_path,
                  const PatternList& exclude, const PackRuleMap& rules,
                  uint32_t compression_override, bool show_progress, const PatternList* include);
    // Pack of a folder ('/' is added when missing).
    uint32_t PackDirectory(const std::string& package_path, const std::string& local_dir,
                           const PatternList& exclude, const PackRuleMap& rules,
                           uint32_t compression_override, bool show_progress,
                           const PatternList* include);
    // Packs several local paths as one operation, so that case twins are found over all of
    // them: item by item, ending at the first that fails; after each item that succeeded,
    // `after_item` (when given) is asked whether to go on. Answers as Pack. Each path is one
    // the user named, unless `folder_entries`: then they are the entries of one folder packed
    // without its own level, which follow the walk's rules (PackPlan::folder_entry).
    uint32_t PackItems(const std::string& package_path, const std::vector<std::string>& local_paths,
                       const PatternList& exclude, const PackRuleMap& rules,
                       uint32_t compression_override, bool show_progress,
                       const PatternList* include,
                       const std::function<bool(size_t item)>& after_item = {},
                       bool folder_entries = false);
    // Packs planned items (PlanPackItem) as one operation: the checks of what a package cannot
    // hold and of case twins over all of them, then item by item as PackItems does; files left
    // out are marked in `plans`. The first failure's code, 0 when none (files left out do not
    // count here: `left_out` tells whether any was, which makes the operation a failure).
    uint32_t PackPlanned(std::vector<PackPlan>* plans, bool show_progress,
                         const std::function<bool(size_t item)>& after_item, bool* left_out);

    // ---- extracting (package_extract.cpp) --------------------------------------------------
    // Every extraction joins names below the local folder through the library's safe join and
    // runs on every core; the local folder is made when missing. A file that fails (a refused
    // name, a failed read or write) is named, the others go on, and the result is the last
    // failure's code.

    // "" or "*" extracts the whole package; a folder extracts as ExtractDirectory; a file goes
    // to `local_dir` under its own name (also one carrying the delete mark). 2 for no such
    // entry; 0 and nothing written for an entry that does not exist.
    uint32_t Extract(const std::string& name, const std::string& local_dir);
    // Extracts every file below the package folder `directory` ("" the root), keeping the
    // folder's own name and dropping its parents (a\b\x goes to local_dir/b/x). Files that
    // carry the delete mark and "(listfile)" are left out.
    uint32_t ExtractDirectory(const std::string& directory, const std::string& local_dir);
    // Extracts the file into a new folder of the private work folder and starts `program` (or
    // xdg-open when empty) with the file as its one argument (no shell). The extraction's code,
    // or the start's when it fails.
    uint32_t OpenFile(const std::string& name, const std::string& program);

    // ---- changing and checking (package_change.cpp) ----------------------------------------

    // Marks a file, or every file below a folder, with the delete mark (folders themselves are
    // not marked). A name the package lacks gets an empty entry that carries the mark. 5 when
    // closed or modified, 87 for a folder that cannot be listed, and 87 (named, nothing changed)
    // for the root ("", "\\", "/"), which has no name.
    uint32_t Delete(const std::string& name);
    // Zero-fills the data of every file below the package folder (the entries stay) and sets
    // modified. 5 when closed; 87 for the root, as Delete.
    uint32_t RemoveDirectory(const std::string& directory);
    // Zero-fills the package's data except the list file and marks every piece missing; sets
    // modified. 5 with unsaved changes, 29 when closed, else 0 or the first failed write's code.
    uint32_t Clear();
    // Keeps the data of the named files (folders expanded with `recurse`) and clears the rest
    // (clear_package_data.h); an empty list clears the whole package. True on success.
    bool ClearFiles(const std::vector<std::string>& keep, bool recurse);
    // The file entries of the names, a folder's files depth first with `recurse` (a folder
    // without it adds nothing). False at the first name the package lacks.
    bool CollectEntries(const std::vector<std::string>& names,
                        std::vector<ZPKFileEntryInterface*>* entries, bool recurse);
    // Checks every piece and the raw-chunk digests of the open package on every core (failed
    // pieces are marked 2 in the bitmap): 0 when all passed, else 1. `findings` (when given)
    // gets what failed: the damaged files and why.
    uint32_t VerifyPackage(VerifyFindings* findings = nullptr);
    // Checks the pieces of one file: 0, 2 for no such file, 128 when a piece fails.
    // `findings` (when given) gets why: the code (2, or 1392 for a piece whose digest fails, or
    // the error that kept a piece from being read), the file's piece counts and its first
    // failed piece.
    uint32_t VerifyFile(const std::string& name, VerifyFindings* findings = nullptr);
    // Gives the package room for `count` entries (the library's count + 2), then lists the
    // root afresh. 5 when modified, 87 for a count above 0xFFFFFFFD or without a package, else
    // the library's code.
    uint32_t SetMaxFileCount(uint32_t count);

  private:
    void CloseLocked(bool save, uint32_t* result) ZPK_REQUIRES(lock_);
    void ResetForOpen(const std::string& path) ZPK_REQUIRES(lock_);
    bool ProbeUnlessSkipped(const std::string& path, bool read_only, uint32_t* result)
        ZPK_REQUIRES(lock_);
    uint32_t AttachPatches(const std::vector<std::string>& patches, bool read_only, bool strict)
        ZPK_REQUIRES(lock_);
    uint32_t ListDirectoryLocked(const std::string& directory) ZPK_REQUIRES(lock_);
    void SortListLocked(const std::string& directory, SortState state, SortColumn column)
        ZPK_REQUIRES(lock_);
    TFileEntry* GetListItemLocked(SortState state, uint32_t index) ZPK_REQUIRES(lock_);
    uint32_t AddFilesLocked(const std::vector<PackFile*>& files, bool show_progress,
                            bool leave_out_unreadable) ZPK_REQUIRES(lock_);
    void BeforeAddLocked(const PackFile& file, bool show_progress) ZPK_REQUIRES(lock_);
    // After one add: with `leave_out_unreadable`, a file that could not be read, or whose name
    // the package already holds (183), is named and marked left out (true: go on); another
    // failure is named and ends the pack with its code in `result` (false).
    bool AfterAddLocked(PackFile* file, bool ok, uint32_t code, bool leave_out_unreadable,
                        uint32_t* result) ZPK_REQUIRES(lock_);
    uint32_t ExtractPlacedLocked(const std::vector<std::pair<std::string, std::string>>& files,
                                 const std::string& local_dir, bool post_items) ZPK_REQUIRES(lock_);
    uint32_t ExtractDirectoryLocked(const std::string& directory, const std::string& local_dir)
        ZPK_REQUIRES(lock_);
    uint32_t SetMaxFileCountLocked(uint32_t count) ZPK_REQUIRES(lock_);

    CLock lock_;
    // Before the holder, so that a sink dropped with the context gives its records back to a
    // pool that is still there; records held elsewhere keep the pool alive themselves.
    const std::shared_ptr<FileInfoPool> pool_ = std::make_shared<FileInfoPool>();  // own lock
    EventSinkHolder notify_;                                                       // own lock
    const bool open_mode_debug_;

    std::shared_ptr<CancelFlag> cancel_ ZPK_GUARDED_BY(lock_);
    TNZPKArchive* archive_ ZPK_GUARDED_BY(lock_) = nullptr;
    bool read_only_ ZPK_GUARDED_BY(lock_) = false;
    bool modified_ ZPK_GUARDED_BY(lock_) = false;
    std::string package_path_ ZPK_GUARDED_BY(lock_);
    std::vector<std::string> patch_list_ ZPK_GUARDED_BY(lock_);
    uint32_t accumulated_count_ ZPK_GUARDED_BY(lock_) = 0;

    std::optional<std::string> listed_directory_ ZPK_GUARDED_BY(lock_);  // none before a listing
    SortState sort_state_ ZPK_GUARDED_BY(lock_) = kSortPackageOrder;
    SortColumn sort_column_ ZPK_GUARDED_BY(lock_) = kColumnName;
    std::vector<TFileEntry*> file_list_ ZPK_GUARDED_BY(lock_);
    std::vector<TFileEntry*> directory_list_ ZPK_GUARDED_BY(lock_);
};

}  // namespace zpk::services
