// Construction and destruction of the data-model objects, the row's interface answers, the
// name-hash index and the handle tests.
#include "archive_internal.h"

#include <cstring>
#include <new>

#include "file_stream.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "stream_path.h"

void TFileStreamDeleter::operator()(TFileStream* stream) const { delete stream; }

// ---- TFileEntry ------------------------------------------------------------------------------

TFileEntry::TFileEntry() { SiblingNode.pEntry = this; }

TFileEntry::~TFileEntry() {
    // Children point into this row's list head; detach them so that no list keeps a link
    // into a row that is gone. The member destructors unlink the sibling node.
    while (!TListIsEmpty(&Children)) TListRemove(Children.next);
}

const uint8_t* TFileEntry::GetMD5() { return md5; }

uint32_t TFileEntry::GetFileSize() { return dwFileSize; }

uint32_t TFileEntry::GetCompressedSize() { return dwCmpSize; }

const char* TFileEntry::GetFileName() {
    ZPKScopedLock guard(PackageLock());
    if (!szFileName) {
        // Lazy pseudo name; on a memory failure the row stays nameless and answers null.
        std::string pseudo = FormatPseudoFileName(FileNameHash);
        SetStoredName(pseudo.c_str());
    }
    return szFileName.get();
}

uint32_t TFileEntry::IsDirectory() { return (dwFlags & NZPK_FILE_DIRECTORY) ? 1 : 0; }

uint64_t TFileEntry::GetFileOffset() { return ByteOffset + (ha != nullptr ? ha->HeaderPos : 0); }

ZPKArchiveInterface* TFileEntry::GetArchive() { return AsArchiveInterface(ha); }

namespace {

uint32_t PieceSizeOf(const TFileEntry* e) {
    return e->ha != nullptr ? e->ha->Header.dwMD5PieceSize : 0;
}

// First and last piece of a row's stored data with digests; false for no pieces.
bool RowPieceRange(TFileEntry* e, uint64_t* first, uint64_t* last) {
    const uint32_t p = PieceSizeOf(e);
    if (p == 0) return false;
    const uint64_t a = e->GetFileOffset();
    const uint64_t d = e->StoredSizeWithDigests();
    *first = a / p;
    if (d == 0) {
        // No stored bytes: the row spans the piece it starts in only when it starts inside
        // one (the formula (a + d - 1) / p gives exactly that without wrapping).
        if (a == 0 || a % p == 0) return false;
        *last = (a - 1) / p;
        return *last >= *first;
    }
    *last = (a + d - 1) / p;
    return true;
}

}  // namespace

uint32_t TFileEntry::GetPieceCount() {
    uint64_t first = 0, last = 0;
    if (!RowPieceRange(this, &first, &last)) return 0;
    return static_cast<uint32_t>(last - first + 1);
}

uint32_t TFileEntry::GetFirstPieceIndex() {
    const uint32_t p = PieceSizeOf(this);
    if (p == 0) return 0;
    return static_cast<uint32_t>(GetFileOffset() / p);
}

uint32_t TFileEntry::GetPieceSize() { return PieceSizeOf(this); }

uint32_t TFileEntry::GetLastPieceSize() {
    const uint32_t p = PieceSizeOf(this);
    if (p == 0) return 0;
    uint64_t first = 0, last = 0;
    if (!RowPieceRange(this, &first, &last)) return p;
    if (last + 1 == ha->Header.BitmapSize64) return ZPKLastPieceLength(ha->Header.ArchieveSize, p);
    return p;
}

uint32_t TFileEntry::GetFileId() { return static_cast<uint32_t>(dwFileId); }

uint32_t TFileEntry::IsMarked() { return (dwFlags & NZPK_FILE_MARKED) ? 1 : 0; }

bool TFileEntry::SetStoredName(const char* name) {
    if (name == nullptr) {
        szFileName.reset();
        return true;
    }
    const size_t len = std::strlen(name);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[len + 1]);
    if (!copy) return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(copy.get(), name, len + 1);
    szFileName = std::move(copy);
    return true;
}

