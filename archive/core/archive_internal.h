#pragma once
// The library's data model: one open package (TNZPKArchive), the rows of its file table
// (TFileEntry), the name-hash index over a chain, and the record of one open file
// (TNZPKFile). Everything here is internal to the archive library; programs see these
// objects only through the interfaces of archive/archive_interface.h.
//
// Members marked ZPK_GUARDED_BY are used only with that lock held, as clang's thread-safety
// analysis checks (platform/thread_annotations.h); the other members have no lock of their own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "het_bet.h"
#include "package_header.h"
#include "platform/critical_section.h"
#include "platform/file_io.h"
#include "platform/thread_annotations.h"
#include "tlist.h"
#include "zpk/archive_interface.h"
#include "zpk/file_interface.h"
#include "zpk/flags.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"
#include "zpk_lock.h"

class TFileStream;  // archive/file_stream.h
class TNZPKArchive;
class TNZPKFile;

// One sector of a file compressed ahead of time, exactly as the writer would compress it: the
// same plain bytes, the same method mask and the same room give the same stored bytes.
struct TPrecompressedSector {
    uint32_t plain_length = 0;
    uint32_t room = 0;  // the output room it was compressed into
    uint32_t mask = 0;
    std::vector<uint8_t> stored;
};

// Destroys a package's stream through its virtual destructor (defined where the stream type is
// complete, so that this header needs only its name).
struct TFileStreamDeleter {
    void operator()(TFileStream* stream) const;
};
class TFileEntry;
class FileNameHashIndex;

// The tag of a live file handle: the characters of "FILE".
constexpr uint32_t ZPK_FILE_HANDLE_TAG = 0x46494C45;

// Buckets of the name-hash index.
constexpr uint32_t ZPK_NAME_INDEX_BUCKETS = 200000;

// Virtual paths that may get directory rows: shorter than this many bytes and with fewer than
// ZPK_MAX_PATH_SEPARATORS separators.
constexpr size_t ZPK_MAX_VIRTUAL_PATH = 512;
constexpr size_t ZPK_MAX_PATH_SEPARATORS = 255;

// ---- list nodes ----------------------------------------------------------------------------

// One package in a chain list.
struct list_TNZPKArchive : TLISTNODE {
    TNZPKArchive* ha = nullptr;
};

// One row in its parent directory's children list.
struct list_TFileEntry : TLISTNODE {
    TFileEntry* pEntry = nullptr;
};

// One node of the name-hash index: the newest row of a name hash in a chain.
struct list_fileEntryInfo : TLISTNODE {
    uint64_t FileNameHash = 0;
    TNZPKArchive* ha = nullptr;
    TFileEntry* pEntry = nullptr;
};

// The name-hash index of a chain: ZPK_NAME_INDEX_BUCKETS list heads, bucket = hash modulo the
// bucket count. Owned by the package that heads the chain; built on request.
class FileNameHashIndex {
  public:
    FileNameHashIndex();
    ~FileNameHashIndex();
    FileNameHashIndex(const FileNameHashIndex&) = delete;
    FileNameHashIndex& operator=(const FileNameHashIndex&) = delete;

    // Inserts or updates the node of `hash`; false (8) when memory runs out.
    bool Insert(uint64_t hash, TNZPKArchive* ha, TFileEntry* entry);
    // The row of `hash`, searched from the bucket's tail backwards; null when absent.
    list_fileEntryInfo* Find(uint64_t hash) const;

    std::unique_ptr<TLISTNODE[]> Buckets;  // each bucket a list head
};

// ---- rows ----------------------------------------------------------------------------------

// Cached sector offset and checksum tables of a row (for reads through the row alone). Filled
// under the package's lock; freed with the row.
struct TSectorCache {
    std::vector<uint32_t> SectorOffsets;  // empty until loaded
    std::vector<uint32_t> SectorChksums;  // empty until loaded
    uint32_t dwSectorCount = 0;
    void Clear() {
        SectorOffsets.clear();
        SectorOffsets.shrink_to_fit();
        SectorChksums.clear();
        SectorChksums.shrink_to_fit();
        dwSectorCount = 0;
    }
};

