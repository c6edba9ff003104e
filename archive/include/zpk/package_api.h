#pragma once
// The library's C-style package functions. A package (TNZPKArchive), an open file (TNZPKFile),
// a row (TFileEntry) and a search (TZPKSearch) are opaque handles here: callers hold and pass
// them, only the library looks inside. The reason of a failure is the calling thread's last
// error (zpk/zpk_errors.h).
#include <cstdint>

#include "zpk/archive_interface.h"
#include "zpk/flags.h"
#include "zpk/patch_progress.h"

class TNZPKArchive;
class TNZPKFile;
class TFileEntry;
struct TZPKSearch;

// Characters of the name in a find record, terminator included.
constexpr uint32_t ZPK_FIND_NAME_SIZE = 260;

// ---- opening, flushing and closing a package --------------------------------------------
// Opens the package at `path` (UTF-8; options such as "password=" behind a '?'). `flags` are
// NZPK_OPEN_*; `user_data` is kept in the package. On failure `*out` is null and the thread's
// last error says why: 87 bad arguments, the stream's error, 8 memory, 11 no header or a
// table position past the end, 1392 a corrupt header, table, row or piece table,
// 2000000008 intact tables that do not parse with the given password, 2000000006 a broken
// directory tree.
bool SFileOpenArchive(const char* path, uint32_t flags, TNZPKArchive** out, uint32_t user_data);
// SFileOpenArchive with the password given apart from the path: the tables are keyed with the
// MD5 of the password's bytes, whatever they hold ('&', '?', '=', blanks, any UTF-8), and a
// "password=" option of the path is not read. An empty password keys as "password=" with an
// empty value does. This is how a program passes a password it holds (typed into a prompt or
// given as an operand): the option syntax ends a value at '&', so such a password would not
// open what it locked. 87 for a null password; otherwise the errors of SFileOpenArchive.
bool SFileOpenArchiveWithPassword(const char* path, const char* password, uint32_t flags,
                                  TNZPKArchive** out, uint32_t user_data);
// Told when a writable open rolls back a change whose writer stopped before the flush that
// would have ended it (the package's own journal was applied), so that a program can tell its
// user that the change was undone: (user value, the package's path without "?..." options).
// Called once per rollback, on the opening thread, before the open goes on (whether or not the
// open then succeeds). A stale or torn journal that is only removed is not reported.
using SFILE_ROLLBACK_NOTICE = void (*)(void* user_value, const char* path);
// Sets the process-wide rollback notice and its value (a null callback: none). Always true.
bool SFileSetRollbackCallback(SFILE_ROLLBACK_NOTICE callback, void* user_value);
// Writes back what changed: the list file when NZPK_FLAG_LISTFILE_CHANGED, the tables and the
// file's tail when NZPK_FLAG_CHANGED. The first error wins and fails the flush. 6 for an
// invalid package, 5 for changes on a read-only package. No change: nothing is written.
bool SFileFlushArchive(TNZPKArchive* ha);
// Optionally flushes (the package and every package of its chain that has changes; the
// first error wins), then frees the package with its whole chain. A null package gives true;
// otherwise the flush result (true without flushing).
bool SFileCloseArchive(TNZPKArchive* ha, bool flush);

// ---- creating packages and adding files -------------------------------------------------
// Creates the package file at `path` (a local path; a "password=" option keys its tables)
// for `max_file_count` files (the package holds two rows more) with sectors of
// `sector_size` bytes (rounded down to 512 << n). The header is written at once; tables,
// list file, piece table and bitmap follow at the first flush. The file is written beside
// `path` as "<path>.partial-<random>" and moved to `path` by the close that saves it.
// `flags`: ZPK_CREATE_REPLACE_EXISTING (zpk/flags.h) lets that move replace a file at `path`.
// Errors: 87 version bits, null or empty path, null `out`, a count beyond the format's
// limit, a sector size above 16 MiB; 183 the file exists (without the replace flag); 32 the
// file to replace is open in another writer; the creation's error; 8 memory.
bool ZPKCreateArchive(const char* path, uint32_t flags, uint32_t max_file_count, TNZPKArchive** out,
                      uint32_t sector_size);
