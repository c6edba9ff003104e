#pragma once
// Library additions that only the package manager (Packager) uses: the delete mark, two field
// readers, digests as text, entry lookups in one package of a chain and the by-id listing of a
// directory over the whole chain, plus the few accessors its services need to reach rows and
// packages from outside the library. Handles are the opaque ones of zpk/package_api.h.
//
// They belong to the one library whatever the edition setting (zpk/library_edition.h): they
// add to what a program can ask and change nothing nzpk sees. The archive's own by-id walker
// (CreateDirWalkerById) keeps leaving marked children out; ListDirByIdUnfiltered is the
// listing that keeps them.
//
// A chain number counts the packages of a chain in the order they were opened: 0 is the package
// opened first (the base), then each attached patch (the numbering of file ids).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zpk/archive_interface.h"
#include "zpk/file_jobs.h"
#include "zpk/package_api.h"
#include "zpk/patch_progress.h"

// 2 x `count` lowercase hexadecimal digits; empty for null bytes.
std::string DigestToHex(const uint8_t* bytes, size_t count);

// ORs NZPK_FILE_MARKED (the delete mark) into the entry's flags. The package's tables carry it
// from the next flush that writes them (SetPackageChangedFlag). Null is ignored.
void SetEntryDeleteMark(TFileEntry* entry);

// The package's file table size: the rows in use or once used, below the maximum. 0 with 6 for
// an invalid package.
uint32_t GetFileTableSize(TNZPKArchive* archive);
// The package's maximum file count. 0 with 6 for an invalid package.
uint32_t GetArchiveMaxFileCount(TNZPKArchive* archive);

// The entry of `name` (a pseudo name ".File<hash>." stands for its hash) in the one package of
// the chain whose stream file name is `package_path` (byte for byte, the package opened first
// first). Marked entries are found; deleted rows and packages without a name table are not.
// Null when there is no such package or entry.
TFileEntry* FindEntryInPackage(TNZPKArchive* archive, const char* name, const char* package_path);

// The file id of `name` inside the one package of the chain whose stream file name is
// `package_path`; -1 when the package, the entry or its id is missing, or the entry is marked.
// An entry not yet named by the list file takes `name` (a pseudo name excepted).
int32_t GetFileIdInPackage(ZPKArchiveInterface* archive, const char* name,
                           const char* package_path);

// The header MD5 (stored digest of header bytes 0 to 155), as 32 lowercase hexadecimal digits,
// of the package of the chain whose chain number is `chain_number`. At most buffer_size - 1
// digits are copied and always followed by a terminating zero (a size of 0 writes nothing).
// False for a null buffer, an invalid package or no such package; the buffer is then untouched.
bool GetPackageDigestText(ZPKArchiveInterface* archive, char* buffer, uint32_t chain_number,
                          uint32_t buffer_size);

// The by-id listing used by the by-id directory lister: every child of the directory over the
// whole chain (children that carry the delete mark included), each as the file id of the
// chain's newest row of its name, in ascending name-hash order. `lister` must come from
// CreateDirWalkerById. False when the id names no directory (the lister's previous listing
// stays): 2 for an id out of range or no directory, 87 for a lister the library did not make.
bool ListDirByIdUnfiltered(ZPKDirListerInterfaceByID* lister, uint32_t dir_file_id);

// ---- reaching rows and packages from outside the library -------------------------------------

// The package `chain_number` of the chain `chain` heads; null when out of range or invalid. (The
// count is SFileGetArchiveCount.) An attached patch reached through its own handle is a chain of
// one.
TNZPKArchive* GetChainPackage(TNZPKArchive* chain, uint32_t chain_number);
// The package as its interface, and back (null for null or an object the library did not make).
ZPKArchiveInterface* GetPackageInterface(TNZPKArchive* package);
TNZPKArchive* GetPackageHandle(ZPKArchiveInterface* archive);
// The row as its interface, and back (null for null or an object the library did not make).
ZPKFileEntryInterface* GetEntryInterface(TFileEntry* entry);
TFileEntry* GetEntryHandle(ZPKFileEntryInterface* entry);

