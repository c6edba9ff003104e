#include "file_id_map.h"

#include <new>

#include "archive_internal.h"
#include "chain_manager.h"
#include "file_entry.h"
#include "name_hash.h"
#include "patch_chain.h"
#include "platform/fail.h"
#include "platform/last_error.h"

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Builds the chain's file-id table during one chain walk.
class ZPKInitialFileIdMap : public ZPKArchieveManagerCallBack {
  public:
    explicit ZPKInitialFileIdMap(TNZPKArchive* chain) : chain_(chain) {}

    bool OnBegin(ZPKArchiveInterface*, uint32_t total_rows, uint32_t) override {
        if (chain_->dwFileIdCount != 0 || !chain_->FileIdTable.empty()) return false;
        try {
            chain_->FileIdTable.assign(total_rows, nullptr);
        } catch (const std::bad_alloc&) {
            return false;
        }
        chain_->dwFileIdCount = total_rows;
        return true;
    }

    bool OnEntry(ZPKArchiveInterface*, ZPKArchiveInterface* package_if,
                 ZPKFileEntryInterface* entry_if, uint32_t* running_index) override {
        auto* entry = static_cast<TFileEntry*>(entry_if);
        if (entry->ha == nullptr) entry->ha = dynamic_cast<TNZPKArchive*>(package_if);
        const uint32_t index = *running_index;
        entry->dwFileId = static_cast<int32_t>(index);
        if (index < chain_->FileIdTable.size() && chain_->FileIdTable[index] == nullptr) {
            chain_->FileIdTable[index] = entry;
        }
        return true;
    }

    bool OnArchiveEnd(ZPKArchiveInterface*, ZPKArchiveInterface* package_if) override {
        // Every package of the chain counts as having ids, so that none accepts a patch.
        if (auto* ha = dynamic_cast<TNZPKArchive*>(package_if)) {
            ha->dwFileIdCount = chain_->dwFileIdCount;
        }
        return true;
    }

    bool OnEnd(ZPKArchiveInterface*) override { return true; }

  private:
    TNZPKArchive* chain_;
};

}  // namespace

bool SFileInitFileIdMap(TNZPKArchive* chain) {
    if (!IsValidZPKHandle(chain)) return zpk::Fail(zpk::ERROR_FILE_ID_MAP);
    // A package of the chain that numbers its rows already (the chain's own table, or an
    // attached patch that built one walking as itself alone) would keep ids that name rows of
    // another table: one numbering at a time.
    for (TNZPKArchive* ha : ChainPackagesNewestFirst(chain)) {
        if (ha->dwFileIdCount != 0 || !ha->FileIdTable.empty())
            return zpk::Fail(zpk::ERROR_FILE_ID_MAP);
    }
    ZPKInitialFileIdMap builder(chain);
    ZPKArchieveManagerCallBack* callbacks[] = {&builder};
    ZPKArchieveManager manager;
    if (!manager.Traverse(AsArchiveInterface(chain), callbacks, 1)) {
        // A half-built table must not stay: ids would point at some rows and not others.
        SFileFreeFileIdMap(chain);
        return zpk::Fail(zpk::ERROR_FILE_ID_MAP);
    }
    return true;
}

void SFileFreeFileIdMap(TNZPKArchive* chain) {
    if (chain == nullptr) return;
    // An attached package numbered by its chain's table holds no table of its own: the ids
    // are the chain head's, and dropping them here would leave that table naming rows whose
    // ids are gone.
    if (TListIsEmpty(&chain->ArchiveChain) && chain->FileIdTable.empty()) return;
    for (TNZPKArchive* ha : ChainPackagesNewestFirst(chain)) {
        ha->dwFileIdCount = 0;
        // A table a package built for itself alone goes too: its rows lose their ids here.
        ha->FileIdTable.clear();
        ha->FileIdTable.shrink_to_fit();
        TFileEntry* rows = ha->Rows();
        for (uint32_t i = 0; rows != nullptr && i < ha->dwMaxFileCount; ++i) rows[i].dwFileId = -1;
    }
    chain->FileIdTable.clear();
    chain->FileIdTable.shrink_to_fit();
    chain->dwFileIdCount = 0;
}

