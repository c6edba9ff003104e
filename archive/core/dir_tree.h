#pragma once
// The directory tree of a package: rows are linked under their parent directory rows by the
// parent's name hash; directory rows for a path are created on demand; the name-hash index
// over a chain replaces chain walks for lookups.
#include <cstdint>
#include <string>
#include <vector>

class TNZPKArchive;
class TFileEntry;

// Links every row in use with a parent hash under its parent row (found along the chain,
// newest first), in row order. A parent hash that names no row, a row that is its own parent,
// a parent that is not a directory, or parents that form a cycle make the tree broken: false
// with 2000000006 and nothing linked. The walk is bounded by the number of rows.
bool buildDirTree(TNZPKArchive* ha);

// Directory rows for every prefix of `path` (the root as the empty text, each prefix before a
// separator, then the whole path; '/' becomes '\'): a missing prefix gets a row
// (NZPK_FILE_EXISTS | NZPK_FILE_DIRECTORY) named with it; each row is moved to the tail of the
// previous prefix's children, never linked twice. The row of the whole path is returned.
// Null with 87 for a path of 512 bytes or more or with 255 separators or more, 183 when a
// prefix before the last names an existing file, or the error of reserving a row.
TFileEntry* CreateDirectoryEntries(TNZPKArchive* ha, const char* path);

// The prefixes of `path` in the order CreateDirectoryEntries walks them: the root (the empty
// text), each prefix that ends before a separator, then the whole path; '/' becomes '\\'.
std::vector<std::string> DirectoryPrefixes(const char* path);

// Counts into `missing` the rows the directories of a path still need: every prefix but the
// last that this package's own table lacks (as CreateDirectoryEntries looks them up), a
// repeated prefix (doubled separator) once. False with 183 when a prefix before the last names
// a file that is not deleted.
bool CountMissingDirectoryRows(TNZPKArchive* ha, const std::vector<std::string>& prefixes,
                               uint32_t* missing);

// Builds the name-hash index of the chain `ha` heads when missing, then inserts every row in
// use (deleted rows included) of every chain package, the package opened first first, so
// that newer packages win. False with 8 when memory runs out.
bool RebuildNameIndex(TNZPKArchive* ha);