// The add-file progress callback: (user value, bytes done, bytes total, finished 0 or 1).
// After the first data block of a file the user value is the file's name (a process-wide
// buffer), which is what the command-line face prints when a file completes.
using SFILE_ADD_PROGRESS = void (*)(void* user_value, uint32_t bytes_done, uint32_t bytes_total,
                                    uint32_t finished);
// Starts a file of `file_size` bytes under `name`. Errors, first that applies: 10003 "(listfile)";
// 87 pseudo name; 5 read-only package; 87 null out pointer, null or empty name, a name too long or
// with too many separators, or one the list file cannot give back (ListFileCanCarry); 6 invalid
// package; 32 another file is being added to the package; 183 name present (unless `flags` has
// NZPK_FILE_EXISTS or the row is a deleted row), a directory of that name, or a file where the path
// needs a directory; 112 not enough free rows for the file and its missing directories; 1 the gap
// before the data could not be written. On a failure after the checks a handle marked failed is
// still returned, so that SFileFinishFile releases it.
bool SFileCreateFile(TNZPKArchive* ha, const char* name, uint64_t file_time, uint32_t file_size,
                     uint32_t flags, TNZPKFile** out);
// Appends data. 6 for a handle that is not a write handle; 112 more data than announced;
// 50/87/8 from the compressor; stream errors. A failure marks the handle failed.
bool SFileWriteFile(TNZPKFile* hf, const void* data, uint32_t length, uint32_t compression);
// Completes the file (1003 when fewer bytes arrived than announced) or, after a failure,
// drops the new row (a replaced file keeps its old contents). Always releases the handle.
bool SFileFinishFile(TNZPKFile* hf);
// Ends any handle: a handle still adding a file is finished (so that its package does not keep
// a writer that no longer exists; an incomplete file is dropped and reported), any other is
// closed. False with 6 for an invalid handle.
bool SFileCloseFile(TNZPKFile* hf);
// Adds the file at `local_path` (any stream path form) as `archived_name`. The first block
// is written with `compression`, the following ones with `compression_next`
// (ZPK_COMPRESSION_NEXT_SAME: the same). Errors: 87 empty local path; the stream's error;
// 112 a local file of 4 GiB or more; 8 memory; those of SFileCreateFile / SFileWriteFile /
// SFileFinishFile. A failed add leaves no file row behind (the file's row is dropped as
// deleted); folder rows it made for the path stay, empty.
bool SFileAddFileEx(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                    uint32_t flags, uint32_t compression, uint32_t compression_next);
// SFileAddFileEx with LZMA (0x20) for every block when `use_lzma`, else the default mask.
bool SFileAddLocalFile(TNZPKArchive* ha, const char* local_path, const char* archived_name,
                       uint32_t flags, bool use_lzma);
// Accepted only without bits outside 0x12 (else 87).
bool SFileSetDefaultCompression(uint32_t mask);
uint32_t SFileGetDefaultCompression();
// Sets the process-wide add-file progress callback and its value; the package is not looked
// at. Both are reset when any file's adding finishes. Always true.
bool SFileSetAddProgressCallback(TNZPKArchive* ha, SFILE_ADD_PROGRESS callback, void* user_value);

// ---- deleting and renaming --------------------------------------------------------------
// Turns the row into a deleted row (its data stays where it was). Errors: 87 empty name;
// 10003 "(listfile)"; 6 invalid package; 5 read-only; 2 no such row (or already deleted);
// 145 a directory with rows below it. A pseudo name removes the row of its hash.
bool SFileDeleteFile(TNZPKArchive* ha, const char* name);
// Renames a file of the package's own table; the missing directories of the new path are created
// and the row moves under them. An encrypted file whose key changes is re-encrypted in place; when
// that fails the old data, key and name are restored. Errors: 6; 87 empty, pseudo or unacceptable
// name (also one the list file cannot give back), or a directory; 5 read-only; 10003 "(listfile)";
// 2 no such file; 183 the new name is a live entry (or a file stands where the new path needs a
// directory; a deleted row of the new name is freed and its name taken over); 112 not enough free
// rows for the new directories; stream errors; 1392 a damaged sector table.
bool SFileChangeFileName(TNZPKArchive* ha, const char* old_name, const char* new_name);