// Name states of a row.
constexpr uint32_t ZPK_NAME_UNCONFIRMED = 1;  // not named by "(listfile)" (yet)
constexpr uint32_t ZPK_NAME_CONFIRMED = 0;

// One row of a package's file table. Rows live in one array owned by the package and are never
// copied or moved (the list nodes point at themselves).
class TFileEntry : public ZPKFileEntryInterface {
  public:
    TFileEntry();
    ~TFileEntry() override;
    TFileEntry(const TFileEntry&) = delete;
    TFileEntry& operator=(const TFileEntry&) = delete;

    // ZPKFileEntryInterface
    const uint8_t* GetMD5() override;
    uint32_t GetFileSize() override;
    uint32_t GetCompressedSize() override;
    const char* GetFileName() ZPK_EXCLUDES(PackageLock()) override;  // lazy pseudo name
    uint32_t IsDirectory() override;
    uint64_t GetFileOffset() override;
    ZPKArchiveInterface* GetArchive() override;
    uint32_t GetPieceCount() override;
    uint32_t GetFirstPieceIndex() override;
    uint32_t GetPieceSize() override;
    uint32_t GetLastPieceSize() override;
    uint32_t GetFileId() override;
    uint32_t IsMarked() override;

    // The lock of the owning package, which guards the row's lazy name, cached key and sector
    // cache; null for a row outside any package (which nothing shares). Defined below
    // TNZPKArchive.
    zpk::CriticalSection* PackageLock() const;

    // The stored name as it stands (null when none); no pseudo name is made.
    const char* StoredName() const ZPK_REQUIRES(PackageLock()) { return szFileName.get(); }
    bool HasName() const ZPK_REQUIRES(PackageLock()) { return szFileName != nullptr; }
    // Replaces the name with a copy of `name` (null clears it). False (8) when out of memory.
    bool SetStoredName(const char* name) ZPK_REQUIRES(PackageLock());
    void ClearName() ZPK_REQUIRES(PackageLock()) { szFileName.reset(); }
    bool IsInUse() const { return (dwFlags & NZPK_FILE_EXISTS) != 0; }
    // Stored size plus the raw-chunk digests behind it.
    uint64_t StoredSizeWithDigests() const;
    // Header-relative end of the stored data and its digests.
    uint64_t DataEnd() const { return ByteOffset + StoredSizeWithDigests(); }
    // Offset, sizes, flags, MD5, key, sector cache and parent hash back to zero, the name
    // freed, the row unlinked from its parent and its children released. The package pointer,
    // the HET slot and the file id stay.
    void ResetContents() ZPK_REQUIRES(PackageLock());

    uint64_t ByteOffset = 0;    // data offset, relative to the package's header offset
    uint64_t FileNameHash = 0;  // 64-bit name hash as masked by the HET
    uint32_t dwHetIndex = 0;    // the row's HET slot
    uint32_t dwFileSize = 0;    // size of the contents
    uint32_t dwCmpSize = 0;     // stored size without the raw-chunk digests
    uint32_t dwFlags = 0;       // NZPK_FILE_* flags
    uint8_t md5[16] = {};       // MD5 of the contents, as the writer gave it
    // UTF-8 name; null until known
    std::unique_ptr<char[]> szFileName ZPK_GUARDED_BY(PackageLock());
    // ZPK_NAME_CONFIRMED once "(listfile)" named it
    uint32_t dwNameState ZPK_GUARDED_BY(PackageLock()) = ZPK_NAME_UNCONFIRMED;
    int32_t dwFileId = -1;       // -1 until the chain manager gives ids
    TNZPKArchive* ha = nullptr;  // owning package
    // Cached file key; 0 until known
    uint32_t dwFileKey ZPK_GUARDED_BY(PackageLock()) = 0;
    TSectorCache SectorCache ZPK_GUARDED_BY(PackageLock());
    uint64_t ParentHash = 0;      // name hash of the parent directory row; 0 for none
    TLISTNODE Children;           // rows linked under this directory
    list_TFileEntry SiblingNode;  // this row's node in its parent's Children
};

