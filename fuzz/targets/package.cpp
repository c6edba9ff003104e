// Whole packages from any bytes: open (header search and checks, tables, rows, list file,
// tree, bitmap, piece table), then list, read, verify and extract everything in them. The
// package may arrive as a local file, as a zip member, as a backup container or as a custom
// resource file, with or without a password.
//
// Input: a kind byte, then the file bytes.
//   bits 0..1  0 local file, 1 "apk://<zip>?package.zpk", 2 "res://<backup>", 3 "cus://<file>"
//   bit 2      with "password=fuzz"
//   bit 3      sector checksums tested on reading
//   bit 4      a local file is opened writable (closed without flushing)
//   bit 5      the digest of the first header in the bytes (of a backup: every digest of the
//              container and of the package header in it) is set right before opening, so
//              that changed fields get past the digest checks to the checks behind them
//   bit 6      the input holds the stored HET and BET tables in the clear; they are encrypted
//              with the package's table keys before opening (then the header digest is set),
//              so that changed table fields reach the table parsers and the rows
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "byte_order.h"
#include "extract_file.h"
#include "file_handle.h"
#include "file_search.h"
#include "file_verify.h"
#include "het_bet_tables.h"
#include "open_archive.h"
#include "package_header.h"
#include "platform/last_error.h"
#include "sector_reader.h"
#include "stream_kinds.h"
#include "stream_path.h"
#include "support/fuzz_support.h"
#include "table_cipher.h"
#include "zpk/primitives.h"

namespace {

// Work per input stays bounded whatever the package claims.
constexpr int kMaxFiles = 32;
constexpr uint64_t kMaxBytesRead = 4u << 20;
constexpr uint32_t kReadBlock = 65536;

std::string PathFor(uint8_t kind, const std::string& file) {
    const bool password = (kind & 4) != 0;
    switch (kind & 3) {
        case 1:
            return "apk://" + file + "?package.zpk" + (password ? "&password=fuzz" : "");
        case 2:
            return "res://" + file + (password ? "?password=fuzz" : "");
        case 3:
            return "cus://" + file + (password ? "?password=fuzz" : "");
        default:
            return file + (password ? "?password=fuzz" : "");
    }
}

// The first header found at a multiple of 512 bytes, or SIZE_MAX.
size_t FindHeader(const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at + ZPK_HEADER_SIZE <= bytes.size(); at += ZPK_HEADER_SEARCH_STEP) {
        if (LoadLE32(bytes.data() + at) == ZPK_SIGNATURE) return at;
    }
    return SIZE_MAX;
}

// Encrypts a table held in the clear behind its prefix, when it lies inside the bytes.
void EncryptTable(std::vector<uint8_t>& bytes, size_t header, uint64_t position, uint64_t size,
                  uint32_t key) {
    if (position > bytes.size() - header) return;
    const uint64_t at = header + position;
    if (size < STORED_TABLE_PREFIX_SIZE || size > bytes.size() - at) return;
    EncryptDataBlock(bytes.data() + at + STORED_TABLE_PREFIX_SIZE, size - STORED_TABLE_PREFIX_SIZE,
                     key);
}

// The table keys of a package opened with the password "fuzz", or without one.
uint32_t TableKey(bool password, uint32_t fallback) {
    if (!password) return fallback;
    std::string digest;
    if (!FindPasswordDigest("p?password=fuzz", &digest)) return fallback;
    uint32_t key = 0;
    for (char c : digest) key += static_cast<uint32_t>(static_cast<int32_t>(c));
    return key;
}

// Prepares the bytes of a local package as the kind byte asks (tables, header digest).
void PrepareLocal(uint8_t kind, std::vector<uint8_t>& bytes) {
    const size_t header = FindHeader(bytes);
    if (header == SIZE_MAX) return;
    uint8_t* h = bytes.data() + header;
    if ((kind & 64) != 0) {
        const bool password = (kind & 4) != 0;
        EncryptTable(bytes, header, LoadLE64(h + ZPK_OFS_HET_POS), LoadLE64(h + ZPK_OFS_HET_SIZE),
                     TableKey(password, ZPK_HET_TABLE_KEY));
        EncryptTable(bytes, header, LoadLE64(h + ZPK_OFS_BET_POS), LoadLE64(h + ZPK_OFS_BET_SIZE),
                     TableKey(password, ZPK_BET_TABLE_KEY));
    }
    CalculateMD5(h, ZPK_HEADER_DIGEST_OFFSET, h + ZPK_HEADER_DIGEST_OFFSET);
}

