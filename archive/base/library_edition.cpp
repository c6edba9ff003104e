#include "zpk/library_edition.h"

#include <atomic>

namespace {

// Atomic so that a path parsed on a worker thread sees the edition set at start-up without a
// lock; the value changes only when a program (or a test) sets it.
std::atomic<ZPKLibraryEdition> g_edition{ZPKLibraryEdition::Nzpk};

}  // namespace

void ZPKSetLibraryEdition(ZPKLibraryEdition edition) { g_edition.store(edition); }

ZPKLibraryEdition ZPKGetLibraryEdition() { return g_edition.load(); }

bool ZPKStreamPrefixesAccepted() { return g_edition.load() != ZPKLibraryEdition::Packager; }
