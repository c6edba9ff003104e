#pragma once
// An open file inside a package. Callers outside the library see it as ZPKFileInterface;
// the library's TNZPKFile (archive/archive_internal.h) implements it. The slot order is
// part of the contract.
#include <cstdint>

class ZPKArchiveInterface;
class ZPKFileEntryInterface;
class TNZPKArchive;
class TNZPKFile;
class TFileEntry;

// Scopes of NZPKOpenFileEx by name.
constexpr int32_t ZPK_OPEN_SCOPE_PACKAGE = 0;     // this package (name index when built)
constexpr int32_t ZPK_OPEN_SCOPE_CHAIN = 1;       // the whole chain, newest first
constexpr int32_t ZPK_OPEN_SCOPE_OWN_TABLE = -2;  // this package's own table, no name index

// Entry flags a file may carry and still be opened (exists, marked, sector checksums,
// delete marker, single unit, 0x00100000, fixed key, encrypted, compressed).
constexpr uint32_t ZPK_OPENABLE_FILE_FLAGS = 0xC7130200;

// The tag of a live file handle: the characters of "FILE".
constexpr uint32_t ZPK_FILE_HANDLE_TAG = 0x46494C45;

// Seek methods of SeekFile / SFileSetFilePointer.
constexpr uint32_t ZPK_FILE_BEGIN = 0;
constexpr uint32_t ZPK_FILE_CURRENT = 1;
constexpr uint32_t ZPK_FILE_END = 2;

class ZPKFileInterface {
  public:
    // 0: reads from the file position, which advances by the bytes read (`*bytes_read`).
    // With `verify`, uncompressed reads check the MD5 pieces they touch.
    virtual bool ReadFile(void* buffer, uint32_t count, uint32_t* bytes_read, bool verify) = 0;
    // 1: method 0 from the start, 1 from the position, 2 from the end; false otherwise.
    virtual bool SeekFile(int64_t distance, uint32_t method) = 0;
    virtual uint32_t GetFilePos() = 0;  // 2
    virtual bool Reserved3(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t) = 0;              // 3: false
    virtual void Reserved4(uintptr_t) = 0;              // 4: nothing
    virtual bool Reserved5() = 0;                       // 5: false
    virtual uint64_t GetPieceRangeEnd() = 0;            // 6: end of the last piece spanned
    virtual uint64_t GetPieceRangeStart() = 0;          // 7: start of the first piece
    virtual ZPKFileEntryInterface* GetFileEntry() = 0;  // 8
    virtual uint32_t GetFirstPieceIndex() = 0;          // 9
    virtual uint32_t GetPieceCount() = 0;               // 10
    virtual uint32_t GetLastPieceSize() = 0;            // 11
    virtual uint32_t GetPieceSize() = 0;                // 12
    virtual const char* GetArchivePath() = 0;           // 13
    virtual uint64_t GetRawFilePos() = 0;               // 14: absolute data position
    virtual uint32_t GetLastError() = 0;                // 15: 0
    virtual const char* GetErrorText() = 0;             // 16: ""
    virtual ZPKArchiveInterface* GetArchive() = 0;      // 17
    virtual uint32_t GetFileSize() = 0;                 // 18
    virtual uint64_t GetStoredSize() = 0;               // 19: stored size + raw digests
    virtual uint32_t IsMarked() = 0;                    // 20: 0 or 1; 3 without a row
    virtual ~ZPKFileInterface() = default;              // 21
};

// Opens a file of `ha` by name (a pseudo name opens by its hash) or by `name_hash` when
// given. Scope: ZPK_OPEN_SCOPE_PACKAGE, ZPK_OPEN_SCOPE_CHAIN or ZPK_OPEN_SCOPE_OWN_TABLE.
bool NZPKOpenFileEx(TNZPKArchive* ha, const char* name, int32_t scope, TNZPKFile** out,
                    const uint64_t* name_hash = nullptr);
// Opens the row of a file id of the chain's file-id table.
bool NZPKOpenFileExById(TNZPKArchive* ha, uint32_t file_id, TNZPKFile** out);
// Opens the row of a 64-bit name hash in the package's own table.
bool NZPKOpenFileExByHash(TNZPKArchive* ha, uint64_t name_hash, TNZPKFile** out);
// Ends a handle: true, or false with 6 for an invalid handle.
bool SFileCloseFile(TNZPKFile* hf);

// Closes the handle in `hf` (when one was opened into it) as the scope ends.
struct FileHandleGuard {
    TNZPKFile* hf = nullptr;
    FileHandleGuard() = default;
    FileHandleGuard(const FileHandleGuard&) = delete;
    FileHandleGuard& operator=(const FileHandleGuard&) = delete;
    ~FileHandleGuard() {
        if (hf != nullptr) SFileCloseFile(hf);
    }
};

// True when a file can be opened from the row: it exists (else 2) and carries no flag outside
// ZPK_OPENABLE_FILE_FLAGS (else 50). Handles, row reads and extraction by file id share it.
bool CheckRowOpenable(const TFileEntry* row);

// The first row of the name along the chain, newest first (a pseudo name by its hash);
// null when none.
TFileEntry* SFileHasFile(TNZPKArchive* ha, const char* name);
// The row of the name in the package's own table: 87 empty name, 6 bad package, 2 none.
TFileEntry* FindFileEntryChecked(TNZPKArchive* ha, const char* name);

// A new, zeroed handle with the package and the tag set, for the writer; null (8) when
// memory runs out. Release it with FreeFileHandle.
TNZPKFile* AllocateFileHandle(TNZPKArchive* ha);
void FreeFileHandle(TNZPKFile*& hf);

// The package's bitmap bytes at the file's first piece and the file's piece count; null
// when the package has no bitmap loaded or the range does not lie inside it.
uint8_t* GetFileBitmapRange(TNZPKFile* hf, uint32_t* piece_count);