uint32_t SFileGetFileIdCount(TNZPKArchive* chain) {
    return chain != nullptr ? chain->dwFileIdCount : 0;
}

TFileEntry* SFileGetFileEntryById(TNZPKArchive* chain, uint32_t file_id) {
    return FileIdRow(chain, file_id);
}

uint32_t SFileGetFileIdByName(TNZPKArchive* chain, const char* name) {
    if (chain == nullptr || name == nullptr) return kNoId;
    TFileEntry* entry = ChainFindEntryByName(chain, name);
    // A marked row is a file that a patch deletes; a delete-marker row one that was removed.
    if (entry == nullptr || (entry->dwFlags & (NZPK_FILE_MARKED | NZPK_FILE_DELETE_MARKER)) != 0) {
        return kNoId;
    }
    ZPKScopedLock guard(entry->PackageLock());  // a list file read meanwhile confirms names
    if (entry->dwNameState == ZPK_NAME_UNCONFIRMED && !IsPseudoFileName(name)) {
        SetFileEntryName(entry, name);
    }
    return static_cast<uint32_t>(entry->dwFileId);
}

const char* SFileGetFileNameById(TNZPKArchive* chain, uint32_t file_id) {
    TFileEntry* entry = FileIdRow(chain, file_id);
    if (entry == nullptr) return "Failed To Get Name";
    return entry->GetFileName();
}

bool TNZPKOpenPatchedFileByHash(TNZPKArchive* chain, uint64_t hash, TFileTransferRecord* record) {
    if (record == nullptr) return zpk::Fail(zpk::ERROR_INVALID_PARAMETER);
    *record = TFileTransferRecord{};
    if (!IsValidZPKHandle(chain)) return zpk::Fail(zpk::ERROR_INVALID_HANDLE);
    TNZPKArchive* holder = nullptr;
    TFileEntry* entry = ChainFindEntryByHash(chain, hash, &holder);
    if (entry == nullptr) return zpk::Fail(zpk::ERROR_FILE_NOT_FOUND);
    record->m_pSrcEntry = entry;
    record->m_pSrcArchive = holder;
    record->m_pSrcChain = chain;

    // Parents are looked up in the package that holds the file; a parent that this package
    // lacks is taken from the chain, so that the path always reaches the root. The walk is
    // bounded by the record: a deeper path, a repeated hash (a cycle) or a parent that is no
    // directory is a broken tree.
    TFileEntry* current = entry;
    for (;;) {
        if (record->m_parentDirCount >= ZPK_TRANSFER_MAX_DEPTH) {
            *record = TFileTransferRecord{};
            return zpk::Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
        }
        const uint64_t own = current->FileNameHash;
        for (uint32_t i = 0; i < record->m_parentDirCount; ++i) {
            if (record->m_parent_dir_hash[i] == own) {
                *record = TFileTransferRecord{};
                return zpk::Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
            }
        }
        record->m_parent_dir_hash[record->m_parentDirCount++] = own;
        const uint64_t parent_hash = current->ParentHash;
        if (parent_hash == 0) break;
        TFileEntry* parent = PackageFindEntryByHash(holder, parent_hash);
        if (parent == nullptr) parent = ChainFindEntryByHash(chain, parent_hash);
        if (parent == nullptr || (parent->dwFlags & NZPK_FILE_DIRECTORY) == 0) {
            *record = TFileTransferRecord{};
            return zpk::Fail(zpk::ERROR_BROKEN_DIRECTORY_TREE);
        }
        current = parent;
    }
    return true;
}

bool ZPKArchieveManager::InitFileIdMap(ZPKArchiveInterface* chain) {
    TNZPKArchive* package = dynamic_cast<TNZPKArchive*>(chain);
    if (package == nullptr) return zpk::Fail(zpk::ERROR_FILE_ID_MAP);
    return SFileInitFileIdMap(package);
}
