#include "listfile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive_internal.h"
#include "ascii_case.h"
#include "file_entry.h"
#include "file_handle.h"
#include "file_writer.h"
#include "name_hash.h"
#include "platform/last_error.h"
#include "sector_codec.h"
#include "sector_reader.h"
#include "table_cipher.h"

namespace {

// Byte order without regard to ASCII case; ties broken by the bytes themselves so that
// the stored order never depends on the order the names were collected in.
int CompareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(AsciiLower(a[i]));
        unsigned char cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Reads the block at `position` into the cache. False at the end of the text or when a
// read delivers nothing.
bool LoadBlockAt(TListFileCache* cache, uint64_t position) {
    cache->block_pos = position;
    cache->cursor = 0;
    cache->valid = 0;
    if (position >= cache->file_size || !cache->read_block) return false;
    uint64_t left = cache->file_size - position;
    uint32_t want = left < LISTFILE_BLOCK_SIZE ? static_cast<uint32_t>(left) : LISTFILE_BLOCK_SIZE;
    uint32_t got = 0;
    if (!cache->read_block(position, cache->block, want, &got) && got == 0) return false;
    cache->valid = std::min(got, want);
    return cache->valid != 0;
}

// Makes the block behind the current one current.
bool RefillBlock(TListFileCache* cache) {
    return LoadBlockAt(cache, cache->block_pos + cache->valid);
}

// The next byte of the text without consuming it; false at the end.
bool PeekByte(TListFileCache* cache, uint8_t* out) {
    if (cache->cursor >= cache->valid && !RefillBlock(cache)) return false;
    *out = cache->block[cache->cursor];
    return true;
}

}  // namespace

TListFileCache* CreateListFileCacheFromReader(TListFileCache::BlockReader reader, uint64_t size) {
    TListFileCache* cache = new (std::nothrow) TListFileCache();
    if (cache == nullptr) {
        zpk::SetLastError(zpk::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    cache->read_block = std::move(reader);
    cache->file_size = size;
    // The first block is read now, so that an unreadable list fails here.
    if (size != 0 && !LoadBlockAt(cache, 0)) {
        if (zpk::GetLastError() == 0) zpk::SetLastError(zpk::ERROR_FILE_CORRUPT);
        delete cache;
        return nullptr;
    }
    return cache;
}

uint32_t ReadCachedLine(TListFileCache* cache, char* buffer, uint32_t length) {
    if (cache == nullptr || buffer == nullptr || length == 0) return 0;
    buffer[0] = 0;
    uint8_t c = 0;
    if (cache->at_start) {
        cache->at_start = false;
        static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
        // A BOM never spans blocks: it sits at the very start of the first one.
        if (cache->block_pos == 0 && cache->valid >= 3 && memcmp(cache->block, kBom, 3) == 0)
            cache->cursor = 3;
    }
    while (PeekByte(cache, &c) && c < 32) cache->cursor++;

    uint32_t n = 0;
    while (n + 1 < length && PeekByte(cache, &c) && c != '\r' && c != '\n') {
        buffer[n++] = static_cast<char>(c);
        cache->cursor++;
    }
    buffer[n] = 0;
    char* tilde = static_cast<char*>(memrchr(buffer, '~', n));
    if (tilde != nullptr && tilde[1] == 'P') {
        *tilde = 0;
        n = static_cast<uint32_t>(tilde - buffer);
    }
    return n;
}

std::string BuildListFileText(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int r = CompareNoCase(a, b);
        return r != 0 ? r < 0 : a < b;
    });
    std::string text;
    const std::string* previous = nullptr;
    for (const std::string& name : names) {
        if (previous != nullptr && CompareNoCase(*previous, name) == 0) continue;
        text += name;
        text += "\r\n";
        previous = &name;
    }
    if (text.empty()) text = "(listfile)\r\n";
    return text;
}

void FreeListFileCache(TListFileCache* cache) {
    if (cache == nullptr) return;
    if (cache->hf != nullptr) CloseReadHandle(cache->hf);
    delete cache;
}

bool ListFileCacheAtEnd(TListFileCache* cache) {
    if (cache == nullptr) return true;
    uint8_t c = 0;
    return !PeekByte(cache, &c);
}