// ---- the package ---------------------------------------------------------------------------

// One open package together with the chain of patch packages attached to it.
// Callers outside the library reach it as ZPKArchiveInterface (archive/archive_object.cpp).
class TNZPKArchive : public ZPKArchiveInterface {
  public:
    // `full_path` is the text the package is opened or created with; a "password=" option in
    // it keys the table cipher (only the MD5 digest text of the value is kept).
    explicit TNZPKArchive(const char* full_path);
    virtual ~TNZPKArchive();
    TNZPKArchive(const TNZPKArchive&) = delete;
    TNZPKArchive& operator=(const TNZPKArchive&) = delete;

    // ---- Archive interface operations (overrides of ZPKArchiveInterface) ----
    bool GetFileSectorTableRange(uint32_t file_id, uint64_t* position, uint64_t* length) override;
    bool GetFileDataRange(uint32_t file_id, uint64_t offset, uint64_t length,
                          uint64_t* raw_position, uint64_t* raw_length) override;
    const uint8_t* GetHetTableMD5() override;
    const uint8_t* GetBetTableMD5() override;
    const uint8_t* GetHeaderMD5() override;
    bool RebuildHashTable() override;
    ZPKFileInterface* OpenFile(const char* name) override;
    ZPKFileInterface* OpenFile(uint32_t file_id) override;
    bool ExtractFile(uint32_t file_id, const char* local_path) override;
    bool ExtractFile(const char* name, const char* local_path,
                     ZPKExtractProgress* progress) override;
    bool PathToPieceIndex(const char* name, uint32_t* first_piece, uint32_t* piece_count) override;
    ZPKFileEntryInterface* GetFileEntry(uint32_t file_id) override;
    ZPKFileEntryInterface* FindFileEntry(const char* name) override;
    ZPKFileEntryInterface* FindFileEntryByHash(uint64_t name_hash) override;
    uint64_t GetArchiveFileSize(const char* path) override;
    ZPKArchiveInterface* GetFileArchive(uint32_t file_id) override;
    ZPKArchiveInterface* FindArchive(const char* path) override;
    bool Clear() override;
    bool VerifyFile(uint32_t file_id) override;
    bool VerifyFile(const char* name) override;
    bool VerifyFilePieceMD5(uint32_t file_id) override;
    bool VerifyFilePieceMD5(const char* name) override;
    bool IsFileReady(uint32_t file_id) override;
    bool IsFileReady(const char* name) override;
    ZPKDirListerInterface* CreateDirWalker() override;
    void ReleaseDirWalker(ZPKDirListerInterface* walker) override;
    bool IsFile(uint32_t file_id) override;
    bool IsFile(const char* name) override;
    bool IsDirectory(uint32_t file_id) override;
    bool IsDirectory(const char* name) override;
    bool HasFile(uint32_t file_id) override;
    bool HasFile(const char* name) override;
    bool Reserved32(uint32_t unused) override;
    bool GetArchiveTableSize(uint32_t* counts, uint32_t size) override;
    bool GetFileLocation(const char* name, uint32_t* archive_index, uint32_t* row_index) override;
    bool AddFile(const char* local_path, const char* name, bool use_lzma) override;
    uint32_t GetUserData() override;
    const uint8_t* GetVersionTag() override;
    void SetPatchBaseTag(const uint8_t* tag) override;
    bool IsSameTag(const uint8_t* a, const uint8_t* b) override;
    void DumpHeader() override;
    bool InitBitMapByFileMapping(bool writable) override;
    bool Reserved42() override;
    uint32_t IsFileMarked(uint32_t file_id) override;
    uint32_t IsFileMarked(ZPKFileInterface* file) override;
    bool CloseFile(ZPKFileInterface* file) override;
    bool OpenPatchArchive(const char* path, uint32_t user_data, bool read_only) override;
    bool InitFileIdMap() override;
    uint32_t GetFileIdCount() override;
    uint32_t GetArchiveCount() override;
    uint32_t GetFileIdByName(const char* name) override;
    const char* GetFileNameById(uint32_t file_id) override;
    bool ReadFileById(void* buffer, uint32_t count, uint32_t* bytes_read, uint32_t position,
                      uint32_t file_id, bool verify) override;
    ZPKFileStreamInterface* GetFileStream() override;
    ZPKFileStreamInterface* GetArchiveStream(const char* path) override;
    ZPKArchiveInterface* FindArchiveOfFile(const char* name) override;
    const char* GetArchivePath() override;
    bool WriteBitmap() override;
    bool GetBitmapInfo(uint8_t** bitmap, uint32_t* piece_count, uint32_t* piece_size,
                       uint32_t* last_piece_size, uint32_t* flag) override;
    bool WritePieceVerified(uint32_t piece_index, const void* data, uint32_t length) override;
    bool ReadPieceVerified(uint32_t piece_index, void* buffer, uint32_t length) override;
    ZPKDirListerInterfaceByID* CreateDirWalkerById() override;
    void ReleaseDirWalkerById(ZPKDirListerInterfaceByID* walker) override;
    uint32_t GetLastError() override;
    const char* GetErrorText() override;
    // Slots the library adds behind the interface.
    virtual bool WriteAllBitmaps();  // the bitmap of every chain package, oldest first
    virtual bool Reserved67(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    // ---- end of archive interface operations ----

    uint32_t dwLastError = 0;    // result kept by AddFile
    uint32_t dwFileIdCount = 0;  // size of the file-id table; 0 until built
    // Guards the lazy names, cached keys and sector caches of the rows (TFileEntry::PackageLock),
    // the loading of the piece table and the bitmap with its marks: readers of several threads
    // fill and mark them at once.
    zpk::CriticalSection Lock;
    std::vector<TFileEntry*>
        FileIdTable;  // id -> row (any package of the chain); empty until built
    std::unique_ptr<TFileStream, TFileStreamDeleter> pStream;  // the package's stream (owned)
    uint64_t ArchiveStartPos = 0;                              // package start position
    uint64_t HeaderPos = 0;       // header offset; stored positions count from here
    TLISTNODE ArchiveChain;       // chain head: newest patch first, package opened first last
    list_TNZPKArchive ChainNode;  // this package's own node in a chain
    ZPKPackageHeader* pHeader = nullptr;  // points at Header once a header is present
    std::unique_ptr<HetTable> pHetTable;
    std::unique_ptr<TFileEntry[]> pFileTable;  // dwMaxFileCount rows
    uint32_t dwFileTableSize = 0;              // rows in use or once used (at most dwMaxFileCount)
    ZPKPackageHeader Header{};                 // the header copy
    uint32_t dwMaxFileCount = 0;
    uint32_t dwSectorSize = 0;  // bytes: 512 << wSectorSize
    uint32_t dwFlags = 0;       // NZPK_FLAG_*
    uint32_t dwFileFlags1 = 0;  // flags for writing "(listfile)"
    uint32_t dwFileFlags2 = 0;
    // The MD5 piece table; empty until loaded, never replaced while the package is shared.
    std::vector<uint8_t> PieceMD5Table ZPK_GUARDED_BY(Lock);
    uint32_t dwBitmapPieceCount = 0;                // piece count of the bitmap
    std::unique_ptr<FileNameHashIndex> pNameIndex;  // null until built
    // Bitmap: pbBitmap points at the bytes in use (into BitmapBuffer, or into a mapped view).
    uint8_t* pbBitmap ZPK_GUARDED_BY(Lock) ZPK_PT_GUARDED_BY(Lock) = nullptr;
    std::vector<uint8_t> BitmapBuffer ZPK_GUARDED_BY(Lock);  // the bitmap when read into memory
    void* pBitmapMapView = nullptr;  // start of a mapped view (munmap on close)
    size_t cbBitmapMapView = 0;      // length of the mapped view
    // Bytes at pbBitmap
    uint32_t dwBitmapSize ZPK_GUARDED_BY(Lock) = 0;
    uint32_t bBitmapWritable ZPK_GUARDED_BY(Lock) = 1;
    std::string szPasswordMD5;  // 32 lower-case hex digits; empty when opened without password
    uint32_t dwUserData = 0;

    // Incremental bookkeeping of the writer, so that adding N files never rescans all rows per
    // file. Use GetDataEnd / NoteDataEnd / FindUnusedFileEntry (file_entry.h), not these.
    uint64_t ullDataEnd = 0;  // header-relative end of the stored data (valid when flag)
    bool bDataEndValid = false;
    uint32_t dwUnusedRowHint = 0;  // no row below this index (and below dwFileTableSize) is unused
    std::priority_queue<uint32_t> DeleteMarkerRows;  // candidates, checked when taken
    // Pieces (absolute offset / piece size) written since the last flush: only their bytes can
    // differ from the piece table of that flush for a reason other than damage.
    std::vector<bool> PiecesWrittenSinceFlush;

    bool IsReadOnly() const { return (dwFlags & NZPK_FLAG_READ_ONLY) != 0; }
    // The row array as the first dwMaxFileCount rows.
    TFileEntry* Rows() { return pFileTable.get(); }
    // The chain this package heads, newest first:
    //   for (TLISTNODE* n = ArchiveChain.next; n != &ArchiveChain; n = n->next)
    //       static_cast<list_TNZPKArchive*>(n)->ha
    // (GetChainPackages in file_entry.h answers the same list, this package alone when its
    // list is empty.)

    // The writer (write/file_writer.cpp).
    struct TWriterState {
        // The one write handle open on this package, so that a second add cannot start at the
        // same data end while the first is still growing.
        TNZPKFile* pActiveWriter = nullptr;
        // While a file is rewritten in place: every write must fall in [begin, end), so a
        // stored form that grows fails instead of overwriting what follows. 0, 0: no fence.
        uint64_t qwFenceBegin = 0;
        uint64_t qwFenceEnd = 0;
    } Writer;
    // File handles (read/file_handle.cpp).
    struct THandleState {
        // How many are open on this package. They point at rows, so nothing may replace the
        // row table while any is open.
        std::atomic<uint32_t> dwOpenHandles{0};
    } Handles;
    // The rollback journal of a change to an existing local package (core/package_journal.h).
    struct TJournalState {
        bool bEnabled = false;          // an existing local package opened for writing
        bool bBroken = false;           // a record could not be written nor taken back
        std::string szPath;             // "<package>-journal"
        uint64_t ullCommittedSize = 0;  // the file size the last flush left
        uint64_t ullTailStart = 0;      // where the tables, piece table and bitmap begin
        zpk::PosixFile File;            // open while a change is in progress
        std::vector<std::pair<uint64_t, uint64_t>> Saved;  // [start, end) kept in the journal
        bool IsActive() const { return File.IsOpen(); }
    } Journal;
};

inline zpk::CriticalSection* TFileEntry::PackageLock() const ZPK_RETURN_CAPABILITY(ha->Lock) {
    return ha != nullptr ? &ha->Lock : nullptr;
}

// With the lock of `ha` held, the lock of its row `row` is held too (rows point at the package
// that owns them). Tells the analysis so where one hold of the package lock covers a walk over
// rows that the lookup found in `ha`'s own table.
inline void RowLockHeldThroughPackage(const TNZPKArchive* ha, const TFileEntry* row)
    ZPK_REQUIRES(ha->Lock) ZPK_ASSERT_CAPABILITY(row->PackageLock()) {
    (void)ha;
    (void)row;
}

// Marks a function that opens, builds, changes, flushes or closes a package. It uses the
// members the package lock guards without the lock, as the one thread working on a package
// that no other thread uses meanwhile: true while a package is opened or built, and assumed
// (not enforced) for changes, flushes and closes. The analysis leaves such a function out.
#define ZPK_UNCHECKED_PACKAGE_CHANGE ZPK_NO_THREAD_SAFETY_ANALYSIS

// The package as its public interface.
template <class T>
ZPKArchiveInterface* AsArchiveInterface(T* ha) {
    if constexpr (std::is_base_of_v<ZPKArchiveInterface, T>) {
        return ha;
    } else {
        (void)ha;
        return nullptr;
    }
}

// ---- one open file ---------------------------------------------------------------------------

// The record of one file opened inside a package, for reading or writing.
// Callers outside the library see it as ZPKFileInterface (archive/file_handle.cpp).
class TNZPKFile : public ZPKFileInterface {
  public:
    TNZPKFile() = default;
    ~TNZPKFile() override = default;
    TNZPKFile(const TNZPKFile&) = delete;
    TNZPKFile& operator=(const TNZPKFile&) = delete;

