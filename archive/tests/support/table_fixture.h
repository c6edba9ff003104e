#pragma once
// Small packages for the table, row, tree and open tests: an in-memory package object with an
// empty HET and row array, and a package file built row by row through the library's own
// row, tree and flush functions (plain stored data, no list file) that the tests then open,
// damage and reopen.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "dir_tree.h"
#include "file_entry.h"
#include "file_stream.h"
#include "flush_archive.h"
#include "het_bet_tables.h"
#include "open_archive.h"
#include "package_io.h"
#include "platform/last_error.h"
#include "stream_open.h"
#include "support/test_files.h"

namespace table_fixture {

// Frees a package (and its chain) when it goes out of scope.
struct PackageDeleter {
    void operator()(TNZPKArchive* ha) const { FreeArchiveChain(ha); }
};
using PackagePtr = std::unique_ptr<TNZPKArchive, PackageDeleter>;

// A package object without a stream: header, empty HET for `max_files` rows, row array.
inline PackagePtr MakeMemoryPackage(uint32_t max_files, const char* path = "memory.zpk") {
    auto* ha = new TNZPKArchive(path);
    TListPushBack(&ha->ArchiveChain, &ha->ChainNode);
    ha->Header = ZPKMakeNewHeader(16384);
    ha->pHeader = &ha->Header;
    ha->dwSectorSize = 16384;
    ha->dwMaxFileCount = max_files;
    ha->dwFileFlags1 = ha->dwFileFlags2 = NZPK_LISTFILE_FLAGS;
    ha->pHetTable = CreateHetTable(max_files, 64, true);
    ha->pFileTable.reset(new TFileEntry[max_files]);
    for (uint32_t i = 0; i < max_files; ++i) ha->pFileTable[i].ha = ha;
    return PackagePtr(ha);
}

using test_support::TempDir;

struct FileSpec {
    std::string name;
    std::string data;
};

struct BuildOptions {
    uint32_t max_files = 32;
    uint64_t header_offset = 0;  // junk bytes before the header
    std::string path_options;    // e.g. "?password=abc"
    // Runs on the package after the rows are made and before the tables are written.
    std::function<void(TNZPKArchive*)> before_save;
};

// Writes a package holding `files` (stored plain, with raw-chunk digests and directory rows)
// and flushes its tables, header, piece table and bitmap. Answers true on success.
inline bool BuildPackageFile(const std::string& path, const std::vector<FileSpec>& files,
                             const BuildOptions& opt = BuildOptions()) {
    if (opt.header_offset != 0) {
        // A prefix without the signature at any multiple of 512.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        std::vector<uint8_t> junk(static_cast<size_t>(opt.header_offset), 0x5A);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    TFileStream* stream = nullptr;
    if (opt.header_offset == 0) {
        stream = FileStream_CreateFile(path.c_str());
    } else {
        stream = FileStream_OpenFile(path.c_str(), true);
    }
    if (stream == nullptr) return false;
    PackagePtr pkg = MakeMemoryPackage(opt.max_files, (path + opt.path_options).c_str());
    TNZPKArchive* ha = pkg.get();
    ha->pStream.reset(stream);
    ha->HeaderPos = ha->ArchiveStartPos = opt.header_offset;
    uint8_t first[ZPK_HEADER_SIZE];
    ZPKHeaderToBytes(ha->Header, first);
    if (!PackageWriteAt(ha, ha->HeaderPos, first, sizeof(first))) return false;
    for (const FileSpec& spec : files) {
        TFileEntry* row = ReserveFileEntry(ha, spec.name.c_str());
        if (row == nullptr) return false;
        const uint64_t end = GetDataEnd(ha);
        const uint64_t start = (end + 16383) / 16384 * 16384;
        if (!PackageWriteZeros(ha, ha->HeaderPos + end, start - end)) return false;
        if (!PackageWriteAt(ha, ha->HeaderPos + start, spec.data.data(), spec.data.size())) {
            return false;
        }
        std::string digests;
        const uint32_t chunk = ha->Header.dwRawChunkSize;
        for (size_t at = 0; at < spec.data.size(); at += chunk) {
            uint8_t md5[16];
            CalculateMD5(spec.data.data() + at, std::min<size_t>(chunk, spec.data.size() - at),
                         md5);
            digests.append(reinterpret_cast<const char*>(md5), 16);
        }
        if (!PackageWriteAt(ha, ha->HeaderPos + start + spec.data.size(), digests.data(),
                            digests.size())) {
            return false;
        }
        row->ByteOffset = start;
        row->dwFileSize = row->dwCmpSize = static_cast<uint32_t>(spec.data.size());
        row->dwFlags = NZPK_FILE_EXISTS;
        CalculateMD5(spec.data.data(), spec.data.size(), row->md5);
        NoteDataEnd(ha, row);
        if (CreateDirectoryEntries(ha, spec.name.c_str()) == nullptr) return false;
    }
    if (opt.before_save) opt.before_save(ha);
    // A new file is written beside its target and moved into place once complete.
    return SaveFileTables(ha) && ha->pStream->Publish();
}

// Reads a whole file.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Rewrites the header at `offset` through `change` and stores a matching header digest, so
// that the change itself (not the digest) is what an open meets.
inline void PatchHeader(const std::string& path, uint64_t offset,
                        const std::function<void(ZPKPackageHeader&)>& change) {
    std::vector<uint8_t> bytes = ReadAll(path);
    ZPKPackageHeader h;
    ZPKHeaderFromBytes(bytes.data() + offset, &h);
    change(h);
    ZPKUpdateHeaderDigest(&h);
    ZPKHeaderToBytes(h, bytes.data() + offset);
    WriteAll(path, bytes);
}

// Opens with `flags`; answers the error (0 on success) and closes the package again.
inline uint32_t OpenError(const std::string& path, uint32_t flags = NZPK_OPEN_READ_ONLY) {
    TNZPKArchive* ha = nullptr;
    zpk::SetLastError(0);
    const bool ok = SFileOpenArchive(path.c_str(), flags, &ha, 0);
    const uint32_t error = zpk::GetLastError();
    if (ok) {
        SFileCloseArchive(ha, false);
        return 0;
    }
    return error != 0 ? error : 0xFFFFFFFF;
}

}  // namespace table_fixture
