#pragma once
// The transfer record names one file of a chain together with the name hashes of its parent
// directories up to the root, for copying it into another package.
#include <cstdint>

class TNZPKArchive;
class TFileEntry;

// The deepest parent path a record holds. Stored names are at most 260 characters, so a
// sound tree never comes near it; a deeper (or cyclic) tree is corrupt.
constexpr uint32_t ZPK_TRANSFER_MAX_DEPTH = 512;

struct TFileTransferRecord {
    uint32_t m_parentDirCount = 0;
    // The file's own hash first, then its parent's, up to the top.
    uint64_t m_parent_dir_hash[ZPK_TRANSFER_MAX_DEPTH] = {};
    TFileEntry* m_pSrcEntry = nullptr;      // not owned
    TNZPKArchive* m_pSrcArchive = nullptr;  // the package that holds the entry; not owned
    // The chain the record was taken from (parents and names are looked up there when the
    // source package does not hold them itself); not owned.
    TNZPKArchive* m_pSrcChain = nullptr;
};