// ---- clearing file data -----------------------------------------------------------------
// Clear progress: (user value, total bytes, bytes done before the block just written).
using SFILE_CLEAR_PROGRESS = void (*)(void* user_value, uint64_t total, uint64_t done);
// Sets the process-wide clear-progress callback and its value. Always true.
bool SFileSetClearCallback(SFILE_CLEAR_PROGRESS callback, void* user_value);
// Zero-fills the stored extent of one file (or of every file below a directory), marks its
// pieces missing and writes the bitmap. Rows stay. Errors: 87 null name or "(listfile)";
// 6; 5 read-only; open errors; 2 a child without a row; false without a bitmap.
bool SFileClearFileData(TNZPKArchive* ha, const char* name);

// ---- opening and reading files ----------------------------------------------------------
// Scopes of NZPKOpenFileEx by name.
constexpr int32_t ZPK_OPEN_SCOPE_PACKAGE = 0;     // this package (name index when built)
constexpr int32_t ZPK_OPEN_SCOPE_CHAIN = 1;       // the whole chain, newest first
constexpr int32_t ZPK_OPEN_SCOPE_OWN_TABLE = -2;  // this package's own table, no name index

// Opens a file of `ha` by name (a pseudo name opens by its hash) or by `name_hash` when
// given. Scope: ZPK_OPEN_SCOPE_PACKAGE, ZPK_OPEN_SCOPE_CHAIN or ZPK_OPEN_SCOPE_OWN_TABLE.
bool NZPKOpenFileEx(TNZPKArchive* ha, const char* name, int32_t scope, TNZPKFile** out,
                    const uint64_t* name_hash = nullptr);
// Opens the row of a file id of the chain's file-id table.
bool NZPKOpenFileExById(TNZPKArchive* ha, uint32_t file_id, TNZPKFile** out);
// Opens the row of a 64-bit name hash in the package's own table.
bool NZPKOpenFileExByHash(TNZPKArchive* ha, uint64_t name_hash, TNZPKFile** out);
// Reads `count` bytes from the file position into `buffer`; the position advances by the
// bytes read. Fewer bytes than asked (also at the end): false with 38. 6 bad handle, 87
// null buffer. `overlapped` is not looked at.
bool SFileReadFile(TNZPKFile* hf, void* buffer, uint32_t count, uint32_t* bytes_read,
                   void* overlapped = nullptr, bool verify = false);
// Moves the file position; answers the new position, or 0xFFFFFFFF with 87 (bad method, a
// result outside 0 to 2^32 - 1) or 6. Without `distance_high` the distance is
// sign-extended; `*distance_high` is set to 0 on success.
uint32_t SFileSetFilePointer(TNZPKFile* hf, int32_t distance_low, int32_t* distance_high,
                             uint32_t method);
// The file size (high part 0); 0xFFFFFFFF with 6 for a bad handle.
uint32_t SFileGetFileSize(TNZPKFile* hf, uint32_t* size_high = nullptr);
// Names a row without a name (".File<hash>.xxx", after letting the key detection run)
// and copies the row's name into `out` (`out_size` bytes, cut to fit) when given.
bool SFileGetFileName(TNZPKFile* hf, char* out = nullptr, uint32_t out_size = 0);

// ---- extracting -------------------------------------------------------------------------
// Extracts `name` (opened with `scope`, see NZPKOpenFileEx) to `local_path`, creating the
// missing folders of the local path. Reads verify the MD5 pieces of uncompressed data. A
// progress object that answers false to ShouldContinue stops the extraction with 111.
bool SFileExtractFile(TNZPKArchive* ha, const char* name, const char* local_path, int32_t scope,
                      ZPKExtractProgress* progress);