// The entry's NZPK_FILE_* flag word; 0 for null.
uint32_t GetEntryFlags(const TFileEntry* entry);
// The entry's name as its package's list file (or the writer) gave it, spelling included; null
// for null and for a row no list file named, whose GetFileName answers a pseudo name
// ".File<hash>." that says nothing about the file's real name.
const char* GetEntryKnownName(ZPKFileEntryInterface* entry);
// The package's NZPK_FLAG_* word; 0 for an invalid package.
uint32_t GetPackageFlags(TNZPKArchive* package);
// ORs NZPK_FLAG_CHANGED into the package's flags, so that the next flush writes its tables (and
// the row flags in them). Nothing else changes; an invalid package is ignored.
void SetPackageChangedFlag(TNZPKArchive* package);

// Sets the password the package's tables are keyed with from the next flush that writes them:
// a null text does nothing; an empty text removes the password; any other text keys the tables
// with the MD5 of its bytes (the digest text, 32 lower-case hex digits). Both set
// NZPK_FLAG_CHANGED, so closing with saving writes the tables again under the new keys. The
// text is never kept. An invalid package is ignored.
void SetArchivePassword(TNZPKArchive* package, const char* password);

// ---- the package manager's clear, extraction and merge -----------------------------------------

// Where a package's structures lie, as its header and its stream give them.
struct ZPKPackageLayout {
    uint64_t header_position = 0;  // of the header in the file; HET, BET and data count from it
    uint32_t header_size = 0;
    uint64_t het_position = 0;  // relative to the header
    uint64_t het_size = 0;
    uint64_t bet_position = 0;  // relative to the header
    uint64_t bet_size = 0;
    uint64_t md5_table_position = 0;  // absolute
    uint64_t md5_table_size = 0;
    uint64_t bitmap_position = 0;  // absolute
    uint64_t bitmap_size = 0;
    uint32_t piece_size = 0;
    uint32_t raw_chunk_size = 0;
    uint64_t file_size = 0;  // of the stream under the package
};
// False with 6 for an invalid package, or the stream's error when its size cannot be read.
bool ZPKGetPackageLayout(TNZPKArchive* package, ZPKPackageLayout* layout);

// Writes zeros over [position, position + length) of the package's file (absolute positions) in
// blocks of 64 KiB, as the library's own clear does (through the rollback journal while a change
// is open). The caller marks the pieces the range touches missing and writes the bitmap first, so
// that a clear cut short leaves a package that says what it lost. False with 6 for an invalid
// package, 5 for a read-only one, 87 for a range past the end of the file, else the first failed
// write's error.
bool ZPKZeroFillPackageRange(TNZPKArchive* package, uint64_t position, uint64_t length);

// One file to extract under a place of the caller's choice: `name` is the file in the package,
// `place` the virtual path that gives where it goes below the output directory.
struct ZPKPlacedExtractJob {
    const char* name;
    const char* place;
};
// ZPKExtractFiles with the place of each file given apart from its name (a folder extracted
// without its parents), with the same safe join, folders, checks and results in order.
bool ZPKExtractFilesPlaced(ZPKArchiveInterface* package, const char* output_dir,
                           const ZPKPlacedExtractJob* jobs, size_t count, ZPKFileJobReport* report);

// Copies every file of `source_chain` into `target` with its rows and folders, as a merge of the
// chain into one package does (the library's own function, named here for the package manager).
// False at the first failure (a listing, a record or a write) with its error.
bool CopyAllFiles(TNZPKArchive* source_chain, TNZPKArchive* target, ZPKPatchProgress* progress);

// The compression method bytes the library saw in the sectors read through `file` so far,
// OR'ed (what a diff records so that the merge stores the file again as it was stored). False
// with 6 for a handle the library did not make.
bool GetFileMethodsSeen(ZPKFileInterface* file, uint32_t* methods);

// Starts rewriting the stored data of the existing entry `name` of `package` (its own table,
// not its chain) in place: the contents then go in with SFileWriteFile (with the method mask to
// store compressed sectors with) and SFileFinishFile, stored the way the writer stores a file
// (sector offsets and checksums as its flags say, encrypted with the key of its place, raw-chunk
// digests behind), at the entry's offset, with its size and flags. No write may leave the extent
// the entry holds (its stored size and digests): a stored form that would grow fails with 112
// and what follows the entry is untouched. The row takes the new stored size and digest when
// SFileFinishFile succeeds. False with 2 when there is no such file, 87 for a folder, 5 for a
// read-only package, 32 while another file is written; as with SFileCreateFile a handle given
// back with a failure must still be finished.
bool SFileRewriteFile(TNZPKArchive* package, const char* name, TNZPKFile** out);

