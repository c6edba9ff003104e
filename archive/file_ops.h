#pragma once
// Changes to rows of a package: removing a file, renaming one (re-encrypting its data when the
// key depends on the name) and inserting an empty, marked row with its missing parent
// directories for a deletion recorded by a patch.
#include <cstdint>

class TNZPKArchive;
struct TFileTransferRecord;

// A directory that still holds rows cannot be removed or renamed: its children would lose
// their parent and the package would no longer open.
constexpr uint32_t ZPK_ERROR_DIR_NOT_EMPTY = 145;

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

// Inserts the record's file into `target` as an empty, marked row (flags 0xC0000000) with the
// missing directory rows of its path, taking names from the source. False with 112 when the
// target lacks rows (nothing is changed then), 87 for a bad record, 6 / 5 for the target.
bool WriteDelPatchInfo(const TFileTransferRecord* record, TNZPKArchive* target);