// The same for the row of a file id of the chain (87 when the id has no row), without
// progress and without the MD5 piece checks.
bool SFileExtractFileFromFileIdTable(TNZPKArchive* ha, uint32_t file_id, const char* local_path);

// ---- pieces, bitmap and verification ----------------------------------------------------
// Progress of piece walks: OnProgress(total pieces, index of the piece just handled).
class sfile_verify_piece_callback {
  public:
    virtual void OnProgress(uint32_t total_pieces, uint32_t piece_index) = 0;
    virtual ~sfile_verify_piece_callback() = default;
};
// Piece count, piece size and last piece size from the header. 6 for an invalid package;
// 1392 for a piece size of 0 or a count beyond 32 bits.
bool SFileGetPieceCount(TNZPKArchive* ha, uint32_t* piece_count, uint32_t* piece_size,
                        uint32_t* last_piece_size);
// Compares the MD5 of `data` with the table's digest of piece `index`. 5 index out of range,
// 1392 wrong length of the last piece, 1006 wrong length of another piece, the load error of
// the table; a digest mismatch answers false with the last error 0.
bool SFileVerifyPiece(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length);
// Reads piece `index` into `buffer` and verifies it; the bitmap byte becomes 1 or 2.
bool SFileReadPieceVerified(TNZPKArchive* ha, uint32_t index, void* buffer, uint32_t length);
// The same, except for a piece the bitmap marks missing (0: cleared, or not fetched yet) that
// does not verify or cannot be read: it stays marked missing and `*missing` (when given) is
// set, so a check can tell data that is not there from data that is damaged. The last error is
// the one SFileReadPieceVerified left (0 for a digest mismatch).
bool SFileReadPieceChecked(TNZPKArchive* ha, uint32_t index, void* buffer, uint32_t length,
                           bool* missing);
// Verifies `data` as piece `index` and writes it in place when it matches (bitmap byte 1);
// a mismatch or a failed write marks the piece 2. 5 on a read-only package.
bool SFileWritePieceVerified(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length);
// Every piece of the package in order: verified pieces get 1, failed ones 2 (when the bitmap
// is present and writable). A failed piece always makes the result false. A failed read ends
// at once with false.
bool SFileVerifyAll(TNZPKArchive* ha, sfile_verify_piece_callback* progress);
// First piece index and piece count of a file (opened by name over the chain). 87 for a
// null or empty name.
bool SFilePathToPieceIndex(TNZPKArchive* ha, const char* name, uint32_t* first_piece,
                           uint32_t* piece_count);
// The bitmap bytes (read once when not present) and their count; null when the header has
// no bitmap or it cannot be read (6 invalid package, 1392 a bitmap outside the file).
uint8_t* SFileGetBitmap(TNZPKArchive* ha, uint32_t* size);
// Writes the bitmap at BitmapPos64. 6 invalid package, 5 read-only, 87 no bitmap.
bool SFileWriteBitmap(TNZPKArchive* ha);
// VerifyRawData over every existing row of the package's own table; false at the first
// failure (its code as last error). 6 invalid package.
bool SFileVerifyAllRawData(TNZPKArchive* ha);

// ---- searching --------------------------------------------------------------------------
// One match of a package search.
struct ZPK_FIND_DATA {
    char cFileName[ZPK_FIND_NAME_SIZE];  // the name, zero-terminated (cut to fit)
    const char* szPlainName;             // the part of cFileName behind the last separator
    uint32_t dwFileIndex;                // row index in the package that holds the entry
    uint32_t dwFileSize;
    uint32_t dwFileFlags;
    uint32_t dwCompSize;  // stored size
    uint64_t NameHash;    // 64-bit name hash
};
// The entries of the chain of `ha`, newest package first, each name hash once, whose names
// match `mask`. With a non-empty `list_file`, its names are added to the package first.
// The end of the search gives false with 18.
TZPKSearch* SFileFindFirstFile(TNZPKArchive* ha, const char* mask, ZPK_FIND_DATA* find_data,
                               const char* list_file);