void ReadWholeFile(TNZPKArchive* ha, const char* name, std::vector<uint8_t>& buffer,
                   uint64_t& budget) {
    TNZPKFile* hf = nullptr;
    if (!NZPKOpenFileEx(ha, name, ZPK_OPEN_SCOPE_PACKAGE, &hf) || hf == nullptr) return;
    const uint32_t size = SFileGetFileSize(hf);
    char file_name[64];
    SFileGetFileName(hf, file_name, sizeof(file_name));
    ZPK_FUZZ_CHECK(std::memchr(file_name, '\0', sizeof(file_name)) != nullptr);
    uint32_t value = 0;
    uint64_t position = 0;
    uint32_t needed = 0;
    for (uint32_t info : {SFILE_INFO_FILE_INDEX, SFILE_INFO_FILE_SIZE, SFILE_INFO_STORED_SIZE,
                          SFILE_INFO_FLAGS, SFILE_INFO_KEY, SFILE_INFO_KEY_UNFIXED}) {
        SFileQueryFileInfo(hf, info, &value, sizeof(value), &needed);
    }
    SFileQueryFileInfo(hf, SFILE_INFO_POSITION, &position, sizeof(position), &needed);

    // From the start, in blocks, as far as the budget goes.
    while (budget > 0) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kReadBlock, budget));
        uint32_t got = 0;
        const bool ok = SFileReadFile(hf, buffer.data(), want, &got, nullptr, (budget & 1) != 0);
        ZPK_FUZZ_CHECK(got <= want);
        budget -= want;
        if (!ok || got < want) break;
    }
    // A few odd places: the middle, the last bytes, past the end.
    for (int32_t at : {static_cast<int32_t>(size / 2), static_cast<int32_t>(size) - 3,
                       static_cast<int32_t>(size) + 1}) {
        if (budget == 0) break;
        if (SFileSetFilePointer(hf, at, nullptr, ZPK_FILE_BEGIN) == 0xFFFFFFFFu) continue;
        uint32_t got = 0;
        SFileReadFile(hf, buffer.data(), 700, &got);
        ZPK_FUZZ_CHECK(got <= 700);
        budget -= std::min<uint64_t>(budget, 700);
    }
    SFileCloseFile(hf);
}

// The package's public face: file ids, reads and checks by id, the directory walkers.
void ExploreInterface(TNZPKArchive* ha, std::vector<uint8_t>& buffer) {
    ZPKArchiveInterface* package = AsArchiveInterface(ha);
    if (package == nullptr) return;
    if (package->InitFileIdMap()) {
        const uint32_t ids = std::min<uint32_t>(package->GetFileIdCount(), kMaxFiles);
        for (uint32_t id = 0; id < ids; ++id) {
            const char* name = package->GetFileNameById(id);
            if (name != nullptr) package->GetFileIdByName(name);
            package->IsFile(id);
            package->IsDirectory(id);
            uint32_t got = 0;
            if (package->ReadFileById(buffer.data(), 4096, &got, 0, id, true)) {
                ZPK_FUZZ_CHECK(got <= 4096);
            }
            package->ReadFileById(buffer.data(), 100, &got, 0xFFFFFF00u, id, false);
            package->VerifyFile(id);
            package->VerifyFilePieceMD5(id);
            uint64_t position = 0, length = 0;
            package->GetFileSectorTableRange(id, &position, &length);
            package->GetFileDataRange(id, 0, 1000, &position, &length);
            package->GetFileDataRange(id, ~uint64_t{0} - 10, 100, &position, &length);
        }
    }
    if (ZPKDirListerInterface* walker = package->CreateDirWalker()) {
        if (walker->OpenDir("")) {
            const uint32_t n = std::min<uint32_t>(walker->GetChildCount(), kMaxFiles);
            for (uint32_t i = 0; i < n; ++i) walker->GetChildHash(i);
        }
        walker->OpenDir("docs");
        package->ReleaseDirWalker(walker);
    }
    if (ZPKDirListerInterfaceByID* walker = package->CreateDirWalkerById()) {
        for (uint32_t dir : {0u, 1u, 0xFFFFFFFFu}) {
            if (!walker->OpenDir(dir)) continue;
            const uint32_t n = std::min<uint32_t>(walker->GetChildCount(), kMaxFiles);
            for (uint32_t i = 0; i < n; ++i) walker->GetChildId(i);
        }
        package->ReleaseDirWalkerById(walker);
    }
}