// Edits the header of one package in place, as linking packages into a chain needs: with
// `clear_patched_tag` the patched tag becomes zero (the version tag is then the header digest);
// a non-null `base_tag` (16 bytes) becomes the patch base tag. The header digest is computed
// again, the 172 header bytes are written at the header position (whatever the header size
// field says) and the package is marked changed, so that closing it saves its tables and piece
// digests. False with the stream's error when the write is refused (a read-only package), 6 for
// a handle the library did not make.
bool SFileRewriteHeaderTags(TNZPKArchive* package, const uint8_t* base_tag, bool clear_patched_tag);

// ---- read-only copies of the raw structures (the table viewer) --------------------------------
// Each copies what it names from the one package `package` (not its chain) under the package's
// lock, so the caller formats plain values that no later change of the package can move. All
// answer false with 6 for a handle the library did not make.

// The header copy the package works with, field by field.
struct ZPKRawHeader {
    uint32_t magic = 0;
    uint32_t header_size = 0;
    uint16_t format_version = 0;
    uint16_t sector_shift = 0;  // a sector is 512 << shift bytes
    uint64_t archive_size = 0;
    uint64_t bet_position = 0;
    uint64_t het_position = 0;
    uint64_t md5_table_position = 0;
    uint64_t bitmap_position = 0;
    uint64_t het_size = 0;
    uint64_t bet_size = 0;
    uint64_t md5_table_size = 0;
    uint64_t bitmap_size = 0;
    uint32_t piece_size = 0;
    uint32_t raw_chunk_size = 0;
    uint8_t patch_base_tag[16] = {};
    uint8_t patched_tag[16] = {};
    uint8_t bet_md5[16] = {};
    uint8_t het_md5[16] = {};
    uint8_t header_md5[16] = {};
};
bool ZPKCopyRawHeader(TNZPKArchive* package, ZPKRawHeader* header);

// The in-memory HET table: its header values and, per slot, the tag and the row index. An index
// that cannot be read (index bits outside 1..32 or above the bits per slot, or an index array too
// short for the slot) is all ones, as a free or deleted slot's.
struct ZPKRawHetTable {
    uint32_t hash_table_size = 0;
    uint32_t hash_bits = 0;
    uint32_t max_file_count = 0;
    uint32_t index_bits_total = 0;
    uint32_t index_bits_extra = 0;
    uint32_t index_bits = 0;
    std::vector<uint8_t> tags;      // hash_table_size bytes
    std::vector<uint32_t> indexes;  // hash_table_size row numbers
};
// False also with 2 when the package has no HET table.
bool ZPKCopyRawHetTable(TNZPKArchive* package, ZPKRawHetTable* het);

// One row of the file table as stored: rows 0 to the file table size - 1.
struct ZPKRawFileRow {
    uint64_t offset = 0;     // data offset, relative to the header
    uint64_t name_hash = 0;  // as the HET masks it
    uint32_t file_size = 0;
    uint32_t stored_size = 0;
    uint32_t flags = 0;
    uint8_t md5[16] = {};
    std::string name;  // the row's name, a pseudo name when it has none; empty for a row not in use
};
bool ZPKCopyRawFileRows(TNZPKArchive* package, std::vector<ZPKRawFileRow>* rows);

// The piece digest table (16 bytes per piece, then the digest of the digests), loaded and checked
// first when it is not in memory (as SFileLoadMd5). Nothing else changes: no piece is read and
// no bitmap byte is set. False with the load's error.
bool ZPKCopyPieceDigests(TNZPKArchive* package, std::vector<uint8_t>* digests);

// The piece bitmap (read first when it is not in memory) and the piece geometry. The bitmap is
// copied as it is, whatever its length against the piece count. False with the bitmap read's
// error, or 1392 without a bitmap.
bool ZPKCopyBitmap(TNZPKArchive* package, std::vector<uint8_t>* bitmap, uint32_t* piece_count,
                   uint32_t* piece_size, uint32_t* last_piece_size);
