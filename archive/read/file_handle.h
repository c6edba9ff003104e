#pragma once
// Opening and closing files inside a package. Callers outside the library see an open file
// as ZPKFileInterface (zpk/file_interface.h), implemented by TNZPKFile (archive_internal.h).
#include <cstdint>

#include "zpk/file_interface.h"
#include "zpk/package_api.h"

class ZPKArchiveInterface;
class ZPKFileEntryInterface;
class TNZPKArchive;
class TNZPKFile;
class TFileEntry;

// Entry flags a file may carry and still be opened (exists, marked, sector checksums,
// delete marker, single unit, 0x00100000, fixed key, encrypted, compressed).
constexpr uint32_t ZPK_OPENABLE_FILE_FLAGS = 0xC7130200;

// Ends a handle opened for reading: true, or false with 6 for an invalid handle or one that
// is adding a file (SFileCloseFile, in the writer, finishes those).
bool CloseReadHandle(TNZPKFile* hf);

// Closes the handle in `hf` (when one was opened into it) as the scope ends.
struct FileHandleGuard {
    TNZPKFile* hf = nullptr;
    FileHandleGuard() = default;
    FileHandleGuard(const FileHandleGuard&) = delete;
    FileHandleGuard& operator=(const FileHandleGuard&) = delete;
    ~FileHandleGuard() {
        if (hf != nullptr) CloseReadHandle(hf);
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