void Explore(TNZPKArchive* ha) {
    std::vector<uint8_t> buffer(kReadBlock);
    uint64_t budget = kMaxBytesRead;
    std::vector<std::string> names;

    uint32_t value = 0;
    uint32_t needed = 0;
    for (uint32_t info : {SFILE_INFO_MAX_FILE_COUNT, SFILE_INFO_SECTOR_SIZE, SFILE_INFO_NUM_FILES,
                          SFILE_INFO_IS_READ_ONLY}) {
        SFileQueryFileInfo(ha, info, &value, sizeof(value), &needed);
    }

    ZPK_FIND_DATA fd;
    TZPKSearch* search = SFileFindFirstFile(ha, "*", &fd, nullptr);
    if (search != nullptr) {
        do {
            ZPK_FUZZ_CHECK(std::memchr(fd.cFileName, '\0', sizeof(fd.cFileName)) != nullptr);
            names.emplace_back(fd.cFileName);
        } while (names.size() < kMaxFiles && SFileFindNextFile(search, &fd));
        SFileFindClose(search);
    }

    const std::string out_dir = zpkfuzz::WorkDir() + "/out";
    for (const std::string& name : names) {
        ReadWholeFile(ha, name.c_str(), buffer, budget);
        if (budget == 0) break;
        uint8_t digest[16];
        VerifyFile(ha, name.c_str(), 0, digest, ZPK_VERIFY_OPTION_MD5);
        SFileVerifyFilePieceMD5(ha, name.c_str(), nullptr);
        uint32_t first = 0, count = 0;
        SFilePathToPieceIndex(ha, name.c_str(), &first, &count);
        zpk::SafePathRefusal why;
        std::string local;
        if (ExtractFileToDirectory(ha, name.c_str(), out_dir, ZPK_OPEN_SCOPE_PACKAGE, nullptr, &why,
                                   &local)) {
            // Whatever was written lies below the output folder.
            ZPK_FUZZ_CHECK(local.compare(0, out_dir.size() + 1, out_dir + "/") == 0);
        }
    }
    zpkfuzz::RemoveWorkEntry("out");

    ExploreInterface(ha, buffer);

    SFileVerifyAll(ha, nullptr);
    SFileVerifyAllRawData(ha);
    CheckTableDigests(ha);
    uint32_t bitmap_size = 0;
    SFileGetBitmap(ha, &bitmap_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterArchiveStreamKinds(), true);
    (void)registered;
    if (size < 1 || size > (2u << 20)) return 0;
    const uint8_t kind = data[0];
    std::string file;
    if ((kind & 96) != 0) {
        std::vector<uint8_t> bytes(data + 1, data + size);
        if ((kind & 3) == 2) {
            zpkfuzz::FixContainerDigests(bytes, true);
        } else {
            PrepareLocal(kind, bytes);
        }
        file = zpkfuzz::WriteWorkFile("input.pkg", bytes.data(), bytes.size());
    } else {
        file = zpkfuzz::WriteWorkFile("input.pkg", data + 1, size - 1);
    }
    if (file.empty()) return 0;

    uint32_t flags = NZPK_OPEN_READ_ONLY;
    if ((kind & 8) != 0) flags |= NZPK_OPEN_CHECK_SECTOR_CRC;
    if ((kind & 3) == 0 && (kind & 16) != 0) flags &= ~NZPK_OPEN_READ_ONLY;

    TNZPKArchive* ha = nullptr;
    const bool opened = SFileOpenArchive(PathFor(kind, file).c_str(), flags, &ha, 0);
    // ZPK_FUZZ_VERBOSE=1 tells what became of each input (for looking at seeds and finds).
    static const bool verbose = std::getenv("ZPK_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "package kind 0x%02x: %s (last error %u)\n", kind,
                     opened ? "opened" : "refused", zpk::GetLastError());
    }
    if (opened) {
        ZPK_FUZZ_CHECK(ha != nullptr);
        Explore(ha);
        SFileCloseArchive(ha, false);
    } else {
        ZPK_FUZZ_CHECK(ha == nullptr);
    }
    return 0;
}