uint64_t TFileEntry::StoredSizeWithDigests() const {
    const uint32_t chunk = ha != nullptr ? ha->Header.dwRawChunkSize : 0;
    return dwCmpSize + RawChunkDigestBytes(dwCmpSize, chunk);
}

void TFileEntry::ResetContents() {
    ByteOffset = 0;
    FileNameHash = 0;
    dwFileSize = 0;
    dwCmpSize = 0;
    dwFlags = 0;
    std::memset(md5, 0, sizeof(md5));
    szFileName.reset();
    dwNameState = ZPK_NAME_UNCONFIRMED;
    dwFileKey = 0;
    SectorCache.Clear();
    ParentHash = 0;
    TListRemove(&SiblingNode);
    while (!TListIsEmpty(&Children)) TListRemove(Children.next);
}

// ---- TNZPKArchive ----------------------------------------------------------------------------

namespace {

// The MD5 digest text of the "password=" option of a package path (an exact option after the
// first "?", as the path parser reads it), or empty when there is none. A "password=" inside a
// folder or file name, or a key that only ends in "password", is no password.
std::string PasswordDigestFromPath(const char* full_path) {
    std::string digest;
    if (full_path == nullptr || !FindPasswordDigest(full_path, &digest)) return std::string();
    return digest;
}

}  // namespace

TNZPKArchive::TNZPKArchive(const char* full_path) {
    ChainNode.ha = this;
    szPasswordMD5 = PasswordDigestFromPath(full_path);
}

TNZPKArchive::~TNZPKArchive() {
    pNameIndex.reset();
    // Rows go before the stream; the chain node and head unlink themselves.
    pFileTable.reset();
    pHetTable.reset();
    if (pBitmapMapView == nullptr) pbBitmap = nullptr;
    pStream.reset();
}

// ---- FileNameHashIndex -----------------------------------------------------------------------

FileNameHashIndex::FileNameHashIndex() : Buckets(new TLISTNODE[ZPK_NAME_INDEX_BUCKETS]) {}

FileNameHashIndex::~FileNameHashIndex() {
    for (uint32_t i = 0; i < ZPK_NAME_INDEX_BUCKETS; ++i) {
        TLISTNODE* head = &Buckets[i];
        while (!TListIsEmpty(head)) delete static_cast<list_fileEntryInfo*>(head->next);
    }
}

list_fileEntryInfo* FileNameHashIndex::Find(uint64_t hash) const {
    const TLISTNODE* head = &Buckets[hash % ZPK_NAME_INDEX_BUCKETS];
    for (TLISTNODE* n = head->prev; n != head; n = n->prev) {
        auto* info = static_cast<list_fileEntryInfo*>(n);
        if (info->FileNameHash == hash) return info;
    }
    return nullptr;
}

bool FileNameHashIndex::Insert(uint64_t hash, TNZPKArchive* ha, TFileEntry* entry) {
    if (list_fileEntryInfo* info = Find(hash)) {
        info->ha = ha;
        info->pEntry = entry;
        return true;
    }
    auto* info = new (std::nothrow) list_fileEntryInfo;
    if (info == nullptr) return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    info->FileNameHash = hash;
    info->ha = ha;
    info->pEntry = entry;
    TListPushBack(&Buckets[hash % ZPK_NAME_INDEX_BUCKETS], info);
    return true;
}

// ---- handle tests ----------------------------------------------------------------------------

bool IsValidZPKHandle(const TNZPKArchive* ha) {
    return ha != nullptr && ha->pHeader != nullptr && ha->pHeader->dwMagic == ZPK_SIGNATURE;
}

bool IsFileHandleValid(const TNZPKFile* hf) {
    return hf != nullptr && hf->dwMagic == ZPK_FILE_HANDLE_TAG && IsValidZPKHandle(hf->ha);
}
