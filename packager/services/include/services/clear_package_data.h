#pragma once
// The clear tool: keeps the data of chosen files of a package and zero-fills everything else
// between the end of its header and the end of its bitmap (other files' data, unused space, and
// the bitmap bytes of the pieces not kept, which then read as missing). The header, the file
// tables, the piece digest table, the first piece and the kept files' pieces stay; every entry
// stays in the tables. The list file keeps its data but not its pieces' bitmap bytes.
//
// The bitmap bytes go first (written and synced), the data after, so a clear cut short leaves a
// package that says which pieces it lost. Named in the services' namespace: the library has a
// function of the same name (the whole-package clear).
#include <cstdint>
#include <vector>

#include "zpk/packager_edition.h"

namespace zpk::services {

// A range of the package file to keep: [start, end), absolute positions.
struct KeepRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The order of keep ranges: by start.
bool KeepRangeBefore(const KeepRange& a, const KeepRange& b);

// Keeps the files of `entries` (files of `archive` itself, no folders) and clears the rest.
// False with the last error: 87 for no package, a null entry, a folder or an entry of another
// package (nothing is written then), 1392 for a package whose piece size is 0 or whose bitmap
// ends beyond its file, or the first failed write.
bool ClearPackageData(TNZPKArchive* archive, const std::vector<ZPKFileEntryInterface*>& entries);

// Zero-fills what the ranges (sorted by start) do not keep, from the end of the header to the
// end of the bitmap (both cut to the file's size): the bitmap bytes first, then the data.
bool FillGaps(TNZPKArchive* archive, const ZPKPackageLayout& layout,
              const std::vector<KeepRange>& sorted);

}  // namespace zpk::services
