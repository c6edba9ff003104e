#include "patch_chain.h"

#include <cstring>

#include "archive_internal.h"
#include "file_entry.h"
#include "name_hash.h"
#include "open_archive.h"
#include "platform/fail.h"
#include "platform/last_error.h"

std::vector<TNZPKArchive*> ChainPackagesOldestFirst(TNZPKArchive* chain) {
    std::vector<TNZPKArchive*> packages = ChainPackagesNewestFirst(chain);
    return {packages.rbegin(), packages.rend()};
}

TFileEntry* PackageFindEntryByHash(TNZPKArchive* ha, uint64_t name_hash) {
    if (ha == nullptr || ha->Rows() == nullptr) return nullptr;
    TFileEntry* row = FindOwnRowByHash(ha, name_hash);
    return row != nullptr && row->IsInUse() ? row : nullptr;
}

TFileEntry* ChainFindEntryByHash(TNZPKArchive* chain, uint64_t name_hash, TNZPKArchive** holder) {
    for (TNZPKArchive* ha : ChainPackagesNewestFirst(chain)) {
        if (TFileEntry* entry = PackageFindEntryByHash(ha, name_hash)) {
            if (holder != nullptr) *holder = ha;
            return entry;
        }
    }
    if (holder != nullptr) *holder = nullptr;
    return nullptr;
}

TFileEntry* ChainFindEntryByName(TNZPKArchive* chain, const char* name, TNZPKArchive** holder) {
    if (name == nullptr) {
        if (holder != nullptr) *holder = nullptr;
        return nullptr;
    }
    return ChainFindEntryByHash(chain, GetNameHash(name), holder);
}

bool SFileOpenPatchArchive(TNZPKArchive* base, const char* path, const char* /*unused*/,
                           uint32_t user_value, bool read_only) {
    if (!IsValidZPKHandle(base)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    // File ids number the rows of the whole chain; a package attached afterwards would have
    // rows without ids. A package that was itself attached heads no chain (its list is empty):
    // attaching to it would start a second chain that nothing frees.
    if (base->dwFileIdCount != 0 || TListIsEmpty(&base->ArchiveChain))
        return zpk::Fail(zpk::ERROR_NOT_SAME_DEVICE);
    if (path == nullptr || *path == '\0') return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    TNZPKArchive* patch = nullptr;
    if (!SFileOpenArchive(path, read_only ? NZPK_OPEN_READ_ONLY : 0, &patch, user_value)) {
        return false;
    }
    // The new package leaves its own chain (which then is empty) and becomes the newest of
    // the base's chain; closing the base frees it with the rest.
    TListPushFront(&base->ArchiveChain, &patch->ChainNode);
    patch->dwUserData = user_value;
    // A name index built over the old chain would answer older rows for names the patch holds.
    if (base->pNameIndex != nullptr) base->pNameIndex.reset();
    return true;
}

bool SFileIsPatchedArchive(TNZPKArchive* package) {
    return IsValidZPKHandle(package) && !TListIsEmpty(&package->ArchiveChain);
}

const uint8_t* SFileGetPackageVersionTag(TNZPKArchive* package) {
    if (package == nullptr) return nullptr;
    return ZPKVersionTag(package->Header);
}

const uint8_t* SFileGetChainVersionTag(TNZPKArchive* chain) {
    if (chain == nullptr) return nullptr;
    return SFileGetPackageVersionTag(ChainPackagesNewestFirst(chain).front());
}

const uint8_t* SFileGetPatchBaseTag(TNZPKArchive* package) {
    if (package == nullptr) return nullptr;
    return package->Header.MD5_PatchBaseTag;
}

void SFileSetPatchBaseTag(TNZPKArchive* package, const uint8_t tag[16]) {
    if (package == nullptr || tag == nullptr) return;
    std::memcpy(package->Header.MD5_PatchBaseTag, tag, 16);
}

bool SFileIsSameTag(const uint8_t a[16], const uint8_t b[16]) {
    if (a == nullptr || b == nullptr) return false;
    return std::memcmp(a, b, 16) == 0;
}

bool SFileAppendPatchInfo(TNZPKArchive* target, TNZPKArchive* base_chain, TNZPKArchive* new_chain) {
    if (!IsValidZPKHandle(target) || !IsValidZPKHandle(base_chain) ||
        !IsValidZPKHandle(new_chain)) {
        return false;
    }
    // Copy through a temporary: the new chain may be the target itself.
    uint8_t base_tag[16];
    uint8_t new_tag[16];
    std::memcpy(base_tag, SFileGetChainVersionTag(base_chain), 16);
    std::memcpy(new_tag, SFileGetChainVersionTag(new_chain), 16);
    std::memcpy(target->Header.MD5_PatchBaseTag, base_tag, 16);
    std::memcpy(target->Header.MD5_PatchedTag, new_tag, 16);
    target->dwFlags |= NZPK_FLAG_CHANGED;
    return true;
}

uint32_t SFileGetArchiveCount(TNZPKArchive* chain) {
    if (chain == nullptr) return 0;
    return static_cast<uint32_t>(TListCount(&chain->ArchiveChain));
}
