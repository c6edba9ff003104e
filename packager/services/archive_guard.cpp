/*
 * Holds one open archive and answers questions about the chain of packages behind it. Open takes
 * ownership and refuses while an archive is held. Close, which the destructor also runs, closes
 * the archive only if it is owned; the two queries walk the chain that ChainPackages gives.
 */
#include "services/archive_guard.h"

#include "platform/fail.h"
#include "services/package_additions.h"
#include "services/share_probe.h"
#include "zpk/primitives.h"

namespace zpk::services {

CPackageArchiveGuard::~CPackageArchiveGuard() { Close(); }

bool CPackageArchiveGuard::Open(const std::string& path, uint32_t flags, uint32_t user_value,
                                bool skip_probe) {
    if (archive_ != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!skip_probe && !ProbeShareMode(StripPathOptions(path))) return false;
    // Opened into a local first, so a failed open leaves the guard empty.
    TNZPKArchive* opened = nullptr;
    if (!SFileOpenArchive(path.c_str(), flags, &opened, user_value)) return false;
    archive_ = opened;
    owns_ = true;
    return true;
}

bool CPackageArchiveGuard::Close() {
    TNZPKArchive* archive = archive_;
    // Cleared before closing, so a second Close does nothing and answers true, even when the first
    // one failed.
    archive_ = nullptr;
    if (archive == nullptr || !owns_) return true;
    return SFileCloseArchive(archive, true);
}

// Each piece of each package must be marked 1; an empty chain or a package without a bitmap counts
// as incomplete.
bool CPackageArchiveGuard::IsComplete() const {
    const std::vector<TNZPKArchive*> packages = ChainPackages(archive_);
    if (packages.empty()) return false;
    for (TNZPKArchive* package : packages) {
        uint32_t size = 0;
        const uint8_t* bitmap = SFileGetBitmap(package, &size);
        if (bitmap == nullptr || size == 0) return false;
        for (uint32_t i = 0; i < size; ++i) {
            if (bitmap[i] != 1) return false;
        }
    }
    return true;
}

TNZPKArchive* CPackageArchiveGuard::FindArchiveByDigest(const std::string& digest_text) const {
    if (archive_ == nullptr || digest_text.empty()) return nullptr;
    for (TNZPKArchive* package : ChainPackages(archive_)) {
        ZPKArchiveInterface* face = GetPackageInterface(package);
        if (face == nullptr) continue;
        if (DigestToHex(face->GetHeaderMD5(), MD5_DIGEST_SIZE) == digest_text) return package;
    }
    return nullptr;
}

}  // namespace zpk::services
