#pragma once
// Changes to rows of a package: removing a file, renaming one (re-encrypting its data when the
// key depends on the name) and inserting an empty, marked row with its missing parent
// directories for a deletion recorded by a patch.
#include <cstdint>

#include "zpk/package_api.h"

class TNZPKArchive;
struct TFileTransferRecord;

// A directory that still holds rows cannot be removed or renamed: its children would lose
// their parent and the package would no longer open.
constexpr uint32_t ZPK_ERROR_DIR_NOT_EMPTY = 145;

// Inserts the record's file into `target` as an empty, marked row (flags 0xC0000000) with the
// missing directory rows of its path, taking names from the source. False with 112 when the
// target lacks rows (nothing is changed then), 87 for a bad record, 6 / 5 for the target.
bool WriteDelPatchInfo(const TFileTransferRecord* record, TNZPKArchive* target);
