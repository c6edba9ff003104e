#pragma once
// A holder of one package handle (a package alone, or the head of a chain) with the tests the
// list-driven commands make of it: is every piece present, and which package of the chain has
// a given header digest.
//
// An owning guard (the default) opens its package itself and closes it, saving, when it is
// destroyed. A borrowing guard (made from a handle someone else owns, such as a context's)
// never closes the package, not even on Close: it only lets go of it.
#include <cstdint>
#include <string>

#include "zpk/package_api.h"

namespace zpk::services {

class CPackageArchiveGuard {
  public:
    CPackageArchiveGuard() = default;
    explicit CPackageArchiveGuard(TNZPKArchive* borrowed) : archive_(borrowed), owns_(false) {}
    ~CPackageArchiveGuard();
    CPackageArchiveGuard(const CPackageArchiveGuard&) = delete;
    CPackageArchiveGuard& operator=(const CPackageArchiveGuard&) = delete;

    // Opens the package at `path` (UTF-8, options allowed) with NZPK_OPEN_* `flags` and owns
    // it. Unless `skip_probe`, the file must pass the share-mode probe first (ProbeShareMode).
    // False with the last error: 87 when the guard holds a package already (nothing changes),
    // the probe's error, or the library's.
    bool Open(const std::string& path, uint32_t flags = 0, uint32_t user_value = 0,
              bool skip_probe = false);

    // Lets go of the package: an owned one is closed with saving and the close's result
    // answered (false with its last error); a borrowed one is left open. True without one.
    bool Close();

    // True when every package of the chain has a piece bitmap and every byte of it is 1
    // (present and verified). False without a package.
    bool IsComplete() const;

    // The package of the chain whose header digest, as 32 lower-case hexadecimal digits,
    // equals `digest_text` exactly (an upper-case text finds nothing); null for none, an empty
    // text or no package.
    TNZPKArchive* FindArchiveByDigest(const std::string& digest_text) const;

    TNZPKArchive* Get() const { return archive_; }
    bool Owns() const { return owns_; }

  private:
    TNZPKArchive* archive_ = nullptr;
    bool owns_ = true;
};

}  // namespace zpk::services
