/*
 * Takes a package header from a caller's buffer, keeps it once it passes the checks, and derives
 * its answers from that stored copy. LoadFromBuffer comes first: the range getters return false
 * until it has succeeded, while the digest and size getters and ClearBitmapInFile read the stored
 * header without testing for that. Failures travel two ways: loading reports through the process's
 * last error, ClearBitmapInFile through error_code_, which GetErrorText turns into words.
 */
#include "header_reader.h"

#include <cstring>

#include "package_header.h"
#include "platform/fail.h"
#include "platform/file_io.h"
#include "platform/last_error.h"

namespace {

// Codes without a text of their own fall to the default, so the result is never null and
// GetErrorText can measure it directly.
const char* ErrorText(uint32_t code) {
    switch (code) {
        case HEADER_HANDLER_OK:
            return "perfect!";
        case HEADER_HANDLER_FILE_OPENED:
            return "your have opened a file!";
        case HEADER_HANDLER_OPEN_FAILED:
            return "failed to open this file!";
        case HEADER_HANDLER_NO_BITMAP:
            return "failed to load bitmap info!";
        case HEADER_HANDLER_SEEK_FAILED:
            return "failed to seek file!";
        case HEADER_HANDLER_WRITE_FAILED:
            return "failed to write file!";
        default:
            return "unkwnowed error!";
    }
}

}  // namespace

uint32_t header_meta_info::GetHeaderSize() { return ZPK_HEADER_SIZE; }

bool header_meta_info::LoadFromBuffer(const void* buffer, uint32_t size) {
    if (buffer == nullptr || size < ZPK_HEADER_SIZE)
        return zpk::Fail(zpk::ERROR_BAD_FORMAT, "header: shorter than a header");
    // Decoding goes into a local copy, so a later load that fails leaves the previously accepted
    // header and loaded_ as they were.
    ZPKPackageHeader h;
    ZPKHeaderFromBytes(static_cast<const uint8_t*>(buffer), &h);
    if (h.dwMagic != ZPK_SIGNATURE) return zpk::Fail(zpk::ERROR_BAD_FORMAT, "header: no signature");
    // The digest is checked whatever the version says; only an absent (all-zero) digest
    // passes unchecked, exactly as at open.
    if (!ZPKCheckHeaderDigest(h, true)) return false;
    // Without the file size, check everything that holds for any file: placing the header at
    // offset 0 and taking the largest possible file leaves the consistency and wrap-around
    // rules in force.
    if (!ZPKCheckHeaderGeometry(h, 0, UINT64_MAX)) return false;
    // The tables run from the HET table to the bitmap; a bitmap before the tables, or a
    // bitmap end that does not fit 64 bits, describes no file the writer makes.
    if (h.BitmapPos64 < h.HetTablePos64)
        return zpk::Fail(zpk::ERROR_FILE_CORRUPT, "header: bitmap before the HET table");
    // Compared by subtraction because the sum itself could wrap: with BitmapPos64 at UINT64_MAX -
    // 10, a size of 10 passes and 11 fails. GetBitmapEnd relies on this.
    if (h.BitmapSize64 > UINT64_MAX - h.BitmapPos64)
        return zpk::Fail(zpk::ERROR_FILE_CORRUPT, "header: bitmap end wraps around");

    header_ = h;
    loaded_ = true;
    return true;
}

bool header_meta_info::GetBitmapRange(uint64_t* position, uint64_t* size) {
    if (!loaded_ || position == nullptr || size == nullptr) return false;
    *position = header_.BitmapPos64;
    *size = header_.BitmapSize64;
    return true;
}

// The length cannot wrap below zero, since LoadFromBuffer refused a bitmap in front of the HET
// table. Tables at 1000 and a bitmap at 5000 give a length of 4000.
bool header_meta_info::GetTablesRange(uint64_t* position, uint64_t* length) {
    if (!loaded_ || position == nullptr || length == nullptr) return false;
    *position = header_.HetTablePos64;
    *length = header_.BitmapPos64 - header_.HetTablePos64;
    return true;
}

bool header_meta_info::GetMD5TableRange(uint64_t* position, uint64_t* size) {
    if (!loaded_ || position == nullptr || size == nullptr) return false;
    *position = header_.MD5TablePos64;
    *size = header_.MD5TableSize64;
    return true;
}

// Takes the region from the stored header, not from the file at `path`, so the caller must pass
// the package that header belongs to.
bool header_meta_info::ClearBitmapInFile(const char* path) {
    const uint64_t bitmap_position = header_.BitmapPos64;
    const uint64_t bitmap_size = header_.BitmapSize64;
    zpk::PosixFile file;
    if (path == nullptr || !file.Open(path, zpk::FileOpenMode::ReadWrite)) {
        error_code_ = HEADER_HANDLER_OPEN_FAILED;
        return false;
    }
    if (bitmap_size == 0 || bitmap_position == 0) {
        error_code_ = HEADER_HANDLER_NO_BITMAP;
        return false;
    }
    uint64_t file_size = 0;
    // The base 0 means positions count from the start of the file. The whole region is checked
    // before the first write, so a refused file is left unchanged.
    if (!file.Size(&file_size) || !ZPKRegionFits(0, bitmap_position, bitmap_size, file_size)) {
        error_code_ = HEADER_HANDLER_SEEK_FAILED;
        return false;
    }
    // Zeros go out in blocks of at most 1024 bytes: a bitmap of 2500 bytes takes writes of 1024,
    // 1024 and 452. A failure midway leaves the earlier blocks zeroed.
    static const uint8_t kZeros[1024] = {};
    for (uint64_t done = 0; done < bitmap_size;) {
        uint64_t left = bitmap_size - done;
        size_t n = left < sizeof(kZeros) ? static_cast<size_t>(left) : sizeof(kZeros);
        if (!file.WriteAt(bitmap_position + done, kZeros, n)) {
            error_code_ = HEADER_HANDLER_WRITE_FAILED;
            return false;
        }
        done += n;
    }
    return true;
}

uint32_t header_meta_info::GetErrorCode() { return error_code_; }

bool header_meta_info::GetErrorText(char* buffer, uint32_t buffer_size) {
    if (buffer == nullptr || buffer_size < HEADER_HANDLER_MIN_TEXT_BUFFER) return false;
    const char* text = ErrorText(error_code_);
    size_t len = std::strlen(text);
    // A longer text is cut, leaving one byte for the terminator.
    if (len >= buffer_size) len = buffer_size - 1;
    std::memcpy(buffer, text, len);
    buffer[len] = '\0';
    return true;
}

// The digest pointers lead into header_ itself: they live as long as this object, and the bytes
// behind them change with the next successful load.
const uint8_t* header_meta_info::GetHetTableMD5() { return header_.MD5_HetTable; }
const uint8_t* header_meta_info::GetBetTableMD5() { return header_.MD5_BetTable; }
const uint8_t* header_meta_info::GetHeaderMD5() { return header_.MD5_ZPKHeader; }
// LoadFromBuffer made sure the bitmap end fits 64 bits.
uint64_t header_meta_info::GetBitmapEnd() { return header_.BitmapPos64 + header_.BitmapSize64; }
uint32_t header_meta_info::GetPieceSize() { return header_.dwMD5PieceSize; }
uint32_t header_meta_info::GetLastPieceSize() {
    return ZPKLastPieceLength(header_.ArchieveSize, header_.dwMD5PieceSize);
}
