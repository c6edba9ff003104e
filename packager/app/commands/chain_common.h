#pragma once
// What the chain commands (merge, patch, patchlist, arrange, ...) share: package lists resolved
// without a message, the probe of each package of a chain, the strict chain open.
#include <cstdint>
#include <string>
#include <vector>

class TNZPKArchive;
class ZPKFileEntryInterface;

namespace zpk::services {
class CPackageArchiveGuard;
class CPackageContext;
}  // namespace zpk::services

namespace zpk::packager {

// count + more, held at the top of 32 bits.
uint32_t PlusSaturating(uint64_t count, uint64_t more);

// A package list as full canonical paths, with no message: each command names its own
// failure. A list without any item is refused too, since there would be no base to open.
bool ResolveListQuietly(const std::string& list_text, std::vector<std::string>* packages);

// Opens the package at `path` into `guard` as CPackageArchiveGuard::Open does: 0 when open,
// else that open's own code (never a last error left by an earlier step).
uint32_t OpenGuarded(services::CPackageArchiveGuard* guard, const std::string& path,
                     uint32_t flags = 0);

// Each package opens on its own, not held by another writer and with every piece present;
// prints which one does not, and why it would not open.
bool ProbeChain(const std::vector<std::string>& packages);

// Opens a resolved list as one chain, the first package the base; with `strict` every patch is
// checked against the chain before it. The open's code (0 when open).
uint32_t OpenListAsChain(services::CPackageContext* chain, const std::vector<std::string>& packages,
                         bool read_only, bool strict);

// OpenListAsChain with every patch checked.
bool OpenChain(services::CPackageContext* chain, const std::vector<std::string>& packages,
               bool read_only);

// A file of a package's own table: its row and name, directories and the list file left out.
struct OwnFile {
    uint32_t row = 0;
    std::string name;
    ZPKFileEntryInterface* entry = nullptr;  // its row; null when the search named no row
};
// The files of the package alone (not its chain) in row order.
std::vector<OwnFile> ListOwnFiles(TNZPKArchive* package);

// True when the package holds any file entry of its own (the list file aside), counting the
// marked rows that delete a file of the chain below it.
bool HoldsAnyFile(TNZPKArchive* archive);

}  // namespace zpk::packager