bool SFileFindNextFile(TZPKSearch* search, ZPK_FIND_DATA* find_data);
bool SFileFindClose(TZPKSearch* search);

// ---- patch chains and file ids ----------------------------------------------------------
// Opens `path` as a package and attaches it to `base`'s chain as the newest package.
// `unused` is not looked at. 6 invalid base, 17 file ids exist already (or base is itself an
// attached patch), 87 null or empty path, else the open's error.
bool SFileOpenPatchArchive(TNZPKArchive* base, const char* path, const char* unused,
                           uint32_t user_value, bool read_only);
// True for a valid package whose chain list is not empty (a package opened or created on its
// own, with or without patches); false for an attached patch and an invalid handle.
bool SFileIsPatchedArchive(TNZPKArchive* package);
// The version tag of one package: MD5_PatchedTag when not all zero, else MD5_ZPKHeader.
const uint8_t* SFileGetPackageVersionTag(TNZPKArchive* package);
// The version tag of the chain: that of its newest package (the package itself when its chain
// is empty).
const uint8_t* SFileGetChainVersionTag(TNZPKArchive* chain);
// The patch's MD5_PatchBaseTag (what a later layer compares with the chain's version tag).
const uint8_t* SFileGetPatchBaseTag(TNZPKArchive* package);
void SFileSetPatchBaseTag(TNZPKArchive* package, const uint8_t tag[16]);
bool SFileIsSameTag(const uint8_t a[16], const uint8_t b[16]);
// Number of packages in the chain list.
uint32_t SFileGetArchiveCount(TNZPKArchive* chain);
// Builds the chain's file-id table (archive slot 47). 2000000007 when a package of the chain
// numbers its rows already (the chain's table exists, or an attached patch built its own).
bool SFileInitFileIdMap(TNZPKArchive* chain);
// Size of the chain's file-id table; 0 while it is not built.
uint32_t SFileGetFileIdCount(TNZPKArchive* chain);
// The file id of the chain's row of `name`; 0xFFFFFFFF for null, a missing or a marked row,
// and while no ids exist.
uint32_t SFileGetFileIdByName(TNZPKArchive* chain, const char* name);
// The row's name, or "Failed To Get Name" when the id has no row.
const char* SFileGetFileNameById(TNZPKArchive* chain, uint32_t file_id);
// Drops the chain's file-id table (every package of the chain then counts as having none, and
// a table one of them built for itself alone goes as well). An attached package without a
// table of its own is left alone: its ids belong to its chain head's table.
void SFileFreeFileIdMap(TNZPKArchive* chain);

// ---- patches ----------------------------------------------------------------------------
// The new and changed files of `new_chain` against `base_chain` go into `patch`; the patch
// is tagged with the base chain's and the new chain's version tags.
bool SFileCreatePatch(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                      ZPKPatchProgress* progress);
// The same, and every file of the base that the new chain lacks is recorded as an empty,
// marked row (a deletion).
bool SFileCreatePatchWithDel(TNZPKArchive* base_chain, TNZPKArchive* new_chain, TNZPKArchive* patch,
                             ZPKPatchProgress* progress);

// ---- entry count ------------------------------------------------------------------------
// Callback of a compaction; stored process-wide, nothing in the library calls it.
using SFILE_COMPACT_CALLBACK = void (*)(void* user, uint32_t work_type, uint64_t done,
                                        uint64_t total);
// 6 invalid package, 5 read-only, 112 a count below the rows in use or one that leaves no row
// for the list file the next flush writes (a package without a list file row needs one row
// more, and one more again without a top directory row), 87 a count the tables cannot be
// sized for, 8 out of memory, 1003 a full HET, 2000000006 a broken tree. On failure the
// package is unchanged.
bool SFileSetMaxFileCount(TNZPKArchive* package, uint32_t new_max);
bool SFileSetCompactProgressCallback(TNZPKArchive* package, SFILE_COMPACT_CALLBACK callback,
                                     void* user);