    // ---- File interface operations (overrides of ZPKFileInterface) ----
    // ZPK_EXCLUDES(Lock): the slot takes the handle's lock itself.
    bool ReadFile(void* buffer, uint32_t count, uint32_t* bytes_read, bool verify)
        ZPK_EXCLUDES(Lock) override;
    bool SeekFile(int64_t distance, uint32_t method) ZPK_EXCLUDES(Lock) override;
    uint32_t GetFilePos() ZPK_EXCLUDES(Lock) override;
    bool Reserved3(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override;
    void Reserved4(uintptr_t) override;
    bool Reserved5() override;
    uint64_t GetPieceRangeEnd() ZPK_EXCLUDES(Lock) override;
    uint64_t GetPieceRangeStart() ZPK_EXCLUDES(Lock) override;
    ZPKFileEntryInterface* GetFileEntry() override;
    uint32_t GetFirstPieceIndex() ZPK_EXCLUDES(Lock) override;
    uint32_t GetPieceCount() ZPK_EXCLUDES(Lock) override;
    uint32_t GetLastPieceSize() ZPK_EXCLUDES(Lock) override;
    uint32_t GetPieceSize() ZPK_EXCLUDES(Lock) override;
    const char* GetArchivePath() override;
    uint64_t GetRawFilePos() override;
    uint32_t GetLastError() override;
    const char* GetErrorText() override;
    ZPKArchiveInterface* GetArchive() override;
    uint32_t GetFileSize() ZPK_EXCLUDES(Lock) override;
    uint64_t GetStoredSize() ZPK_EXCLUDES(Lock) override;
    uint32_t IsMarked() override;
    // ---- end of file interface operations ----

    // Guards the read position, the piece values and the reader's state: a read handle may be
    // used from several threads. A write handle is used by the one thread that adds.
    zpk::CriticalSection Lock;
    TNZPKArchive* ha = nullptr;        // package that holds the row
    TFileEntry* pFileEntry = nullptr;  // the row
    uint32_t dwFileKey = 0;            // 0 when not known yet
    // Read position
    uint32_t dwFilePos ZPK_GUARDED_BY(Lock) = 0;
    uint64_t RawFilePos = 0;              // absolute position: header offset + data offset
    uint64_t DataOffset = 0;              // the row's data offset (header-relative)
    uint32_t dwMagic = 0;                 // ZPK_FILE_HANDLE_TAG while valid
    std::vector<uint32_t> SectorOffsets;  // sector offset table
    std::vector<uint32_t> SectorChksums;  // sector checksum table
    uint32_t dwSectorCount = 0;
    uint32_t dwDataSize = 0;                  // file size
    std::unique_ptr<uint8_t[]> pbFileSector;  // one sector (whole file for single-unit)
    uint32_t dwSectorOffs = 0xFFFFFFFF;       // start of the sector in pbFileSector; all ones: none
    uint32_t cbFileSector = 0;                // bytes of pbFileSector
    bool bLoadedSectorCRCs = false;           // loading the checksum table was tried
    bool bCheckSectorCRCs = false;            // from NZPK_FLAG_CHECK_SECTOR_CRC at open
    // Piece values, computed once (EnsurePieceValues).
    uint32_t dwFirstPieceIndex ZPK_GUARDED_BY(Lock) = 0;
    uint32_t dwPieceCount ZPK_GUARDED_BY(Lock) = 0;  // 0: not computed yet
    uint32_t dwLastPieceSize ZPK_GUARDED_BY(Lock) = 0;
    uint32_t dwPieceSize ZPK_GUARDED_BY(Lock) = 0;
    uint64_t ullStoredSizeWithDigests ZPK_GUARDED_BY(Lock) = 0;
    // OR of the method bytes of the sectors read
    uint32_t dwMethodsSeen ZPK_GUARDED_BY(Lock) = 0;
    // Computes the piece values once. Takes the lock itself, also when the caller holds it.
    void EnsurePieceValues();

    // Write state (a handle made for adding a file).
    bool bIsWriteHandle = false;
    bool bErrorOccurred = false;  // the add failed; finishing drops the row
    uint32_t dwBytesAccepted = 0;
    MD5Context Md5Context;  // over the plain data

    // The writer (write/file_writer.cpp).
    struct TWriterState {
        // Replacing a file that exists: the new data is written through this scratch row and
        // copied into pReplacedEntry only when finishing succeeds, so a failed replace keeps
        // the old file. Null for a new file, whose own row is written directly.
        std::unique_ptr<TFileEntry> pPendingEntry;
        TFileEntry* pReplacedEntry = nullptr;
        // The name the replace was asked under; the row takes it (names are case-blind, so
        // it may differ from the stored one in case).
        std::string sReplacingName;
        std::vector<uint8_t> WriteBuffer;  // stored (compressed, encrypted) form of one sector
        uint32_t dwWriteSectorIndex = 0;   // index of the sector being filled
        uint32_t dwSectorFill = 0;         // plain bytes in pbFileSector
        bool bTablesPlaced = false;        // the offset table placeholder was written
        bool bDataMD5Written = false;      // the raw-chunk digests went out with the data
        uint32_t dwWriteError = 0;         // first error of the add; finishing reports it
        // Sectors compressed ahead of time by a packing worker (null: compress here).
        const std::vector<TPrecompressedSector>* pPrecompressed = nullptr;
        // The MD5 of the whole contents, taken by that worker (null: digested here).
        const uint8_t* pPlainDigest = nullptr;
    } Writer;
    // The reader (read/sector_reader.cpp).
    struct TReaderState {
        // The stored bytes of compressed sectors are read here, reused from read to read, so
        // that no read allocates per sector.
        std::vector<uint8_t> RawSectorBuffer;
        // The sector in pbFileSector was read with its MD5 pieces checked.
        bool bCachedSectorVerified = false;
    } Reader ZPK_GUARDED_BY(Lock);
};

// ---- handle tests --------------------------------------------------------------------------

// A non-null package whose header is present and starts with the signature.
bool IsValidZPKHandle(const TNZPKArchive* ha);
// A file record whose tag is ZPK_FILE_HANDLE_TAG and whose package is valid.
bool IsFileHandleValid(const TNZPKFile* hf);
