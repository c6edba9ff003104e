#pragma once
// Pieces of a package: the MD5 piece table, the bitmap (one byte per piece: 0 missing,
// 1 verified, 2 failed), verification of one piece, of a file's pieces and of the whole
// package, reading and writing a piece with verification, full-file verification with its
// result bits and the raw-chunk check behind stored data.
//
// Pieces count from file offset 0 (the header lies in piece 0); data positions of rows count
// from the header offset.
#include <cstdint>

class TNZPKArchive;
class TFileEntry;

// Progress of piece walks: OnProgress(total pieces, index of the piece just handled).
class sfile_verify_piece_callback {
  public:
    virtual void OnProgress(uint32_t total_pieces, uint32_t piece_index) = 0;
    virtual ~sfile_verify_piece_callback() = default;
};

// Bitmap byte values.
constexpr uint8_t ZPK_PIECE_MISSING = 0;
constexpr uint8_t ZPK_PIECE_VERIFIED = 1;
constexpr uint8_t ZPK_PIECE_FAILED = 2;

// Options and result bits of VerifyFile.
constexpr uint32_t ZPK_VERIFY_OPTION_MD5 = 0x04;
constexpr uint32_t ZPK_VERIFY_OPEN_ERROR = 0x01;
constexpr uint32_t ZPK_VERIFY_READ_ERROR = 0x02;
constexpr uint32_t ZPK_VERIFY_SECTOR_CHECKSUM_ERROR = 0x08;
constexpr uint32_t ZPK_VERIFY_FILE_MD5_CHECKED = 0x40;
constexpr uint32_t ZPK_VERIFY_FILE_MD5_ERROR = 0x80;

// Piece count, piece size and last piece size from the header. 6 for an invalid package;
// 1392 for a piece size of 0 or a count beyond 32 bits.
bool SFileGetPieceCount(TNZPKArchive* ha, uint32_t* piece_count, uint32_t* piece_size,
                        uint32_t* last_piece_size);

// Loads the MD5 piece table once (kept afterwards). 87 for an invalid package, a zero table
// position or size, or a size that is not a multiple of 16 (or not one digest per piece plus
// one); 1392 when the final digest does not match or the table lies outside the file.
bool SFileLoadMd5(TNZPKArchive* ha);

// Compares the MD5 of `data` with the table's digest of piece `index`. 5 index out of range,
// 1392 wrong length of the last piece, 1006 wrong length of another piece, the load error of
// the table; a digest mismatch answers false with the last error 0.
bool SFileVerifyPiece(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length);

// Reads piece `index` into `buffer` and verifies it; the bitmap byte becomes 1 or 2.
bool SFileReadPieceVerified(TNZPKArchive* ha, uint32_t index, void* buffer, uint32_t length);

// Verifies `data` as piece `index` and writes it in place when it matches (bitmap byte 1);
// a mismatch or a failed write marks the piece 2. 5 on a read-only package.
bool SFileWritePieceVerified(TNZPKArchive* ha, uint32_t index, const void* data, uint32_t length);

// Reads and verifies every piece a file spans (opened by name over the chain); a failed
// piece makes the result false, the walk goes on. Progress after each piece.
bool SFileVerifyFilePieceMD5(TNZPKArchive* ha, const char* name,
                             sfile_verify_piece_callback* progress);
// Answers false without reading when any of the file's bitmap bytes is not 1 (or there is no
// bitmap); otherwise verifies the pieces and stops at the first failure.
bool SFileVerifyFilePieceMD5Break(TNZPKArchive* ha, const char* name,
                                  sfile_verify_piece_callback* progress);
// The same as SFileVerifyFilePieceMD5 for the row of a file id (no handle is opened); a
// directory or an id without a row answers false.
bool SFileVerifyFilePieceMD5FromFileTable(TNZPKArchive* ha, uint32_t file_id,
                                          sfile_verify_piece_callback* progress);
// The pieces of one row (any package of a chain); shared by the two forms above.
bool VerifyEntryPieces(TFileEntry* entry, sfile_verify_piece_callback* progress,
                       bool stop_at_first_failure);

// Every piece of the package in order: verified pieces get 1, failed ones 2 (when the bitmap
// is present and writable). A failed piece always makes the result false. A failed read ends
// at once with false.
bool SFileVerifyAll(TNZPKArchive* ha, sfile_verify_piece_callback* progress);

// First piece index and piece count of a file (opened by name over the chain). 87 for a
// null or empty name.
bool SFilePathToPieceIndex(TNZPKArchive* ha, const char* name, uint32_t* first_piece,
                           uint32_t* piece_count);

// The bitmap bytes (read once when not present) and their count; null when the header has
// no bitmap or it cannot be read (6 invalid package, 1392 a bitmap outside the file).
uint8_t* SFileGetBitmap(TNZPKArchive* ha, uint32_t* size);
// Writes the bitmap at BitmapPos64. 6 invalid package, 5 read-only, 87 no bitmap.
bool SFileWriteBitmap(TNZPKArchive* ha);
// Sets the bitmap byte of a piece when the bitmap is present, writable and holds the index.
void SetBitmapByte(TNZPKArchive* ha, uint64_t piece_index, uint8_t value);

// Maps the bitmap through the stream's descriptor. No stream of this library hands out a
// descriptor, so this answers false (50); an already mapped bitmap answers false too.
bool InitBitMapByFileMapping(TNZPKArchive* ha, bool writable);

// Full-file verification. Reads the whole file in 4096-byte blocks; with
// ZPK_VERIFY_OPTION_MD5 the blocks are digested and compared with the row's MD5. Answers the
// result bits; `digest` (16 bytes, optional) receives the computed MD5 or zeros.
uint32_t VerifyFile(TNZPKArchive* ha, const char* name, uint32_t unused, uint8_t* digest,
                    uint32_t options);
uint32_t VerifyFileFromFileIdTable(TNZPKArchive* ha, uint32_t file_id, uint32_t unused,
                                   uint8_t* digest, uint32_t options);

// Checks the raw-chunk digests behind `stored_size` bytes at the header-relative
// `data_position`: 0 when they match (or the package keeps no raw-chunk digests), 1392 for a
// mismatch or unreadable data, 8 out of memory, else the read error of the digests.
uint32_t VerifyRawData(TNZPKArchive* ha, uint64_t data_position, uint32_t stored_size);
// VerifyRawData over every existing row of the package's own table; false at the first
// failure (its code as last error). 6 invalid package.
bool SFileVerifyAllRawData(TNZPKArchive* ha);