// ---- the package side --------------------------------------------------------------------------

namespace {

constexpr uint32_t kLineBufferSize = 1024;  // longer than any name a row can be made for

// The flags with which "(listfile)" is written again: those of the stored entry, without
// the marks that only describe its row.
uint32_t ListFileWriteFlags(uint32_t stored_flags) {
    return stored_flags & ZPK_ADD_FILE_FLAGS_MASK & ~(NZPK_FILE_DELETE_MARKER | NZPK_FILE_MARKED);
}

}  // namespace

TListFileCache* CreateListFileCache(TNZPKArchive* ha, const char* name) {
    if (!IsValidZPKHandle(ha)) {
        zpk::SetLastError(zpk::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    TNZPKFile* hf = nullptr;
    bool opened = name != nullptr
                      ? NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_CHAIN, &hf)
                      : NZPKOpenFileEx(ha, LISTFILE_NAME, ZPK_OPEN_SCOPE_OWN_TABLE, &hf);
    if (!opened) return nullptr;
    if (name == nullptr && (hf->pFileEntry->dwFlags & NZPK_FILE_DELETE_MARKER) == 0)
        ha->dwFileFlags1 = ListFileWriteFlags(hf->pFileEntry->dwFlags);
    TListFileCache::BlockReader reader = [hf](uint64_t position, void* buffer, uint32_t length,
                                              uint32_t* got) {
        *got = 0;
        if (position > 0xFFFFFFFFu) return false;
        int32_t high = 0;
        SFileSetFilePointer(hf, static_cast<int32_t>(static_cast<uint32_t>(position)), &high,
                            ZPK_FILE_BEGIN);
        bool ok = SFileReadFile(hf, buffer, length, got, nullptr, false);
        return ok || *got != 0;
    };
    TListFileCache* cache = CreateListFileCacheFromReader(std::move(reader), hf->dwDataSize);
    if (cache == nullptr) {
        uint32_t error = zpk::GetLastError();
        CloseReadHandle(hf);
        zpk::SetLastError(error);
        return nullptr;
    }
    cache->hf = hf;
    return cache;
}

uint32_t SFileAddListFile(TNZPKArchive* ha, const char* list_file) {
    if (!IsValidZPKHandle(ha)) return zpk::ERROR_INVALID_HANDLE;
    TListFileCache* cache = CreateListFileCache(ha, list_file);
    if (cache == nullptr) return zpk::GetLastError();
    std::vector<char> line(kLineBufferSize);
    auto name_row = [ha](const char* name) {
        // A package without a HET cannot name rows; such lines are passed over.
        if (ha->pHetTable == nullptr || IsPseudoFileName(name)) return;
        TFileEntry* row = GetFileEntryByName(ha, name);
        if (row == nullptr) return;
        if (SetFileEntryName(row, name)) {
            ZPKScopedLock guard(&ha->Lock);
            RowLockHeldThroughPackage(ha, row);
            row->dwNameState = ZPK_NAME_CONFIRMED;
        }
    };
    while (!ListFileCacheAtEnd(cache)) {
        uint32_t n = ReadCachedLine(cache, line.data(), kLineBufferSize);
        if (n != 0) name_row(line.data());
    }
    name_row(LISTFILE_NAME);
    FreeListFileCache(cache);
    return zpk::ERROR_SUCCESS;
}

uint32_t SaveListFile(TNZPKArchive* ha) {
    if (!IsValidZPKHandle(ha) || ha->Rows() == nullptr) return zpk::ERROR_INVALID_HANDLE;
    std::vector<std::string> names;
    const uint32_t limit = RowsToVisit(ha);
    {
        ZPKScopedLock guard(&ha->Lock);
        for (uint32_t i = 0; i < limit; ++i) {
            const TFileEntry& row = ha->Rows()[i];
            RowLockHeldThroughPackage(ha, &row);
            const char* name = row.StoredName();
            // The root directory's empty name says nothing a reader could use: the reader
            // skips blank lines.
            if (!row.IsInUse() || (row.dwFlags & NZPK_FILE_DELETE_MARKER) || name == nullptr ||
                *name == 0 || IsPseudoFileName(name) || IsInternalZPKFileName(name))
                continue;
            names.emplace_back(name);
        }
    }
    const uint32_t flags = names.empty() ? LISTFILE_EMPTY_FLAGS : ha->dwFileFlags1;
    const std::string text = BuildListFileText(std::move(names));

    // One add at a time per package: the list would start at the same data end.
    if (ha->Writer.pActiveWriter != nullptr) return zpk::ERROR_SHARING_VIOLATION;

    // The writer refuses the reserved name to its callers, so the row is started under a
    // stand-in name that no stored name can have (a control character, which no list file
    // line keeps), keyed and renamed before any data is written.
    std::string stand_in;
    for (int i = 0; i < 100 && stand_in.empty(); ++i) {
        std::string candidate = std::string(LISTFILE_NAME) + "\x1f" + std::to_string(i);
        if (GetFileEntryByName(ha, candidate.c_str()) == nullptr) stand_in = candidate;
    }
    if (stand_in.empty()) return zpk::ERROR_CAN_NOT_COMPLETE;

    // The list's old row (live or deleted) becomes the stand-in's deleted row, which the new
    // list takes over: the new row is the only one of that name, and every save reuses the
    // same row instead of taking a fresh one (which would use the table up, one row per
    // save, until the list could no longer be written).
    TFileEntry* old = GetFileEntryByName(ha, LISTFILE_NAME);
    if (old != nullptr) {
        const uint32_t deleted = NZPK_FILE_EXISTS | NZPK_FILE_DELETE_MARKER;
        if ((old->dwFlags & deleted) != deleted) DropFileEntry(ha, old);
        if (!ChangeEntryName(ha, old, stand_in.c_str())) FreeFileEntry(ha, old);
    }
    const uint32_t size = static_cast<uint32_t>(text.size());
    TNZPKFile* hf = nullptr;
    if (!SFileCreateFile(ha, stand_in.c_str(), 0, size, flags & ~NZPK_FILE_EXISTS, &hf)) {
        uint32_t error = zpk::GetLastError();
        if (hf != nullptr) SFileFinishFile(hf);
        // The row goes back to the list's name, for the next save to take over.
        TFileEntry* left = GetFileEntryByName(ha, stand_in.c_str());
        if (left != nullptr && (left->dwFlags & NZPK_FILE_DELETE_MARKER)) {
            ChangeEntryName(ha, left, LISTFILE_NAME);
        }
        return error != 0 ? error : zpk::ERROR_CAN_NOT_COMPLETE;
    }
    TFileEntry* row = hf->pFileEntry;
    if (row->dwFlags & NZPK_FILE_ENCRYPTED)
        hf->dwFileKey = ComputeFileKey(LISTFILE_NAME, hf->DataOffset, size, row->dwFlags);
    uint32_t error = zpk::ERROR_SUCCESS;
    const uint64_t stand_in_hash = row->FileNameHash;
    if (!ChangeEntryName(ha, row, LISTFILE_NAME)) {
        error = zpk::GetLastError();
        hf->bErrorOccurred = true;
    } else if (ha->pNameIndex != nullptr) {
        // A built name index must find the list under its own name, and the stand-in's name
        // no longer leads to it.
        list_fileEntryInfo* stale = ha->pNameIndex->Find(stand_in_hash);
        if (stale != nullptr && stale->pEntry == row) delete stale;
        if (!ha->pNameIndex->Insert(row->FileNameHash, ha, row)) {
            error = zpk::GetLastError();
            hf->bErrorOccurred = true;
        }
    }
    if (error == zpk::ERROR_SUCCESS &&
        !SFileWriteFile(hf, text.data(), size, ZPK_COMPRESSION_ZLIB)) {
        error = zpk::GetLastError();
    }
    if (!SFileFinishFile(hf) && error == zpk::ERROR_SUCCESS) error = zpk::GetLastError();
    if (error != zpk::ERROR_SUCCESS) return error;
    ha->dwFlags &= ~NZPK_FLAG_LISTFILE_CHANGED;
    return zpk::ERROR_SUCCESS;
}
